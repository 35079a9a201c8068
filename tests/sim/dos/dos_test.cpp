/*
 * Exercises the simulated machine's DOS by raising INT 21h, along with INT 20h and INT 2Fh, and
 * checks the returned registers, guest memory and the host folder that stands for drive C:. The
 * DosTest fixture boots a machine over a temporary folder, and its helpers load names and data
 * into the program's data segment before a call. DosMemoryTest adds the memory calls and reads the
 * arena headers straight from the bus. Tests that need another configuration boot again over the
 * same folder, so host files carry over while handles and memory start afresh. Many expected
 * values depend on earlier calls in the same test, such as the next free handle, the file position
 * or the layout of blocks.
 */
#include "sim/dos/dos.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ground/program.h"
#include "sim/config/built_in_modules.h"
#include "sim/machine/machine.h"
#include "sim/machine/runner.h"
#include "support/temporary_folder.h"

namespace kerfly::sim {
namespace {

// Names and data get separate places in the data segment, so writing a name for one call leaves
// the buffer alone. A name has 0x1000 bytes before it would reach the buffer, and the buffer has
// 0x7000 bytes before the segment ends.
constexpr std::uint16_t NAME_OFFSET = 0x8000;
constexpr std::uint16_t BUFFER_OFFSET = 0x9000;

using kerfly::testing::TemporaryFolder;

std::string read_host(const std::filesystem::path& path) {
    return kerfly::testing::read_file_bytes(path);
}

void write_host(const std::filesystem::path& path, const std::string& bytes) {
    kerfly::testing::write_file_bytes(path, bytes);
}

// The folder is declared before the machine, so the machine is destroyed first, while its drive
// folder still exists.
class DosTest : public ::testing::Test {
  protected:
    // Can be called again within a test to start a new machine over the same folder. Any disk_dir
    // in the given configuration is overwritten. The new machine is built before the old one is
    // destroyed, so host files meant to be there at power-on must be written before this call.
    void boot(MachineConfig config = {}) {
        config.disk_dir = folder.path();
        machine = std::make_unique<Machine>(std::move(config));
    }
    void SetUp() override { boot(); }

    std::uint16_t ds() const { return machine->layout().data_segment; }
    // Real-mode addressing: the segment counts 16-byte paragraphs, so segment 0x1000 with offset
    // 0x8000 gives linear address 0x18000.
    std::uint32_t at(std::uint16_t offset) const { return ds() * 16u + offset; }

