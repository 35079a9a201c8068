// Block programming on a simulated part: the grid, the walks, the portions, the swap,
// save and restore, retries, and what is refused before the first erase.
#include "flash/block_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "console/checklist.h"
#include "console/fatal_error.h"
#include "flash/identify.h"
#include "flash_rig.h"
#include "ground/platform_module.h"
#include "platform/platform_test_support.h"
#include "sim/flash/catalogue.h"

namespace kerfly {
namespace {

using testing::FlashRig;

constexpr LinearAddress IMAGE = FlashRig::SCRATCH;
constexpr LinearAddress TOP = 0xFFFC0000;  // the 256 KB part's first byte
constexpr std::uint32_t SIZE = 0x40000;
constexpr LinearAddress MODULE = 0x80000;  // a module's place in the tests
constexpr std::uint16_t TABLE = 0x1000;

std::vector<std::uint8_t> pattern(std::uint32_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed + (i >> 8)) & 0xFF);
    }
    return bytes;
}

BlockDescriptor entry(std::uint32_t size, std::uint32_t offset, std::uint16_t attributes,
                      std::uint8_t maker = 0, std::uint8_t part = 0) {
    return {.size = size,
            .image_offset = offset,
            .flash_address = TOP + offset,
            .maker_id = maker,
            .part_id = part,
            .attributes = attributes};
}

// A part identified as a run would have it, the new image in extended memory and the
// old one in the part.
struct PlanRig : FlashRig {
    explicit PlanRig(const std::string& part = "AMD 29F002T",
                     const std::function<void(sim::FlashConfig&)>& adjust = {})
        : FlashRig(part, adjust), image(pattern(SIZE, 0x21)), old(pattern(SIZE, 0x90)) {
        cells() = old;
        program.image.rom_image = {.base = IMAGE, .size = SIZE};
        program.flash.maker_id = static_cast<std::uint8_t>(this->part().params().maker_id);
        program.flash.part_id = static_cast<std::uint8_t>(this->part().params().device_id);
        program.flash.device_index =
            find_device(program.flash, program.flash.maker_id, program.flash.part_id);
        program.run.state |= RS_FLAT;
    }

    // Runs the plan as the phase would, after putting the image into memory and, when
    // asked, the plan into a module's block table.
    sim::RunEnd flash(const std::vector<BlockDescriptor>& plan) {
        return run([&](Program& p) {
            p.hw.write_block(IMAGE, image);
            write_table(p, plan);
            program_flash(p);
        });
    }
    // A module without a table, whose ROM window below 1 MB starts at `start`.
    void write_rom_window(Program& p, LinearAddress start) {
        p.platform.module_buffer = MODULE;
        p.platform.block_table_offset = 0;
        const std::uint32_t rom_address = (start >> 4) << 16;
        for (std::uint32_t k = 0; k < 4; ++k) {
            p.hw.write8(MODULE + module_field::ROM_ADDRESS + k,
                        static_cast<std::uint8_t>(rom_address >> (8 * k)));
        }
    }
    void write_table(Program& p, const std::vector<BlockDescriptor>& plan) {
        p.platform.module_buffer = MODULE;
        p.platform.block_table_offset = TABLE;
        std::vector<std::uint8_t> bytes((plan.size() + 1) * BLOCK_DESCRIPTOR_BYTES, 0);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const BlockDescriptor& e = plan[i];
            std::uint8_t* b = bytes.data() + i * BLOCK_DESCRIPTOR_BYTES;
            for (int k = 0; k < 4; ++k) {
                b[k] = static_cast<std::uint8_t>(e.size >> (8 * k));
                b[4 + k] = static_cast<std::uint8_t>(e.image_offset >> (8 * k));
                b[8 + k] = static_cast<std::uint8_t>(e.flash_address >> (8 * k));
            }
            b[12] = e.maker_id;
            b[13] = e.part_id;
            b[14] = static_cast<std::uint8_t>(e.attributes);
            b[15] = static_cast<std::uint8_t>(e.attributes >> 8);
        }
        p.hw.write_block(MODULE + TABLE, bytes);
    }

    // The mark in a grid column of an operation line (0 save ... 5 verify), or the
    // header's digit (line -1).
    char grid(int line, int column) {
        const auto index = static_cast<std::uint16_t>(CHECKLIST_LINE_SAVE + line);
        return checklist_line(program.console, index)[BLOCK_GRID_POSITION + column];
    }
    std::string column(int c) {
        std::string marks;
        for (int line = 0; line < 6; ++line) marks += grid(line, c);
        return marks;
    }
    // Checkpoints posted with the code (each writes port 0x80 twice unless /P).
    int count(int code) {
        int writes = 0;
        for (const auto& w : t.machine.checkpoints()) writes += w.code == code;
        return (program.run.options & OPT_P) ? writes : writes / 2;
    }

    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> old;
};

