// JEDEC embedded-algorithm parts driven through real bus cycles, as their data sheets
// describe the command sequences and the DQ7 / DQ6 / DQ5 / DQ3 status reads.
#include "sim/flash/jedec_part.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "part_rig.h"

namespace kerfly {
namespace {

using sim::NS_PER_MS;
using sim::NS_PER_S;
using sim::NS_PER_US;
using sim::flash::Faults;
using sim::flash::IdLayout;
using sim::flash::JedecPart;
using sim::flash::PartSpec;
using sim::flash::UnlockDecoding;
using sim::flash::testing::with;

// The length of one rig bus cycle, used below as slack where the reads themselves shift a measured
// time.
constexpr std::uint32_t FLASH_CYCLE_NS = sim::flash::testing::CYCLE_NS;
constexpr std::uint32_t KB = 1024;
// Masks for the status bits that share the data bus: while the part is busy, a read returns these
// instead of array data.
constexpr std::uint8_t DQ7 = 0x80;
constexpr std::uint8_t DQ6 = 0x40;
constexpr std::uint8_t DQ5 = 0x20;
constexpr std::uint8_t DQ3 = 0x08;

// Eight equal 64 KB sectors make up the 512 KB. Several tests take this as their base part,
// changing single fields where they need another decoding, ID layout or protection.
PartSpec am29f040_like() {
    PartSpec s;
    s.name = "Am29F040B-like";
    s.maker_id = 0x01;
    s.device_id = 0xA4;
    s.size_bytes = 512 * KB;
    s.sectors = {{8, 64 * KB}};
    // First and second unlock address, then the mask of address bits that are compared. With 0x7FF
    // only A0 to A10 count, so 0x5555 also matches, as 0x5555 & 0x7FF is 0x555.
    s.unlock = {0x555, 0x2AA, 0x7FF};
    // The timing pairs hold the typical time first, then the maximum. A good operation ends at the
    // first; a failing one is given up at the second.
    s.byte_program = {7 * NS_PER_US, 300 * NS_PER_US};
    s.sector_erase = {1 * NS_PER_S, 8 * NS_PER_S};
    s.chip_erase = {8 * NS_PER_S, 64 * NS_PER_S};
    return s;
}

// Small 4 KB sectors (64 of them make 256 KB) and erase times in milliseconds rather than seconds.
// It is also the base for the variants below that have no DQ5 or a lockable boot block.
PartSpec sst39sf020a_like() {
    PartSpec s;
    s.name = "SST 39SF020A-like";
    s.maker_id = 0xBF;
    s.device_id = 0xB6;
    s.size_bytes = 256 * KB;
    s.sectors = {{64, 4 * KB}};
    s.unlock = {0x5555, 0x2AAA, 0x7FFF};
    s.byte_program = {14 * NS_PER_US, 20 * NS_PER_US};
    s.sector_erase = {18 * NS_PER_MS, 25 * NS_PER_MS};
    s.chip_erase = {70 * NS_PER_MS, 100 * NS_PER_MS};
    // Switches the part to the other way of failing: it stops by itself at the maximum time, so a
    // poller gets no error bit and has to compare the data.
    s.reports_dq5 = false;
    return s;
}

// Top boot block, x16 part wired for bytes (BYTE# low).
PartSpec am29f400bt_like() {
    PartSpec s;
    s.name = "Am29F400BT-like";
    s.maker_id = 0x01;
    // A 16-bit code. In byte mode the autoselect read gives only its low byte, 0x23.
    s.device_id = 0x2223;
    s.size_bytes = 512 * KB;
    // Listed from address 0 upwards as count and size: 448 + 32 + 16 + 16 KB = 512 KB, which puts
    // the small boot sectors at the top. The sizes have to add up to size_bytes.
    s.sectors = {{7, 64 * KB}, {1, 32 * KB}, {2, 8 * KB}, {1, 16 * KB}};
    // In byte mode the addresses gain a bit at the bottom, so the first unlock address 0x555
    // becomes 0xAAA, and twelve bits are compared instead of eleven.
    s.unlock = {0xAAA, 0x555, 0xFFF};
    s.id_layout = IdLayout::x16_byte_mode;
    s.byte_program = {7 * NS_PER_US, 300 * NS_PER_US};
    s.sector_erase = {1 * NS_PER_S, 8 * NS_PER_S};
    s.chip_erase = {11 * NS_PER_S, 64 * NS_PER_S};
    return s;
}

// Ties the shared rig to JedecPart and inherits its constructors, so the helpers below can take a
// plain Rig&. Time is virtual: it advances with bus cycles and wait(), so erases lasting seconds
// cost no real waiting.
struct Rig : sim::flash::testing::PartRig<JedecPart> {
    using PartRig::PartRig;
};

// The data sheet's unlock pair for a part (U1, U2).
struct Pair {
    std::uint32_t u1 = 0;
    std::uint32_t u2 = 0;