    // The registers are taken by value and the changed copy is returned, so a caller's own set
    // keeps its input values. AH selects the function and AL carries its subfunction or mode.
    Registers dos(std::uint16_t ax, Registers r = {}) {
        r.ax = ax;
        machine->interrupt(0x21, r);
        return r;
    }
    // A call taking an ASCIZ name in DS:DX.
    Registers dos_name(std::uint16_t ax, const std::string& name, std::uint16_t cx = 0) {
        std::vector<std::uint8_t> bytes(name.begin(), name.end());
        // The string's iterators leave out its terminator, and DOS finds the end of a name by the
        // zero byte.
        bytes.push_back(0);
        machine->bus().poke_block(at(NAME_OFFSET), bytes);
        Registers r;
        r.ds = ds();
        r.dx = NAME_OFFSET;
        r.cx = cx;
        return dos(ax, r);
    }
    // Serves read (3Fh) and write (40h), which share one register layout. Close (3Eh) goes through
    // here too, since it needs just the handle in BX and the other registers do not matter to it.
    Registers transfer(std::uint16_t ax, std::uint16_t handle, std::uint16_t count,
                       std::uint16_t offset = BUFFER_OFFSET) {
        Registers r;
        r.bx = handle;
        r.cx = count;
        r.ds = ds();
        r.dx = offset;
        return dos(ax, r);
    }
    // The 32-bit offset is split with its high half in CX and its low half in DX. Origin 0 counts
    // from the start, 1 from the current position and 2 from the end. On success the new position
    // comes back in DX:AX.
    Registers seek(std::uint16_t handle, std::uint8_t origin, std::uint32_t offset) {
        Registers r;
        r.bx = handle;
        r.cx = static_cast<std::uint16_t>(offset >> 16);
        r.dx = static_cast<std::uint16_t>(offset);
        return dos(static_cast<std::uint16_t>(0x4200 | origin), r);
    }
    // Copies the text's bytes with no terminator, so a call that needs an end mark must have it in
    // the text, as function 09h does with its dollar sign.
    void put(std::uint16_t offset, const std::string& text) {
        machine->bus().poke_block(
            at(offset), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // Returns exactly count bytes, zeros included, so binary data can be compared as a string.
    std::string get(std::uint16_t offset, std::size_t count) {
        std::string text(count, '\0');
        machine->bus().peek_block(
            at(offset), std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
        return text;
    }
    // On failure this still returns AX, which then holds the error code and not a handle. It uses
    // EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    std::uint16_t open_ok(const std::string& name, std::uint8_t mode) {
        const Registers r = dos_name(static_cast<std::uint16_t>(0x3D00 | mode), name);
        EXPECT_FALSE(r.flags & FLAG_CARRY) << name << " error " << r.ax;
        return r.ax;
    }

    TemporaryFolder folder;
    std::unique_ptr<Machine> machine;
};

// DOS signals failure by setting the carry flag, and AX then holds the error code. Without this
// check, an AX of 5 could be read as either a handle or "access denied".
bool carry(const Registers& r) {
    return (r.flags & FLAG_CARRY) != 0;
}

// --- files ---

TEST_F(DosTest, file_round_trip_through_create_write_seek_read_and_delete) {
    const Registers created = dos_name(0x3C00, "C:\\Data.bin");
    ASSERT_FALSE(carry(created));
    const std::uint16_t handle = created.ax;
    EXPECT_EQ(handle, 5) << "the first handle after the five standard ones";

    std::string payload;
    // Seven shares no factor with 256, so the low bytes run through every value before repeating.
    // The payload therefore holds zeros and Ctrl-Z (0x1A), which a file write must pass through
    // although a console write stops there.
    for (int i = 0; i < 1000; ++i) payload.push_back(static_cast<char>(i * 7));
    put(BUFFER_OFFSET, payload);
    Registers w = transfer(0x4000, handle, 1000);
    ASSERT_FALSE(carry(w));
    EXPECT_EQ(w.ax, 1000);

    // Seeking zero bytes from the end is how a DOS program learns a file's size: DX:AX comes back
    // as 0:1000.
    const Registers end = seek(handle, 2, 0);
    ASSERT_FALSE(carry(end));
    EXPECT_EQ(end.dx, 0);
    EXPECT_EQ(end.ax, 1000);
    EXPECT_FALSE(carry(seek(handle, 0, 0)));
    // Clears the buffer, which still holds the payload, so that the later comparison proves the
    // read filled it.
    put(BUFFER_OFFSET, std::string(1000, '\0'));
    Registers rd = transfer(0x3F00, handle, 2000);
    ASSERT_FALSE(carry(rd));
    EXPECT_EQ(rd.ax, 1000) << "a read stops at the end of the file";
    EXPECT_EQ(get(BUFFER_OFFSET, 1000), payload);
    EXPECT_FALSE(carry(transfer(0x3E00, handle, 0)));

    // Created in capitals; found again under any case.
    EXPECT_EQ(read_host(folder.path() / "DATA.BIN"), payload);
    const std::uint16_t again = open_ok("data.BIN", 0);
    EXPECT_EQ(again, handle) << "the lowest free handle is reused";
    EXPECT_EQ(transfer(0x3F00, again, 10).ax, 10);
    EXPECT_EQ(transfer(0x3E00, again, 0).flags & FLAG_CARRY, 0);

    EXPECT_FALSE(carry(dos_name(0x4100, "/data.bin")));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "DATA.BIN"));
}

TEST_F(DosTest, create_new_makes_a_file_only_where_there_is_none) {
    write_host(folder.path() / "OLD.BAK", "kept");
    std::filesystem::create_directory(folder.path() / "SUB");
    const struct {
        const char* name;
        std::uint16_t error;  // 0: made
    } cases[] = {
        {"NEW.BAK", 0},          {"old.bak", 0x50},  // any case
        {"SUB", 0x50},                               // a folder's entry counts too
        {"PLATFORM.BIN", 0x50},                      // the description's read-only drive file
        {"NOSUCH\\X.BAK", 0x03},
    };
    // The host files above stay in place because the new machine uses the same folder. The drive
    // file's third field names the built-in module that supplies its bytes.
    MachineConfig config;
    config.drive_files = {{"PLATFORM.BIN", {}, "ref", {}}};
    boot(config);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Registers r = dos_name(0x5B00, c.name);
        EXPECT_EQ(carry(r), c.error != 0);
        if (c.error != 0) {
            EXPECT_EQ(r.ax, c.error);
        } else {
            // Closing gives the handle back, and shows that AX held a usable handle.
            EXPECT_FALSE(carry(transfer(0x3E00, r.ax, 0)));
        }
    }
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "NEW.BAK"));
    EXPECT_EQ(read_host(folder.path() / "OLD.BAK"), "kept") << "never cut";

    // DOS 2 does not know the function: its dispatcher only clears AL.
    MachineConfig dos2;
    dos2.dos_major = 2;
    dos2.dos_minor = 11;
    boot(dos2);
    const Registers r = dos_name(0x5B00, "DOS2.BAK");
    // AL was already zero in the request, so AX comes back as it was sent. The absence of the file
    // is what shows that nothing was created.
    EXPECT_EQ(r.ax, 0x5B00);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "DOS2.BAK"));
}

TEST_F(DosTest, writes_come_back_short_once_the_free_space_is_used_up) {
    MachineConfig config;
    config.dos_free_kb = 4;
    // Written before the boot so that the file is already on the drive when the machine starts.
    // Its 3000 bytes do not reduce the 4 KB of free space configured below.
    write_host(folder.path() / "OLD.BIN", std::string(3000, 'o'));
    boot(config);
    put(BUFFER_OFFSET, std::string(3000, 'x'));
    const std::uint16_t handle = dos_name(0x3C00, "A.BIN").ax;
    EXPECT_EQ(transfer(0x4000, handle, 3000).ax, 3000);
    // 4 KB is 4096 bytes and the first write used 3000, so 1096 fit. Running out of space shows up
    // as a short count in AX, which a program has to compare with what it asked for.
    EXPECT_EQ(transfer(0x4000, handle, 3000).ax, 4096 - 3000) << "the disk is full";
    EXPECT_EQ(transfer(0x4000, handle, 3000).ax, 0);
    EXPECT_FALSE(carry(transfer(0x3E00, handle, 0)));
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "A.BIN"), 4096u);

    // Deleting a file gives its space back, a file there at power-on too.
    EXPECT_FALSE(carry(dos_name(0x4100, "OLD.BIN")));
    const std::uint16_t other = dos_name(0x3C00, "B.BIN").ax;
    // The disk was full before the delete, so the room for this file is exactly the 3000 bytes
    // that OLD.BIN gave back, and the next write gets nothing.
    EXPECT_EQ(transfer(0x4000, other, 3000).ax, 3000);
    EXPECT_EQ(transfer(0x4000, other, 3000).ax, 0);
}