constexpr std::uint16_t ERASE_PROGRAM = BLOCK_ERASE | BLOCK_PROGRAM;
const std::string DONE = "\xFB";

// Marks of one column, save to verify: "S" done, "." skipped.
std::string marks(const char* pattern) {
    std::string out;
    for (const char* c = pattern; *c; ++c) out += *c == '.' ? "." : DONE;
    return out;
}

TEST(BlockPlan, save_erase_program_restore_keeps_the_saved_area_and_marks_the_grid) {
    PlanRig rig;
    const std::uint32_t nvram = 0x3A000;
    const sim::RunEnd end =
        rig.flash({entry(0x2000, nvram, BLOCK_SAVE), entry(SIZE, 0, ERASE_PROGRAM),
                   entry(0x2000, nvram, BLOCK_RESTORE)});
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    std::vector<std::uint8_t> expected = rig.image;
    std::copy(rig.old.begin() + nvram, rig.old.begin() + nvram + 0x2000, expected.begin() + nvram);
    EXPECT_EQ(rig.cells(), expected);
    EXPECT_EQ(rig.column(0), marks("S....."));
    EXPECT_EQ(rig.column(1), marks("...SS."));
    EXPECT_EQ(rig.column(2), marks(".S...."));
    EXPECT_EQ(rig.grid(-1, 2), '2');
    EXPECT_TRUE(rig.program.run.state & RS_PROGRAMMING);
    EXPECT_EQ(rig.count(0x1D), 1);
}

TEST(BlockPlan, a_restore_puts_back_bytes_no_entry_programmed_through_the_part) {
    // The saved block lies outside every programmed entry, and an erase of the whole
    // part wipes it: the restore has to program it back itself.
    PlanRig rig;
    const sim::RunEnd end =
        rig.flash({entry(0x2000, 0x3A000, BLOCK_SAVE), entry(SIZE, 0, BLOCK_ERASE),
                   entry(0x10000, 0, BLOCK_PROGRAM), entry(0x2000, 0x3A000, BLOCK_RESTORE)});
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    const auto& c = rig.cells();
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 0x10000, rig.image.begin()));
    EXPECT_TRUE(std::equal(c.begin() + 0x3A000, c.begin() + 0x3C000, rig.old.begin() + 0x3A000));
    EXPECT_EQ(c[0x20000], 0xFF);
}

TEST(BlockPlan, normal_mode_performs_generic_and_own_entries_and_passes_over_others) {
    PlanRig rig;
    const std::uint8_t maker = rig.program.flash.maker_id;
    const std::uint8_t part = rig.program.flash.part_id;
    const sim::RunEnd end = rig.flash({entry(0x10000, 0, ERASE_PROGRAM),
                                       entry(0x10000, 0x10000, ERASE_PROGRAM, maker, part),
                                       entry(0x10000, 0x20000, ERASE_PROGRAM, 0xBF, 0xB6),
                                       entry(0x10000, 0x30000, ERASE_PROGRAM)});
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    const auto& c = rig.cells();
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 0x20000, rig.image.begin()));
    EXPECT_TRUE(std::equal(c.begin() + 0x20000, c.end(), rig.old.begin() + 0x20000));
    EXPECT_EQ(rig.column(0), marks("...SS."));
    EXPECT_EQ(rig.column(1), marks("...SS."));
    EXPECT_EQ(rig.column(2), "      ");
}

