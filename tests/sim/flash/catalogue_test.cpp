// Every row of the device list as its simulated part, driven through the raw bus cycles its
// data sheet gives for its command set (the row's own algorithm where no sheet was found:
// MX 28F2000, SST 28LF040): it identifies itself at the sheet's addresses and goes back to
// reading the array, and a byte programmed into an unlocked sector reads back after a time
// within the part's typical and maximum.
#include "sim/flash/catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "part_rig.h"
#include "sim/flash/single_cycle_part.h"

namespace kerfly::sim::flash {
namespace {

constexpr std::uint32_t CYCLE_NS = testing::CYCLE_NS;
// Bit 7 clear: a busy read, whose DQ7 is the complement, never passes for the data.
constexpr std::uint8_t DATA = 0x5A;
constexpr std::uint64_t POLL_NS = 1 * NS_PER_US;
// Polling sees the end of an operation up to one wait and a few cycles late.
constexpr std::uint64_t POLL_SLACK_NS = POLL_NS + 4 * CYCLE_NS;

// Quick-pulse algorithm (28F010): at most 25 pulses of 10 us, verify 6 us after each.
constexpr int MAX_PROGRAM_PULSES = 25;
constexpr std::uint64_t VERIFY_WAIT_NS = 6 * NS_PER_US;

constexpr std::uint8_t INTEL_PROGRAM = 0x40, INTEL_READ_ARRAY = 0xFF, READ_ID = 0x90;
constexpr std::uint8_t INTEL_SR_READY = 0x80, INTEL_SR_ERRORS = 0x3A;
constexpr std::uint8_t QP_PROGRAM = 0x40, QP_VERIFY = 0xC0, QP_READ = 0x00;
constexpr std::uint8_t SINGLE_CYCLE_PROGRAM = 0x10;
constexpr std::uint8_t MX_PROGRAM = 0x40;  // MX28F2000: automatic program
// LH28F020SU-L protect reset: 47h, then D0h at 0FFh.
constexpr std::uint8_t SHARP_PROTECT_RESET = 0x47, SHARP_CONFIRM = 0xD0;
constexpr std::uint32_t SHARP_PROTECT_ADDRESS = 0x0FF;

// The row's part on the flash rig, VPP on.
class Bench {
  public:
    explicit Bench(const CatalogueEntry& entry)
        : entry_(entry), part_(make_part(entry, clock_)), bus_(*part_, clock_) {
        part_->set_vpp(true);
    }

    const CatalogueEntry& entry() const { return entry_; }
    const PartSpec& params() const { return entry_.params; }
    FlashPart& part() { return *part_; }
    std::uint8_t read(std::uint32_t offset) { return bus_.read(offset); }
    void write(std::uint32_t offset, std::uint8_t value) { bus_.write(offset, value); }
    std::uint64_t now() const { return bus_.now(); }
    void wait(std::uint64_t ns) { bus_.wait(ns); }

    // The unlock pair, then the command at the first unlock address.
    void unlock_command(std::uint8_t command) {
        const UnlockDecoding& u = params().unlock;
        write(u.first, 0xAA);
        write(u.second, 0x55);
        write(u.first, command);
    }