TEST_F(DosTest, names_resolve_through_subfolders_dots_and_long_parts) {
    std::filesystem::create_directories(folder.path() / "Images");
    write_host(folder.path() / "Images" / "board.rom", "ROM");
    // With no backslash after the drive, the path starts at the current directory, which is the
    // root here. It enters Images, stays there for the single dot, returns to the root for the
    // double dot and enters Images again, mixing both slashes and ignoring case.
    const std::uint16_t h = open_ok("c:images\\.\\..\\IMAGES/BOARD.ROM", 0);
    EXPECT_EQ(transfer(0x3F00, h, 3).ax, 3);
    EXPECT_EQ(get(BUFFER_OFFSET, 3), "ROM");

    // DOS cuts each part to 8.3 instead of refusing it.
    ASSERT_FALSE(carry(dos_name(0x3C00, "LongFileName.Text")));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "LONGFILE.TEX"));
    EXPECT_EQ(machine->dos().host_path("longfile.tex", true),
              std::filesystem::canonical(folder.path() / "LONGFILE.TEX"));
    EXPECT_TRUE(machine->dos().host_path("D:\\LONGFILE.TEX", false).empty());
}

TEST_F(DosTest, file_calls_fail_with_the_codes_dos_gives) {
    write_host(folder.path() / "FILE.TXT", "x");
    std::filesystem::create_directories(folder.path() / "SUB");
    // Error 2 means file not found, 3 path not found, 5 access denied and 0x0C a bad access code.
    // CX holds the attributes for a create; 0x0010 is the directory bit. Because each call is
    // expected to fail, the cases leave the folder as it was and do not depend on their order.
    struct Case {
        const char* what;
        std::uint16_t ax;
        const char* name;
        std::uint16_t error;
        std::uint16_t cx = 0;
    };
    const Case cases[] = {
        {"missing file", 0x3D00, "MISSING.TXT", 2},
        {"missing folder", 0x3D00, "NOWHERE\\FILE.TXT", 3},
        {"file used as a folder", 0x3D00, "FILE.TXT\\X", 3},
        {"parent of the root", 0x3D00, "..\\FILE.TXT", 3},
        {"parent of the root, absolute", 0x3D00, "C:\\SUB\\..\\..\\FILE.TXT", 3},
        {"other drive", 0x3D00, "A:\\FILE.TXT", 3},
        {"empty part", 0x3D00, "SUB\\\\FILE.TXT", 3},
        {"forbidden character", 0x3D00, "FI<LE.TXT", 3},
        {"second dot", 0x3D00, "FILE.TXT.BAK", 3},
        {"wildcard", 0x3D00, "*.TXT", 2},
        {"access code 3", 0x3D03, "FILE.TXT", 0x0C},
        {"sharing code 5", 0x3D50, "FILE.TXT", 0x0C},
        {"open a folder", 0x3D00, "SUB", 5},
        {"create over a folder", 0x3C00, "SUB", 5},
        {"create a folder entry", 0x3C00, "NEW.DIR", 5, 0x0010},
        {"create in a missing folder", 0x3C00, "NOWHERE\\NEW.TXT", 3},
        {"delete a folder", 0x4100, "SUB", 5},
        {"delete a missing file", 0x4100, "MISSING.TXT", 2},
        {"delete a device", 0x4100, "NUL", 5},
    };
    for (const Case& c : cases) {
        const Registers r = dos_name(c.ax, c.name, c.cx);
        EXPECT_TRUE(carry(r)) << c.what;
        EXPECT_EQ(r.ax, c.error) << c.what;
    }
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "SUB"));
}

TEST_F(DosTest, handles_check_their_access_and_existence) {
    write_host(folder.path() / "FILE.TXT", "abc");
    const std::uint16_t reading = open_ok("FILE.TXT", 0);
    const Registers w = transfer(0x4000, reading, 1);
    EXPECT_TRUE(carry(w));
    EXPECT_EQ(w.ax, 5) << "write through a read-only handle";

    const std::uint16_t writing = open_ok("FILE.TXT", 1);
    const Registers rd = transfer(0x3F00, writing, 1);
    EXPECT_TRUE(carry(rd));
    EXPECT_EQ(rd.ax, 5) << "read through a write-only handle";

    // Handle 99 was not opened, so close, read, write and seek must all fail with error 6, invalid
    // handle, whatever the other registers hold.
    for (std::uint16_t ax : {0x3E00, 0x3F00, 0x4000, 0x4200}) {
        const Registers r = transfer(ax, 99, 1);
        EXPECT_TRUE(carry(r)) << std::hex << ax;
        EXPECT_EQ(r.ax, 6) << std::hex << ax;
    }
    EXPECT_FALSE(carry(transfer(0x3E00, reading, 0)));
    EXPECT_EQ(transfer(0x3E00, reading, 0).ax, 6) << "a handle closes once";

    // The handle is still open for writing, so the unknown origin 3 is the one thing wrong with
    // this request. Error 1 means invalid function.
    const Registers bad_origin = dos(0x4203, Registers{.bx = writing});
    EXPECT_TRUE(carry(bad_origin));
    EXPECT_EQ(bad_origin.ax, 1);
}

TEST_F(DosTest, read_only_host_files_open_for_reading_only) {
    write_host(folder.path() / "LOCKED.BIN", "data");
    std::filesystem::permissions(folder.path() / "LOCKED.BIN", std::filesystem::perms::owner_read);
    // Open for writing, open for both, create and delete. On a POSIX host, removing a file depends
    // on the permissions of its folder and not its own, so the refusal to delete has to come from
    // the simulated DOS.
    for (std::uint16_t ax : {0x3D01, 0x3D02, 0x3C00, 0x4100}) {
        const Registers r = dos_name(ax, "LOCKED.BIN");
        EXPECT_TRUE(carry(r)) << std::hex << ax;
        EXPECT_EQ(r.ax, 5) << std::hex << ax;
    }
    open_ok("LOCKED.BIN", 0);
    EXPECT_EQ(read_host(folder.path() / "LOCKED.BIN"), "data");
}

