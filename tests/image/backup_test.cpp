// The backup phase on simulated machines taken through the run up to flat mode: the
// file it writes, the checks on every block the reader delivers, the existence test
// that never cuts a file, and the clean-up on every failure.
#include "image/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "environment/environment.h"
#include "ground/run_control.h"
#include "image/image_load.h"
#include "platform/platform_file.h"
#include "platform/platform_test_support.h"
#include "run/command_line.h"
#include "sim/board/vga.h"
#include "support/forwarding_hardware.h"

namespace kerfly {
namespace {

using testing::disk_config;
using testing::read_file_bytes;
using testing::TemporaryFolder;
using testing::write_file_bytes;
using testing::write_module;
using testing::writes_one_byte_then_returns;
using tools::ModuleBuilder;
using tools::return_ax;
using How = sim::RunEnd::How;

constexpr std::uint32_t KB = 1024;
constexpr std::uint8_t INT_DOS = 0x21;

// Every byte depends on its place and its 64 KB block, so a block written twice, in the
// wrong order or not at all shows.
std::string numbered(std::uint32_t count) {
    std::string bytes(count, '\0');
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(i + (i >> 8) * 31 + (i >> 16) * 97 + 5);
    }
    return bytes;
}

// A fault that counts only from the backup phase's start on.
class PhaseFault : public testing::ForwardingHardware {
  public:
    using ForwardingHardware::ForwardingHardware;
    void arm() { armed_ = true; }

  protected:
    bool armed_ = false;
};

// DOS answers one function with an error the nth time the phase asks (from 1).
class FailingDos final : public PhaseFault {
  public:
    FailingDos(Hardware& inner, std::uint8_t function, int nth, std::uint16_t error)
        : PhaseFault(inner), function_(function), nth_(nth), error_(error) {}
    void interrupt(std::uint8_t vector, Registers& r) override {
        if (armed_ && vector == INT_DOS && high_byte(r.ax) == function_ && ++seen_ == nth_) {
            r.ax = error_;
            r.flags |= FLAG_CARRY;
            return;
        }
        inner_.interrupt(vector, r);
    }

  private:
    std::uint8_t function_;
    int nth_;
    std::uint16_t error_;
    int seen_ = 0;
};

// The built-in reader's read-back of its nth block finds a difference.
class ReadBackDiffers final : public PhaseFault {
  public:
    ReadBackDiffers(Hardware& inner, int nth) : PhaseFault(inner), nth_(nth) {}
    std::uint32_t compare(LinearAddress a, LinearAddress b, std::uint32_t n) override {
        if (armed_ && n == 64 * KB && ++seen_ == nth_) return 1;
        return inner_.compare(a, b, n);
    }

  private:
    int nth_;
    int seen_ = 0;
};

struct Scene {
    ModuleBuilder module;
    std::vector<std::string> arguments = {"/BU", "BIOS.ROM"};
    std::string part;  // the contents of an AMD 29F002T at the top; empty: none
    std::uint8_t dos_major = 6;
    std::optional<std::uint32_t> free_kb;
    std::function<void(const TemporaryFolder&)> prepare;
    // Wraps the machine for the program, or nothing.
    std::function<std::unique_ptr<PhaseFault>(Hardware&)> hardware;
};

// Runs the command line, module, environment checks and the backup phase; keeps what
// a test looks at afterwards.
struct BackupRun : sim::MachineEvents {
    explicit BackupRun(const Scene& s) : machine(configure(s)) {
        machine.set_events(this);
        std::unique_ptr<PhaseFault> fault = s.hardware ? s.hardware(machine) : nullptr;
        Program program(fault ? *fault : static_cast<Hardware&>(machine));
        end = sim::run_program(machine, program, [&fault](Program& p) {
            parse_command_line(p);
            load_platform_module(p);
            prepare_platform_module(p);
            check_environment(p);
            p.console.checklist_index = CHECKLIST_LINE_BACKUP;
            if (fault) fault->arm();
            backup_flash_to_file(p);
        });
        error = program.run.fatal_error_number;
        message = program.run.fatal.message_text.data();
        checklist = checklist_line(program.console, CHECKLIST_LINE_BACKUP);
        checklist_index = program.console.checklist_index;
        machine.set_events(nullptr);
    }
    ~BackupRun() override { machine.set_events(nullptr); }