  private:
    const CatalogueEntry& entry_;
    VirtualClock clock_{~std::uint64_t{0}};
    std::unique_ptr<FlashPart> part_;
    testing::PartBus bus_;
};

struct IdAddresses {
    std::uint32_t maker = 0;
    std::uint32_t device = 1;
};

IdAddresses id_addresses(const PartSpec& params) {
    switch (params.id_layout) {
        case IdLayout::bytes:
            return {0x000, 0x001};
        case IdLayout::x16_byte_mode:
            return {0x000, 0x002};  // word addresses 0 and 1, A-1 low
        case IdLayout::continuation:
            return {0x100, 0x101};
    }
    return {};
}

// The wait after ID entry and exit is the part's own (tIDA, Winbond's pause).
void enter_id_mode(Bench& b) {
    switch (b.params().family) {
        case Family::jedec:
        case Family::page_write:
            b.unlock_command(0x90);
            b.wait(b.params().id_mode_switch_ns);
            return;
        case Family::intel_status:
        case Family::quick_pulse:
        case Family::embedded_12v:
        case Family::sst_byte_program:
        case Family::macronix_auto_12v:
        case Family::sst_status:
            b.write(0, READ_ID);
            return;
    }
}

void leave_id_mode(Bench& b) {
    switch (b.params().family) {
        case Family::jedec:
            b.write(0, 0xF0);
            b.wait(b.params().id_mode_switch_ns);
            return;
        case Family::page_write:
            b.unlock_command(0xF0);
            b.wait(b.params().id_mode_switch_ns);
            return;
        case Family::intel_status:
        case Family::sst_byte_program:
        case Family::sst_status:
            b.write(0, INTEL_READ_ARRAY);
            return;
        case Family::quick_pulse:
        case Family::embedded_12v:
        case Family::macronix_auto_12v:
            b.write(0, QP_READ);
            return;
    }
}

// What the board and the part's own protection need before a program: the board's
// boot-block unlock when no sector is writable, Sharp's protect reset, SST's unprotect reads.
std::uint32_t prepare_unlocked_offset(Bench& b) {
    FlashPart& part = b.part();
    std::uint32_t sector = 0;
    while (sector < part.sector_count() && part.sector_locked(sector)) ++sector;
    if (sector == part.sector_count()) {
        part.set_boot_block_unlocked(true);
        sector = 0;
    }
    if (b.entry().intel.sharp_protection) {
        b.write(0, SHARP_PROTECT_RESET);
        b.write(SHARP_PROTECT_ADDRESS, SHARP_CONFIRM);
        b.write(0, INTEL_READ_ARRAY);
    }
    if (b.params().family == Family::sst_byte_program) {
        for (const std::uint32_t offset : SingleCyclePart::SST_UNPROTECT_READS) b.read(offset);
    }
    return part.sector_start(sector) + part.sector_size(sector) / 2;
}

struct Programmed {
    bool done = false;
    std::uint64_t elapsed_ns = 0;  // from the data cycle to the read that saw the end
};

// Reads until the byte reads back as DATA (data polling), or until limit_ns has passed.
Programmed poll_for_data(Bench& b, std::uint32_t offset, std::uint64_t limit_ns) {
    const std::uint64_t start = b.now();
    while (b.now() - start <= limit_ns) {
        if (b.read(offset) == DATA) return {true, b.now() - start};
        b.wait(POLL_NS);
    }
    return {};
}

Programmed program_byte(Bench& b, std::uint32_t offset, std::uint64_t limit_ns) {
    switch (b.params().family) {
        case Family::jedec:
            b.unlock_command(0xA0);
            b.write(offset, DATA);
            return poll_for_data(b, offset, limit_ns);
        case Family::page_write:
            // SDP write: the command, then the page's bytes; the write starts when the
            // load window lapses.
            b.unlock_command(0xA0);
            b.write(offset, DATA);
            return poll_for_data(b, offset, limit_ns);
        case Family::embedded_12v:
        case Family::sst_byte_program:
        case Family::sst_status:
            b.write(offset, SINGLE_CYCLE_PROGRAM);
            b.write(offset, DATA);
            return poll_for_data(b, offset, limit_ns);
        case Family::macronix_auto_12v:
            b.write(offset, MX_PROGRAM);
            b.write(offset, DATA);
            return poll_for_data(b, offset, limit_ns);
        case Family::intel_status: {
            b.write(offset, INTEL_PROGRAM);
            b.write(offset, DATA);
            const std::uint64_t start = b.now();
            while (b.now() - start <= limit_ns) {
                const std::uint8_t status = b.read(offset);
                if (status & INTEL_SR_READY) {
                    EXPECT_EQ(status & INTEL_SR_ERRORS, 0) << "status " << int{status};
                    const std::uint64_t elapsed = b.now() - start;
                    b.write(0, INTEL_READ_ARRAY);
                    return {true, elapsed};
                }
                b.wait(POLL_NS);
            }
            return {};
        }
        case Family::quick_pulse: {
            const std::uint64_t pulse_ns = b.params().byte_program.typical_ns;
            std::uint64_t start = 0;
            for (int pulse = 0; pulse < MAX_PROGRAM_PULSES; ++pulse) {
                b.write(offset, QP_PROGRAM);
                b.write(offset, DATA);
                if (pulse == 0) start = b.now();
                b.wait(pulse_ns);
                b.write(offset, QP_VERIFY);
                b.wait(VERIFY_WAIT_NS);
                if (b.read(offset) == DATA) {
                    const std::uint64_t elapsed = b.now() - start;
                    b.write(0, QP_READ);
                    return {true, elapsed};
                }
            }
            return {};
        }
    }
    return {};
}

class CataloguePart : public ::testing::TestWithParam<std::size_t> {
  protected:
    const CatalogueEntry& entry() const { return catalogue()[GetParam()]; }
};

TEST_P(CataloguePart, reports_its_ids_at_the_data_sheet_addresses_then_reads_the_array) {
    Bench b(entry());
    const PartSpec& params = b.params();
    const IdAddresses at = id_addresses(params);

    enter_id_mode(b);
    EXPECT_EQ(b.read(at.maker), params.maker_id);
    EXPECT_EQ(b.read(at.device), params.device_id & 0xFF);
    if (params.id_layout == IdLayout::continuation) {
        EXPECT_EQ(b.read(0x000), 0x7F);  // the bank-2 continuation code
    }
    // An Intel x16 part's word code shows its high byte next to the low one.
    if (params.family == Family::intel_status && params.id_layout == IdLayout::x16_byte_mode) {
        EXPECT_EQ(b.read(at.device + 1), params.device_id >> 8);
    }
    leave_id_mode(b);

    EXPECT_EQ(b.read(at.maker), 0xFF) << "still in ID mode";
    EXPECT_EQ(b.read(at.device), 0xFF);
}

TEST_P(CataloguePart, programs_a_byte_within_its_typical_and_maximum_time) {
    Bench b(entry());
    const PartSpec& params = b.params();
    const bool page = params.family == Family::page_write;
    // A page write starts when the load window after the last byte lapses.
    const std::uint64_t typical_ns =
        page ? params.page_write.typical_ns : params.byte_program.typical_ns;
    const std::uint64_t maximum_ns = page
                                         ? params.page_load_window_ns + params.page_write.maximum_ns
                                         : params.byte_program.maximum_ns;

    const std::uint32_t offset = prepare_unlocked_offset(b);
    const Programmed result = program_byte(b, offset, maximum_ns + POLL_SLACK_NS);

    ASSERT_TRUE(result.done) << "no end seen within " << maximum_ns << " ns";
    EXPECT_GE(result.elapsed_ns + CYCLE_NS, typical_ns);
    EXPECT_LE(result.elapsed_ns, maximum_ns + POLL_SLACK_NS);
    EXPECT_EQ(b.read(offset), DATA);
}

TEST_P(CataloguePart, has_consistent_geometry_and_times) {
    const CatalogueEntry& e = entry();
    const PartSpec& params = e.params;
    std::uint64_t total = 0;
    std::uint32_t sectors = 0;
    for (const SectorRun& run : params.sectors) {
        total += std::uint64_t{run.count} * run.size_bytes;
        sectors += run.count;
    }
    EXPECT_EQ(total, params.size_bytes);
    for (const std::uint32_t s : params.locked_sectors) EXPECT_LT(s, sectors);
    for (const std::uint32_t s : params.lockout_sectors) EXPECT_LT(s, sectors);

    for (const Duration& d :
         {params.byte_program, params.sector_erase, params.chip_erase, params.page_write}) {
        EXPECT_GE(d.maximum_ns, d.typical_ns);
    }
    if (params.family == Family::page_write) {
        EXPECT_GT(params.page_size, 0);
        EXPECT_GT(params.page_load_window_ns, 0u);
        EXPECT_GT(params.page_write.typical_ns, 0u);
    } else {
        EXPECT_GT(params.byte_program.typical_ns, 0u);
    }
    // 12 V on VPP from the board: the quick-pulse and embedded 12 V families always.
    if (params.family == Family::quick_pulse || params.family == Family::embedded_12v ||
        params.family == Family::macronix_auto_12v) {
        EXPECT_TRUE(e.needs_board_vpp);
    }
}

std::string row_test_name(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name = "row" + std::to_string(info.param) + "_";
    for (const char c : catalogue()[info.param].params.name) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(CatalogueRows, CataloguePart,
                         ::testing::Range<std::size_t>(0, catalogue().size()), row_test_name);

// The pair a row decodes is the part's own: the ST M29F002T takes AA at 555 and 55 at AAA
// (and so the full 5555/2AAA pair), while byte-mode x16 parts take AAA/555; a row modelled
// with the other decoding answers no autoselect.
TEST(CatalogueUnlock, rows_answer_autoselect_only_at_their_parts_unlock_pairs) {
    struct Case {
        std::string_view row;
        std::uint32_t first;
        std::uint32_t second;
        bool answers;
    };
    const Case cases[] = {
        {"SGS M29F002T", 0x555, 0xAAA, true},  {"SGS M29F002T", 0x5555, 0x2AAA, true},
        {"SGS M29F002T", 0xAAA, 0x555, false}, {"SGS M29F002T", 0x555, 0x2AA, false},
        {"AMD 29F400", 0xAAA, 0x555, true},    {"AMD 29F400", 0x5555, 0x2AAA, false},
        {"SGS M29F400T", 0xAAA, 0x555, true},  {"AMD 29F002T", 0x5555, 0x2AAA, true},
    };
    for (const Case& c : cases) {
        const CatalogueEntry* entry = find_catalogue_part(c.row);
        ASSERT_NE(entry, nullptr) << c.row;
        Bench b(*entry);
        b.write(c.first, 0xAA);
        b.write(c.second, 0x55);
        b.write(c.first, READ_ID);
        EXPECT_EQ(b.read(0), c.answers ? entry->params.maker_id : 0xFF)
            << c.row << " at " << std::hex << c.first << "/" << c.second;
    }
}

// Software data protection is nonvolatile: a new part has it as its maker ships it. Off,
// a plain byte write loads a page and is written; on, it is ignored.
TEST(CatalogueProtection, page_write_parts_power_up_protected_as_their_makers_ship_them) {
    struct Case {
        std::string_view row;
        bool protected_as_shipped;
    };
    for (const Case& c : {Case{"ATMEL 29C020", false}, Case{"ATMEL 29C010", false},
                          Case{"SST 29EE010/29LE010", false}, Case{"Winbond W29C020", true},
                          Case{"Winbond W29EE011", true}}) {
        const CatalogueEntry* entry = find_catalogue_part(c.row);
        ASSERT_NE(entry, nullptr) << c.row;
        Bench b(*entry);
        const std::uint32_t offset = entry->params.size_bytes / 2;
        b.write(offset, DATA);
        b.wait(entry->params.page_load_window_ns + entry->params.page_write.maximum_ns);
        EXPECT_EQ(b.read(offset), c.protected_as_shipped ? 0xFF : DATA) << c.row;
    }
}

TEST(CatalogueTable, holds_the_device_lists_rows_in_order_under_distinct_names) {
    const auto rows = catalogue();
    ASSERT_EQ(rows.size(), 130u);
    std::set<std::string_view> names;
    for (const CatalogueEntry& e : rows) names.insert(e.params.name);
    EXPECT_EQ(names.size(), rows.size());

    struct Row {
        std::size_t slot;
        std::string_view name;
    };
    for (const Row& r : {Row{0, "AMD    28F256      "}, Row{110, "SST 28SF040/28VF040A"},
                         Row{129, "AMD    29F200T     "}}) {
        EXPECT_EQ(rows[r.slot].params.name, r.name);
    }
}

TEST(CatalogueTable, finds_a_row_by_name_whatever_its_spacing_and_case) {
    struct Case {
        std::string_view query;
        std::string_view row;  // empty: no row
    };
    for (const Case& c : {Case{"amd 29f002t", "AMD    29F002T     "},
                          Case{"  AMD   29F002NT ", "AMD    29F002NT    "},
                          Case{"sst 28sf040/28vf040a", "SST 28SF040/28VF040A"},
                          Case{"atmel 49f002 SECT.", "ATMEL  49F002 sect."}, Case{"AMD 29F999", ""},
                          Case{"", ""}}) {
        const CatalogueEntry* found = find_catalogue_part(c.query);
        if (c.row.empty()) {
            EXPECT_EQ(found, nullptr) << c.query;
        } else {
            ASSERT_NE(found, nullptr) << c.query;
            EXPECT_EQ(found->params.name, c.row);
        }
    }
}

}  // namespace
}  // namespace kerfly::sim::flash