    // Returns right after the fourth write, with the part still busy. The caller must poll or wait
    // before it reads array data or sends another command.
    void program(Rig& r, std::uint32_t offset, std::uint8_t data) const {
        r.cycles({{u1, 0xAA}, {u2, 0x55}, {u1, 0xA0}, {offset, data}});
    }
    // The five cycles that sector erase, chip erase and boot block lockout have in common. The
    // sixth write, left to the caller, decides which one happens, and F0 in its place cancels.
    void erase_setup(Rig& r) const {
        r.cycles({{u1, 0xAA}, {u2, 0x55}, {u1, 0x80}, {u1, 0xAA}, {u2, 0x55}});
    }
    // The confirm byte goes to an address inside the sector, not to an unlock address; any offset
    // within the sector selects it. On return the window for adding more sectors is still open.
    void sector_erase(Rig& r, std::uint32_t sector_address) const {
        erase_setup(r);
        r.write(sector_address, 0x30);
    }
    // Unlike the sector confirm, 0x10 must go to the first unlock address, since no sector is
    // being selected.
    void chip_erase(Rig& r) const {
        erase_setup(r);
        r.write(u1, 0x10);
    }
    // Leaves the part showing its codes until a reset, so tests write F0 before they read the
    // array again.
    void autoselect(Rig& r) const { r.cycles({{u1, 0xAA}, {u2, 0x55}, {u1, 0x90}}); }
};

// The widest pair. Parts that compare fewer bits can accept it too: masked with 0xFFF it is
// 0x555/0xAAA. The byte-mode part does not, because it wants 0xAAA first and sees 0x555.
constexpr Pair FULL_PAIR{0x5555, 0x2AAA};

// done says only that the polled status bit settled, not that the cells hold the data: a part
// without DQ5 that gives up also stops toggling. Tests read the byte back for that reason.
enum class Outcome { done, time_limit, still_busy };
// elapsed_ns runs from the call of the poll function, not from the command, so status reads or
// waits made before polling are not counted in it.
struct Poll {
    Outcome outcome = Outcome::still_busy;
    std::uint64_t elapsed_ns = 0;
};
// Bounds the loop so that a part which never finishes fails the test instead of hanging it. At 1
// ms per step it still allows 200 s of virtual time, well beyond the longest erase maximum used
// here.
constexpr int MAX_POLLS = 200'000;

// Data polling: DQ7 shows the data's DQ7 when done; on DQ5 read once more (the data
// sheet's flow). A program poll waits step_ns of virtual time between reads.
Poll poll_dq7(Rig& r, std::uint32_t offset, std::uint8_t data, std::uint64_t step_ns) {
    const std::uint64_t start = r.now();
    for (int i = 0; i < MAX_POLLS; ++i) {
        std::uint8_t s = r.read(offset);
        // While busy, DQ7 is the inverse of the data's. For 0x5A (DQ7 0) a busy read has DQ7 1 and
        // the XOR leaves 0x80; the finished byte leaves 0. For an erase, callers pass 0xFF as the
        // data.
        if (((s ^ data) & DQ7) == 0) return {Outcome::done, r.now() - start};
        // DQ7 and DQ5 can change at about the same moment, so the byte that showed DQ5 may be
        // stale, or may be array data with bit 5 set. Only the second read decides between success
        // and time limit.
        if (s & DQ5) {
            s = r.read(offset);
            return {((s ^ data) & DQ7) == 0 ? Outcome::done : Outcome::time_limit, r.now() - start};
        }
        r.wait(step_ns);
    }
    return {Outcome::still_busy, r.now() - start};
}

// Toggle-bit polling: done when two reads in a row show the same DQ6.
Poll poll_toggle(Rig& r, std::uint32_t offset, std::uint64_t step_ns) {
    // This method needs no knowledge of the data, so it also suits refused or failed operations,
    // where the byte never becomes what was written and data polling would not report done.
    const std::uint64_t start = r.now();
    for (int i = 0; i < MAX_POLLS; ++i) {
        std::uint8_t a = r.read(offset);
        std::uint8_t b = r.read(offset);
        if (((a ^ b) & DQ6) == 0) return {Outcome::done, r.now() - start};
        // The pair may straddle the end of the operation: a is still status and b is already array
        // data such as 0xFF, which has bit 5 set and may differ in DQ6. Two fresh reads then agree
        // and give done; a part truly past its limit keeps toggling.
        if (b & DQ5) {
            a = r.read(offset);
            b = r.read(offset);
            return {((a ^ b) & DQ6) == 0 ? Outcome::done : Outcome::time_limit, r.now() - start};
        }
        r.wait(step_ns);
    }
    return {Outcome::still_busy, r.now() - start};
}

// pair is given apart from the unlock field in the spec, so the cycles a test writes are not
// computed from the decoding they exercise. params is a function, which gives a test its own fresh
// PartSpec.
struct FamilyCase {
    const char* name;
    PartSpec (*params)();
    Pair pair;
    std::uint32_t device_code_offset;  // X01, or X02 for an x16 part in byte mode
};

class JedecFamily : public ::testing::TestWithParam<FamilyCase> {};

// The probe address 0x12345 lies inside the smallest part of the family (0x40000 bytes), so one
// address serves all of them.
TEST_P(JedecFamily, program_ends_by_data_polling_after_the_typical_time) {
    const FamilyCase& c = GetParam();
    Rig r(c.params());
    const std::uint32_t at = 0x12345;
    c.pair.program(r, at, 0x5A);
    // While busy, DQ6 toggles on every read, wherever it reads.
    const std::uint8_t first = r.read(0x0);
    const std::uint8_t second = r.read(r.part.params().size_bytes - 1);
    // The two reads are at opposite ends of the array, which shows that the toggling follows the
    // reads and not the address.
    EXPECT_EQ((first ^ second) & DQ6, DQ6);
    // 0x5A has DQ7 0, so the inverted bit must read 0x80.
    EXPECT_EQ(first & DQ7, ~0x5A & DQ7);

    const Poll p = poll_dq7(r, at, 0x5A, 1 * NS_PER_US);
    ASSERT_EQ(p.outcome, Outcome::done);
    const std::uint64_t typical = r.part.params().byte_program.typical_ns;
    // Two status reads were spent before the poll began, so its own clock may fall short of the
    // typical time by two bus cycles.
    EXPECT_GE(p.elapsed_ns, typical - 2 * FLASH_CYCLE_NS);
    // The upper slack covers one 1 us polling step plus the read cycles around it.
    EXPECT_LE(p.elapsed_ns, typical + 2 * NS_PER_US);
    EXPECT_EQ(r.read(at), 0x5A);
    // The bytes on both sides must still be erased, which would catch a program that lands on or
    // spills into a neighbour.
    EXPECT_EQ(r.read(at - 1), 0xFF);
    EXPECT_EQ(r.read(at + 1), 0xFF);
}

TEST_P(JedecFamily, autoselect_shows_the_ids_at_their_addresses_until_reset) {
    const FamilyCase& c = GetParam();
    Rig r(c.params());
    c.pair.autoselect(r);
    const std::uint8_t device = static_cast<std::uint8_t>(r.part.params().device_id);
    // The second pass repeats the ID reads after a full program sequence was sent in this mode;
    // had that sequence ended autoselect or started a program, they would no longer match.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(r.read(0x00000), r.part.params().maker_id);
        // Half way up the array the low address bits are zero again, so the maker code must appear
        // there as well as at address 0.
        EXPECT_EQ(r.read(r.part.params().size_bytes / 2), r.part.params().maker_id)
            << "another X00";
        EXPECT_EQ(r.read(c.device_code_offset), device);
        // A program sequence does not leave autoselect.
        c.pair.program(r, 0x100, 0x00);
    }
    // A single F0 resets from this mode without unlock cycles and at an arbitrary address.
    r.write(0x1234, 0xF0);
    EXPECT_EQ(r.read(0x00000), 0xFF);
    // Both program attempts aimed at this byte, so 0xFF shows they were dropped and not merely
    // hidden while the codes were on show.
    EXPECT_EQ(r.read(0x100), 0xFF);