    sim::MachineConfig configure(const Scene& s) {
        write_module(disk, s.module);
        write_file_bytes(disk / "BIOS.ROM", "opened, never read");
        if (s.prepare) s.prepare(disk);
        sim::MachineConfig c = disk_config(disk, s.arguments);
        c.dos_major = s.dos_major;
        c.dos_free_kb = s.free_kb;
        if (!s.part.empty()) {
            sim::FlashConfig flash = sim::reference_flash_part();
            flash.initial_built_in.clear();
            flash.initial_contents = disk / "part.bin";
            write_file_bytes(disk / "part.bin", s.part);
            c.flash.push_back(flash);
        }
        return c;
    }

    void dos_call(std::uint64_t, const std::string& what) override {
        dos.push_back(what);
        // What the status line says while each block goes out.
        if (what.starts_with("write ")) {
            const std::string row = machine.vga().screen_lines().at(24);
            status_at_write.push_back(row.substr(0, row.find("  ")));
        }
    }
    int whole_half_blocks_written() const {
        return static_cast<int>(std::count_if(dos.begin(), dos.end(), [](const std::string& c) {
            return c.starts_with("write ") && c.ends_with(" 32768 bytes -> 32768");
        }));
    }
    int calls(const std::string& prefix) const {
        return static_cast<int>(std::count_if(
            dos.begin(), dos.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
    }
    int posted(CheckpointCode code) const {
        const auto& all = machine.checkpoints();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [code](const auto& w) { return w.code == code; }));
    }
    bool has_file(const std::string& name) const { return std::filesystem::exists(disk / name); }