TEST(BlockPlan, the_seventeenth_block_starts_the_grid_afresh_in_column_zero) {
    PlanRig rig;
    std::vector<BlockDescriptor> plan = {entry(SIZE, 0, BLOCK_ERASE)};
    for (std::uint32_t i = 0; i < 17; ++i) plan.push_back(entry(0x2000, i * 0x2000, BLOCK_PROGRAM));
    plan.push_back(entry(SIZE - 17 * 0x2000, 17 * 0x2000, BLOCK_PROGRAM));
    ASSERT_EQ(rig.flash(plan).how, sim::RunEnd::How::returned);
    EXPECT_EQ(rig.column(0), marks("....S."));  // block 16
    EXPECT_EQ(rig.column(2), marks("....S."));  // block 18
    EXPECT_EQ(rig.column(3), "      ");
    EXPECT_EQ(rig.grid(-1, 3), '3');  // the header keeps its digits
    EXPECT_EQ(rig.cells(), rig.image);
}

TEST(BlockPlan, without_p_a_ten_kb_block_goes_in_three_portions_and_verify_follows_v) {
    PlanRig rig;
    rig.program.run.options |= OPT_V;
    ASSERT_EQ(rig.flash({entry(SIZE, 0, BLOCK_ERASE), entry(0x2800, 0, BLOCK_PROGRAM)}).how,
              sim::RunEnd::How::returned);
    EXPECT_EQ(rig.count(0x18), 1 + 3);  // the step's start, then one per portion
    EXPECT_EQ(rig.count(0x1A), 1);
    EXPECT_EQ(rig.column(0), marks("...S.."));  // no program: no verify
    EXPECT_EQ(rig.column(1), marks("....SS"));
    EXPECT_TRUE(std::equal(rig.image.begin(), rig.image.begin() + 0x2800, rig.cells().begin()));
}

TEST(BlockPlan, z_zeroes_an_erase_block_first_where_the_part_has_a_zero_operation) {
    PlanRig rig("Intel 28F002 BX-T");
    rig.program.run.options |= OPT_Z | OPT_EXIT;
    ASSERT_EQ(rig.flash({entry(0x20000, 0, ERASE_PROGRAM)}).how, sim::RunEnd::How::returned)
        << rig.program.run.fatal_error_number;
    EXPECT_EQ(rig.count(0x14), 1 + 32);  // the step's start, then one per 4 KB portion
    EXPECT_EQ(rig.count(0x15), 1);
    EXPECT_EQ(rig.column(0), marks("..SSS."));
    EXPECT_TRUE(std::equal(rig.image.begin(), rig.image.begin() + 0x20000, rig.cells().begin()));
}

TEST(BlockPlan, a_large_block_under_the_swap_goes_in_portions_swapped_one_by_one) {
    for (const RunOptions p_switch : {RunOptions{0}, OPT_P}) {
        SCOPED_TRACE(p_switch);
        PlanRig rig;
        rig.program.run.options |= p_switch | OPT_V;
        rig.program.image.swap_mask = 0x10000;  // from the module, without /SWAP
        ASSERT_EQ(rig.flash({entry(0x20000, 0x20000, ERASE_PROGRAM)}).how,
                  sim::RunEnd::How::returned);
        const auto& c = rig.cells();
        EXPECT_TRUE(std::equal(c.begin() + 0x30000, c.end(), rig.image.begin() + 0x20000));
        EXPECT_TRUE(
            std::equal(c.begin() + 0x20000, c.begin() + 0x30000, rig.image.begin() + 0x30000));
        EXPECT_TRUE(std::equal(c.begin(), c.begin() + 0x20000, rig.old.begin()));
    }
}