    // The long reset form ends it too.
    c.pair.autoselect(r);
    EXPECT_EQ(r.read(0x00000), r.part.params().maker_id);
    r.cycles({{c.pair.u1, 0xAA}, {c.pair.u2, 0x55}, {c.pair.u1, 0xF0}});
    EXPECT_EQ(r.read(0x00000), 0xFF);
}

TEST_P(JedecFamily, sector_erase_clears_only_the_addressed_sector) {
    const FamilyCase& c = GetParam();
    Rig r(c.params());
    const std::uint32_t second_start = r.part.sector_start(1);
    const std::uint32_t second_end = second_start + r.part.sector_size(1);
    // Four zeros straddle both borders of sector 1: the last byte before it, its first, its last,
    // and the first after it. On the 4 KB part these are 0xFFF, 0x1000, 0x1FFF and 0x2000.
    for (const std::uint32_t at : {second_start - 1, second_start, second_end - 1, second_end}) {
        c.pair.program(r, at, 0x00);
        ASSERT_EQ(poll_dq7(r, at, 0x00, 1 * NS_PER_US).outcome, Outcome::done);
    }
    // An offset in the middle of the sector, so the part has to work out the sector from the
    // address rather than compare it with the start.
    c.pair.sector_erase(r, second_start + 0x123);
    const Poll p = poll_toggle(r, second_start, 1 * NS_PER_MS);
    ASSERT_EQ(p.outcome, Outcome::done);
    // Polling begins at the confirm write, so the measured time includes the window before erasing
    // and cannot be shorter than the typical erase.
    EXPECT_GE(p.elapsed_ns, r.part.params().sector_erase.typical_ns);
    EXPECT_EQ(r.read(second_start - 1), 0x00);
    EXPECT_EQ(r.read(second_start), 0xFF);
    EXPECT_EQ(r.read(second_end - 1), 0xFF);
    EXPECT_EQ(r.read(second_end), 0x00);
}

TEST_P(JedecFamily, chip_erase_clears_every_sector) {
    const FamilyCase& c = GetParam();
    Rig r(c.params());
    const std::uint32_t last = r.part.params().size_bytes - 1;
    for (const std::uint32_t at : {0u, last}) {
        c.pair.program(r, at, 0x12);
        ASSERT_EQ(poll_dq7(r, at, 0x12, 1 * NS_PER_US).outcome, Outcome::done);
    }
    c.pair.chip_erase(r);
    // A chip erase has no window for further sectors, so DQ3 is set on the very first read. DQ7 is
    // 0 as the inverse of the erased 1.
    EXPECT_EQ(r.read(last) & (DQ7 | DQ3), DQ3) << "erasing: DQ7 0, DQ3 1";
    const Poll p = poll_dq7(r, last, 0xFF, 10 * NS_PER_MS);
    ASSERT_EQ(p.outcome, Outcome::done);
    EXPECT_GE(p.elapsed_ns, r.part.params().chip_erase.typical_ns);
    EXPECT_EQ(r.read(0), 0xFF);
    EXPECT_EQ(r.read(last), 0xFF);
}

// AMD-style parts keep trying, raise DQ5 at the maximum time and wait for a reset;
// parts without DQ5 stop at the maximum time and read the array again.
TEST_P(JedecFamily, a_zero_bit_does_not_program_back_to_one_and_the_part_gives_up) {
    const FamilyCase& c = GetParam();
    Rig r(c.params());
    const std::uint64_t maximum = r.part.params().byte_program.maximum_ns;
    c.pair.program(r, 0x200, 0x00);
    ASSERT_EQ(poll_dq7(r, 0x200, 0x00, 1 * NS_PER_US).outcome, Outcome::done);
    // Programming can only turn ones into zeros, so asking a 0x00 byte to become 0xFF cannot
    // succeed and drives the part to its maximum time.
    c.pair.program(r, 0x200, 0xFF);
    if (r.part.params().reports_dq5) {
        const Poll p = poll_dq7(r, 0x200, 0xFF, 1 * NS_PER_US);
        EXPECT_EQ(p.outcome, Outcome::time_limit);
        EXPECT_GE(p.elapsed_ns, maximum);
        // The part stays in its failed state until it is reset.
        r.wait(NS_PER_MS);
        EXPECT_EQ(r.read(0x200) & DQ5, DQ5);
        // The failed part answers with status until F0 arrives; without this write the array read
        // below would see status bits.
        r.write(0x0, 0xF0);
    } else {
        // Data polling would never end here: once the part gives up, the byte reads 0x00, whose
        // DQ7 does not match the 0xFF asked for, and there is no DQ5 to stop on. The toggle bit
        // does settle.
        const Poll p = poll_toggle(r, 0x200, 1 * NS_PER_US);
        EXPECT_EQ(p.outcome, Outcome::done);
        EXPECT_GE(p.elapsed_ns, maximum - 2 * FLASH_CYCLE_NS);
        EXPECT_LE(p.elapsed_ns, maximum + 2 * NS_PER_US);
        EXPECT_FALSE(r.part.busy());
    }
    EXPECT_EQ(r.read(0x200), 0x00);

    // Erase is the way back to ones, and its success also shows that the part takes commands
    // normally after the failed program.
    c.pair.sector_erase(r, 0x200);
    ASSERT_EQ(poll_toggle(r, 0x200, 1 * NS_PER_MS).outcome, Outcome::done);
    EXPECT_EQ(r.read(0x200), 0xFF);
}

// The lambda turns the case name into the test name. GoogleTest accepts only letters, digits and
// underscores there, so a new entry must keep to them.
INSTANTIATE_TEST_SUITE_P(
    Parts, JedecFamily,
    ::testing::Values(FamilyCase{"Am29F040B", am29f040_like, {0x555, 0x2AA}, 0x01},
                      FamilyCase{"SST39SF020A", sst39sf020a_like, {0x5555, 0x2AAA}, 0x01},
                      FamilyCase{"Am29F400BT_byte_mode", am29f400bt_like, {0xAAA, 0x555}, 0x02}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

// decoding is what the part compares, written is the pair the test sends; accepted tells whether
// the two should meet under the mask.
struct DecodingCase {
    const char* name;
    UnlockDecoding decoding;
    Pair written;
    bool accepted;
};

// The unlock cycles match on the address bits the part decodes and nowhere else.
TEST(JedecUnlock, cycles_count_only_on_the_decoded_address_bits) {
    // The third value masks the written address before comparison. With 0x7FF, 0x1555 becomes
    // 0x555 and 0x3AAA becomes 0x2AA, so both match, while 0x155 lacks A10 and fails. With 0xFFF,
    // 0x2AA fails against 0xAAA because A11 is missing.
    const UnlockDecoding a0_a14{0x5555, 0x2AAA, 0x7FFF};
    const UnlockDecoding a0_a10{0x555, 0x2AA, 0x7FF};
    const UnlockDecoding en29f002{0x555, 0xAAA, 0xFFF};
    const UnlockDecoding byte_mode{0xAAA, 0x555, 0xFFF};
    const DecodingCase cases[] = {
        {"5555/2AAA part, full pair", a0_a14, FULL_PAIR, true},
        {"5555/2AAA part, 555/2AA", a0_a14, {0x555, 0x2AA}, false},
        {"555/2AA part, full pair", a0_a10, FULL_PAIR, true},
        {"555/2AA part, its pair", a0_a10, {0x555, 0x2AA}, true},
        {"555/2AA part, A11 ignored", a0_a10, {0x1555, 0x3AAA}, true},
        {"555/2AA part, A10 missing", a0_a10, {0x155, 0x2AA}, false},
        {"555/2AA part, swapped", a0_a10, {0x2AA, 0x555}, false},
        {"555/AAA part, full pair", en29f002, FULL_PAIR, true},
        {"555/AAA part, its pair", en29f002, {0x555, 0xAAA}, true},
        {"555/AAA part, 555/2AA", en29f002, {0x555, 0x2AA}, false},
        {"byte-mode x16, full pair", byte_mode, FULL_PAIR, false},
        {"byte-mode x16, its pair", byte_mode, {0xAAA, 0x555}, true},
        {"byte-mode x16, AAAA/5555", byte_mode, {0xAAAA, 0x5555}, true},
    };
    for (const DecodingCase& c : cases) {
        // Only the unlock decoding changes from case to case, so a different result can come from
        // nothing else.
        PartSpec params = am29f040_like();
        params.unlock = c.decoding;
        Rig r(params);
        c.written.program(r, 0x300, 0x00);
        // A fixed wait fits accepted and rejected sequences alike: 1 ms is beyond the 300 us
        // program maximum, and a rejected sequence gives nothing to poll for.
        r.wait(NS_PER_MS);
        EXPECT_EQ(r.read(0x300), c.accepted ? 0x00 : 0xFF) << c.name;
        // Repeats the check with a second command. A rejected pair leaves the erased array at
        // address 0 readable, hence 0xFF instead of maker code 0x01.
        c.written.autoselect(r);
        EXPECT_EQ(r.read(0x0), c.accepted ? 0x01 : 0xFF) << c.name;
    }
}

TEST(JedecUnlock, f0_between_cycles_aborts_but_after_a0_it_is_data) {
    const Pair pair{0x555, 0x2AA};
    Rig r(am29f040_like());
    // F0 arrives where the command byte is due and throws the two unlock cycles away, so the A0
    // that follows has no valid prefix and the last write is not taken as data.
    r.cycles({{0x555, 0xAA}, {0x2AA, 0x55}, {0x0, 0xF0}, {0x555, 0xA0}, {0x400, 0x00}});
    r.wait(NS_PER_MS);
    EXPECT_EQ(r.read(0x400), 0xFF);

    // Puts a zero into the array first; otherwise an unwanted chip erase would leave nothing to
    // notice.
    pair.program(r, 0x0, 0x00);
    ASSERT_EQ(poll_dq7(r, 0x0, 0x00, NS_PER_US).outcome, Outcome::done);
    // Here F0 takes the place of the sixth erase cycle. The 0x10 after it would have started a
    // chip erase had the five setup cycles still counted.
    pair.erase_setup(r);
    r.write(0x0, 0xF0);
    r.write(0x555, 0x10);
    EXPECT_EQ(r.read(0x0), 0x00) << "no chip erase started";

    // After A0 the next write is data whatever its value, so F0 is stored and does not reset.
    pair.program(r, 0x400, 0xF0);
    ASSERT_EQ(poll_dq7(r, 0x400, 0xF0, NS_PER_US).outcome, Outcome::done);
    EXPECT_EQ(r.read(0x400), 0xF0);
}

TEST(JedecErase, more_sectors_join_within_the_window_and_dq3_marks_its_end) {
    const Pair pair{0x555, 0x2AA};
    Rig r(am29f040_like());
    // One zero in each of the first four sectors, so the final reads tell exactly which of them
    // were erased.
    for (const std::uint32_t at : {0x00000u, 0x10000u, 0x20000u, 0x30000u}) {
        pair.program(r, at, 0x00);
        ASSERT_EQ(poll_dq7(r, at, 0x00, NS_PER_US).outcome, Outcome::done);
    }
    pair.sector_erase(r, 0x10000);
    EXPECT_EQ(r.read(0x10000) & (DQ7 | DQ3), 0) << "window open";
    r.wait(40 * NS_PER_US);
    r.write(0x30000, 0x30);  // restarts the 50 us window
    // 80 us have now passed since the first confirm but only 40 us since the second, so DQ3 still
    // reads 0. The next 20 us bring it to 60 us, past the 50 us window.
    r.wait(40 * NS_PER_US);
    EXPECT_EQ(r.read(0x10000) & DQ3, 0);
    r.wait(20 * NS_PER_US);
    EXPECT_EQ(r.read(0x10000) & DQ3, DQ3) << "erasing";
    r.write(0x20000, 0x30);  // too late: ignored while erasing
    r.write(0x0, 0xF0);      // reset is ignored once erasing has begun

    const Poll p = poll_toggle(r, 0x10000, NS_PER_MS);
    ASSERT_EQ(p.outcome, Outcome::done);
    // The two accepted sectors are erased one after the other, so the time is twice the typical
    // one. The 100 us allowance covers the part of the erase that ran before polling started.
    EXPECT_GE(p.elapsed_ns, 2 * r.part.params().sector_erase.typical_ns - 100 * NS_PER_US);
    // Sectors 1 and 3 were accepted and are erased. Sector 2 came too late and sector 0 was only
    // the target of the ignored reset, so both keep their zeros.
    EXPECT_EQ(r.read(0x00000), 0x00);
    EXPECT_EQ(r.read(0x10000), 0xFF);
    EXPECT_EQ(r.read(0x20000), 0x00);
    EXPECT_EQ(r.read(0x30000), 0xFF);

    // Another command inside the window drops the erase.
    pair.sector_erase(r, 0x20000);
    // The same F0 that was ignored during erasing cancels here, because the window is still open.
    // The wait runs far past the window, so an erase that had merely been delayed would show up as
    // busy status.
    r.write(0x0, 0xF0);
    r.wait(NS_PER_MS);
    EXPECT_EQ(r.read(0x20000), 0x00);
}

TEST(JedecErase, a_part_without_sector_erase_ignores_it_and_takes_chip_erase) {
    PartSpec s = sst39sf020a_like();
    s.name = "AT49F020-like";
    // 8 KB + 248 KB still make the 256 KB inherited from the base part.
    s.sectors = {{1, 8 * KB}, {1, 248 * KB}};
    // Empty timing is how a spec says that the part has no sector erase; the confirm byte 0x30 is
    // then ignored. The chip erase time is left as it was.
    s.sector_erase = {};
    Rig r(s);
    FULL_PAIR.program(r, 0x3000, 0x00);
    ASSERT_EQ(poll_dq7(r, 0x3000, 0x00, 1 * NS_PER_US).outcome, Outcome::done);
    FULL_PAIR.sector_erase(r, 0x3000);
    EXPECT_EQ(r.read(0x3000), 0x00) << "still reading the array";
    EXPECT_FALSE(r.part.busy());
    FULL_PAIR.chip_erase(r);
    ASSERT_EQ(poll_dq7(r, 0x3000, 0xFF, 1 * NS_PER_MS).outcome, Outcome::done);
}

TEST(JedecProtection, protected_sectors_refuse_program_and_erase_and_show_in_autoselect) {
    for (const bool byte_mode : {false, true}) {
        PartSpec params = byte_mode ? am29f400bt_like() : am29f040_like();
        const Pair pair = byte_mode ? Pair{0xAAA, 0x555} : Pair{0x555, 0x2AA};
        // The protection code sits at X02 within a sector, and at X04 in byte mode, where word
        // offsets are doubled.
        const std::uint32_t protect_code = byte_mode ? 0x04 : 0x02;
        params.locked_sectors = {0};
        Rig r(params);
        const std::uint32_t other = r.part.sector_start(1);

        pair.program(r, 0x10, 0x00);
        // Steps of one bus cycle are fine enough to measure a busy time of about 2 us. The toggle
        // bit is needed because the refused byte stays 0xFF and never shows the DQ7 of 0x00.
        Poll p = poll_toggle(r, 0x10, FLASH_CYCLE_NS);
        EXPECT_EQ(p.outcome, Outcome::done);
        EXPECT_LE(p.elapsed_ns, 3 * NS_PER_US) << "about 2 us of polling, then array data";
        EXPECT_EQ(r.read(0x10), 0xFF);

        pair.sector_erase(r, 0x10);
        p = poll_toggle(r, 0x10, 10 * NS_PER_US);
        EXPECT_EQ(p.outcome, Outcome::done);
        // The 50 us window runs first and about 100 us of status follow, far less than a real
        // erase of 1 s; the rest is slack for the 10 us steps.
        EXPECT_LE(p.elapsed_ns, 200 * NS_PER_US) << "about 100 us after the window";

        pair.autoselect(r);
        EXPECT_EQ(r.read(0x0), 0x01) << "maker";
        EXPECT_EQ(r.read(protect_code), 0x01);
        // The answer depends on the sector bits of the read address: the same code offset in
        // sector 1 reports it as unprotected.
        EXPECT_EQ(r.read(other + protect_code), 0x00);
        r.write(0x0, 0xF0);

        // 12 V on RESET# (temporary unprotect) lets the program through.
        r.part.set_boot_block_unlocked(true);
        // The same program that was refused above, so the only difference is the override.
        pair.program(r, 0x10, 0x00);
        ASSERT_EQ(poll_dq7(r, 0x10, 0x00, NS_PER_US).outcome, Outcome::done);
        EXPECT_EQ(r.read(0x10), 0x00);
    }
}

// Winbond W49F002U: 16 KB boot block at the top, locked by AA 55 80 AA 55 40.
TEST(JedecProtection, boot_block_lockout_refuses_program_and_chip_erase_skips_it) {
    PartSpec params = sst39sf020a_like();
    params.name = "W49F002U-like";
    params.maker_id = 0xDA;
    params.device_id = 0x0B;
    // Sector indexes count individual sectors, not the entries here: 128 KB is 0, 96 KB is 1, the
    // two 8 KB sectors are 2 and 3, and the boot block is 4. It starts at 128 + 96 + 16 = 240 KB,
    // which is 0x3C000.
    params.sectors = {{1, 128 * KB}, {1, 96 * KB}, {2, 8 * KB}, {1, 16 * KB}};
    params.lockout_sectors = {4};
    Rig r(params);
    const Pair pair = FULL_PAIR;
    const std::uint32_t boot = 0x3C000;
    // The boot block still takes a program at this stage: being in lockout_sectors makes it
    // lockable, not locked.
    for (const std::uint32_t at : {0x0u, boot}) {
        pair.program(r, at, 0x00);
        ASSERT_EQ(poll_dq7(r, at, 0x00, NS_PER_US).outcome, Outcome::done);
    }
    pair.autoselect(r);
    EXPECT_EQ(r.read(0x2) & 0x01, 0x00);
    r.write(0x0, 0xF0);

    pair.erase_setup(r);
    // Confirm byte 0x40 on the shared erase prefix sets the lockout instead of erasing.
    r.write(0x5555, 0x40);
    // Uses the next byte because the first boot byte is already 0x00 and could not show whether a
    // new program was refused.
    pair.program(r, boot + 1, 0x00);
    ASSERT_EQ(poll_toggle(r, boot + 1, NS_PER_US).outcome, Outcome::done);
    EXPECT_EQ(r.read(boot + 1), 0xFF);
    pair.autoselect(r);
    EXPECT_EQ(r.read(0x2) & 0x01, 0x01) << "lockout shown at 00002 DQ0";
    r.write(0x0, 0xF0);

    pair.chip_erase(r);
    ASSERT_EQ(poll_toggle(r, 0x0, NS_PER_MS).outcome, Outcome::done);
    // The chip erase runs and succeeds for the rest of the array, while the zero programmed into
    // the boot block before the lockout survives it.
    EXPECT_EQ(r.read(0x0), 0xFF);
    EXPECT_EQ(r.read(boot), 0x00);
}

// W49F002U: "pause 10 us" after ID entry and after exit; before it reads show the mode
// the part is leaving.
TEST(JedecIds, entry_and_exit_show_only_after_the_parts_pause) {
    PartSpec params = sst39sf020a_like();
    params.id_mode_switch_ns = 10 * NS_PER_US;
    Rig r(params);
    // 0x12 differs from both the maker code and an erased byte, so the reads below tell array data
    // and codes apart.
    FULL_PAIR.program(r, 0x0, 0x12);
    ASSERT_EQ(poll_dq7(r, 0x0, 0x12, NS_PER_US).outcome, Outcome::done);
    FULL_PAIR.autoselect(r);
    EXPECT_EQ(r.read(0x0), 0x12) << "array data during the pause";
    r.wait(10 * NS_PER_US);
    EXPECT_EQ(r.read(0x0), params.maker_id);
    r.write(0x0, 0xF0);
    // The mode switch is delayed in both directions: a driver that reads straight after F0 still
    // gets the maker code where it expects array data.
    EXPECT_EQ(r.read(0x0), params.maker_id) << "codes during the exit pause";
    r.wait(10 * NS_PER_US);
    EXPECT_EQ(r.read(0x0), 0x12);
}

TEST(JedecIds, en29f040_shows_continuation_codes_below_its_ids) {
    PartSpec params = am29f040_like();
    params.maker_id = 0x1C;
    params.device_id = 0x04;
    // Compares fifteen address bits, so this variant needs the full pair; the base part's
    // 0x555/0x2AA would not match.
    params.unlock = {0x5555, 0x2AAA, 0x7FFF};
    params.id_layout = IdLayout::continuation;
    Rig r(params);
    FULL_PAIR.autoselect(r);
    // A reader that looks only at addresses 0 and 1 gets 0x7F twice. The real codes need A8 set,
    // at 0x100 and 0x101.
    EXPECT_EQ(r.read(0x000), 0x7F);
    EXPECT_EQ(r.read(0x001), 0x7F);
    EXPECT_EQ(r.read(0x100), 0x1C);
    EXPECT_EQ(r.read(0x101), 0x04);
}

TEST(JedecFaults, never_completing_operations_raise_dq5_at_the_maximum_time) {
    const Pair pair{0x555, 0x2AA};
    for (const bool erase : {false, true}) {
        Faults faults;
        (erase ? faults.erase_never_completes : faults.program_never_completes) = true;
        Rig r(am29f040_like(), faults);
        // Each round runs against the maximum of its own operation: 300 us for the program, 8 s
        // for the sector erase.
        const std::uint64_t limit = erase ? r.part.params().sector_erase.maximum_ns
                                          : r.part.params().byte_program.maximum_ns;
        const std::uint64_t step = erase ? 100 * NS_PER_US : 10 * NS_PER_US;
        if (erase) {
            pair.sector_erase(r, 0x1000);
        } else {
            pair.program(r, 0x1000, 0x55);
        }
        const std::uint64_t start = r.now();
        if (erase) r.wait(100 * NS_PER_US);  // past the window: erasing has begun
        r.write(0x0, 0xF0);                  // ignored before the time limit
        // Lands at 90 % of the limit whatever the earlier steps took, for example 270 us after a
        // program command. The subtraction is unsigned, so the time already spent must stay below
        // that point.
        r.wait(limit * 9 / 10 - (r.now() - start));
        EXPECT_EQ(r.read(0x1000) & DQ5, 0);
        const Poll p = erase ? poll_toggle(r, 0x1000, step) : poll_dq7(r, 0x1000, 0x55, step);
        EXPECT_EQ(p.outcome, Outcome::time_limit) << (erase ? "erase" : "program");
        // Measured from the command and not from the poll, which started only after the 90 % wait.
        EXPECT_GE(r.now() - start, limit);
        r.write(0x0, 0xF0);
        // The cell does hold 0x55 after the program, so the fault lies in the completion status
        // and not in the data. In the erase round the byte was never programmed, so 0xFF is simply
        // its old content.
        EXPECT_EQ(r.read(0x1000), erase ? 0xFF : 0x55) << "array data again";
        EXPECT_FALSE(r.part.busy());
    }
}

// SST 39SF: a program "once initiated, will be completed within 20 us"; the part has no
// DQ5 and needs no reset, and the cells keep what they held.
TEST(JedecFaults, never_completing_operations_end_at_the_maximum_time_without_dq5) {
    for (const bool erase : {false, true}) {
        Faults faults;
        (erase ? faults.erase_never_completes : faults.program_never_completes) = true;
        Rig r(sst39sf020a_like(), faults);
        // The faults are lifted while a zero is put at 0x1000, since that program has to complete,
        // and set again before the operation under test.
        r.part.faults() = {};
        FULL_PAIR.program(r, 0x1000, 0x00);
        ASSERT_EQ(poll_dq7(r, 0x1000, 0x00, NS_PER_US).outcome, Outcome::done);
        r.part.faults() = faults;
        // The erase limit counts from the confirm write, so the 50 us window is added to it; a
        // program starts at once.
        const std::uint64_t limit = erase ? 50 * NS_PER_US + r.part.params().sector_erase.maximum_ns
                                          : r.part.params().byte_program.maximum_ns;
        if (erase) {
            FULL_PAIR.sector_erase(r, 0x1000);
        } else {
            FULL_PAIR.program(r, 0x1001, 0x55);
        }
        const std::uint64_t start = r.now();
        // Stops 2 us short of the limit, so the part must still be busy here and must be finished
        // within the few microseconds that follow.
        r.wait(limit - 2 * NS_PER_US);
        EXPECT_TRUE(r.part.busy()) << (erase ? "erase" : "program");
        EXPECT_EQ(r.read(0x1000) & DQ5, 0);
        const Poll p = poll_toggle(r, 0x1000, NS_PER_US);
        EXPECT_EQ(p.outcome, Outcome::done);
        EXPECT_LE(r.now() - start, limit + 4 * NS_PER_US);
        // Both bytes are checked in both rounds: 0x1000 holds the zero an erase would have
        // removed, and 0x1001 the ones a program of 0x55 would have cleared.
        EXPECT_EQ(r.read(0x1000), 0x00) << "the erase changed nothing";
        EXPECT_EQ(r.read(0x1001), 0xFF) << "the program changed nothing";

        r.part.faults() = {};
        FULL_PAIR.program(r, 0x1002, 0x12);  // no reset needed
        ASSERT_EQ(poll_dq7(r, 0x1002, 0x12, NS_PER_US).outcome, Outcome::done);
        EXPECT_EQ(r.read(0x1002), 0x12);
    }
}

TEST(JedecFaults, a_stuck_bit_reads_stuck_and_fails_its_program) {
    for (const bool dq5 : {true, false}) {
        Faults faults;
        // Bit 0 of the byte at 0x800 is held at 1. An erased byte hides this, and a program to
        // 0x00 comes out as 0x01.
        faults.stuck = {{0x800, 0x01, 0x01}};
        PartSpec params = sst39sf020a_like();
        params.reports_dq5 = dq5;
        Rig r(params, faults);
        EXPECT_EQ(r.read(0x800), 0xFF);
        FULL_PAIR.program(r, 0x800, 0x00);
        // Without DQ5, data polling sees DQ7 come true once the part gives up; only the
        // byte read in full shows the failure.
        EXPECT_EQ(poll_dq7(r, 0x800, 0x00, NS_PER_US).outcome,
                  dq5 ? Outcome::time_limit : Outcome::done);
        if (dq5) r.write(0x0, 0xF0);
        EXPECT_EQ(r.read(0x800), 0x01) << dq5;
        // The neighbouring byte programs normally, so the fault stays with its own address, and
        // the part works on after the failure.
        FULL_PAIR.program(r, 0x801, 0x00);
        EXPECT_EQ(poll_dq7(r, 0x801, 0x00, NS_PER_US).outcome, Outcome::done);
    }
}

// The first operations fail as a real failure shows (DQ5, or a stop at the maximum time
// without it), the cells as they were; the next ones work.
TEST(JedecFaults, transient_failures_fail_the_first_operations_then_the_part_works) {
    for (const bool dq5 : {true, false}) {
        PartSpec params = sst39sf020a_like();
        params.reports_dq5 = dq5;
        // One count covers programs and erases together: the failed program uses the first, the
        // failed erase the second.
        Rig r(params, with([](Faults& f) { f.transient_failures = 2; }));
        // Set directly in the cell array, because a program command would use up one of the two
        // failures.
        r.part.cells()[0x2000] = 0x00;
        // Without DQ5 the toggle poll reports done even for a failed operation, so in that round
        // the elapsed time and the cells read back have to show the failure.
        const Outcome failed = dq5 ? Outcome::time_limit : Outcome::done;
        FULL_PAIR.program(r, 0x1000, 0x55);
        const Poll program = poll_toggle(r, 0x1000, NS_PER_US);
        EXPECT_EQ(program.outcome, failed) << dq5;
        EXPECT_GE(program.elapsed_ns, params.byte_program.maximum_ns) << dq5;
        if (dq5) r.write(0x0, 0xF0);
        FULL_PAIR.sector_erase(r, 0x2000);
        EXPECT_EQ(poll_toggle(r, 0x2000, 100 * NS_PER_US).outcome, failed) << dq5;
        if (dq5) r.write(0x0, 0xF0);
        EXPECT_EQ(r.read(0x1000), 0xFF) << dq5;
        EXPECT_EQ(r.read(0x2000), 0x00) << dq5;

        // The third and fourth operations repeat the first two unchanged, as a driver's retry
        // would, and now take effect.
        FULL_PAIR.program(r, 0x1000, 0x55);
        EXPECT_EQ(poll_toggle(r, 0x1000, NS_PER_US).outcome, Outcome::done) << dq5;
        FULL_PAIR.sector_erase(r, 0x2000);
        EXPECT_EQ(poll_toggle(r, 0x2000, 100 * NS_PER_US).outcome, Outcome::done) << dq5;
        EXPECT_EQ(r.read(0x1000), 0x55) << dq5;
        EXPECT_EQ(r.read(0x2000), 0xFF) << dq5;
    }
}

// A weak bit passes data polling and reads right at once, then leaks back to 1 a set time
// after its program completed; an erase and a new program go through it all again.
TEST(JedecFaults, a_weak_bit_verifies_then_reads_erased_once_its_charge_is_gone) {
    constexpr std::uint64_t DECAY_NS = 100 * NS_PER_US;
    const Pair pair{0x555, 0x2AA};
    Rig r(am29f040_like(), with([&](Faults& f) {
              // Mask 0x81 makes bits 7 and 0 weak, so a byte programmed to 0x00 reads 0x81 once
              // they have leaked.
              f.weak = {{0x1000, 0x81}};
              f.weak_decay_ns = DECAY_NS;
          }));
    // The second round starts from the erased byte and must show the same delay again, which
    // proves that the decay is timed from the latest program.
    for (int round = 0; round < 2; ++round) {
        pair.program(r, 0x1000, 0x00);
        // Taken right after the last command write, so adding the typical time gives the moment
        // the program completes, independent of when polling notices it.
        const std::uint64_t done = r.now() + r.part.params().byte_program.typical_ns;
        ASSERT_EQ(poll_dq7(r, 0x1000, 0x00, NS_PER_US).outcome, Outcome::done) << round;
        EXPECT_EQ(r.read(0x1000), 0x00) << round;
        pair.program(r, 0x1001, 0x00);  // a neighbour's program does not recharge it
        ASSERT_EQ(poll_dq7(r, 0x1001, 0x00, NS_PER_US).outcome, Outcome::done) << round;
        // Stops two bus cycles before the decay is due, so that the next two reads fall on either
        // side of it: the first still sees 0x00, the second 0x81. The time used so far must be
        // less than the decay, as the difference is unsigned.
        r.wait(done + DECAY_NS - 2 * FLASH_CYCLE_NS - r.now());
        EXPECT_EQ(r.read(0x1000), 0x00) << round;
        EXPECT_EQ(r.read(0x1000), 0x81) << round;
        EXPECT_EQ(r.read(0x1001), 0x00) << round;
        pair.sector_erase(r, 0x1000);
        ASSERT_EQ(poll_dq7(r, 0x1000, 0xFF, 100 * NS_PER_US).outcome, Outcome::done) << round;
    }
}

TEST(JedecFaults, a_silent_part_floats_and_ignores_commands) {
    Faults faults;
    faults.silent = true;
    Rig r(sst39sf020a_like(), faults);
    FULL_PAIR.autoselect(r);
    // An undriven bus reads 0xFF. A working part would answer here with its maker and device
    // codes, so the erased array cannot be mistaken for a pass.
    EXPECT_EQ(r.read(0x0), 0xFF);
    EXPECT_EQ(r.read(0x1), 0xFF);
}

// A write that fits no sequence is reported with what the part waited for at that step
// (the trace's "unexpected" event), and the part takes nothing from it.
TEST(JedecPart, unexpected_cycles_are_reported_with_what_the_part_waited_for) {
    // The expected texts name the addresses this part decodes (555 and 2AA), so they hold only for
    // the spec used in the loop.
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint8_t>> cycles;  // the last is unexpected
        std::string expected;
    };
    const Case cases[] = {
        {"a stray write in read mode", {{0x1234, 0x00}}, "AA at 555"},
        {"a wrong second unlock address", {{0x555, 0xAA}, {0x2AB, 0x55}}, "55 at 2AA"},
        {"an unknown command byte",
         {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x77}},
         "A0, 80, 90 or F0 at 555"},
        {"an erase confirm that is neither 30 nor 10",
         {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80}, {0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x20}},
         "30 (sector erase) or 10 (chip erase) at 555"},
        {"a write while programming",
         {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}, {0x10, 0x00}, {0x10, 0x55}},
         "nothing while busy"},
    };
    for (const Case& c : cases) {
        // A fresh part for each case, because the previous one may have been left in the middle of
        // a program.
        Rig r(am29f040_like());
        std::vector<std::string> seen;
        r.part.observe([&](const sim::flash::OperationReport& report) {
            // The observer also receives reports of other operations, such as the program in the
            // last case; only the unexpected ones are compared.
            if (report.operation != sim::flash::Operation::unexpected) return;
            // Offset and value are printed in decimal: the first case gives "4660 0 AA at 555", as
            // 0x1234 is 4660.
            seen.push_back(std::to_string(report.offset) + " " + std::to_string(report.value) +
                           " " + std::string(report.expected));
        });
        for (const auto& [offset, value] : c.cycles) r.write(offset, value);
        const auto& [offset, value] = c.cycles.back();
        // Comparing the whole list also checks that the valid cycles before the last one raised no
        // report.
        EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(offset) + " " +
                                                  std::to_string(value) + " " + c.expected}))
            << c.what;
        // Longer than the 300 us program maximum, so the case that leaves the part programming has
        // finished and the reads below see the array.
        r.wait(NS_PER_MS);
        EXPECT_EQ(r.read(0x1234), 0xFF) << c.what << ": reads the array, nothing programmed";
        EXPECT_EQ(r.read(0x555), 0xFF) << c.what;
    }
}

}  // namespace
}  // namespace kerfly