    TemporaryFolder disk;
    sim::Machine machine;
    sim::RunEnd end;
    ErrorNumber error = 0;
    std::string message;
    std::string checklist;
    std::uint16_t checklist_index = 0;
    std::vector<std::string> dos;
    std::vector<std::string> status_at_write;
};

// The image is the top of the part: the built-in reader reads as much as the image.
ModuleBuilder module_of(std::uint32_t rom_size) {
    ModuleBuilder m;
    m.rom_size(rom_size).blocks({{.size = rom_size,
                                  .image_offset = 0,
                                  .flash_address = 0u - rom_size,
                                  .attributes = BLOCK_ERASE | BLOCK_PROGRAM}});
    return m;
}

ModuleBuilder with_reader(std::uint32_t rom_size, const std::vector<std::uint8_t>& reader) {
    ModuleBuilder m = module_of(rom_size);
    m.procedure(Procedure::read_flash, reader);
    return m;
}

// The same for block 0 only; asked for any later block it copies nothing: mov ax, 1.
std::vector<std::uint8_t> delivers_only_the_first_block() {
    return {0x55, 0x89, 0xE5, 0x83, 0x7E, 0x06, 0x00, 0x75, 0x0B, 0x06, 0x57, 0xC4, 0x7E,
            0x0A, 0x26, 0xC6, 0x05, 0x00, 0x5F, 0x07, 0xB8, 0x01, 0x00, 0x5D, 0xCB};
}

TEST(Backup, copies_the_part_block_by_block_into_the_file_and_frees_its_buffer) {
    Scene s;
    s.module = module_of(256 * KB);
    s.part = numbered(256 * KB);
    s.arguments = {"/BU=SAVED.BIN", "BIOS.ROM"};
    BackupRun run(s);
    EXPECT_EQ(run.end.how, How::returned) << run.end.message;
    EXPECT_TRUE(read_file_bytes(run.disk / "SAVED.BIN") == s.part);
    EXPECT_FALSE(run.has_file("BIOS.BAK"));

    EXPECT_EQ(run.calls("allocate 4096 paragraphs"), 1);
    EXPECT_EQ(run.calls("free "), 1);
    EXPECT_EQ(run.calls("open SAVED.BIN mode 2 -> error 2"), 1);
    EXPECT_EQ(run.calls("create new SAVED.BIN attributes 0"), 1);
    EXPECT_EQ(run.whole_half_blocks_written(), 8);  // two halves of each block
    EXPECT_EQ(run.posted(CHECKPOINT_BACKUP_BEGIN), 2);
    EXPECT_EQ(run.posted(CHECKPOINT_BACKUP_END), 2);

    // The status line counts the blocks as they go out.
    const std::vector<std::string> expected_status = {
        "Backing up 64kByte block 1", "Backing up 64kByte block 1", "Backing up 64kByte block 2",
        "Backing up 64kByte block 2", "Backing up 64kByte block 3", "Backing up 64kByte block 3",
        "Backing up 64kByte block 4", "Backing up 64kByte block 4"};
    EXPECT_EQ(run.status_at_write, expected_status);
    EXPECT_EQ(static_cast<std::uint8_t>(run.checklist[MARK_POSITION]), MARK_DONE);
    EXPECT_EQ(run.checklist.substr(BACKUP_LABEL_POSITION), "(SAVED.BIN)");
    EXPECT_EQ(run.checklist_index, CHECKLIST_LINE_BACKUP + 1);
}

TEST(Backup, without_bu_or_ro_only_marks_its_line_skipped) {
    Scene s;
    s.module = module_of(256 * KB);
    s.part = numbered(256 * KB);
    s.arguments = {"/V", "BIOS.ROM"};
    BackupRun run(s);
    EXPECT_EQ(run.end.how, How::returned) << run.end.message;
    EXPECT_EQ(static_cast<std::uint8_t>(run.checklist[MARK_POSITION]), MARK_SKIPPED);
    EXPECT_EQ(run.checklist_index, CHECKLIST_LINE_BACKUP + 1);
    EXPECT_EQ(run.posted(CHECKPOINT_BACKUP_BEGIN), 0);
    EXPECT_EQ(run.calls("allocate"), 0);
    EXPECT_FALSE(run.has_file("BIOS.BAK"));
}

TEST(Backup, refuses_a_reader_that_does_not_deliver_every_block_and_leaves_no_file) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> reader;
        std::uint32_t rom_size;
        ErrorNumber error;
        const char* text;
        bool file_made;  // then closed and deleted
    } cases[] = {
        {"copies nothing", return_ax(1), 128 * KB, -6, nullptr, false},
        // The sign of the first result once went untested: a later call could then
        // "complete" a file of the wrong blocks.
        {"fills the first block but fails", writes_one_byte_then_returns(0xFFFF), 64 * KB, -6,
         nullptr, false},
        // Once only the first block was checked: the second went out as a copy of it.
        {"copies nothing from the second block on", delivers_only_the_first_block(), 128 * KB, -6,
         nullptr, true},
        {"stops after one of two blocks", writes_one_byte_then_returns(0), 128 * KB, -6, nullptr,
         false},
        {"asks for a block past the part", writes_one_byte_then_returns(1), 128 * KB, -33,
         READ_FLASH_FAILED_TEXT, true},
        // Only the built-in reader's -33 means its read-back differed.
        {"fails with -33 of its own", return_ax(0xFFDF), 64 * KB, -6, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.module = with_reader(c.rom_size, c.reader);
        BackupRun run(s);
        EXPECT_NE(run.end.how, How::returned);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.message, c.text ? c.text : "BIOS backup not supported in PLATFORM.BIN");
        EXPECT_FALSE(run.has_file("BIOS.BAK"));
        EXPECT_EQ(run.calls("create"), c.file_made ? 1 : 0);
        EXPECT_EQ(run.calls("delete C:\\BIOS.BAK"), c.file_made ? 1 : 0);
        EXPECT_EQ(run.calls("free "), 1);
        EXPECT_EQ(run.posted(CHECKPOINT_BACKUP_END), 0);
    }
}

TEST(Backup, a_file_it_could_not_finish_is_closed_and_deleted) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> free_kb;
        std::function<std::unique_ptr<PhaseFault>(Hardware&)> hardware;
        ErrorNumber error;
        const char* text;
    } cases[] = {
        {"the disk fills up", 100, {}, -4, "File Write failed on BIOS.BAK"},
        {"a write fails",
         {},
         [](Hardware& hw) { return std::make_unique<FailingDos>(hw, 0x40, 3, 0x05); },
         -4,
         "File Write failed on BIOS.BAK"},
        // The file looked complete, but nothing says DOS ever wrote its last clusters.
        {"the close fails",
         {},
         [](Hardware& hw) { return std::make_unique<FailingDos>(hw, 0x3E, 1, 0x06); },
         -5,
         "File Close failed on BIOS.BAK"},
        // Once kept as it stood, part of the part.
        {"the built-in read-back of block 3 differs",
         {},
         [](Hardware& hw) { return std::make_unique<ReadBackDiffers>(hw, 3); },
         -33,
         READ_FLASH_FAILED_TEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.module = module_of(256 * KB);
        s.part = numbered(256 * KB);
        s.free_kb = c.free_kb;
        s.hardware = c.hardware;
        BackupRun run(s);
        EXPECT_NE(run.end.how, How::returned);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.message, c.text);
        EXPECT_EQ(run.calls("create new C:\\BIOS.BAK"), 1);
        EXPECT_EQ(run.calls("delete C:\\BIOS.BAK"), 1);
        EXPECT_FALSE(run.has_file("BIOS.BAK"));
        EXPECT_EQ(run.posted(CHECKPOINT_BACKUP_END), 0);
    }
}