TEST_F(DosTest, created_read_only_file_is_still_written_through_its_handle) {
    // CX of 1 asks for the read-only attribute. It governs later opens, while the handle returned
    // by the create can still write; otherwise a program could not fill a read-only file it makes.
    const Registers created = dos_name(0x3C00, "RO.TXT", 0x0001);
    ASSERT_FALSE(carry(created));
    put(BUFFER_OFFSET, "kept");
    EXPECT_EQ(transfer(0x4000, created.ax, 4).ax, 4);
    transfer(0x3E00, created.ax, 0);
    EXPECT_EQ(read_host(folder.path() / "RO.TXT"), "kept");
    EXPECT_EQ(dos_name(0x3D02, "RO.TXT").ax, 5);
}

TEST_F(DosTest, too_many_open_files_after_fifteen_handles) {
    write_host(folder.path() / "FILE.TXT", "x");
    std::vector<std::uint16_t> handles;
    // The five standard handles take 0 to 4, so these opens get 5 to 19 and fill the 20 entries.
    for (int i = 0; i < 15; ++i) handles.push_back(open_ok("FILE.TXT", 0));
    EXPECT_EQ(handles.back(), 19);
    const Registers full = dos_name(0x3D00, "FILE.TXT");
    EXPECT_TRUE(carry(full));
    EXPECT_EQ(full.ax, 4);
    EXPECT_EQ(dos_name(0x3C00, "NEW.TXT").ax, 4);
    EXPECT_EQ(dos_name(0x3D00, "MISSING.TXT").ax, 4) << "the table is searched before the name";

    // Frees handle 8 in the middle of the table. The next open must take that gap, as the lowest
    // free entry.
    transfer(0x3E00, handles[3], 0);
    EXPECT_EQ(open_ok("FILE.TXT", 0), handles[3]);
}

TEST_F(DosTest, symbolic_links_never_lead_out_of_the_folder) {
    // A folder beside drive C:'s, removed however the test ends.
    const std::filesystem::path outside = folder.path().string() + "-outside";
    // A unique_ptr used as a scope guard: its deleter removes the folder tree and frees no memory,
    // since it points at a local variable. It is declared after that variable and so runs while
    // the path still exists. The error_code overload keeps a failed removal from throwing during
    // destruction.
    const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)>
        cleanup(&outside, [](const std::filesystem::path* p) {
            std::error_code error;
            std::filesystem::remove_all(*p, error);
        });
    std::filesystem::create_directories(outside);
    write_host(outside / "SECRET.TXT", "secret");
    std::filesystem::create_directory_symlink(outside, folder.path() / "OUT");
    std::filesystem::create_symlink(outside / "SECRET.TXT", folder.path() / "LINK.TXT");
    // The target does not exist yet. A create that followed this link would make a new file
    // outside the drive.
    std::filesystem::create_symlink(outside / "NEW.TXT", folder.path() / "DANGLE.TXT");
    std::filesystem::create_directories(folder.path() / "REAL");
    write_host(folder.path() / "REAL" / "IN.TXT", "in");
    std::filesystem::create_directory_symlink(folder.path() / "REAL", folder.path() / "ALIAS");

    // A linked folder that leads outside counts as a path that is not there, error 3, while a
    // linked file is refused with access denied, error 5.
    EXPECT_EQ(dos_name(0x3D00, "OUT\\SECRET.TXT").ax, 3);
    EXPECT_EQ(dos_name(0x3D00, "LINK.TXT").ax, 5);
    EXPECT_EQ(dos_name(0x3C00, "LINK.TXT").ax, 5);
    EXPECT_EQ(dos_name(0x4100, "LINK.TXT").ax, 5);
    EXPECT_EQ(dos_name(0x3C00, "DANGLE.TXT").ax, 5);
    EXPECT_EQ(read_host(outside / "SECRET.TXT"), "secret");
    EXPECT_FALSE(std::filesystem::exists(outside / "NEW.TXT"));
    EXPECT_TRUE(machine->dos().host_path("OUT\\SECRET.TXT", true).empty());

    // A link that stays inside is an ordinary folder.
    open_ok("ALIAS\\IN.TXT", 0);
}

// --- the description's drive files ---

TEST_F(DosTest, drive_files_read_seek_and_close_like_folder_files_with_their_power_on_bytes) {
    const TemporaryFolder host;
    write_host(host / "board.bin", "0123456789");
    MachineConfig config;
    config.drive_files = {{"BOARD.BIN", host / "board.bin", {}, {}}};
    boot(config);
    // The drive file's bytes are taken when the machine starts. If they were read at open time,
    // the size below would be that of this longer text and not 10.
    write_host(host / "board.bin", "changed after power-on");

    const std::uint16_t handle = open_ok("c:\\board.bin", 0);
    const Registers end = seek(handle, 2, 0);
    ASSERT_FALSE(carry(end));
    EXPECT_EQ(end.ax, 10);
    // From position 3, seven of the ten bytes remain, so the read of 100 below returns 7 and the
    // one after it returns 0.
    EXPECT_FALSE(carry(seek(handle, 0, 3)));
    const Registers rd = transfer(0x3F00, handle, 100);
    ASSERT_FALSE(carry(rd));
    EXPECT_EQ(rd.ax, 7) << "a read stops at the end of the file";
    EXPECT_EQ(get(BUFFER_OFFSET, 7), "3456789");
    EXPECT_EQ(transfer(0x3F00, handle, 100).ax, 0);
    EXPECT_FALSE(carry(transfer(0x3E00, handle, 0)));
    // Only in the root, as the folder's own files are found in theirs.
    std::filesystem::create_directories(folder.path() / "SUB");
    EXPECT_EQ(dos_name(0x3D00, "SUB\\BOARD.BIN").ax, dos_error::FILE_NOT_FOUND);
}

