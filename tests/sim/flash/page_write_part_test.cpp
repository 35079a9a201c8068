// Page-write parts with software data protection driven through real bus cycles: page
// loads within the load window, the internal write cycle seen through DQ7 and DQ6,
// the protection, chip erase, ID and boot-block lockout sequences.
#include "sim/flash/page_write_part.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "part_rig.h"

namespace kerfly {
namespace {

using sim::NS_PER_MS;
using sim::NS_PER_US;
using sim::flash::Faults;
using sim::flash::PageWritePart;
using sim::flash::PartSpec;

constexpr std::uint32_t FLASH_CYCLE_NS = sim::flash::testing::CYCLE_NS;
constexpr std::uint32_t KB = 1024;
constexpr std::uint8_t DQ7 = 0x80;
constexpr std::uint8_t DQ6 = 0x40;

PartSpec at29c020_like() {
    PartSpec s;
    s.name = "AT29C020-like";
    s.family = sim::flash::Family::page_write;
    s.maker_id = 0x1F;
    s.device_id = 0xDA;
    s.size_bytes = 256 * KB;
    s.sectors = {{1, 256 * KB}};
    s.page_size = 256;
    s.page_load_window_ns = 150 * NS_PER_US;
    s.id_mode_switch_ns = 10 * NS_PER_US;
    s.page_write = {10 * NS_PER_MS, 10 * NS_PER_MS};
    s.chip_erase = {20 * NS_PER_MS, 20 * NS_PER_MS};
    return s;
}

// Two 8 KB boot blocks with lockout.
PartSpec w29c020_like() {
    PartSpec s;
    s.name = "W29C020-like";
    s.family = sim::flash::Family::page_write;
    s.maker_id = 0xDA;
    s.device_id = 0x45;
    s.size_bytes = 256 * KB;
    s.sectors = {{1, 8 * KB}, {1, 240 * KB}, {1, 8 * KB}};
    s.lockout_sectors = {0, 2};
    s.page_size = 128;
    s.page_load_window_ns = 200 * NS_PER_US;
    s.id_mode_switch_ns = 10 * NS_PER_US;
    s.ships_with_sdp = true;
    s.page_write = {5 * NS_PER_MS, 10 * NS_PER_MS};
    s.chip_erase = {50 * NS_PER_MS, 100 * NS_PER_MS};
    return s;
}

struct Rig : sim::flash::testing::PartRig<PageWritePart> {
    using PartRig::PartRig;
    std::uint32_t page() const { return part.params().page_size; }
    std::uint64_t window() const { return part.params().page_load_window_ns; }

    void protected_write_command() { cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}}); }
    void long_command(std::uint8_t last) {
        cycles({{0x5555, 0xAA},
                {0x2AAA, 0x55},
                {0x5555, 0x80},
                {0x5555, 0xAA},
                {0x2AAA, 0x55},
                {0x5555, last}});
    }
    // Loads a whole page of pattern bytes, one bus cycle apart.
    void load_page(std::uint32_t page_start, std::uint8_t seed) {
        for (std::uint32_t i = 0; i < page(); ++i) write(page_start + i, pattern(seed, i));
    }
    static std::uint8_t pattern(std::uint8_t seed, std::uint32_t i) {
        return static_cast<std::uint8_t>(seed + i * 7);
    }
};

constexpr int MAX_POLLS = 100'000;

// Data polling at the last byte loaded; returns the virtual time it took, or 0 when
// the part never finished.
std::uint64_t poll_dq7(Rig& r, std::uint32_t offset, std::uint8_t data) {
    const std::uint64_t start = r.now();
    for (int i = 0; i < MAX_POLLS; ++i) {
        if (((r.read(offset) ^ data) & DQ7) == 0) return r.now() - start;
        r.wait(10 * NS_PER_US);
    }
    return 0;
}

std::uint64_t poll_toggle(Rig& r) {
    const std::uint64_t start = r.now();
    for (int i = 0; i < MAX_POLLS; ++i) {
        if (((r.read(0) ^ r.read(0)) & DQ6) == 0) return r.now() - start;
        r.wait(10 * NS_PER_US);
    }
    return 0;
}

class PageWriteFamily : public ::testing::TestWithParam<PartSpec (*)()> {};

TEST_P(PageWriteFamily, a_protected_page_write_writes_the_page_after_its_window_and_cycle) {
    Rig r(GetParam()());
    const std::uint32_t start = 0x20000 + 5 * r.page();
    const std::uint32_t last = start + r.page() - 1;
    r.protected_write_command();
    r.load_page(start, 0x11);
    EXPECT_EQ(r.read(last) & DQ7, ~Rig::pattern(0x11, r.page() - 1) & DQ7) << "busy at once";

    const std::uint64_t took = poll_dq7(r, last, Rig::pattern(0x11, r.page() - 1));
    ASSERT_NE(took, 0u);
    EXPECT_GE(took, r.window() + r.part.params().page_write.typical_ns - FLASH_CYCLE_NS);
    EXPECT_LE(took, r.window() + r.part.params().page_write.typical_ns + 20 * NS_PER_US);
    for (std::uint32_t i = 0; i < r.page(); ++i) {
        ASSERT_EQ(r.read(start + i), Rig::pattern(0x11, i)) << i;
    }
    EXPECT_EQ(r.read(start - 1), 0xFF);
    EXPECT_EQ(r.read(last + 1), 0xFF);

    // The protection is on now: a plain write is ignored.
    r.write(last + 1, 0x00);
    r.wait(20 * NS_PER_MS);
    EXPECT_EQ(r.read(last + 1), 0xFF);
}

