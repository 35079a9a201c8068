// Loading the image: from the file, through the staging window into the module's buffer
// or straight into a DOS block, and from the flash part through the built-in reader or
// the board's, on simulated machines taken through the run up to flat mode.
#include "image/image_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "environment/environment.h"
#include "ground/data_layout.h"
#include "ground/platform_module.h"
#include "machine/dos_file.h"
#include "machine/memory.h"
#include "machine/procedures.h"
#include "platform/platform_file.h"
#include "platform/platform_test_support.h"
#include "run/command_line.h"
#include "sim/board/vga.h"
#include "support/forwarding_hardware.h"

namespace kerfly {
namespace {

using testing::disk_config;
using testing::posted_codes;
using testing::TemporaryFolder;
using testing::TestMachine;
using testing::write_file_bytes;
using testing::write_module;
using testing::writes_one_byte_then_returns;
using tools::ModuleBuilder;
using tools::return_ax;
using How = sim::RunEnd::How;

constexpr std::uint32_t KB = 1024;
// The default of entry, for blocks that belong to the part; BLOCK_ZERO_ONLY marks table entries
// the reader has to pass over.
constexpr std::uint16_t BLOCK_ERASE_PROGRAM = 0x22;
constexpr std::uint16_t BLOCK_ZERO_ONLY = 0x01;

// Every byte depends on its 256-byte page and its 64 KB block, so a chunk or block put
// in the wrong place, or missing, shows.
std::string numbered(std::uint32_t count, std::uint32_t seed = 0) {
    // The page and block numbers are mixed in by multiplication, modulo 256. With seed 0, offset 0
    // gives 0, offset 0x100 gives 31 and offset 0x10000 gives 97, so neighbouring pages and blocks
    // start differently.
    std::string bytes(count, '\0');
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(i + (i >> 8) * 31 + (i >> 16) * 97 + seed);
    }
    return bytes;
}

// Call it inside the run, with flat mode on, for buffers above the first megabyte. The string is
// sized first because its length sets how much is read.
std::string bytes_at(Hardware& hw, LinearAddress at, std::uint32_t count) {
    std::string bytes(count, '\0');
    hw.read_block(at, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
}

// The DOS requests the program made, as the trace words them.
struct DosLog : sim::MachineEvents {
    // Registers itself with the machine and takes itself off again on destruction, so the machine
    // must outlive the log and must not be left with a dangling pointer.
    explicit DosLog(sim::Machine& m) : machine(m) { machine.set_events(this); }
    ~DosLog() override { machine.set_events(nullptr); }
    void dos_call(std::uint64_t, const std::string& what) override { calls.push_back(what); }
    // Matches by prefix: a bare allocate counts requests of every size, while allocate 4096
    // paragraphs counts that size alone.
    int count_starting(const std::string& prefix) const {
        return static_cast<int>(std::count_if(
            calls.begin(), calls.end(), [&](const auto& c) { return c.starts_with(prefix); }));
    }
    sim::Machine& machine;
    std::vector<std::string> calls;
};

// The contents are kept next to the configuration, because the simulated part reads them from a
// file that Rig writes later.
struct Part {
    sim::FlashConfig flash;
    std::string contents;
};

Part part(const char* name, std::uint32_t size, std::uint32_t top_address = 0,
          bool legacy = false) {
    Part p;
    p.flash.part = name;
    p.flash.top = !legacy;
    p.flash.legacy = legacy;
    p.flash.top_address = top_address;
    // Seed 5 makes the part differ from a file made by numbered with its default seed, so the two
    // sources cannot be mistaken for each other.
    p.contents = numbered(size, 5);
    return p;
}

struct Scene {
    ModuleBuilder module;
    std::vector<std::string> arguments;
    // When empty, no BIOS.ROM is written, as in most scenes that read from the part.
    std::optional<std::string> image;  // BIOS.ROM on drive C:
    std::vector<Part> parts;
    std::uint8_t dos_major = 6;
};

// Gives the file the same name on the disk and on the command line; the two must agree for the
// environment check to open it.
Scene from_file(const ModuleBuilder& module, std::string image) {
    Scene s;
    s.module = module;
    s.arguments = {"BIOS.ROM"};
    s.image = std::move(image);
    return s;
}

Scene from_part(const ModuleBuilder& module, std::vector<Part> parts = {}) {
    Scene s;
    s.module = module;
    s.arguments = {"/MODE=1"};
    s.parts = std::move(parts);
    return s;
}

// A machine built from the scene, run through the command line, the module and the
// environment checks (image file opened, flat mode on), then handed to the test with the
// checklist on the image's line as the backup phase leaves it.
struct Rig {
    // Calls configure while the members are still being built. That works only because disk is
    // declared before t and so already exists.
    explicit Rig(const Scene& s) : t(configure(s)), dos(t.machine) {}

    sim::MachineConfig configure(const Scene& s) {
        write_module(disk, s.module);
        if (s.image) write_file_bytes(disk / "BIOS.ROM", *s.image);
        sim::MachineConfig c = disk_config(disk, s.arguments);
        c.dos_major = s.dos_major;
        for (std::size_t i = 0; i < s.parts.size(); ++i) {
            sim::FlashConfig flash = s.parts[i].flash;
            // One numbered file for each part, so several parts in a scene do not overwrite each
            // other.
            flash.contents_file = disk / ("part" + std::to_string(i) + ".bin");
            write_file_bytes(flash.contents_file, s.parts[i].contents);
            c.flash.push_back(flash);
        }
        return c;
    }

    sim::RunEnd run(const std::function<void(Program&)>& then) {
        // The steps build on one another: the command line, then the module, then the environment
        // check that opens the file. A load called without them would find no buffer address and
        // no handle.
        return t.run([&then](Program& p) {
            parse_command_line(p);
            load_platform_module(p);
            prepare_platform_module(p);
            check_environment(p);
            // The loaders mark the line this index points at and then move it on by one, which the
            // tests check afterwards.
            p.console.checklist_index = CHECKLIST_LINE_IMAGE;
            then(p);
        });
    }

    // Counts port writes, not events: without /P a checkpoint is posted twice, so callers double
    // the number they expect.
    int writes_of(CheckpointCode code) const {
        const auto& all = t.machine.checkpoints();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [code](const auto& w) { return w.code == code; }));
    }
    // Exactly one close: a handle left open and a handle closed twice both fail.
    bool image_closed() const {
        const std::string handle = std::to_string(t.program.image.rom_file_handle);
        return dos.count_starting("close " + handle + " (C:\\BIOS.ROM)") == 1;
    }
    std::string checklist_text(std::uint16_t line) {
        return checklist_line(t.program.console, line);
    }
    // Row 24 left of the time line, without its trailing blanks.
    std::string status_title() {
        // Each cell holds the character in its low byte, 80 cells to a row, so row 24 starts at
        // cell 1920. On a blank row find_last_not_of returns npos, and npos + 1 is 0, which gives
        // an empty string.
        const auto cells = t.machine.vga().text_cells();
        std::string text;
        for (int column = 0; column < 68; ++column) {
            text.push_back(static_cast<char>(cells[24 * 80 + column] & 0xFF));
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    // The order of these three matters. The folder must exist before the machine is configured
    // from it, and on destruction the log has to leave the machine before the machine goes.
    TemporaryFolder disk;
    TestMachine t;
    DosLog dos;
};

// The module's buffer field cleared as a 0.10 module has it: the image goes to DOS memory.
void without_image_buffer(Program& p) {
    // Call it after the module is loaded, as it patches the copy in memory, and before the load
    // that reads the field.
    p.hw.write_block(p.platform.module_buffer + module_field::IMAGE_BUFFER_ADDRESS,
                     std::array<std::uint8_t, 4>{});
}

ModuleBuilder module_of(std::uint32_t rom_size, std::vector<BlockDescriptor> blocks = {}) {
    ModuleBuilder m;
    m.rom_size(rom_size);
    // With no blocks given, the builder's own table stays as it is.
    if (!blocks.empty()) m.blocks(blocks);
    return m;
}

BlockDescriptor entry(std::uint32_t flash_address, std::uint32_t size,
                      std::uint16_t attributes = BLOCK_ERASE_PROGRAM) {
    return {
        .size = size, .image_offset = 0, .flash_address = flash_address, .attributes = attributes};
}

// --- from the file -----------------------------------------------------------------

TEST(LoadFromFile, fills_the_image_chunk_by_chunk_in_either_buffer_and_closes_the_file) {
    for (const bool conventional : {false, true}) {
        SCOPED_TRACE(conventional ? "DOS block" : "module buffer");
        const std::string file = numbered(256 * KB);
        Rig rig(from_file(module_of(256 * KB), file));
        std::string loaded;
        const auto end = rig.run([&](Program& p) {
            // The only difference between the two passes; the file and the module are the same.
            if (conventional) without_image_buffer(p);
            load_image_from_file(p);
            // Copied out during the run, while the simulated memory can still be read through the
            // program.
            loaded = bytes_at(p.hw, p.image.rom_image.base, 256 * KB);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
        const RomImage& image = rig.t.program.image.rom_image;
        if (conventional) {
            // A DOS block starts on a paragraph, so its linear address is the segment times 16.
            EXPECT_EQ(image.base, rig.t.program.image.image_block_segment * 16u);
            // 16384 paragraphs of 16 bytes are the 256 KB of the image.
            EXPECT_EQ(rig.dos.count_starting("allocate 16384 paragraphs"), 1);
        } else {
            EXPECT_EQ(image.base, 0x00200000u);
            EXPECT_EQ(rig.dos.count_starting("allocate"), 0);
        }
        EXPECT_TRUE(loaded == file);
        EXPECT_EQ(image.file_length, 256 * KB);
        EXPECT_TRUE(rig.image_closed());
        EXPECT_FALSE(rig.t.program.image.rom_file_open);

        // Each 4 KB chunk is one checkpoint (posted twice on port 0x80), then the end.
        EXPECT_EQ(rig.writes_of(CHECKPOINT_IMAGE_PIECE), 2 * 64);
        EXPECT_EQ(posted_codes(rig.t.machine).back(), CHECKPOINT_IMAGE_LOADED);
        const std::string line = rig.checklist_text(CHECKLIST_LINE_IMAGE);
        // The cast keeps a mark above 0x7F from comparing as a negative number where char is
        // signed.
        EXPECT_EQ(static_cast<std::uint8_t>(line[MARK_POSITION]), MARK_DONE);
        EXPECT_EQ(line.substr(IMAGE_LABEL_POSITION), "file (BIOS.ROM)");
        EXPECT_EQ(rig.status_title(), "Loading BIOS ROM image file");
        EXPECT_EQ(rig.t.program.console.checklist_index, CHECKLIST_LINE_IMAGE + 1);
    }
}

TEST(LoadFromFile, reads_only_size_bytes_and_refuses_a_file_that_ends_early) {
    const struct {
        const char* name;
        std::uint32_t file_size;
        ErrorNumber error;
    } cases[] = {
        {"longer: the rest is left", 256 * KB + 5000, 0},
        // Once taken as a full chunk: the tail, the reset vector, was last chunk's bytes.
        {"short by less than a chunk", 256 * KB - 100, -24},
        {"short by whole chunks", 128 * KB, -24},
        {"empty", 0, -24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = numbered(c.file_size);
        Rig rig(from_file(module_of(256 * KB), file));
        std::string loaded;
        const auto end = rig.run([&](Program& p) {
            load_image_from_file(p);
            loaded = bytes_at(p.hw, p.image.rom_image.base, 256 * KB);
        });
        EXPECT_EQ(rig.t.program.run.fatal_error_number, c.error);
        // Holds on the failing rows as well: the file must be closed before the run ends with the
        // error.
        EXPECT_TRUE(rig.image_closed());
        if (c.error == 0) {
            EXPECT_EQ(end.how, How::returned) << end.message;
            EXPECT_TRUE(loaded == file.substr(0, 256 * KB));
            // The file's whole length is recorded, 5000 bytes more than the image, although only
            // 256 KB are read.
            EXPECT_EQ(rig.t.program.image.rom_image.file_length, c.file_size);
        } else {
            EXPECT_NE(end.how, How::returned);
            // The checkpoint for a loaded image must not appear on a failed load.
            EXPECT_EQ(rig.writes_of(CHECKPOINT_IMAGE_LOADED), 0);
        }
    }
}

// The buffer lies where nothing answers: writes are lost and reads float high, so only
// the read-back can notice.
TEST(LoadFromFile, reads_each_copied_chunk_back_unless_p) {
    for (const bool p_switch : {false, true}) {
        SCOPED_TRACE(p_switch ? "/P" : "without /P");
        ModuleBuilder m = module_of(64 * KB);
        // 1 GB, far above the memory the simulated machine has.
        m.image_buffer(0x40000000);
        Scene scene = from_file(m, numbered(64 * KB));
        // Put in front of the file name, which stays the last argument.
        if (p_switch) scene.arguments.insert(scene.arguments.begin(), "/P");
        Rig rig(scene);
        const auto end = rig.run(load_image_from_file);
        EXPECT_TRUE(rig.image_closed());
        if (p_switch) {
            EXPECT_EQ(end.how, How::returned) << end.message;
            // 64 KB makes 16 chunks. All are counted although nothing reached memory, since /P
            // leaves out the comparison.
            EXPECT_EQ(rig.writes_of(CHECKPOINT_IMAGE_PIECE), 16);  // once each under /P
        } else {
            EXPECT_EQ(rig.t.program.run.fatal_error_number, -25);
            // The first chunk already fails its read-back, and a chunk is counted only after that
            // has succeeded.
            EXPECT_EQ(rig.writes_of(CHECKPOINT_IMAGE_PIECE), 0);
        }
    }
}

TEST(LoadFromFile, under_dos_2_refuses_only_the_dos_block) {
    for (const bool conventional : {false, true}) {
        SCOPED_TRACE(conventional ? "DOS block" : "module buffer");
        ModuleBuilder m = module_of(64 * KB);
        m.default_image_name("BIOS.ROM");  // DOS 2 reads no command line
        Scene scene = from_file(m, numbered(64 * KB));
        scene.dos_major = 2;
        Rig rig(scene);
        const auto end = rig.run([&](Program& p) {
            if (conventional) without_image_buffer(p);
            load_image_from_file(p);
        });
        EXPECT_TRUE(rig.image_closed());
        // With the DOS block wanted, the refusal comes before DOS is asked for memory; with the
        // module buffer no block is needed.
        EXPECT_EQ(rig.dos.count_starting("allocate"), 0);
        if (conventional) {
            // Unlike the module buffer, which loads normally under DOS 2, the DOS block is refused
            // with its own error number.
            EXPECT_EQ(rig.t.program.run.fatal_error_number, -22);
        } else {
            EXPECT_EQ(end.how, How::returned) << end.message;
        }
    }
}

// The program whose data segment the test chooses; everything else is the machine's.
class MovedDataSegment final : public testing::ForwardingHardware {
  public:
    MovedDataSegment(Hardware& inner, std::uint16_t segment)
        : ForwardingHardware(inner), segment_(segment) {}
    // Changes where the program believes its data lies, and with it the staging area's linear
    // address, while memory access still reaches the inner machine.
    std::uint16_t data_segment() override { return segment_; }

  private:
    std::uint16_t segment_;
};

// The data segment that puts the end of the staging area's first 4 KB at `end`.
constexpr std::uint16_t first_half_ending_at(LinearAddress end) {
    return static_cast<std::uint16_t>((end - STAGING_AREA_OFFSET - STAGING_AREA_SIZE / 2) / 16);
}

TEST(StagingWindow, moves_to_the_second_half_when_the_first_ends_on_or_past_64_kb) {
    const struct {
        std::uint16_t data_segment;
        bool second_half;
    } cases[] = {
        {0x2010, false},                                // the loader's own placement
        {first_half_ending_at(0x50000 - 16), false},    // ends 16 bytes before 0x50000
        {first_half_ending_at(0x50000), true},          // the byte just past it is 0x50000
        {first_half_ending_at(0x50000 + 0x800), true},  // 0x50000 falls inside it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_segment);
        TemporaryFolder disk;
        write_module(disk, module_of(64 * KB));
        const std::string file = numbered(64 * KB);
        write_file_bytes(disk / "BIOS.ROM", file);
        sim::Machine machine(disk_config(disk, {"/P", "BIOS.ROM"}));
        MovedDataSegment hw(machine, c.data_segment);
        Program program(hw);
        const LinearAddress staging = linear_of(c.data_segment, STAGING_AREA_OFFSET);
        std::string loaded, first, second;
        const auto end = sim::run_program(machine, program, [&](Program& p) {
            parse_command_line(p);
            load_platform_module(p);
            prepare_platform_module(p);
            check_environment(p);
            p.hw.write_block(staging, std::vector<std::uint8_t>(STAGING_AREA_SIZE, 0xCC));
            load_image_from_file(p);
            loaded = bytes_at(p.hw, p.image.rom_image.base, 64 * KB);
            first = bytes_at(p.hw, staging, 4 * KB);
            second = bytes_at(p.hw, staging + 4 * KB, 4 * KB);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
        EXPECT_TRUE(loaded == file);
        const std::string last_chunk = file.substr(60 * KB);
        const std::string untouched(4 * KB, '\xCC');
        EXPECT_TRUE((c.second_half ? second : first) == last_chunk);
        EXPECT_TRUE((c.second_half ? first : second) == untouched);
    }
}

// --- from the part -----------------------------------------------------------------

TEST(DefaultReader, counts_the_images_blocks_up_to_the_top_of_its_mapping) {
    const struct {
        const char* name;
        std::uint32_t rom_size;
        std::vector<BlockDescriptor> blocks;
        std::vector<std::int16_t> results;
    } cases[] = {
        {"256 KB at the top", 256 * KB, {entry(0xFFFC0000, 256 * KB)}, {1, 2, 3, 0}},
        {"lowest of several; an entry that only zeroes is not the part's",
         256 * KB,
         {entry(0xFFFE0000, 64 * KB), entry(0xFFF00000, 64 * KB, BLOCK_ZERO_ONLY),
          entry(0xFFFC0000, 64 * KB)},
         {1, 2, 3, 0}},
        // Once an endless walk: the address was never on a 64 KB boundary.
        {"an 8 KB block inside the top 64 KB", 64 * KB, {entry(0xFFFF6000, 8 * KB)}, {0}},
        // The image, not the table, says where to start.
        {"a table that rewrites less than the image",
         256 * KB,
         {entry(0xFFFF6000, 8 * KB)},
         {1, 2, 3, 0}},
        {"96 KB: the last block is half of one", 96 * KB, {entry(0xFFFE8000, 96 * KB)}, {1, 0}},
        {"legacy part below 1 MB", 128 * KB, {entry(0x000E0000, 128 * KB)}, {1, 0}},
        {"no block of the part",
         256 * KB,
         {entry(0xFFFC0000, 256 * KB, BLOCK_ZERO_ONLY)},
         {READ_BLOCK_NO_BLOCKS}},
        {"an image larger than the first megabyte below it",
         2048 * KB,
         {entry(0x000E0000, 128 * KB)},
         {READ_BLOCK_NO_BLOCKS}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(from_part(module_of(c.rom_size, c.blocks)));
        std::vector<std::int16_t> results;
        const auto end = rig.run([&](Program& p) {
            std::uint16_t segment = 0;
            ASSERT_TRUE(dos_allocate(p.hw, 0x1000, segment));
            std::int16_t next = 0;
            do {
                next =
                    default_read_flash_block(p, static_cast<std::uint16_t>(next), 0, {segment, 0});
                results.push_back(next);
            } while (next > 0 && results.size() < 100);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(results, c.results);
    }
}

TEST(LoadFromSystem, copies_the_whole_part_with_the_built_in_reader) {
    struct Case {
        const char* name;
        Part part;
        std::uint32_t swap_mask;
        std::uint32_t blocks;
    };
    const Case cases[] = {
        {"256 KB", part("AMD 29F002T", 256 * KB), 0, 4},
        // Once only the lowest megabyte came back: half a backup that looked whole.
        {"4 MB", part("AMD 29F032B", 4096 * KB), 0, 64},
        {"legacy window at 0xE0000", part("AMD 29F010", 128 * KB, 0, true), 0, 2},
        {"address lines swapped", part("AMD 29F002T", 256 * KB), 0x00010000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t size = static_cast<std::uint32_t>(c.part.contents.size());
        // A part at the top ends at 4 GB, so unsigned wrap gives its first address: 0 - 0x40000 =
        // 0xFFFC0000. The legacy part ends at 1 MB: 0x100000 - 0x20000 = 0xE0000.
        const std::uint32_t bottom = c.part.flash.legacy ? 0x100000 - size : 0u - size;
        Rig rig(from_part(module_of(size, {entry(bottom, size)}), {c.part}));
        std::string loaded;
        const auto end = rig.run([&](Program& p) {
            // Has to be set before the load, which places the blocks according to it.
            p.image.swap_mask = c.swap_mask;
            load_image_from_system(p);
            loaded = bytes_at(p.hw, p.image.rom_image.base, size);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
        std::string expected = c.part.contents;
        if (c.swap_mask != 0) {
            // Mask 0x10000 exchanges the two 64 KB halves of every 128 KB: image offset 0 holds
            // what the part has at 0x10000, and the other way round.
            for (std::uint32_t pair = 0; pair < size; pair += 128 * KB) {
                std::swap_ranges(expected.begin() + pair, expected.begin() + pair + 64 * KB,
                                 expected.begin() + pair + 64 * KB);
            }
        }
        EXPECT_TRUE(loaded == expected);
        // No file was involved, so the length stays 0, unlike after a load from the file.
        EXPECT_EQ(rig.t.program.image.rom_image.file_length, 0u);
        // 64 KB, one reader block, however large the part is; the image itself goes to the
        // module's buffer.
        EXPECT_EQ(rig.dos.count_starting("allocate 4096 paragraphs"), 1);  // the read buffer
        // One checkpoint for each 64 KB block, posted twice: 8 writes for 256 KB and 128 for 4 MB.
        EXPECT_EQ(rig.writes_of(CHECKPOINT_IMAGE_PIECE), 2 * static_cast<int>(c.blocks));
        EXPECT_EQ(posted_codes(rig.t.machine).back(), CHECKPOINT_IMAGE_LOADED);
        const std::string line = rig.checklist_text(CHECKLIST_LINE_IMAGE);
        EXPECT_EQ(static_cast<std::uint8_t>(line[MARK_POSITION]), MARK_DONE);
        // The two blanks at the end bring the label to 15 characters, the length of the label for
        // BIOS.ROM read from a file.
        EXPECT_EQ(line.substr(IMAGE_LABEL_POSITION), "(from system)  ");
        EXPECT_EQ(rig.status_title(), "Loading BIOS ROM image from system");
    }
}

TEST(LoadFromSystem, takes_the_image_from_the_reference_boards_own_reader) {
    TemporaryFolder disk;
    Part ref = part("AMD 29F002T", 256 * KB);
    sim::MachineConfig c;
    c.disk_dir = disk.path();
    c.arguments = {"/MODE=1"};
    // Fills the part the default configuration already has, rather than adding one, so the module
    // and the board keep matching.
    c.flash.front().contents_file = disk / "part.bin";
    write_file_bytes(disk / "part.bin", ref.contents);
    TestMachine t(c);
    std::string loaded;
    const auto end = t.run([&](Program& p) {
        parse_command_line(p);
        load_platform_module(p);
        prepare_platform_module(p);
        check_environment(p);
        // Guards the point of the test: without this procedure the built-in reader would deliver
        // the same bytes and the comparison would pass anyway.
        ASSERT_TRUE(has_procedure(p, Procedure::read_flash));
        load_image_from_system(p);
        loaded = bytes_at(p.hw, p.image.rom_image.base, 256 * KB);
    });
    EXPECT_EQ(end.how, How::returned) << end.message;
    EXPECT_TRUE(loaded == ref.contents);
}

TEST(LoadFromSystem, refuses_a_board_reader_that_does_not_deliver_the_images_blocks) {
    const struct {
        const char* name;
        // Machine code for the module's read procedure. Its result is the next block wanted: 0
        // ends a 128 KB load after one block of two, and 1 asks a 64 KB image, which has only
        // block 0, for a second one. 0xFFDF is -33 as a signed 16-bit number.
        std::vector<std::uint8_t> reader;
        std::uint32_t rom_size;
        ErrorNumber error;
        const char* text;
    } cases[] = {
        // Its buffer would have been flashed as it was.
        {"copies nothing", return_ax(1), 128 * KB, -6, nullptr},
        {"stops after one of two blocks", writes_one_byte_then_returns(0), 128 * KB, -6, nullptr},
        {"asks for a block past the image", writes_one_byte_then_returns(1), 64 * KB, -33,
         READ_FLASH_FAILED_TEXT},
        // Only the built-in reader's -33 means its read-back differed.
        {"fails with -33 of its own", return_ax(0xFFDF), 64 * KB, -6, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleBuilder m = module_of(c.rom_size);
        m.procedure(Procedure::read_flash, c.reader);
        Rig rig(from_part(m));
        const auto end = rig.run(load_image_from_system);
        EXPECT_NE(end.how, How::returned);
        EXPECT_EQ(rig.t.program.run.fatal_error_number, c.error);
        // A null text means the row checks the error number alone.
        if (c.text != nullptr) {
            EXPECT_STREQ(rig.t.program.run.fatal.message_text.data(), c.text);
        }
        EXPECT_EQ(rig.writes_of(CHECKPOINT_IMAGE_LOADED), 0);
    }
}

TEST(LoadFromSystem, refuses_under_dos_2_and_a_table_without_blocks_of_the_part) {
    const struct {
        const char* name;
        std::uint8_t dos_major;
        std::uint16_t attributes;
        ErrorNumber error;
    } cases[] = {
        {"DOS 2", 2, BLOCK_ERASE_PROGRAM, -22},
        {"no block of the part", 6, BLOCK_ZERO_ONLY, -6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleBuilder m = module_of(64 * KB, {entry(0xFFFF0000, 64 * KB, c.attributes)});
        m.default_image_name("BIOS.ROM");  // what DOS 2 opens, reading no command line
        Scene scene = from_part(m);
        // The file is there so that the environment check succeeds under DOS 2 as well, and the
        // refusal comes from the load.
        scene.image = numbered(64 * KB);
        scene.dos_major = c.dos_major;
        Rig rig(scene);
        const auto end = rig.run([](Program& p) {
            // DOS 2 does not read the command line, so /MODE=1 has no effect there and the mode is
            // set by hand for both rows.
            p.run.update_mode = '1';
            load_image_from_system(p);
        });
        EXPECT_NE(end.how, How::returned);
        EXPECT_EQ(rig.t.program.run.fatal_error_number, c.error);
    }
}

// The acceptance rules' hand-over loads a second time over the same image.
TEST(LoadFromSystem, a_second_load_reuses_its_dos_blocks) {
    for (const bool conventional : {false, true}) {
        SCOPED_TRACE(conventional ? "DOS block" : "module buffer");
        Part top = part("AMD 29F002T", 256 * KB);
        Rig rig(from_part(module_of(256 * KB), {top}));
        LinearAddress first_base = 0;
        std::string loaded;
        const auto end = rig.run([&](Program& p) {
            // Done once: the field stays cleared, so the second load takes the same way as the
            // first.
            if (conventional) without_image_buffer(p);
            load_image_from_system(p);
            first_base = p.image.rom_image.base;
            // Wipes the first result, so the final comparison can succeed only if the second load
            // really copied everything again.
            p.hw.write_block(first_base, std::vector<std::uint8_t>(256 * KB, 0));
            // -1 as a 16-bit number is 0xFFFF, and adding it wraps the index back by one, onto the
            // image's line. The second load then ends one past that line, as checked below.
            advance_checklist(p, static_cast<std::uint16_t>(-1));
            load_image_from_system(p);
            loaded = bytes_at(p.hw, p.image.rom_image.base, 256 * KB);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
        EXPECT_EQ(rig.t.program.image.rom_image.base, first_base);
        // One request over both loads. With the module's buffer it is the 64 KB read buffer; with
        // a DOS block it is the image's own block, into which whole 64 KB blocks are read
        // directly.
        EXPECT_EQ(rig.dos.count_starting("allocate"), 1);
        EXPECT_TRUE(loaded == top.contents);
        EXPECT_EQ(rig.t.program.console.checklist_index, CHECKLIST_LINE_IMAGE + 1);
    }
}

// An image that is not whole 64 KB blocks ends at the top of the part and starts inside
// one of its blocks. Once read from the lowest block up, it came back shifted by the
// rest of that block, and was flashed so.
TEST(LoadFromSystem, an_image_of_part_of_a_block_is_read_from_its_own_place) {
    const struct {
        const char* name;
        bool conventional;
        std::uint32_t swap_mask;
    } cases[] = {
        // A reader always writes 64 KB: straight into a DOS block with room for less, it
        // would run over the header of the block after it.
        {"DOS block", true, 0},
        // The swap moves each 64 KB of the part on its own, and a block straddles two.
        {"module buffer, address lines swapped", false, 0x00010000},
    };
    constexpr LinearAddress PART_BASE = 0xFFFE0000;
    constexpr LinearAddress IMAGE_BASE = 0xFFFE8000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Part top = part("AMD 29F010", 128 * KB);
        Rig rig(from_part(module_of(96 * KB, {entry(IMAGE_BASE, 96 * KB)}), {top}));
        std::string loaded;
        bool allocates_after = false;
        const auto end = rig.run([&](Program& p) {
            if (c.conventional) without_image_buffer(p);
            p.image.swap_mask = c.swap_mask;
            load_image_from_system(p);
            loaded = bytes_at(p.hw, p.image.rom_image.base, 96 * KB);
            std::uint16_t segment = 0;
            allocates_after = dos_allocate(p.hw, 1, segment);
        });
        EXPECT_EQ(end.how, How::returned) << end.message;
        std::string expected(96 * KB, '\0');
        for (std::uint32_t i = 0; i < expected.size(); ++i) {
            expected[i] = top.contents[((IMAGE_BASE + i) ^ c.swap_mask) - PART_BASE];
        }
        EXPECT_TRUE(loaded == expected);
        EXPECT_TRUE(allocates_after);
    }
}

}  // namespace
}  // namespace kerfly