TEST_F(DosTest, drive_files_refuse_writing_replacing_and_deleting_as_read_only_files_do) {
    // PLATFORM.BIN is on the drive in the default configuration, so no special boot is needed.
    // This handle stays open through the refused calls to show at the end that the file is still
    // readable.
    const std::uint16_t reader = open_ok("PLATFORM.BIN", 0);
    // Opened for reading, a write through the handle is refused too.
    put(BUFFER_OFFSET, "x");
    const Registers w = transfer(0x4000, reader, 1);
    EXPECT_TRUE(carry(w));
    EXPECT_EQ(w.ax, dos_error::ACCESS_DENIED);
    const struct {
        const char* what;
        std::uint16_t ax;
    } refused[] = {{"open for writing", 0x3D01},
                   {"open for both", 0x3D02},
                   {"create", 0x3C00},
                   {"delete", 0x4100}};
    for (const auto& r : refused) {
        const Registers result = dos_name(r.ax, "PLATFORM.BIN");
        EXPECT_TRUE(carry(result)) << r.what;
        EXPECT_EQ(result.ax, dos_error::ACCESS_DENIED) << r.what;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "PLATFORM.BIN"));
    EXPECT_EQ(transfer(0x3F00, reader, 4).ax, 4) << "still there";
}

TEST_F(DosTest,
       the_reference_module_is_on_drive_c_unless_the_folder_has_its_own_or_files_is_empty) {
    const std::span<const std::uint8_t> module = built_in_module("ref");
    ASSERT_FALSE(module.empty());
    const std::uint16_t handle = open_ok("PLATFORM.BIN", 0);
    // The count must be at least the module's size, or the read would come back short and the size
    // check would fail.
    const Registers rd = transfer(0x3F00, handle, 0x2000);
    ASSERT_EQ(rd.ax, module.size());
    const std::string bytes = get(BUFFER_OFFSET, module.size());
    // Plain char may be signed. Without the cast, a byte of 0x80 would compare as 128 against -128
    // and differ.
    EXPECT_TRUE(std::equal(module.begin(), module.end(), bytes.begin(), [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
    }));

    write_host(folder.path() / "platform.bin", "the folder's");
    boot();
    // Mode 2 asks for reading and writing, which the drive file refuses, so success alone shows
    // that the folder's file hides it. The lower-case host name is matched too.
    const std::uint16_t own = open_ok("PLATFORM.BIN", 2);
    EXPECT_EQ(transfer(0x3F00, own, 100).ax, 12);
    EXPECT_EQ(get(BUFFER_OFFSET, 12), "the folder's");
    EXPECT_FALSE(carry(transfer(0x3E00, own, 0)));
    EXPECT_FALSE(carry(dos_name(0x4100, "PLATFORM.BIN")));
    EXPECT_FALSE(carry(dos_name(0x3D00, "PLATFORM.BIN"))) << "the drive file shows again";

    MachineConfig bare;
    // A default configuration already lists drive files, so they must be cleared to get a drive
    // without them.
    bare.drive_files.clear();
    boot(bare);
    EXPECT_EQ(dos_name(0x3D00, "PLATFORM.BIN").ax, dos_error::FILE_NOT_FOUND);
}

TEST_F(DosTest, a_drive_file_that_cannot_be_read_stops_the_machine_naming_it) {
    MachineConfig config;
    config.drive_files = {{"BOARD.BIN", folder.path() / "missing.bin", {}, {}}};
    // The machine is built directly here and not through boot, so the drive folder has to be set
    // by hand.
    config.disk_dir = folder.path();
    try {
        Machine m(config);
        // Reached when the constructor did not throw. FAIL records the failure and returns from
        // the test.
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_NE(e.message.find("missing.bin"), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("C:\\BOARD.BIN"), std::string::npos) << e.message;
    }
}

TEST_F(DosTest, write_of_zero_bytes_sets_the_size_at_the_position) {
    write_host(folder.path() / "SIZE.BIN", "0123456789");
    const std::uint16_t h = open_ok("SIZE.BIN", 2);
    // A DOS write of zero bytes is a request to resize. At position 4 it cuts the ten bytes to
    // "0123"; at position 8, past the new end, it extends the file to 8 bytes.
    seek(h, 0, 4);
    EXPECT_FALSE(carry(transfer(0x4000, h, 0)));
    EXPECT_EQ(read_host(folder.path() / "SIZE.BIN"), "0123");
    seek(h, 0, 8);
    transfer(0x4000, h, 0);
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "SIZE.BIN"), 8u);
    // Leaves the position at 8, which the next line relies on: 0xFFFFFFFE is -2 as a signed
    // offset, and 8 - 2 gives 6.
    EXPECT_EQ(seek(h, 2, 0).ax, 8);
    EXPECT_EQ(seek(h, 1, 0xFFFFFFFE).ax, 6) << "relative seeks take a signed offset";
}

TEST_F(DosTest, transfers_stop_at_the_end_of_the_buffer_segment) {
    write_host(folder.path() / "BIG.BIN", std::string(0x100, 'b'));
    const std::uint16_t h = open_ok("BIG.BIN", 2);
    // From offset 0xFFF0 just 0x10 bytes remain before 0x10000. The file holds 0x100 bytes, so it
    // is the segment's end and not the file's that shortens the read; the write stops at the same
    // place.
    EXPECT_EQ(transfer(0x3F00, h, 0x100, 0xFFF0).ax, 0x10);
    EXPECT_EQ(transfer(0x4000, h, 0x100, 0xFFF0).ax, 0x10);
}