TEST(Backup, never_touches_a_file_already_there) {
    const std::string old = "the backup of last week";
    const auto plain = [&](const TemporaryFolder& d) { write_file_bytes(d / "bios.bak", old); };
    const auto read_only = [&](const TemporaryFolder& d) {
        plain(d);
        std::filesystem::permissions(d / "bios.bak", std::filesystem::perms::owner_read);
    };
    const struct {
        const char* name;
        std::function<void(const TemporaryFolder&)> prepare;
        std::function<std::unique_ptr<PhaseFault>(Hardware&)> hardware;
    } cases[] = {
        {"opens", plain, {}},
        {"read-only: the open is refused", read_only, {}},
        // An open that says "not there" must not let the create cut it.
        {"the open says not found", plain,
         [](Hardware& hw) { return std::make_unique<FailingDos>(hw, 0x3D, 1, 0x02); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.module = module_of(64 * KB);
        s.part = numbered(256 * KB);
        s.prepare = c.prepare;
        s.hardware = c.hardware;
        BackupRun run(s);
        EXPECT_NE(run.end.how, How::returned);
        EXPECT_EQ(run.error, -2);
        EXPECT_EQ(run.message, "C:\\BIOS.BAK already exists (rename or delete it)")
            << "the name as the run uses it";
        EXPECT_EQ(read_file_bytes(run.disk / "bios.bak"), old);
        EXPECT_EQ(run.calls("create C:"), 0);
        EXPECT_EQ(run.calls("delete"), 0);
    }
}

TEST(Backup, reports_a_file_it_cannot_make) {
    Scene s;
    s.module = module_of(64 * KB);
    s.part = numbered(256 * KB);
    s.arguments = {"/BU=C:\\NOFOLDER\\BIOS.BAK", "BIOS.ROM"};
    BackupRun run(s);
    EXPECT_EQ(run.error, -3);
    EXPECT_EQ(run.message, "File Create failed on BIOS.BAK");
    EXPECT_EQ(run.calls("free "), 1);
}

TEST(Backup, gives_minus_1_when_dos_has_no_64_kb_block) {
    Scene s;
    s.module = module_of(64 * KB);
    s.part = numbered(256 * KB);
    s.hardware = [](Hardware& hw) { return std::make_unique<FailingDos>(hw, 0x48, 1, 0x08); };
    BackupRun run(s);
    EXPECT_EQ(run.error, -1);
    EXPECT_EQ(run.message, "Memory alloc for BIOS.BAK buffer failed");
    EXPECT_EQ(run.calls("open C:\\BIOS.BAK"), 0);
}

// DOS 2 has no create-new: the open's "not found" decides, then the plain create.
TEST(Backup, under_dos_2_makes_the_file_with_the_plain_create) {
    Scene s;
    s.module = module_of(64 * KB);
    s.module.options(OPT_BU).default_image_name("BIOS.ROM");  // DOS 2 reads no command line
    s.part = numbered(256 * KB);
    s.dos_major = 2;
    s.arguments = {};
    BackupRun run(s);
    EXPECT_EQ(run.end.how, How::returned) << run.end.message;
    EXPECT_EQ(run.calls("create new"), 0);
    EXPECT_EQ(run.calls("create BIOS.BAK attributes 0 -> "), 1);
    EXPECT_TRUE(read_file_bytes(run.disk / "BIOS.BAK") == s.part.substr(192 * KB));
}

}  // namespace
}  // namespace kerfly