TEST(BlockPlan, the_default_plan_of_a_boot_block_part_leaves_the_boot_block_out) {
    PlanRig rig("Intel 28F002 BX-T");
    std::vector<BlockDescriptor> plan;
    rig.run([&](Program& p) {
        for (const auto& e : build_default_plan(p, 0xE0000, 0x40000, p.flash.device_index)) {
            plan.push_back(e);
        }
    });
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {0x2000, 0x3A000}, {0x2000, 0x38000}, {0x18000, 0x20000}, {0x20000, 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(plan[i].size, expected[i].first);
        EXPECT_EQ(plan[i].image_offset, expected[i].second);
        EXPECT_EQ(plan[i].flash_address, 0xE0000 + expected[i].second);
        EXPECT_EQ(plan[i].attributes, ERASE_PROGRAM);
    }
    EXPECT_EQ(plan[4].size, 0u);
    rig.run([&](Program& p) { build_default_plan(p, 0xE0000, 0x20000, p.flash.device_index); });
    EXPECT_EQ(rig.program.flash.plan.default_plan[3].size, 0u);
}

TEST(BlockPlan, what_cannot_work_is_refused_before_the_part_is_touched) {
    const std::uint8_t other_maker = 0x12;  // in no row
    const struct {
        const char* name;
        std::vector<BlockDescriptor> plan;
        ErrorNumber error;
    } cases[] = {
        {"save with erase",
         {entry(0x2000, 0, BLOCK_SAVE | BLOCK_ERASE), entry(0x2000, 0, BLOCK_RESTORE)},
         -16},
        {"save never restored", {entry(0x2000, 0, BLOCK_SAVE), entry(SIZE, 0, ERASE_PROGRAM)}, -17},
        {"restore first", {entry(0x2000, 0, BLOCK_RESTORE), entry(SIZE, 0, ERASE_PROGRAM)}, -17},
        {"erased before saved",
         {entry(SIZE, 0, BLOCK_ERASE), entry(0x2000, 0, BLOCK_SAVE),
          entry(0x2000, 0, BLOCK_RESTORE), entry(SIZE, 0, BLOCK_PROGRAM)},
         -17},
        {"past the image", {entry(0x10000, 0x38000, ERASE_PROGRAM)}, -46},
        {"nothing for this part", {entry(SIZE, 0, ERASE_PROGRAM, 0xBF, 0xB6)}, -21},
        {"only a save", {entry(0x2000, 0, BLOCK_SAVE), entry(0x2000, 0, BLOCK_RESTORE)}, -21},
        {"unknown part under compat", {entry(SIZE, 0, ERASE_PROGRAM, other_maker, 0x01)}, -21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRig rig;
        if (std::string(c.name) == "unknown part under compat") {
            rig.program.run.options = (rig.program.run.options & ~OPT_SO_NORMAL) | OPT_SO_COMPAT;
        }
        rig.program.run.options |= OPT_EXIT;  // leave to DOS rather than wait for a key
        rig.flash(c.plan);
        EXPECT_EQ(rig.program.run.fatal_error_number, c.error);
        EXPECT_FALSE(rig.program.run.state & RS_PROGRAMMING);
        EXPECT_EQ(rig.cells(), rig.old);
    }
}

TEST(BlockPlan, a_save_area_past_the_end_of_memory_is_refused) {
    PlanRig rig;
    rig.program.run.options |= OPT_EXIT;
    // The image ends where the memory does: no room for the saved block.
    rig.program.image.rom_image.base = 16 * 1024 * 1024 - SIZE;
    rig.run([&](Program& p) {
        rig.write_table(p, {entry(0x2000, 0x3A000, BLOCK_SAVE), entry(SIZE, 0, ERASE_PROGRAM),
                            entry(0x2000, 0x3A000, BLOCK_RESTORE)});
        program_flash(p);
    });
    EXPECT_EQ(rig.program.run.fatal_error_number, -13);
    EXPECT_EQ(rig.cells(), rig.old);
}

TEST(BlockPlan, a_later_erase_that_wipes_an_earlier_block_is_caught_after_the_pass) {
    PlanRig rig;
    rig.program.run.options |= OPT_EXIT;
    rig.flash({entry(SIZE, 0, BLOCK_ERASE), entry(0x1000, 0, BLOCK_PROGRAM),
               entry(0x1000, 0x1000, BLOCK_ERASE | BLOCK_PROGRAM)});
    // The second erase takes the whole 64 KB sector, and the first block with it.
    EXPECT_EQ(rig.program.run.fatal_error_number, -33);
    EXPECT_TRUE(rig.program.run.state & RS_PROGRAMMING);
}

TEST(BlockPlan, the_retry_keyword_programs_the_plan_once_per_pass) {
    for (const std::uint8_t retries : {0, 2}) {
        SCOPED_TRACE(retries);
        PlanRig rig;
        rig.program.run.debug_mask = 0x00004000;
        rig.program.run.retry_count = retries;
        rig.program.run.options |= OPT_EXIT;
        rig.flash({entry(SIZE, 0, ERASE_PROGRAM)});
        EXPECT_EQ(rig.count(0x16), retries + 1);
        EXPECT_EQ(rig.program.run.fatal_error_number, retries == 0 ? 1 : 0);
        EXPECT_EQ(rig.cells(), rig.image);
    }
}

TEST(BlockPlan, a_board_that_handles_a_block_itself_leaves_its_column_alone) {
    // The board's before-block procedure answers 1 for every block: nothing is
    // written and no mark is made.
    PlanRig rig;
    rig.program.run.options |= OPT_EXIT;
    rig.run([&](Program& p) {
        const std::array<std::uint8_t, 4> code = {0xB8, 0x01, 0x00, 0xCB};  // mov ax,1 / retf
        p.hw.write_block(MODULE + 0x200, code);
        p.platform.procedures[static_cast<std::size_t>(Procedure::before_block)] = 0x200;
        p.platform.module_segment = static_cast<std::uint16_t>(MODULE >> 4);
        p.hw.write_block(IMAGE, rig.image);
        rig.write_table(p, {entry(SIZE, 0, ERASE_PROGRAM)});
        program_flash(p);
    });
    EXPECT_EQ(rig.column(0), "      ");
    EXPECT_EQ(rig.cells(), rig.old);
}

// An entry at a flash offset of its own, reading the image (or the save area) elsewhere.
BlockDescriptor at(std::uint32_t size, std::uint32_t flash_offset, std::uint32_t image_offset,
                   std::uint16_t attributes) {
    BlockDescriptor e = entry(size, image_offset, attributes);
    e.flash_address = TOP + flash_offset;
    return e;
}

TEST(BlockPlan, a_part_that_erases_only_whole_takes_one_erase_a_pass_before_anything_is_written) {
    // The first block is blank, as a failed run leaves it; the second is not. A pass that
    // skipped the first erase would lose the first block to the second one's erase.
    // A JEDEC chip erase, and a single-cycle part's embedded erase of the whole array.
    for (const auto& [part, retried] :
         {std::pair{"ATMEL 49F020", false}, std::pair{"ATMEL 49F020", true},
          std::pair{"AMD 28F020A", false}}) {
        SCOPED_TRACE(std::string(part) + (retried ? ", retried" : ""));
        PlanRig rig(part);
        std::fill(rig.cells().begin(), rig.cells().begin() + 0x20000, 0xFF);
        if (retried) {
            rig.program.run.retry_count = 1;
            rig.program.run.debug_mask = 0x00004000;  // every pass counts as failed
        }
        rig.program.run.options |= OPT_EXIT;
        rig.flash({entry(0x20000, 0, ERASE_PROGRAM), entry(0x20000, 0x20000, ERASE_PROGRAM)});
        EXPECT_EQ(rig.program.run.fatal_error_number, 0);
        EXPECT_EQ(rig.cells(), rig.image);
    }
}

TEST(BlockPlan, programs_may_read_back_the_copy_the_last_save_made) {
    // Each sector's current bytes are saved and programmed back from the save area, the
    // second from its own copy although the first copy still lies there too. The erase
    // entries' image offsets are never read.
    PlanRig rig;
    const std::uint32_t a = 0x38000;
    const std::uint32_t b = 0x3A000;
    const std::uint32_t unread = 0xFFFF0000;
    const sim::RunEnd end = rig.flash({
        at(0x2000, a, 0, BLOCK_SAVE),
        at(0x2000, a, unread, BLOCK_ERASE),
        at(0x2000, a, SIZE, BLOCK_PROGRAM),
        at(0x2000, a, 0, BLOCK_RESTORE),
        at(0x2000, b, 0, BLOCK_SAVE),
        at(0x2000, b, unread, BLOCK_ERASE),
        at(0x2000, b, SIZE, BLOCK_PROGRAM),
        at(0x2000, b, 0, BLOCK_RESTORE),
        entry(a, 0, ERASE_PROGRAM),
    });
    ASSERT_EQ(end.how, sim::RunEnd::How::returned) << rig.program.run.fatal_error_number;
    std::vector<std::uint8_t> expected = rig.old;
    std::copy(rig.image.begin(), rig.image.begin() + a, expected.begin());
    EXPECT_EQ(rig.cells(), expected);
}

TEST(BlockPlan, a_program_block_need_not_hold_whole_erase_sectors) {
    // Only the erase takes a 4 KB sector whole.
    PlanRig rig("SST 39SF020");
    rig.program.run.options |= OPT_EXIT;
    rig.flash({entry(0x2000, 0, BLOCK_ERASE), entry(0x800, 0x800, BLOCK_PROGRAM)});
    EXPECT_EQ(rig.program.run.fatal_error_number, 0);
    const auto& c = rig.cells();
    EXPECT_TRUE(std::equal(c.begin() + 0x800, c.begin() + 0x1000, rig.image.begin() + 0x800));
    EXPECT_TRUE(
        std::all_of(c.begin(), c.begin() + 0x800, [](std::uint8_t v) { return v == 0xFF; }));
}

TEST(BlockPlan, plans_whose_steps_would_reach_past_their_blocks_are_refused_before_any_write) {
    const struct {
        const char* name;
        const char* part;
        std::vector<BlockDescriptor> plan;
    } cases[] = {
        // Sector-by-sector erases take their part's sectors whole.
        {"4 KB sector, block starts inside", "SST 39SF020", {entry(0x1000, 0x800, ERASE_PROGRAM)}},
        {"4 KB sector, block ends inside", "SST 39SF020", {entry(0x1800, 0, ERASE_PROGRAM)}},
        {"1 KB sector", "Mosel V29C51004T", {entry(0x600, 0, ERASE_PROGRAM)}},
        {"512-byte sector", "Mosel V29C51002T", {entry(0x200, 0x100, ERASE_PROGRAM)}},
        {"256-byte sector", "SST 28SF040/28VF040A", {entry(0x80, 0, ERASE_PROGRAM)}},
        // A part that erases only whole: its one erase would wipe what was written.
        {"programmed before the erase",
         "ATMEL 49F020",
         {entry(0x1000, 0, BLOCK_PROGRAM), entry(0x1000, 0x1000, ERASE_PROGRAM)}},
        {"erased again over a programmed block",
         "ATMEL 49F020",
         {entry(0x2000, 0, ERASE_PROGRAM), entry(0x1000, 0x1000, ERASE_PROGRAM)}},
        {"erased again over a restored block",
         "ATMEL 49F020",
         {entry(0x1000, 0x3A000, BLOCK_SAVE), entry(0x10000, 0, ERASE_PROGRAM),
          entry(0x1000, 0x3A000, BLOCK_RESTORE), entry(0x2000, 0x3A000, ERASE_PROGRAM)}},
        // The save area holds a copy only after a SAVE, and only as long as it.
        {"save area read with no save before",
         "AMD 29F002T",
         {entry(SIZE, 0, ERASE_PROGRAM), at(0x2000, 0x3A000, SIZE, BLOCK_PROGRAM)}},
        {"save area read past the copy",
         "AMD 29F002T",
         {entry(0x2000, 0x3A000, BLOCK_SAVE), at(0x2000, 0x3A000, SIZE + 0x1000, ERASE_PROGRAM),
          entry(0x2000, 0x3A000, BLOCK_RESTORE)}},
        {"image and save area in one block",
         "AMD 29F002T",
         {entry(0x2000, 0x3A000, BLOCK_SAVE), at(0x2000, 0x3A000, SIZE - 0x1000, ERASE_PROGRAM),
          entry(0x2000, 0x3A000, BLOCK_RESTORE)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRig rig(c.part);
        rig.program.run.options |= OPT_EXIT;
        rig.flash(c.plan);
        EXPECT_EQ(rig.program.run.fatal_error_number, -46);
        EXPECT_FALSE(rig.program.run.state & RS_PROGRAMMING);
        EXPECT_EQ(rig.cells(), rig.old);
    }
}

// An entry at an address of its own, not necessarily the part's.
BlockDescriptor placed(std::uint32_t size, LinearAddress flash, std::uint32_t image_offset,
                       std::uint16_t attributes, std::uint8_t maker = 0, std::uint8_t part = 0) {
    BlockDescriptor e = entry(size, image_offset, attributes, maker, part);
    e.flash_address = flash;
    return e;
}

TEST(BlockPlan, entries_outside_the_part_as_the_board_maps_it_are_refused_before_the_first_erase) {
    // Once the sectors before such an entry were rewritten and its write failed: the part
    // left half written by a plan that could have been refused whole.
    const struct {
        const char* name;
        std::vector<BlockDescriptor> plan;
        const char* part = "AMD 29F002T";
    } cases[] = {
        {"last entry below the part",
         {entry(0x10000, 0, ERASE_PROGRAM), entry(0x10000, 0x10000, ERASE_PROGRAM),
          placed(0x2000, TOP - 0x2000, 0x3A000, ERASE_PROGRAM)}},
        {"straddles the part's start", {placed(0x2000, TOP - 0x1000, 0, ERASE_PROGRAM)}},
        {"straddles the part's end at 4 GB", {placed(0x2000, 0xFFFFF000, 0, ERASE_PROGRAM)}},
        {"straddles the part's end at 1 MB", {placed(0x2000, 0xFF000, 0, ERASE_PROGRAM)}},
        {"below the part's top at 1 MB", {placed(0x1000, 0xBF000, 0, ERASE_PROGRAM)}},
        {"zeroes no part",
         {placed(0x1000, 0x80000000, 0, BLOCK_ZERO), entry(SIZE, 0, ERASE_PROGRAM)},
         "AMD 28F020"},
        {"saves no part",
         {placed(0x2000, TOP - 0x10000, 0, BLOCK_SAVE), entry(SIZE, 0, ERASE_PROGRAM),
          placed(0x2000, TOP - 0x10000, 0, BLOCK_RESTORE)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRig rig(c.part);
        rig.program.run.options |= OPT_EXIT;
        rig.flash(c.plan);
        EXPECT_EQ(rig.program.run.fatal_error_number, -46);
        EXPECT_FALSE(rig.program.run.state & RS_PROGRAMMING);
        EXPECT_EQ(rig.cells(), rig.old);
    }
}

TEST(BlockPlan, entries_where_the_program_knows_the_part_lies_pass_the_check) {
    const struct {
        const char* name;
        std::vector<BlockDescriptor> plan;
        const char* mode;  // "compat" walks with /SO=COMPAT
    } cases[] = {
        {"the whole part at the top of 4 GB", {entry(SIZE, 0, ERASE_PROGRAM)}, ""},
        {"the part's top 128 KB below 1 MB", {placed(0x20000, 0xE0000, 0, ERASE_PROGRAM)}, ""},
        {"the whole part below 1 MB", {placed(SIZE, 0xC0000, 0, ERASE_PROGRAM)}, ""},
        // Where another part is decoded nothing tells the program.
        {"another part anywhere",
         {entry(SIZE, 0, ERASE_PROGRAM), placed(0x1000, 0xFFF00000, 0, ERASE_PROGRAM, 0xBF, 0xB6)},
         "compat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRig rig;
        if (std::string(c.mode) == "compat") {
            rig.program.run.options = (rig.program.run.options & ~OPT_SO_NORMAL) | OPT_SO_COMPAT;
        }
        rig.program.run.options |= OPT_EXIT;
        const sim::RunEnd end = rig.run([&](Program& p) {
            rig.write_table(p, c.plan);
            check_block_plan(p, c.plan);
        });
        EXPECT_EQ(end.how, sim::RunEnd::How::returned) << rig.program.run.fatal_error_number;
    }
}

TEST(BlockPlan, the_built_in_plan_is_held_to_the_module_rom_window) {
    // The window a 0.10 module names, whose top the part fills: 128 KB of a 256 KB part
    // that the built-in plan takes in one block.
    const struct {
        const char* name;
        LinearAddress window;
        LinearAddress plan_at;
        ErrorNumber error;
    } cases[] = {
        {"planned in the window", 0xE0000, 0xE0000, 0},
        {"planned below it", 0xE0000, 0xD0000, -46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRig rig("AMD 28F020A");
        rig.program.run.options |= OPT_EXIT;
        rig.program.image.rom_image.size = 0x20000;
        rig.run([&](Program& p) {
            rig.write_rom_window(p, c.window);
            check_block_plan(p, build_default_plan(p, c.plan_at, 0x20000, p.flash.device_index));
        });
        EXPECT_EQ(rig.program.run.fatal_error_number, c.error);
    }
}

TEST(BlockPlan, the_built_in_boot_block_plan_is_taken_exactly_where_the_parts_map_fits_it) {
    // Each erase clears the one block of the part that holds its address, so every block
    // of the plan must be exactly one block of the part, as the simulated part's map
    // (drawn from its data sheet) has them.
    const std::uint32_t plan_blocks[][2] = {
        {0x6000, 0x4000}, {0x8000, 0x6000}, {0x20000, 0x8000}, {0x40000, 0x20000}};
    int checked = 0;
    for (const FlashDevice& d : builtin_device_table()) {
        if (d.maker_id == 0 || d.algorithm != 4) continue;
        const std::string name = sim::flash::single_spaced(device_row_name(d));
        if (sim::flash::find_catalogue_part(name) == nullptr) continue;
        SCOPED_TRACE(name);
        PlanRig rig(name);
        if (rig.program.flash.device_index < 0) continue;
        const std::uint32_t part_size = rig.size();
        const std::uint32_t s = std::min<std::uint32_t>(part_size, SIZE);
        const auto one_block = [&](std::uint32_t from_top, std::uint32_t to_top) {
            const std::uint32_t start = part_size - from_top;
            const std::uint32_t sector = rig.part().sector_of(start);
            return rig.part().sector_start(sector) == start &&
                   rig.part().sector_size(sector) == from_top - to_top;
        };
        bool fits = true;
        for (const auto& [from_top, to_top] : plan_blocks) {
            if (from_top <= s) fits = fits && one_block(from_top, to_top);
        }
        rig.program.run.options |= OPT_EXIT;
        rig.program.image.rom_image.size = s;
        rig.run([&](Program& p) {
            rig.write_rom_window(p, 0x100000 - s);
            check_block_plan(p, build_default_plan(p, 0x100000 - s, s, p.flash.device_index));
        });
        // No data sheet gives the MX 28F002T's map: the simulated one is a guess, and the
        // plan is not run on a guess.
        if (name == "MX 28F002T") fits = false;
        EXPECT_EQ(rig.program.run.fatal_error_number, fits ? 0 : -21);
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace kerfly