TEST_F(DosTest, console_output_through_handles_and_character_calls) {
    // The escape ends after 1A because "w" is not a hexadecimal digit. That makes 11 characters,
    // with Ctrl-Z at index 5, so five are written.
    put(BUFFER_OFFSET, "hello\x1Aworld");
    EXPECT_EQ(transfer(0x4000, 1, 11).ax, 5) << "console writes stop at Ctrl-Z";
    put(BUFFER_OFFSET, " err");
    transfer(0x4000, 2, 4);
    Registers c;
    c.dx = '!';
    dos(0x0200, c);
    put(BUFFER_OFFSET, " done$ignored");
    Registers s;
    s.ds = ds();
    s.dx = BUFFER_OFFSET;
    EXPECT_EQ(dos(0x0900, s).ax & 0xFF, '$');
    // Handles 1 and 2 and functions 02h and 09h all feed one output, in the order of the calls.
    EXPECT_EQ(machine->standard_output(), "hello err! done");

    const Registers in = transfer(0x3F00, 0, 10);
    EXPECT_FALSE(carry(in));
    EXPECT_EQ(in.ax, 0) << "standard input is empty";

    // NUL swallows writes wherever it is named.
    const Registers nul = dos_name(0x3C00, "C:\\NUL.TXT");
    ASSERT_FALSE(carry(nul));
    EXPECT_EQ(transfer(0x4000, nul.ax, 3).ax, 3);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "NUL.TXT"));
}

TEST_F(DosTest, disk_work_takes_virtual_time) {
    write_host(folder.path() / "IMAGE.BIN", std::string(65536, 'i'));
    const std::uint16_t h = open_ok("IMAGE.BIN", 0);
    const std::uint64_t before = machine->now();
    // The read goes to offset 0 because 0x8000 bytes would not fit at the usual buffer offset,
    // where 0x7000 remain, and the transfer would be cut short. At 1.5 MB/s, 32768 bytes take
    // about 22 ms, well inside the bounds below.
    transfer(0x3F00, h, 0x8000, 0);
    const std::uint64_t took_ns = machine->now() - before;
    // 32 KB at about 1.5 MB/s.
    EXPECT_GT(took_ns, 10 * NS_PER_MS);
    EXPECT_LT(took_ns, 50 * NS_PER_MS);
}

TEST_F(DosTest, each_call_is_reported_to_the_observer) {
    struct Recorder : MachineEvents {
        std::vector<std::string> calls;
        void dos_call(std::uint64_t, const std::string& what) override { calls.push_back(what); }
    } recorder;
    machine->set_events(&recorder);
    write_host(folder.path() / "BIOS.ROM", "x");
    dos_name(0x3D00, "C:\\bios.rom");
    dos_name(0x3D00, "C:\\none.rom");
    ASSERT_EQ(recorder.calls.size(), 2u);
    // The report keeps the name as the program wrote it and ends with the handle or the error
    // code.
    EXPECT_EQ(recorder.calls[0], "open C:\\bios.rom mode 0 -> 5");
    EXPECT_EQ(recorder.calls[1], "open C:\\none.rom mode 0 -> error 2");
    // The recorder is local to this test while the machine lives on in the fixture, so the machine
    // must let go of the pointer before it dangles.
    machine->set_events(nullptr);
}

// --- memory ---

struct Arena {
    char signature;
    std::uint16_t owner;
    std::uint16_t size;
};

class DosMemoryTest : public DosTest {
  protected:
    // Takes the header's segment, which is one below the segment a program gets for the block. The
    // signature is the byte at offset 0, the owner the word at 1 and the size the word at 3.
    Arena arena(std::uint16_t mcb) {
        const std::uint32_t a = mcb * 16u;
        return {static_cast<char>(machine->bus().peek8(a)), machine->bus().peek16(a + 1),
                machine->bus().peek16(a + 3)};
    }
    Registers allocate(std::uint16_t paragraphs) {
        return dos(0x4800, Registers{.bx = paragraphs});
    }
    Registers free_block(std::uint16_t segment) { return dos(0x4900, Registers{.es = segment}); }
    Registers resize(std::uint16_t segment, std::uint16_t paragraphs) {
        return dos(0x4A00, Registers{.bx = paragraphs, .es = segment});
    }
};

TEST_F(DosMemoryTest, arena_holds_the_program_then_free_memory_to_640_kb) {
    const Arena program = arena(0x0FFF);
    EXPECT_EQ(program.signature, 'M');
    EXPECT_EQ(program.owner, 0x1000);
    EXPECT_EQ(program.size, 0x2010);
    // The program's header at 0x0FFF plus 1 plus its size 0x2010 gives 0x3010. The free block
    // starts one paragraph later, at 0x3011, and runs up to 0xA000, the 640 KB mark.
    const Arena rest = arena(0x3010);
    EXPECT_EQ(rest.signature, 'Z');
    EXPECT_EQ(rest.owner, 0);
    EXPECT_EQ(rest.size, 0xA000 - 0x3011);
    EXPECT_GT(machine->dos().largest_free_block() * 16u, 400u * 1024);
    EXPECT_EQ(machine->dos().largest_free_block(), rest.size);
}