TEST_P(PageWriteFamily, busy_reads_show_the_last_byte_with_dq7_inverted_and_dq6_toggling) {
    Rig r(GetParam()());
    r.protected_write_command();
    r.cycles({{0x1000, 0x12}, {0x1001, 0x34}});
    r.wait(r.window() + NS_PER_US);
    const std::uint8_t a = r.read(0x1001);
    const std::uint8_t b = r.read(0x1001);
    EXPECT_EQ(a & DQ7, ~0x34 & DQ7);
    EXPECT_EQ((a ^ b) & DQ6, DQ6);
    r.write(0x1002, 0x56);  // ignored while the part writes
    ASSERT_NE(poll_dq7(r, 0x1001, 0x34), 0u);
    EXPECT_EQ(r.read(0x1002), 0xFF);
}

// The write cycle erases the page first: bytes not loaded read erased, and loaded ones
// may turn zeros back into ones.
TEST_P(PageWriteFamily, a_partial_load_replaces_the_whole_page) {
    Rig r(GetParam()());
    const std::uint32_t start = 3 * r.page();
    r.protected_write_command();
    for (std::uint32_t i = 0; i < r.page(); ++i) r.write(start + i, 0x00);
    ASSERT_NE(poll_dq7(r, start + r.page() - 1, 0x00), 0u);

    r.protected_write_command();
    r.cycles({{start + 1, 0xA5}, {start + 2, 0xFF}});
    ASSERT_NE(poll_dq7(r, start + 2, 0xFF), 0u);
    EXPECT_EQ(r.read(start + 0), 0xFF);
    EXPECT_EQ(r.read(start + 1), 0xA5);
    EXPECT_EQ(r.read(start + 2), 0xFF);
    EXPECT_EQ(r.read(start + r.page() - 1), 0xFF);
}

TEST_P(PageWriteFamily, a_late_byte_finds_the_write_started_and_is_lost) {
    Rig r(GetParam()());
    r.protected_write_command();
    r.write(0x4000, 0x01);
    r.wait(r.window() - NS_PER_US);
    r.write(0x4001, 0x02);  // just in time
    r.wait(r.window() + NS_PER_US);
    r.write(0x4002, 0x03);  // too late
    ASSERT_NE(poll_dq7(r, 0x4001, 0x02), 0u);
    EXPECT_EQ(r.read(0x4000), 0x01);
    EXPECT_EQ(r.read(0x4001), 0x02);
    EXPECT_EQ(r.read(0x4002), 0xFF);
}

TEST_P(PageWriteFamily, the_disable_sequence_turns_plain_writes_into_page_loads) {
    Rig r(GetParam()());
    r.protected_write_command();
    r.write(0x0, 0x00);
    ASSERT_NE(poll_dq7(r, 0x0, 0x00), 0u);
    ASSERT_TRUE(r.part.sdp_enabled());

    r.long_command(0x20);
    r.write(0x100, 0x5A);  // data may follow the disable sequence
    ASSERT_NE(poll_dq7(r, 0x100, 0x5A), 0u);
    EXPECT_EQ(r.read(0x100), 0x5A);
    // Unprotected, a single F0 is data, not a command.
    r.write(0x8000, 0xF0);
    ASSERT_NE(poll_dq7(r, 0x8000, 0xF0), 0u);
    EXPECT_EQ(r.read(0x8000), 0xF0);
    EXPECT_FALSE(r.part.sdp_enabled());
}

TEST_P(PageWriteFamily, a_wrong_unlock_address_leaves_the_protected_part_untouched) {
    Rig r(GetParam()());
    r.part.set_sdp_enabled(true);
    r.cycles({{0x5555, 0xAA}, {0x2AAB, 0x55}, {0x5555, 0xA0}, {0x6000, 0x00}});
    r.wait(r.window() + NS_PER_US);
    EXPECT_EQ(r.read(0x6000), 0xFF);
    EXPECT_EQ(r.read(0x6000), 0xFF) << "not busy";
}

TEST_P(PageWriteFamily, software_chip_erase_clears_the_part) {
    Rig r(GetParam()());
    r.protected_write_command();
    r.load_page(0x3FF00 & ~(r.page() - 1), 0x00);
    ASSERT_NE(poll_toggle(r), 0u);
    r.long_command(0x10);
    const std::uint64_t took = poll_toggle(r);
    ASSERT_NE(took, 0u);
    EXPECT_GE(took, r.part.params().chip_erase.typical_ns - NS_PER_US);
    for (std::uint32_t at = 0x3FF00; at < 0x40000; ++at) ASSERT_EQ(r.read(at), 0xFF);
}

