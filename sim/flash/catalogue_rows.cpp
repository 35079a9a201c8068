// The built-in device list's rows as the real parts they name. Sources, marked per group:
//  [D] data-sheet figures as collected in shared/chips.md (or the sheet text itself);
//  [F] flashrom's chip tables (IDs, erase-block maps, unlock address features);
//  [U] not confirmed: recalled from the part's or a sister part's data sheet, or derived
//      as the comment says. Maxima are the least certain figures throughout.
// Names are the device list's own, trailing spaces included; sizes are the list's.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/flash/catalogue.h"

namespace kerfly::sim::flash {

namespace {

constexpr std::uint32_t KB = 1024;

// Unlock address pairs and the address bits the part compares for them.
constexpr UnlockDecoding UNLOCK_5555{0x5555, 0x2AAA, 0x7FFF};  // A0-A14
constexpr UnlockDecoding UNLOCK_555{0x555, 0x2AA, 0x7FF};      // A0-A10
constexpr UnlockDecoding UNLOCK_555_AAA{0x555, 0xAAA, 0xFFF};  // A0-A11: ST M29F002, Eon EN29F002
constexpr UnlockDecoding UNLOCK_AAA{0xAAA, 0x555, 0xFFF};      // x16 part in byte mode, A-1..A10

struct Timings {
    Duration byte_program = {};
    Duration sector_erase = {};  // per sector or block; zero where the part only erases whole
    Duration chip_erase = {};    // zero where the part has no chip erase
    Duration page_write = {};    // page-write parts: the internal write cycle
    // The chip erase is the sectors erased one after another: chip_erase is then worked
    // out from the sector map.
    bool chip_erase_sector_by_sector = false;
    // JEDEC parts whose data sheets show only DQ7 and DQ6 and call program and erase
    // self-timed: an operation ends within its maximum time, with no DQ5 flag.
    bool reports_dq5 = true;
    std::uint64_t id_mode_switch_ns = 0;  // see PartSpec
};

constexpr Duration us(std::uint64_t typical, std::uint64_t maximum) {
    return {typical * NS_PER_US, maximum * NS_PER_US};
}
constexpr Duration ms(std::uint64_t typical, std::uint64_t maximum) {
    return {typical * NS_PER_MS, maximum * NS_PER_MS};
}

// AMD 5 V embedded-algorithm parts and their second sources: Am29F040B [D] 7/300 us per
// byte, 1/8 s per sector, chip erase 8/64 s. The chip erase is taken as the sectors erased
// one after another (it is exactly that on the Am29F040B; HY29F400's 11 s for 11 sectors
// agrees [D]).
constexpr Timings AMD_5V{us(7, 300), ms(1000, 8000), {}, {}, true};
// AMD 3 V parts (Am29LV): 9/300 us per byte, 0.7/15 s per sector, chip erase as the
// sectors in turn [U, Am29LV800B sheet].
constexpr Timings AMD_3V{us(9, 300), ms(700, 15000), {}, {}, true};

// AT49F002: 10 us per byte typical, 50 us byte program, 10 s erase cycle [D]. The sheet
// gives no separate sector figure; the erase cycle bounds it [U]. AT49F010/020/040 erase
// only the whole chip [F]. Status by DQ7 and DQ6 only [D].
constexpr Timings AT49F_SECTORED{.byte_program = us(10, 50),
                                 .sector_erase = ms(10000, 10000),
                                 .chip_erase = ms(10000, 10000),
                                 .reports_dq5 = false};
constexpr Timings AT49F_CHIP_ONLY{
    .byte_program = us(10, 50), .chip_erase = ms(10000, 10000), .reports_dq5 = false};

// SST 39SF0x0: 14/20 us per byte, 18/25 ms per 4 KB sector, chip 70/100 ms [D]; a program
// "once initiated, will be completed within 20 us", status by DQ7 and DQ6 only [D]; 39VF
// and 49LF parts quote the same figures [D for 39VF, U for 49LF]. ID entry and exit: tIDA
// 150 ns [F: the x16 SST39VF's figure; U here].
constexpr Timings SST_39{.byte_program = us(14, 20),
                         .sector_erase = ms(18, 25),
                         .chip_erase = ms(70, 100),
                         .reports_dq5 = false,
                         .id_mode_switch_ns = 150};

// W49F002U: 35 us program, 100 ms erase typical [D]; status by DQ7 and DQ6 only [D];
// maxima from the W49F020 sister, whose program timer "will automatically time-out (50 us
// max.)" [D], erase maxima [U]; a 10 us pause after ID entry and exit [D]. W49V002A/FA
// take the W49F002U's figures [U].
constexpr Timings W49F{.byte_program = us(35, 50),
                       .sector_erase = ms(100, 1000),
                       .chip_erase = ms(100, 1000),
                       .reports_dq5 = false,
                       .id_mode_switch_ns = 10 * NS_PER_US};

// V29C51002T/004T: the V29C51000 sheet gives maxima only, 20 us per byte and 10 ms per
// sector, for "self-timed program/erase operations" ended by DATA polling or the toggle
// bit [D]; typicals set to them, chip erase [U].
constexpr Timings V29C51{.byte_program = us(20, 20),
                         .sector_erase = ms(10, 10),
                         .chip_erase = ms(10, 20),
                         .reports_dq5 = false};

// Pm29F002T: sister Pm29F004's 12 us per byte and 50 ms erase typical [D]; maxima [U].
constexpr Timings PM29F{us(12, 50), ms(50, 1000), ms(50, 1000), {}};

// Page-write parts. AT29C010A/020: 150 us byte-load window, 10 ms write cycle (a maximum;
// no typical given) [D]; 20 ms chip erase [U]. AT29C040A and the 3 V AT29LV parts [U]:
// the 3 V parts' write cycle taken as 20 ms. No ID-mode pause found for Atmel: taken as
// the 10 us of SST and Winbond [U].
constexpr std::uint64_t AT29_LOAD_WINDOW_NS = 150 * NS_PER_US;
constexpr std::uint64_t PAGE_WRITE_ID_SWITCH_NS = 10 * NS_PER_US;
constexpr Timings AT29C{.chip_erase = ms(20, 20),
                        .page_write = ms(10, 10),
                        .id_mode_switch_ns = PAGE_WRITE_ID_SWITCH_NS};
constexpr Timings AT29LV{.chip_erase = ms(20, 20),
                         .page_write = ms(20, 20),
                         .id_mode_switch_ns = PAGE_WRITE_ID_SWITCH_NS};
// SST 29EE010/020: 5 ms page write typical [D]; tIDA 10 us, a maximum only [U: as recorded
// from the 29EE010 sheet, Winbond's equal pause D]; 10 ms write maximum, 100 us load
// window and 20 ms chip erase [U]. 29LE and 29EE512 as
// their 29EE sisters [U].
constexpr std::uint64_t SST29_LOAD_WINDOW_NS = 100 * NS_PER_US;
constexpr Timings SST_29{.chip_erase = ms(20, 20),
                         .page_write = ms(5, 10),
                         .id_mode_switch_ns = PAGE_WRITE_ID_SWITCH_NS};
// W29C020: 200 us load window, "pause 10 us" after ID entry and exit [D]; 5/10 ms write
// cycle and 50/100 ms chip erase [U]. W29C040 and W29EE011 as the W29C020 [U].
constexpr std::uint64_t W29_LOAD_WINDOW_NS = 200 * NS_PER_US;
constexpr Timings W29C{.chip_erase = ms(50, 100),
                       .page_write = ms(5, 10),
                       .id_mode_switch_ns = PAGE_WRITE_ID_SWITCH_NS};

// Intel-style status-register parts; one figure per block erase (the main block's), no chip
// erase command. All Intel program and erase times are [U] (chips.md has none):
// BX boot block (28F001/002/004/200/400BX; Catalyst CAT28F001/002 and MX28F002T copy it),
// also taken for the SmartVoltage BV/BE/B5 boot block parts.
constexpr Timings INTEL_BX{us(10, 100), ms(2400, 14000), {}, {}};
// 28F008SA / 28F016SA FlashFile at 12 V.
constexpr Timings INTEL_SA{us(9, 100), ms(1600, 10000), {}, {}};
// FlashFile S5/S3/SC.
constexpr Timings INTEL_FLASHFILE{us(6, 100), ms(1000, 10000), {}, {}};
// Smart 3 Advanced Boot Block (B3).
constexpr Timings INTEL_B3{us(22, 200), ms(1000, 5000), {}, {}};
// 82802AB/AC firmware hubs; ST M50FW040 likewise.
constexpr Timings INTEL_FWH{us(10, 100), ms(1000, 5000), {}, {}};
// StrataFlash: the 28F320J3 sheet's single-byte program and block erase (sister part).
constexpr Timings INTEL_STRATA{us(210, 630), ms(1000, 5000), {}, {}};
// Sharp LH28F020SU-L: 28F008SA-class figures (Sharp's LH28F008SA is that part's twin).
constexpr Timings SHARP_SU{us(10, 100), ms(1000, 10000), {}, {}};

// Quick-pulse 12 V parts (28F010/020 sheets [D]): 10 us program pulse, at most 25 of them
// with the 6 us verify wait after each; 10 ms erase pulses, at most 1000. Chip erase
// typical: 1 s for 28F256/512/010, 2 s for 28F020 [U]. Second sources (AMD, Catalyst,
// ISSI, Mitsubishi, SGS) take the Intel part of their density [U].
constexpr Duration QP_BYTE = us(10, 25 * (10 + 6));
constexpr Timings QP_1S{QP_BYTE, {}, ms(1000, 10000), {}};
constexpr Timings QP_2S{QP_BYTE, {}, ms(2000, 10000), {}};
// MX28F1000P: 15 us byte program, 5 s automatic chip erase [D]; maxima [U]. MX28F2000
// was not found and keeps the MX28F1000P's figures.
constexpr Timings MX28F{us(15, 25 * (15 + 6)), {}, ms(5000, 25000), {}};

// Am28F010A/020A: 14 us per byte including the time-out, 5 s chip erase including the
// pre-programming [D]; maxima [U].
constexpr Timings AM28F_A{us(14, 500), {}, ms(5000, 60000), {}};

// SST 28SF040A: 35 us byte program, 2 ms per 256-byte sector [D]; the sheet quotes single
// figures; chip erase 20 ms [U].
constexpr std::uint32_t SST28_SECTOR_BYTES = 256;
constexpr Timings SST_28{us(35, 35), ms(2, 2), ms(20, 20), {}};
// SST 28LF040 [U]: 64 KB blocks. Its algorithm erases a plan block with one 20h/D0h at the
// block's address and then programs all of it, so one erase must cover a plan block; plans
// cut parts of this size into 64 KB blocks, and a smaller sector would leave most of each
// unerased. A block erase takes the 28SF040A's sector figure, 2 ms.
constexpr std::uint32_t SST28LF_BLOCK_BYTES = 64 * 1024;

using Sectors = std::vector<SectorRun>;

Sectors uniform(std::uint32_t count, std::uint32_t size_bytes) {
    return {{count, size_bytes}};
}
// AMD boot sector maps (Am29F002/004/400, from the lowest address): 64 KB main sectors,
// then 32 KB, two 8 KB and the 16 KB boot sector [D]; bottom-boot parts mirror it.
Sectors amd_top(std::uint32_t main_sectors) {
    return {{main_sectors, 64 * KB}, {1, 32 * KB}, {2, 8 * KB}, {1, 16 * KB}};
}
Sectors amd_bottom(std::uint32_t main_sectors) {
    return {{1, 16 * KB}, {2, 8 * KB}, {1, 32 * KB}, {main_sectors, 64 * KB}};
}
// Intel BX boot block maps (28F002/004BX; AT49F002, W49F002U and Pm29F002 share the 2 Mbit
// one): 128 KB main blocks, a 96 KB main block, two 8 KB parameter blocks and the 16 KB
// boot block [D/F].
Sectors intel_top(std::uint32_t main_blocks) {
    return {{main_blocks, 128 * KB}, {1, 96 * KB}, {2, 8 * KB}, {1, 16 * KB}};
}
Sectors intel_bottom(std::uint32_t main_blocks) {
    return {{1, 16 * KB}, {2, 8 * KB}, {1, 96 * KB}, {main_blocks, 128 * KB}};
}
// B3 top boot: 64 KB main blocks, then eight 8 KB parameter blocks [D, LX].
Sectors b3_top(std::uint32_t main_blocks) {
    return {{main_blocks, 64 * KB}, {8, 8 * KB}};
}
// Page-write parts with a lockable boot block at each end.
Sectors boot_block_ends(std::uint32_t boot_kb, std::uint32_t size_kb) {
    return {{1, boot_kb * KB}, {1, (size_kb - 2 * boot_kb) * KB}, {1, boot_kb * KB}};
}

// A row as the device list and the data sheet give it; the family builders below make
// it a part.
struct Row {
    std::string_view name;
    std::uint8_t maker = 0;
    std::uint16_t device = 0;  // 16 bits where the real part reports a word
    std::uint32_t size_kb = 0;
    Sectors sectors = {};  // from the lowest address up; empty: one array of the whole size
    UnlockDecoding unlock = UNLOCK_5555;
    Timings timings = {};
    std::uint16_t page_size = 0;       // page-write parts
    std::uint64_t load_window_ns = 0;  // page-write parts: tBLC
};

std::uint32_t sector_count(const Sectors& sectors) {
    std::uint32_t count = 0;
    for (const SectorRun& run : sectors) count += run.count;
    return count;
}

CatalogueEntry part(Family family, Row row) {
    CatalogueEntry entry;
    PartSpec& p = entry.params;
    p.name = row.name;
    p.family = family;
    p.maker_id = row.maker;
    p.device_id = row.device;
    p.size_bytes = row.size_kb * KB;
    p.sectors = row.sectors.empty() ? uniform(1, p.size_bytes) : std::move(row.sectors);
    p.unlock = row.unlock;
    p.page_size = row.page_size;
    p.page_load_window_ns = row.load_window_ns;
    const Timings& t = row.timings;
    p.byte_program = t.byte_program;
    p.sector_erase = t.sector_erase;
    p.chip_erase = t.chip_erase;
    if (t.chip_erase_sector_by_sector) {
        const std::uint32_t sectors = sector_count(p.sectors);
        p.chip_erase = {t.sector_erase.typical_ns * sectors, t.sector_erase.maximum_ns * sectors};
    }
    p.page_write = t.page_write;
    p.reports_dq5 = t.reports_dq5;
    p.id_mode_switch_ns = t.id_mode_switch_ns;
    return entry;
}

CatalogueEntry jedec(Row row) {
    return part(Family::jedec, std::move(row));
}

CatalogueEntry page_write(Row row) {
    return part(Family::page_write, std::move(row));
}

// VPP comes from the supply (5 V / 3 V parts, or VPP tied to VCC on boards).
CatalogueEntry intel(Row row) {
    return part(Family::intel_status, std::move(row));
}

// 12 V bulk-erase parts: one array, VPP switched by the board.
CatalogueEntry quick_pulse(Row row) {
    CatalogueEntry entry = part(Family::quick_pulse, std::move(row));
    entry.needs_board_vpp = true;
    return entry;
}

CatalogueEntry embedded_12v(Row row) {
    row.timings = AM28F_A;
    CatalogueEntry entry = part(Family::embedded_12v, std::move(row));
    entry.needs_board_vpp = true;
    return entry;
}

CatalogueEntry sst_byte_program(Row row) {
    row.sectors = uniform(row.size_kb * KB / SST28_SECTOR_BYTES, SST28_SECTOR_BYTES);
    row.timings = SST_28;
    return part(Family::sst_byte_program, std::move(row));
}

// 12 V, VPP switched by the board, one array erased whole.
CatalogueEntry macronix_auto_12v(Row row) {
    CatalogueEntry entry = part(Family::macronix_auto_12v, std::move(row));
    entry.needs_board_vpp = true;
    return entry;
}

CatalogueEntry sst_status(Row row) {
    row.sectors = uniform(row.size_kb * KB / SST28LF_BLOCK_BYTES, SST28LF_BLOCK_BYTES);
    row.timings = SST_28;
    return part(Family::sst_status, std::move(row));
}

// Modifiers, applied around a builder.
CatalogueEntry x16(CatalogueEntry entry) {
    entry.params.id_layout = IdLayout::x16_byte_mode;
    return entry;
}
CatalogueEntry vpp_12v(CatalogueEntry entry) {
    entry.needs_board_vpp = true;
    return entry;
}
CatalogueEntry lockout(CatalogueEntry entry, std::vector<std::uint32_t> sectors) {
    entry.params.lockout_sectors = std::move(sectors);
    return entry;
}
// Boot blocks the board must unlock: the lowest or highest `count` sectors.
CatalogueEntry locked_bottom(CatalogueEntry entry, std::uint32_t count) {
    for (std::uint32_t s = 0; s < count; ++s) entry.params.locked_sectors.push_back(s);
    return entry;
}
CatalogueEntry locked_top(CatalogueEntry entry, std::uint32_t count) {
    const std::uint32_t total = sector_count(entry.params.sectors);
    for (std::uint32_t s = total - count; s < total; ++s) entry.params.locked_sectors.push_back(s);
    return entry;
}
// Firmware hubs power up with every block write-locked until the board unlocks them.
CatalogueEntry fwh_locked(CatalogueEntry entry) {
    const std::uint32_t count = sector_count(entry.params.sectors);
    return locked_top(std::move(entry), count);
}
CatalogueEntry reports_locked(CatalogueEntry entry) {
    entry.intel.reports_locked_block = true;
    return entry;
}
CatalogueEntry sharp_protection(CatalogueEntry entry) {
    entry.intel.sharp_protection = true;
    return entry;
}
CatalogueEntry auto_chip_erase(CatalogueEntry entry) {
    entry.quick_pulse.auto_chip_erase = true;
    return entry;
}
CatalogueEntry ships_with_sdp(CatalogueEntry entry) {
    entry.params.ships_with_sdp = true;
    return entry;
}
CatalogueEntry continuation(CatalogueEntry entry) {
    entry.params.id_layout = IdLayout::continuation;
    return entry;
}

// The BX boot block (and its Catalyst/Macronix copies) programs only with 12 V on RP#.
CatalogueEntry bx_top(Row row) {
    row.timings = INTEL_BX;
    return vpp_12v(locked_top(intel(std::move(row)), 1));
}
CatalogueEntry bx_bottom(Row row) {
    row.timings = INTEL_BX;
    return vpp_12v(locked_bottom(intel(std::move(row)), 1));
}
// B3: WP# low locks the two parameter blocks at the boot end; SR.1 reports it.
CatalogueEntry b3_top_part(Row row) {
    row.timings = INTEL_B3;
    return reports_locked(locked_top(intel(std::move(row)), 2));
}

}  // namespace

// One line per row reads best as a table.
// clang-format off
std::vector<CatalogueEntry> catalogue_rows() {
    std::vector<CatalogueEntry> rows;
    rows.reserve(130);

    // AMD. 28F256/512/010/020: quick-pulse 12 V (IDs 28F010 A7, 28F020 2A [D]; 28F256 A1,
    // 28F512 25 as the list has them [U]). 28F010A/020A: 12 V embedded algorithms.
    // 29F010 without a suffix is the original Am29F010, which decodes 5555/2AAA [F].
    // 29F002BXT/BXB (DC/5D) match no AMD part found: Am29F002T/B geometry with the list's
    // IDs [U]. 29F002NT is the Am29F002NBT (no RESET# pin), same die as the 29F002T.
    // 29LV004 (B5) is the Am29LV004BT. 29F400/29F800 are the top-boot Am29F400BT/Am29F800BT
    // in byte mode (word IDs 2223/22D6 [F]); the list gives the 29F800 512 KB, so the part
    // here is its upper half, boot block included [U]. AMD/TI-TMS 29F040 is the original
    // Am29F040 (5555/2AAA [F]).
    rows.push_back(quick_pulse({.name = "AMD    28F256      ", .maker = MAKER_AMD, .device = 0xA1, .size_kb = 32, .timings = QP_1S}));
    rows.push_back(quick_pulse({.name = "AMD    28F512      ", .maker = MAKER_AMD, .device = 0x25, .size_kb = 64, .timings = QP_1S}));
    rows.push_back(embedded_12v({.name = "AMD    28F010A     ", .maker = MAKER_AMD, .device = 0xA2, .size_kb = 128}));
    rows.push_back(quick_pulse({.name = "AMD    28F010      ", .maker = MAKER_AMD, .device = 0xA7, .size_kb = 128, .timings = QP_1S}));
    rows.push_back(jedec({.name = "AMD    29F010      ", .maker = MAKER_AMD, .device = 0x20, .size_kb = 128, .sectors = uniform(8, 16 * KB), .unlock = UNLOCK_5555, .timings = AMD_5V}));
    rows.push_back(embedded_12v({.name = "AMD    28F020A     ", .maker = MAKER_AMD, .device = 0x29, .size_kb = 256}));
    rows.push_back(quick_pulse({.name = "AMD    28F020      ", .maker = MAKER_AMD, .device = 0x2A, .size_kb = 256, .timings = QP_2S}));
    rows.push_back(jedec({.name = "AMD    29F002T     ", .maker = MAKER_AMD, .device = 0xB0, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "AMD    29F002B     ", .maker = MAKER_AMD, .device = 0x34, .size_kb = 256, .sectors = amd_bottom(3), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "AMD    29F002BXT   ", .maker = MAKER_AMD, .device = 0xDC, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "AMD    29F002BXB   ", .maker = MAKER_AMD, .device = 0x5D, .size_kb = 256, .sectors = amd_bottom(3), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "AMD    29F002NT    ", .maker = MAKER_AMD, .device = 0xB0, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "AMD    29LV004     ", .maker = MAKER_AMD, .device = 0xB5, .size_kb = 512, .sectors = amd_top(7), .unlock = UNLOCK_555, .timings = AMD_3V}));
    rows.push_back(jedec({.name = "AMD    29LV040B    ", .maker = MAKER_AMD, .device = 0x4F, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_555, .timings = AMD_3V}));
    rows.push_back(jedec({.name = "AMD    29F004BXT   ", .maker = MAKER_AMD, .device = 0x77, .size_kb = 512, .sectors = amd_top(7), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(x16(jedec({.name = "AMD    29F400      ", .maker = MAKER_AMD, .device = 0x2223, .size_kb = 512, .sectors = amd_top(7), .unlock = UNLOCK_AAA, .timings = AMD_5V})));
    rows.push_back(x16(jedec({.name = "AMD    29F800      ", .maker = MAKER_AMD, .device = 0x22D6, .size_kb = 512, .sectors = amd_top(7), .unlock = UNLOCK_AAA, .timings = AMD_5V})));
    rows.push_back(jedec({.name = "AMD/TI-TMS 29F040  ", .maker = MAKER_AMD, .device = 0xA4, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_5555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "AMD    29F032B     ", .maker = MAKER_AMD, .device = 0x41, .size_kb = 4096, .sectors = uniform(64, 64 * KB), .unlock = UNLOCK_555, .timings = AMD_5V}));

    // Alliance AS29F002T and AMIC A29040B: Am29F002T / Am29F040B clones (555/2AA [F]).
    rows.push_back(jedec({.name = "Alliance   AS29F002", .maker = MAKER_ALLIANCE, .device = 0xB0, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "AMIC   A29040      ", .maker = MAKER_AMIC, .device = 0x86, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_555, .timings = AMD_5V}));

    // Atmel. AT29C/AT29LV page-write parts with two lockable boot blocks, 8 KB on the
    // 1 and 2 Mbit parts [D], 16 KB on the 4 Mbit ones [U]; pages 128 B (010) and 256 B
    // (020, 040) [D/F]. 29LV010 and 29LV010A are both the AT29LV010A (1F/35 [F]).
    // AT49F: 5555/2AAA; 49F001 (04) is the AT49F001(N)T and 49F002 (08) the AT49F002(N)T,
    // top boot with a 16 KB lockout boot block [D/F]; AT49F010/020 lock 8 KB and AT49F040
    // 16 KB at the bottom, AT49F040T at the top [F; 010 U]. "49F002 sect." is the same
    // AT49F002T, reporting 1F/08. AT49LV020 is the 3 V AT49F020 with the same ID [U].
    rows.push_back(lockout(page_write({.name = "ATMEL  29C010      ", .maker = MAKER_ATMEL, .device = 0xD5, .size_kb = 128, .sectors = boot_block_ends(8, 128), .timings = AT29C, .page_size = 128, .load_window_ns = AT29_LOAD_WINDOW_NS}), {0, 2}));
    rows.push_back(lockout(page_write({.name = "ATMEL  29LV010     ", .maker = MAKER_ATMEL, .device = 0x35, .size_kb = 128, .sectors = boot_block_ends(8, 128), .timings = AT29LV, .page_size = 128, .load_window_ns = AT29_LOAD_WINDOW_NS}), {0, 2}));
    rows.push_back(lockout(jedec({.name = "ATMEL  49F001      ", .maker = MAKER_ATMEL, .device = 0x04, .size_kb = 128, .sectors = amd_top(1), .unlock = UNLOCK_5555, .timings = AT49F_SECTORED}), {4}));
    rows.push_back(lockout(page_write({.name = "ATMEL  29LV010A    ", .maker = MAKER_ATMEL, .device = 0x35, .size_kb = 128, .sectors = boot_block_ends(8, 128), .timings = AT29LV, .page_size = 128, .load_window_ns = AT29_LOAD_WINDOW_NS}), {0, 2}));
    rows.push_back(lockout(jedec({.name = "ATMEL  49F010      ", .maker = MAKER_ATMEL, .device = 0x17, .size_kb = 128, .sectors = {{1, 8 * KB}, {1, 120 * KB}}, .unlock = UNLOCK_5555, .timings = AT49F_CHIP_ONLY}), {0}));
    rows.push_back(lockout(page_write({.name = "ATMEL  29C020      ", .maker = MAKER_ATMEL, .device = 0xDA, .size_kb = 256, .sectors = boot_block_ends(8, 256), .timings = AT29C, .page_size = 256, .load_window_ns = AT29_LOAD_WINDOW_NS}), {0, 2}));
    rows.push_back(lockout(page_write({.name = "ATMEL  29LV020     ", .maker = MAKER_ATMEL, .device = 0xBA, .size_kb = 256, .sectors = boot_block_ends(8, 256), .timings = AT29LV, .page_size = 256, .load_window_ns = AT29_LOAD_WINDOW_NS}), {0, 2}));
    rows.push_back(lockout(jedec({.name = "ATMEL  49F020      ", .maker = MAKER_ATMEL, .device = 0x0B, .size_kb = 256, .sectors = {{1, 8 * KB}, {1, 248 * KB}}, .unlock = UNLOCK_5555, .timings = AT49F_CHIP_ONLY}), {0}));
    rows.push_back(lockout(jedec({.name = "ATMEL  49F002 chip ", .maker = MAKER_ATMEL, .device = 0x08, .size_kb = 256, .sectors = intel_top(1), .unlock = UNLOCK_5555, .timings = AT49F_SECTORED}), {4}));
    rows.push_back(lockout(jedec({.name = "ATMEL  49F002 sect.", .maker = MAKER_ATMEL, .device = 0x08, .size_kb = 256, .sectors = intel_top(1), .unlock = UNLOCK_5555, .timings = AT49F_SECTORED}), {4}));
    rows.push_back(lockout(jedec({.name = "ATMEL  49LV020     ", .maker = MAKER_ATMEL, .device = 0x0B, .size_kb = 256, .sectors = {{1, 8 * KB}, {1, 248 * KB}}, .unlock = UNLOCK_5555, .timings = AT49F_CHIP_ONLY}), {0}));
    rows.push_back(lockout(page_write({.name = "ATMEL  29LV040A    ", .maker = MAKER_ATMEL, .device = 0xC4, .size_kb = 512, .sectors = boot_block_ends(16, 512), .timings = AT29LV, .page_size = 256, .load_window_ns = AT29_LOAD_WINDOW_NS}), {0, 2}));
    rows.push_back(lockout(page_write({.name = "ATMEL  29C040A     ", .maker = MAKER_ATMEL, .device = 0xA4, .size_kb = 512, .sectors = boot_block_ends(16, 512), .timings = AT29C, .page_size = 256, .load_window_ns = AT29_LOAD_WINDOW_NS}), {0, 2}));
    rows.push_back(lockout(jedec({.name = "ATMEL  49F040T     ", .maker = MAKER_ATMEL, .device = 0x12, .size_kb = 512, .sectors = {{1, 496 * KB}, {1, 16 * KB}}, .unlock = UNLOCK_5555, .timings = AT49F_CHIP_ONLY}), {1}));
    rows.push_back(lockout(jedec({.name = "ATMEL  49F040      ", .maker = MAKER_ATMEL, .device = 0x13, .size_kb = 512, .sectors = {{1, 16 * KB}, {1, 496 * KB}}, .unlock = UNLOCK_5555, .timings = AT49F_CHIP_ONLY}), {0}));

    // Bright (BMI) BM29F040: 64 KB sectors, 5555/2AAA [F]. BM29FS020/040 (maker DC) were
    // not found: taken as BM29F040-like parts of their size with the list's IDs [U].
    rows.push_back(jedec({.name = "BMI BM29FS020      ", .maker = MAKER_BMI_FS, .device = 0x02, .size_kb = 256, .sectors = uniform(4, 64 * KB), .unlock = UNLOCK_5555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "BMI BM29FS040      ", .maker = MAKER_BMI_FS, .device = 0x04, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_5555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "BMI BM29F040       ", .maker = MAKER_BRIGHT, .device = 0x40, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_5555, .timings = AMD_5V}));

    // Eon EN29F040A: JEDEC bank 2, 1C/04 after the 7F continuation codes, at X100/X101;
    // autoselect at 555/2AA [F]; an Am29F040 clone otherwise [U].
    rows.push_back(continuation(jedec({.name = "EON    EN29F040    ", .maker = MAKER_EON, .device = 0x04, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_555, .timings = AMD_5V})));

    // Fujitsu: AMD second sources (MBM29F200TC/400TC x16 in byte mode, AAA/555 [F]).
    rows.push_back(x16(jedec({.name = "Fujitsu MBM29F200T ", .maker = MAKER_FUJITSU, .device = 0x2251, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_AAA, .timings = AMD_5V})));
    rows.push_back(jedec({.name = "Fujitsu MBM29F002T ", .maker = MAKER_FUJITSU, .device = 0xB0, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(x16(jedec({.name = "Fujitsu MBM29F400T ", .maker = MAKER_FUJITSU, .device = 0x2223, .size_kb = 512, .sectors = amd_top(7), .unlock = UNLOCK_AAA, .timings = AMD_5V})));
    rows.push_back(jedec({.name = "Fujitsu MBM29F040C ", .maker = MAKER_FUJITSU, .device = 0xA4, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_555, .timings = AMD_5V}));

    // Hyundai HY29F002T / HY29F040A: Am29F002T / Am29F040B clones [F].
    rows.push_back(jedec({.name = "HYUNDAI HY29F002T  ", .maker = MAKER_HYUNDAI, .device = 0xB0, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "HYUNDAI HY29F040AC ", .maker = MAKER_HYUNDAI, .device = 0xA4, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_555, .timings = AMD_5V}));

    // ISSI and Catalyst 28F0x0: quick-pulse copies of the Intel parts. CAT28F015 (192 KB in
    // the list) was not found [U]. CAT28F001/002 are BX-T copies: 12 V VPP, boot block
    // unlocked by 12 V on RP# [U].
    rows.push_back(quick_pulse({.name = "ISSI   28F010      ", .maker = MAKER_ISSI, .device = 0xB4, .size_kb = 128, .timings = QP_1S}));
    rows.push_back(quick_pulse({.name = "ISSI   28F020      ", .maker = MAKER_ISSI, .device = 0xBD, .size_kb = 256, .timings = QP_2S}));
    rows.push_back(quick_pulse({.name = "Catalyst  CAT28F512", .maker = MAKER_CATALYST, .device = 0xB8, .size_kb = 64, .timings = QP_1S}));
    rows.push_back(bx_top({.name = "Catalyst  CAT28F001", .maker = MAKER_CATALYST, .device = 0x94, .size_kb = 128, .sectors = {{1, 112 * KB}, {2, 4 * KB}, {1, 8 * KB}}}));
    rows.push_back(quick_pulse({.name = "Catalyst  CAT28F010", .maker = MAKER_CATALYST, .device = 0xB4, .size_kb = 128, .timings = QP_1S}));
    rows.push_back(quick_pulse({.name = "Catalyst  CAT28F015", .maker = MAKER_CATALYST, .device = 0xB1, .size_kb = 192, .timings = QP_1S}));
    rows.push_back(bx_top({.name = "Catalyst  CAT28F002", .maker = MAKER_CATALYST, .device = 0x7C, .size_kb = 256, .sectors = intel_top(1)}));
    rows.push_back(quick_pulse({.name = "Catalyst  CAT28F020", .maker = MAKER_CATALYST, .device = 0xBD, .size_kb = 256, .timings = QP_2S}));

    // Intel. 28F256A/512/010/020 quick-pulse [D]. BX boot block parts need 12 V VPP, their
    // boot block 12 V on RP# [D]; 28F001BX: 112 KB main, two 4 KB parameter blocks, 8 KB
    // boot block [D]; 28F200/400BX are x8/x16 parts read in byte mode, word IDs 2274/2275
    // [U, by the 28F400BX's 4470/4471 D] and 4470/4471. 28F004B3/008B3 (D4/D2) and the
    // x16-only 28F400B3 (8894) and 28F160B3 (8890) are top-boot B3 parts [LX, F]; an
    // unsuffixed name is taken as T, matching the ID. 28F008BV/BE (98, -T) and 28F800B5
    // (889C, -T) are SmartVoltage boot block parts with BX-style maps whose boot block
    // needs RP# at 12 V or WP# high [U]; the list gives the 28F800B5 512 KB, so the part
    // here is its upper half [U]. S5/S3/SC are 5 V / 3 V FlashFile parts without a boot
    // block; 28F008SA and 28F016SA need 12 V VPP, the 28F016SA an x8/x16 part with word
    // ID 66A0 [U]. FWH4/FWH8 are the 82802AB/AC; FWH2 (AF) was not found, taken as a
    // 4-block hub [U]. "Strata 16Mbit"/"32Mbit" report 14/15, the 28F320J5/28F640J5 codes,
    // at the list's sizes (128 KB blocks, x8/x16 in byte mode) [U].
    rows.push_back(quick_pulse({.name = "Intel  28F256      ", .maker = MAKER_INTEL, .device = 0xB9, .size_kb = 32, .timings = QP_1S}));
    rows.push_back(quick_pulse({.name = "Intel  28F512      ", .maker = MAKER_INTEL, .device = 0xB8, .size_kb = 64, .timings = QP_1S}));
    rows.push_back(quick_pulse({.name = "Intel  28F010      ", .maker = MAKER_INTEL, .device = 0xB4, .size_kb = 128, .timings = QP_1S}));
    rows.push_back(quick_pulse({.name = "Intel  28F020      ", .maker = MAKER_INTEL, .device = 0xBD, .size_kb = 256, .timings = QP_2S}));
    rows.push_back(bx_top({.name = "Intel  28F001 BX-T ", .maker = MAKER_INTEL, .device = 0x94, .size_kb = 128, .sectors = {{1, 112 * KB}, {2, 4 * KB}, {1, 8 * KB}}}));
    rows.push_back(bx_bottom({.name = "Intel  28F001 BX-B ", .maker = MAKER_INTEL, .device = 0x95, .size_kb = 128, .sectors = {{1, 8 * KB}, {2, 4 * KB}, {1, 112 * KB}}}));
    rows.push_back(bx_top({.name = "Intel  28F002 BX-T ", .maker = MAKER_INTEL, .device = 0x7C, .size_kb = 256, .sectors = intel_top(1)}));
    rows.push_back(bx_bottom({.name = "Intel  28F002 BX-B ", .maker = MAKER_INTEL, .device = 0x7D, .size_kb = 256, .sectors = intel_bottom(1)}));
    rows.push_back(x16(bx_top({.name = "Intel  28F200 BX-T ", .maker = MAKER_INTEL, .device = 0x2274, .size_kb = 256, .sectors = intel_top(1)})));
    rows.push_back(x16(bx_bottom({.name = "Intel  28F200 BX-B ", .maker = MAKER_INTEL, .device = 0x2275, .size_kb = 256, .sectors = intel_bottom(1)})));
    rows.push_back(bx_top({.name = "Intel  28F004 BX-T ", .maker = MAKER_INTEL, .device = 0x78, .size_kb = 512, .sectors = intel_top(3)}));
    rows.push_back(bx_bottom({.name = "Intel  28F004 BX-B ", .maker = MAKER_INTEL, .device = 0x79, .size_kb = 512, .sectors = intel_bottom(3)}));
    rows.push_back(b3_top_part({.name = "Intel  28F004 B3   ", .maker = MAKER_INTEL, .device = 0xD4, .size_kb = 512, .sectors = b3_top(7)}));
    rows.push_back(x16(bx_top({.name = "Intel  28F400 BX-T ", .maker = MAKER_INTEL, .device = 0x4470, .size_kb = 512, .sectors = intel_top(3)})));
    rows.push_back(x16(bx_bottom({.name = "Intel  28F400 BX-B ", .maker = MAKER_INTEL, .device = 0x4471, .size_kb = 512, .sectors = intel_bottom(3)})));
    rows.push_back(locked_top(intel({.name = "Intel  28F008 BV   ", .maker = MAKER_INTEL, .device = 0x98, .size_kb = 1024, .sectors = intel_top(7), .timings = INTEL_BX}), 1));
    rows.push_back(locked_top(intel({.name = "Intel  28F008 BE   ", .maker = MAKER_INTEL, .device = 0x98, .size_kb = 1024, .sectors = intel_top(7), .timings = INTEL_BX}), 1));
    rows.push_back(b3_top_part({.name = "Intel  28F008 B3   ", .maker = MAKER_INTEL, .device = 0xD2, .size_kb = 1024, .sectors = b3_top(15)}));
    rows.push_back(intel({.name = "Intel  28F008 S5   ", .maker = MAKER_INTEL, .device = 0xA6, .size_kb = 1024, .sectors = uniform(16, 64 * KB), .timings = INTEL_FLASHFILE}));
    rows.push_back(intel({.name = "Intel  28F008 S3   ", .maker = MAKER_INTEL, .device = 0xA6, .size_kb = 1024, .sectors = uniform(16, 64 * KB), .timings = INTEL_FLASHFILE}));
    rows.push_back(intel({.name = "Intel  28F008 SC   ", .maker = MAKER_INTEL, .device = 0xA6, .size_kb = 1024, .sectors = uniform(16, 64 * KB), .timings = INTEL_FLASHFILE}));
    rows.push_back(vpp_12v(intel({.name = "Intel  28F008 SA   ", .maker = MAKER_INTEL, .device = 0xA2, .size_kb = 1024, .sectors = uniform(16, 64 * KB), .timings = INTEL_SA})));
    rows.push_back(intel({.name = "Intel  28F016 S5   ", .maker = MAKER_INTEL, .device = 0xAA, .size_kb = 2048, .sectors = uniform(32, 64 * KB), .timings = INTEL_FLASHFILE}));
    rows.push_back(intel({.name = "Intel  28F016 S3   ", .maker = MAKER_INTEL, .device = 0xAA, .size_kb = 2048, .sectors = uniform(32, 64 * KB), .timings = INTEL_FLASHFILE}));
    rows.push_back(intel({.name = "Intel  28F016 SC   ", .maker = MAKER_INTEL, .device = 0xAA, .size_kb = 2048, .sectors = uniform(32, 64 * KB), .timings = INTEL_FLASHFILE}));
    rows.push_back(x16(vpp_12v(intel({.name = "Intel  28F016 SA   ", .maker = MAKER_INTEL, .device = 0x66A0, .size_kb = 2048, .sectors = uniform(32, 64 * KB), .timings = INTEL_SA}))));
    rows.push_back(x16(b3_top_part({.name = "Intel  28F160 B3-T ", .maker = MAKER_INTEL, .device = 0x8890, .size_kb = 2048, .sectors = b3_top(31)})));
    rows.push_back(x16(b3_top_part({.name = "Intel  28F400 B3   ", .maker = MAKER_INTEL, .device = 0x8894, .size_kb = 512, .sectors = b3_top(7)})));
    rows.push_back(x16(locked_top(intel({.name = "Intel  28F800 B5   ", .maker = MAKER_INTEL, .device = 0x889C, .size_kb = 512, .sectors = intel_top(3), .timings = INTEL_BX}), 1)));
    rows.push_back(reports_locked(fwh_locked(intel({.name = "Intel  FWH2        ", .maker = MAKER_INTEL, .device = 0xAF, .size_kb = 256, .sectors = uniform(4, 64 * KB), .timings = INTEL_FWH}))));
    rows.push_back(reports_locked(fwh_locked(intel({.name = "Intel  FWH4        ", .maker = MAKER_INTEL, .device = 0xAD, .size_kb = 512, .sectors = uniform(8, 64 * KB), .timings = INTEL_FWH}))));
    rows.push_back(reports_locked(fwh_locked(intel({.name = "Intel  FWH8        ", .maker = MAKER_INTEL, .device = 0xAC, .size_kb = 1024, .sectors = uniform(16, 64 * KB), .timings = INTEL_FWH}))));
    rows.push_back(x16(intel({.name = "Intel Strata 16Mbit", .maker = MAKER_INTEL, .device = 0x14, .size_kb = 2048, .sectors = uniform(16, 128 * KB), .timings = INTEL_STRATA})));
    rows.push_back(x16(intel({.name = "Intel Strata 32Mbit", .maker = MAKER_INTEL, .device = 0x15, .size_kb = 4096, .sectors = uniform(32, 128 * KB), .timings = INTEL_STRATA})));

    // Mitsubishi M5M28F101: quick-pulse [U]. Macronix MX28F1000P: quick-pulse with the
    // automatic chip erase. MX28F2000 [U]: no data sheet found; command set taken from the
    // only driver evidence, the device list's algorithm for this row (40h automatic
    // program, 20h D0h automatic erase of the whole part, DQ6 toggle), with the
    // MX28F1000P's 12 V and figures. MX28F002T: a 28F002BX-T copy, taken to need 12 V like it
    // [U]. MX29F001T/002/004/022T/040: AMD-style, 555/2AA; the MX29F001T's own top-boot map
    // (64 KB, 32 KB, two 8 KB, two 4 KB parameter and the 8 KB boot sector) [F]. "MX 29F002"
    // (B0) is the top-boot MX29F002T, "MX 29F004" (45) the MX29F004T.
    rows.push_back(quick_pulse({.name = "Mitsubishi  28F101 ", .maker = MAKER_MITSUBISHI, .device = 0xD0, .size_kb = 128, .timings = QP_1S}));
    rows.push_back(auto_chip_erase(quick_pulse({.name = "MX 28F1000         ", .maker = MAKER_MACRONIX, .device = 0x11, .size_kb = 128, .timings = MX28F})));
    rows.push_back(macronix_auto_12v({.name = "MX 28F2000         ", .maker = MAKER_MACRONIX, .device = 0x2A, .size_kb = 256, .timings = MX28F}));
    rows.push_back(bx_top({.name = "MX 28F002T         ", .maker = MAKER_MACRONIX, .device = 0x2D, .size_kb = 256, .sectors = intel_top(1)}));
    rows.push_back(jedec({.name = "MX 29F001T         ", .maker = MAKER_MACRONIX, .device = 0x18, .size_kb = 128, .sectors = {{1, 64 * KB}, {1, 32 * KB}, {2, 8 * KB}, {2, 4 * KB}, {1, 8 * KB}}, .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "MX 29F002          ", .maker = MAKER_MACRONIX, .device = 0xB0, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "MX 29F004          ", .maker = MAKER_MACRONIX, .device = 0x45, .size_kb = 512, .sectors = amd_top(7), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "MX 29F040          ", .maker = MAKER_MACRONIX, .device = 0xA4, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "MX 29F022T         ", .maker = MAKER_MACRONIX, .device = 0x36, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_555, .timings = AMD_5V}));

    // Mosel Vitelic / SyncMOS 29C51002T/004T (identical chips [F]): 512 sectors of 512
    // bytes on the 002T, of 1 KB on the 004T [F]; 5555/2AAA [F]. PMC Pm29F002T: 555/2AA, BX-style top map [F].
    rows.push_back(jedec({.name = "Mosel V29C51002T   ", .maker = MAKER_MOSEL_VITELIC, .device = 0x02, .size_kb = 256, .sectors = uniform(512, 512), .unlock = UNLOCK_5555, .timings = V29C51}));
    rows.push_back(jedec({.name = "Mosel V29C51004T   ", .maker = MAKER_MOSEL_VITELIC, .device = 0x03, .size_kb = 512, .sectors = uniform(512, KB), .unlock = UNLOCK_5555, .timings = V29C51}));
    rows.push_back(jedec({.name = "Syncmos F29C51004T ", .maker = MAKER_MOSEL_VITELIC, .device = 0x03, .size_kb = 512, .sectors = uniform(512, KB), .unlock = UNLOCK_5555, .timings = V29C51}));
    rows.push_back(jedec({.name = "PMC Pm29F/LV002T   ", .maker = MAKER_PMC, .device = 0x1D, .size_kb = 256, .sectors = intel_top(1), .unlock = UNLOCK_555, .timings = PM29F}));

    // Sharp LH28F020SU-L: 16 lockable 16 KB blocks, Intel-style commands, 5 V [D]; every
    // block reads as locked after power-up until protect set/reset.
    rows.push_back(sharp_protection(intel({.name = "Sharp LH28F020     ", .maker = MAKER_SHARP, .device = 0x32, .size_kb = 256, .sectors = uniform(16, 16 * KB), .timings = SHARP_SU})));

    // SGS-Thomson. M28F101: quick-pulse [U]. M29F002T: AA at 555, 55 at AAA, decoding A0-A11,
    // so the full 5555/2AAA pair works as well [F: flashrom's FEATURE_ADDR_AAA masks 5555 and
    // 2AAA with FFF]. M29F040B: 555/2AA [F]. M29F400T: x16 in byte mode (word ID
    // 00D5 [F]). M50FW040: firmware hub, eight 64 KB blocks locked at power-up [F, U],
    // block-lock status in SR.1 [U].
    rows.push_back(quick_pulse({.name = "SGS M28F101        ", .maker = MAKER_ST, .device = 0x07, .size_kb = 128, .timings = QP_1S}));
    rows.push_back(jedec({.name = "SGS M29F002T       ", .maker = MAKER_ST, .device = 0xB0, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_555_AAA, .timings = AMD_5V}));
    rows.push_back(jedec({.name = "SGS M29F040B       ", .maker = MAKER_ST, .device = 0xE2, .size_kb = 512, .sectors = uniform(8, 64 * KB), .unlock = UNLOCK_555, .timings = AMD_5V}));
    rows.push_back(x16(jedec({.name = "SGS M29F400T       ", .maker = MAKER_ST, .device = 0x00D5, .size_kb = 512, .sectors = amd_top(7), .unlock = UNLOCK_AAA, .timings = AMD_5V})));
    rows.push_back(reports_locked(fwh_locked(intel({.name = "SGS M50FW040       ", .maker = MAKER_ST, .device = 0x2C, .size_kb = 512, .sectors = uniform(8, 64 * KB), .timings = INTEL_FWH}))));

    // SST. 29EE/29LE: 128-byte pages [D/F], no boot block. 28SF040A: single-cycle commands
    // with 256-byte sectors [D]. 28LF040 [U]: no data sheet found; command set taken from
    // the only driver evidence, the device list's algorithm for this row (10h byte program
    // with the toggle bit, 20h D0h block erase read through the 70h status register). The
    // 3 V sibling of the 28SF040A in SST's SF/LF/VF naming, reporting the same BF/04, with
    // the 28SF040A's figures; 64 KB blocks (see SST28LF_BLOCK_BYTES).
    // 39SF/39VF: 4 KB sectors, 5555/2AAA [D]. 39SF040P (77) was not found: a 39SF040 with
    // the list's ID [U]. 49LF002 (57) is the 49LF002A [F]; 49LF004 (58) matches no SST part
    // found and 49LF008 (59) is the ID of the 49LF008C, whose command set is Intel's: both
    // taken as 49LF00xA JEDEC parts with the list's IDs [U]. The 49LF00xA are firmware
    // hubs whose blocks power up write-locked [U].
    rows.push_back(page_write({.name = "SST 29EE010/29LE010", .maker = MAKER_SST, .device = 0x07, .size_kb = 128, .sectors = uniform(1, 128 * KB), .timings = SST_29, .page_size = 128, .load_window_ns = SST29_LOAD_WINDOW_NS}));
    rows.push_back(page_write({.name = "SST 29EE020        ", .maker = MAKER_SST, .device = 0x10, .size_kb = 256, .sectors = uniform(1, 256 * KB), .timings = SST_29, .page_size = 128, .load_window_ns = SST29_LOAD_WINDOW_NS}));
    rows.push_back(page_write({.name = "SST 29EE512        ", .maker = MAKER_SST, .device = 0x5D, .size_kb = 64, .sectors = uniform(1, 64 * KB), .timings = SST_29, .page_size = 128, .load_window_ns = SST29_LOAD_WINDOW_NS}));
    rows.push_back(sst_byte_program({.name = "SST 28SF040/28VF040A", .maker = MAKER_SST, .device = 0x04, .size_kb = 512}));
    rows.push_back(page_write({.name = "SST 29LE020        ", .maker = MAKER_SST, .device = 0x12, .size_kb = 256, .sectors = uniform(1, 256 * KB), .timings = SST_29, .page_size = 128, .load_window_ns = SST29_LOAD_WINDOW_NS}));
    rows.push_back(jedec({.name = "SST 39SF010        ", .maker = MAKER_SST, .device = 0xB5, .size_kb = 128, .sectors = uniform(32, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39}));
    rows.push_back(jedec({.name = "SST 39SF020        ", .maker = MAKER_SST, .device = 0xB6, .size_kb = 256, .sectors = uniform(64, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39}));
    rows.push_back(jedec({.name = "SST 39VF020        ", .maker = MAKER_SST, .device = 0xD6, .size_kb = 256, .sectors = uniform(64, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39}));
    rows.push_back(jedec({.name = "SST 39VF040        ", .maker = MAKER_SST, .device = 0xD7, .size_kb = 512, .sectors = uniform(128, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39}));
    rows.push_back(jedec({.name = "SST 39SF040P       ", .maker = MAKER_SST, .device = 0x77, .size_kb = 512, .sectors = uniform(128, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39}));
    rows.push_back(jedec({.name = "SST 39SF040        ", .maker = MAKER_SST, .device = 0xB7, .size_kb = 512, .sectors = uniform(128, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39}));
    rows.push_back(sst_status({.name = "SST 28LF040        ", .maker = MAKER_SST, .device = 0x04, .size_kb = 512}));
    rows.push_back(fwh_locked(jedec({.name = "SST 49LF002        ", .maker = MAKER_SST, .device = 0x57, .size_kb = 256, .sectors = uniform(64, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39})));
    rows.push_back(fwh_locked(jedec({.name = "SST 49LF004        ", .maker = MAKER_SST, .device = 0x58, .size_kb = 512, .sectors = uniform(128, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39})));
    rows.push_back(fwh_locked(jedec({.name = "SST 49LF008        ", .maker = MAKER_SST, .device = 0x59, .size_kb = 1024, .sectors = uniform(256, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39})));
    rows.push_back(fwh_locked(jedec({.name = "SST 49LF004A       ", .maker = MAKER_SST, .device = 0x60, .size_kb = 512, .sectors = uniform(128, 4 * KB), .unlock = UNLOCK_5555, .timings = SST_39})));

    // Winbond. W29C020: 128-byte pages, 8 KB lockout boot blocks at both ends [D]; W29C040:
    // 256-byte pages [U], 16 KB boot blocks [U]; W29EE011: 128-byte pages [F], no boot
    // block [U]. The W29C020 ships with software data protection on [U: its sheet as quoted
    // on the EEVblog forum, "enabled by default"; 86Box powers its W29C parts up so too
    // (F)]; the W29C040 and W29EE011 are taken to ship alike [U]. Atmel's AT29C sheets:
    // "when shipped from Atmel, the software data protection feature is disabled" [D,
    // AT29C020]. SST's 29EE sheets: the device "becomes SDP enabled" the first time the
    // three-byte command is given, so it ships without [D]. W49V002 (B0) is the LPC W49V002A and W49V002F (32) the FWH W49V002FA,
    // both with AMD-style top-boot maps and no lock registers [F]. W49F002 (0B) is the
    // W49F002U: BX-style top map [F], 16 KB lockout boot block [D].
    rows.push_back(ships_with_sdp(lockout(page_write({.name = "Winbond W29C020    ", .maker = MAKER_WINBOND, .device = 0x45, .size_kb = 256, .sectors = boot_block_ends(8, 256), .timings = W29C, .page_size = 128, .load_window_ns = W29_LOAD_WINDOW_NS}), {0, 2})));
    rows.push_back(jedec({.name = "Winbond W49V002    ", .maker = MAKER_WINBOND, .device = 0xB0, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_5555, .timings = W49F}));
    rows.push_back(jedec({.name = "Winbond W49V002F   ", .maker = MAKER_WINBOND, .device = 0x32, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_5555, .timings = W49F}));
    rows.push_back(lockout(jedec({.name = "Winbond W49F002    ", .maker = MAKER_WINBOND, .device = 0x0B, .size_kb = 256, .sectors = intel_top(1), .unlock = UNLOCK_5555, .timings = W49F}), {4}));
    rows.push_back(ships_with_sdp(lockout(page_write({.name = "Winbond W29C040    ", .maker = MAKER_WINBOND, .device = 0x46, .size_kb = 512, .sectors = boot_block_ends(16, 512), .timings = W29C, .page_size = 256, .load_window_ns = W29_LOAD_WINDOW_NS}), {0, 2})));
    rows.push_back(ships_with_sdp(page_write({.name = "Winbond W29EE011   ", .maker = MAKER_WINBOND, .device = 0xC1, .size_kb = 128, .sectors = uniform(1, 128 * KB), .timings = W29C, .page_size = 128, .load_window_ns = W29_LOAD_WINDOW_NS})));

    // Am29F200BT, x16 in byte mode (word ID 2251 [F]).
    rows.push_back(x16(jedec({.name = "AMD    29F200T     ", .maker = MAKER_AMD, .device = 0x2251, .size_kb = 256, .sectors = amd_top(3), .unlock = UNLOCK_AAA, .timings = AMD_5V})));

    return rows;
}
// clang-format on

}  // namespace kerfly::sim::flash