TEST_F(DosMemoryTest, allocate_free_and_allocate_again_reuses_the_block) {
    const Registers a = allocate(0x1000);
    ASSERT_FALSE(carry(a));
    EXPECT_EQ(a.ax, 0x3011);
    // The owner is the program's segment, as in the program's own block. It happens to be the same
    // number as the paragraphs asked for.
    EXPECT_EQ(arena(0x3010).owner, 0x1000);
    EXPECT_EQ(arena(0x3010).signature, 'M');
    // The split leaves a new last header at 0x3010 + 1 + 0x1000 = 0x4011, so the next allocation
    // starts at 0x4012.
    EXPECT_EQ(arena(0x4011).signature, 'Z');
    const Registers b = allocate(0x10);
    EXPECT_EQ(b.ax, 0x4012);

    EXPECT_FALSE(carry(free_block(a.ax)));
    EXPECT_EQ(arena(0x3010).owner, 0);
    EXPECT_EQ(allocate(0x800).ax, 0x3011) << "first fit";
}

TEST_F(DosMemoryTest, allocation_merges_neighbouring_free_blocks) {
    const std::uint16_t a = allocate(0x100).ax;
    const std::uint16_t b = allocate(0x100).ax;
    // Keeps the two blocks apart from the free memory behind them. Once both are freed, the gap is
    // exactly their 0x200 paragraphs plus the second header, or 0x201.
    allocate(0x100);
    free_block(a);
    free_block(b);
    const Registers joined = allocate(0x201);
    ASSERT_FALSE(carry(joined));
    // The memory behind the third block could also have met the request, so getting the first
    // address back shows that the two blocks were joined.
    EXPECT_EQ(joined.ax, a);
}

TEST_F(DosMemoryTest, too_large_a_request_reports_the_largest_block) {
    const std::uint16_t largest = machine->dos().largest_free_block();
    const Registers r = allocate(0xFFFF);
    EXPECT_TRUE(carry(r));
    EXPECT_EQ(r.ax, 8);
    // BX reports the largest block, which is how a program finds out how much it can ask for: it
    // requests 0xFFFF paragraphs and then asks again with BX.
    EXPECT_EQ(r.bx, largest);
    EXPECT_FALSE(carry(allocate(largest)));
    EXPECT_EQ(allocate(1).bx, 0);
}

TEST_F(DosMemoryTest, free_of_a_segment_without_an_arena_header_fails) {
    // 0x5000 lies inside the large free block, so the paragraph before it holds no header. Error 9
    // means an invalid block address.
    const Registers r = free_block(0x5000);
    EXPECT_TRUE(carry(r));
    EXPECT_EQ(r.ax, 9);
}

TEST_F(DosMemoryTest, resize_grows_as_far_as_it_can_and_shrinks) {
    const std::uint16_t a = allocate(0x100).ax;
    const Registers grow = resize(a, 0xFFFF);
    EXPECT_TRUE(carry(grow));
    EXPECT_EQ(grow.ax, 8);
    // The block can absorb the free memory behind it up to 0xA000, and the header that separated
    // them becomes usable space as well.
    EXPECT_EQ(grow.bx, 0xA000 - a);
    EXPECT_EQ(arena(a - 1).size, grow.bx) << "the failed grow leaves the block at its largest";
    EXPECT_FALSE(carry(resize(a, 0x80)));
    EXPECT_EQ(arena(a - 1).size, 0x80);
    // After the shrink, the next header is at a + 0x80, so the following block starts at a + 0x81.
    EXPECT_EQ(allocate(0x10).ax, a + 0x81);
    // The program's own block can shrink.
    EXPECT_FALSE(carry(resize(0x1000, 0x1000)));
    EXPECT_EQ(arena(0x0FFF).size, 0x1000);
}

TEST_F(DosMemoryTest, broken_chain_is_error_7) {
    const std::uint16_t a = allocate(0x100).ax;
    // Clears the signature of the header at segment a + 0x100, leaving neither 'M' nor 'Z'. The
    // walk along the chain cannot go on from there, so the allocation reports damage and no free
    // block is counted.
    machine->bus().poke8(a * 16u + 0x100 * 16u, 0x00);  // the header after the block
    const Registers r = allocate(0x10);
    EXPECT_TRUE(carry(r));
    EXPECT_EQ(r.ax, 7);
    EXPECT_EQ(machine->dos().largest_free_block(), 0);
}

// --- process ---

TEST_F(DosTest, version_follows_the_machine) {
    struct Version {
        std::uint8_t major, minor;
    };
    for (const Version v : {Version{2, 11}, Version{3, 30}, Version{4, 0}, Version{5, 0},
                            Version{6, 22}, Version{7, 10}}) {
        MachineConfig config;
        config.dos_major = v.major;
        config.dos_minor = v.minor;
        boot(config);
        const Registers r = dos(0x3000);
        // The major version is in AL and the minor in AH, as a plain number: 3.30 comes back as 3
        // and 30.
        EXPECT_EQ(r.ax & 0xFF, v.major);
        EXPECT_EQ(r.ax >> 8, v.minor);
        EXPECT_EQ(r.cx, 0);
        EXPECT_EQ(is_null(machine->interrupts().vector(0x2F)), v.major == 2)
            << "multiplex from DOS 3";
        EXPECT_FALSE(is_null(machine->interrupts().vector(0x24)));
    }
}

TEST_F(DosTest, vectors_are_read_and_replaced) {
    // Function 35h returns the vector for the interrupt named in AL in ES:BX, while 25h takes the
    // new one in DS:DX. Interrupt 24h is the critical-error handler.
    const Registers before = dos(0x3524);
    EXPECT_FALSE(before.es == 0 && before.bx == 0) << "DOS's critical-error handler";
    Registers set;
    set.ds = ds();
    set.dx = 0x0020;
    dos(0x2524, set);
    const Registers after = dos(0x3524);
    EXPECT_EQ(after.es, ds());
    EXPECT_EQ(after.bx, 0x0020);
    EXPECT_EQ(dos(0x3567).es, 0) << "no EMS driver";
}