TEST_P(PageWriteFamily, both_id_entry_forms_show_the_ids_after_the_pause_until_exit) {
    for (const bool long_form : {false, true}) {
        Rig r(GetParam()());
        if (long_form) {
            r.long_command(0x60);
        } else {
            r.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});
        }
        EXPECT_EQ(r.read(0x0), 0xFF) << "before the 10 us pause";
        r.wait(10 * NS_PER_US);
        EXPECT_EQ(r.read(0x0), r.part.params().maker_id) << long_form;
        EXPECT_EQ(r.read(0x1), r.part.params().device_id) << long_form;
        r.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xF0}});
        r.wait(10 * NS_PER_US);
        EXPECT_EQ(r.read(0x0), 0xFF);
        EXPECT_EQ(r.read(0x1), 0xFF);
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, PageWriteFamily, ::testing::Values(at29c020_like, w29c020_like),
                         [](const ::testing::TestParamInfo<PartSpec (*)()>& info) {
                             return std::string(info.index == 0 ? "AT29C020" : "W29C020");
                         });

TEST(PageWriteLockout, a_locked_boot_block_refuses_loads_and_chip_erase_and_shows_in_id_mode) {
    using Bytes = std::pair<std::uint8_t, std::uint8_t>;
    Rig r(w29c020_like());
    const auto lockout_bytes = [&r] {
        r.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x90}});
        r.wait(10 * NS_PER_US);
        const Bytes bytes{r.read(0x00002), r.read(0x3FFF2)};
        r.cycles({{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xF0}});
        r.wait(10 * NS_PER_US);
        return bytes;
    };
    EXPECT_EQ(lockout_bytes(), Bytes(0xFE, 0xFE));

    r.long_command(0x40);
    r.write(0x00000, 0x00);  // the first 8 KB
    EXPECT_EQ(lockout_bytes(), Bytes(0xFF, 0xFE));

    r.protected_write_command();
    r.write(0x100, 0x00);
    r.wait(20 * NS_PER_MS);
    EXPECT_EQ(r.read(0x100), 0xFF) << "locked block";
    r.protected_write_command();
    r.write(0x2000, 0x00);
    ASSERT_NE(poll_dq7(r, 0x2000, 0x00), 0u);
    EXPECT_EQ(r.read(0x2000), 0x00) << "just above the block";

    r.long_command(0x10);
    r.wait(200 * NS_PER_MS);
    EXPECT_EQ(r.read(0x2000), 0x00) << "chip erase disabled";
}

TEST(PageWriteFaults, a_write_that_never_completes_keeps_the_part_busy) {
    Faults faults;
    faults.program_never_completes = true;
    Rig r(at29c020_like(), faults);
    r.protected_write_command();
    r.write(0x500, 0x3C);
    r.wait(100 * NS_PER_MS);
    const std::uint8_t a = r.read(0x500);
    const std::uint8_t b = r.read(0x500);
    EXPECT_EQ(a & DQ7, ~0x3C & DQ7);
    EXPECT_EQ((a ^ b) & DQ6, DQ6);
}

TEST(PageWriteFaults, a_stuck_bit_reads_its_stuck_value_after_the_write) {
    Faults faults;
    faults.stuck = {{0x501, 0x80, 0x00}};
    Rig r(at29c020_like(), faults);
    EXPECT_EQ(r.read(0x501), 0x7F);
    r.protected_write_command();
    r.cycles({{0x500, 0xFF}, {0x501, 0xFF}});
    ASSERT_NE(poll_toggle(r), 0u);  // data polling would never see DQ7 come true
    EXPECT_EQ(r.read(0x500), 0xFF);
    EXPECT_EQ(r.read(0x501), 0x7F);
}

// These parts have no failure flag: a failed write cycle shows busy to its maximum time,
// and only reading the page back shows that nothing was written.
TEST(PageWriteFaults, transient_failures_run_to_the_maximum_time_and_leave_the_cells) {
    Rig r(w29c020_like(), sim::flash::testing::with([](Faults& f) { f.transient_failures = 2; }));
    r.part.cells()[0x10000] = 0x00;
    r.protected_write_command();
    r.write(0x500, 0x3C);
    EXPECT_GE(poll_toggle(r), r.part.params().page_write.maximum_ns);
    r.long_command(0x10);  // chip erase
    EXPECT_GE(poll_toggle(r), r.part.params().chip_erase.maximum_ns);
    EXPECT_EQ(r.read(0x500), 0xFF);
    EXPECT_EQ(r.read(0x10000), 0x00);

    r.protected_write_command();
    r.write(0x500, 0x3C);
    ASSERT_NE(poll_toggle(r), 0u);
    EXPECT_EQ(r.read(0x500), 0x3C);
}

}  // namespace
}  // namespace kerfly