TEST_F(DosTest, psp_carries_the_command_tail_and_standard_handles) {
    MachineConfig config;
    config.arguments = {"/P", "image.rom"};
    boot(config);
    const std::uint32_t psp = machine->layout().psp_segment * 16u;
    // Read as a little-endian word, the bytes CD 20 are an INT 20h instruction, so a jump to the
    // start of the PSP ends the program.
    EXPECT_EQ(machine->bus().peek16(psp), 0x20CD);
    EXPECT_EQ(machine->bus().peek16(psp + 2), machine->layout().end_segment);
    // The tail starts with a space before the first argument. The length byte counts 13 characters
    // here and leaves out the carriage return that follows them.
    const std::string tail = " /P image.rom";
    EXPECT_EQ(machine->bus().peek8(psp + 0x80), tail.size());
    EXPECT_EQ(machine->bus().peek_string(psp + 0x81, tail.size()), tail);
    EXPECT_EQ(machine->bus().peek8(psp + 0x81 + tail.size()), '\r');
    // The second argument is also parsed into a file control block, as a name padded to eight
    // characters and an extension of three, without the dot.
    EXPECT_EQ(machine->bus().peek_string(psp + 0x6D, 11), "IMAGE   ROM");
    // The first five entries are the standard handles, and 0xFF marks a free one. The sixth entry
    // being free is why the first opened file gets handle 5.
    const std::uint8_t handles[] = {1, 1, 1, 0, 2, 0xFF};
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(machine->bus().peek8(psp + 0x18 + i), handles[i]);
    // The environment ends with the program's own name.
    const std::uint32_t environment = machine->bus().peek16(psp + 0x2C) * 16u;
    // Looks for two zero bytes in a row: the end of the last variable and the empty string that
    // closes the list. It steps one byte at a time because the pair may begin at an odd offset.
    // The count word and then the program's name follow.
    std::uint32_t i = 0;
    while (machine->bus().peek16(environment + i) != 0) ++i;
    EXPECT_EQ(machine->bus().peek16(environment + i + 2), 1);
    EXPECT_EQ(machine->bus().peek_string(environment + i + 4), "C:\\KERFLY.EXE");
}

TEST_F(DosTest, drive_and_directory_queries) {
    // Functions 19h and 0Eh number drives from 0, so 2 is C:. Function 47h below numbers them from
    // 1, with 0 for the current drive, so 4 there is D:.
    EXPECT_EQ(dos(0x1900).ax & 0xFF, 2);
    EXPECT_EQ(dos(0x0E00, Registers{.dx = 2}).ax & 0xFF, 5);
    // A nonzero byte first, so that the zero found later must have been written by the call.
    machine->bus().poke8(at(BUFFER_OFFSET), 'x');
    const Registers cwd = dos(0x4700, Registers{.si = BUFFER_OFFSET, .ds = ds()});
    EXPECT_FALSE(carry(cwd));
    EXPECT_EQ(machine->bus().peek8(at(BUFFER_OFFSET)), 0) << "the root is an empty string";
    const Registers bad = dos(0x4700, Registers{.dx = 4, .si = BUFFER_OFFSET, .ds = ds()});
    EXPECT_TRUE(carry(bad));
    EXPECT_EQ(bad.ax, 0x0F);
}

TEST_F(DosTest, unknown_functions) {
    const Registers modelled_elsewhere = dos(0x2A00);  // get date: DOS has it
    EXPECT_TRUE(carry(modelled_elsewhere));
    EXPECT_EQ(modelled_elsewhere.ax, 1);
    // AL is 0xFF so that its clearing shows: a number beyond the function table returns with AL
    // zero and the rest of AX unchanged.
    const Registers past_the_table = dos(0xF0FF);
    EXPECT_EQ(past_the_table.ax, 0xF000);

    Registers probe;
    probe.ax = 0x1600;
    probe.bx = 0x1234;
    machine->interrupt(0x2F, probe);
    EXPECT_EQ(probe.ax, 0x1600) << "an unclaimed multiplex request comes back unchanged";
    EXPECT_EQ(probe.bx, 0x1234);
}

TEST_F(DosTest, exit_ends_the_machine_with_the_code_and_closes_files) {
    Program program(*machine);
    // The program ends without closing its file, so the bytes found on the host and the freed
    // entry in the PSP's handle table come from the exit itself. The exit code is the AL of 4C07h.
    const RunEnd end = run_program(*machine, program, [&](Program&) {
        const Registers created = dos_name(0x3C00, "OUT.TXT");
        put(BUFFER_OFFSET, "written");
        transfer(0x4000, created.ax, 7);
        dos(0x4C07);
    });
    EXPECT_EQ(end.how, RunEnd::How::exit);
    EXPECT_EQ(end.code, 7);
    EXPECT_EQ(read_host(folder.path() / "OUT.TXT"), "written");
    EXPECT_EQ(machine->bus().peek8(machine->layout().psp_segment * 16u + 0x18 + 5), 0xFF);

    // Function 00h is the older way to end a program and carries no code, so it must report 0,
    // just as 4C00h does.
    for (std::uint16_t ax : {0x0000, 0x4C00}) {
        boot();
        Program again(*machine);
        const RunEnd e = run_program(*machine, again, [&](Program&) { dos(ax); });
        EXPECT_EQ(e.how, RunEnd::How::exit);
        EXPECT_EQ(e.code, 0);
    }
    boot();
    Program third(*machine);
    Registers none;
    const RunEnd by_int20 =
        run_program(*machine, third, [&](Program&) { machine->interrupt(0x20, none); });
    EXPECT_EQ(by_int20.how, RunEnd::How::exit);
}

}  // namespace
}  // namespace kerfly::sim
