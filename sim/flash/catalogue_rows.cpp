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
constexpr UnlockDecoding UNLOCK_AAA{0xAAA, 0x555, 0xFFF};      // x16 part in byte mode, A-1..A10

struct Timings {
    Duration byte_program;
    Duration sector_erase;  // per sector or block; zero where the part only erases whole
    Duration chip_erase;    // zero where the part has no chip erase
    Duration page_write;    // page-write parts: the internal write cycle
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
constexpr Timings amd_5v(std::uint32_t sectors) {
    return {us(7, 300), ms(1000, 8000), ms(1000 * sectors, 8000 * sectors), {}};
}
// AMD 3 V parts (Am29LV): 9/300 us per byte, 0.7/15 s per sector, chip erase as the
// sectors in turn [U, Am29LV800B sheet].
constexpr Timings amd_3v(std::uint32_t sectors) {
    return {us(9, 300), ms(700, 15000), ms(700 * sectors, 15000 * sectors), {}};
}

// AT49F002: 10 us per byte typical, 50 us byte program, 10 s erase cycle [D]. The sheet
// gives no separate sector figure; the erase cycle bounds it [U]. AT49F010/020/040 erase
// only the whole chip [F].
constexpr Timings AT49F_SECTORED{us(10, 50), ms(10000, 10000), ms(10000, 10000), {}};
constexpr Timings AT49F_CHIP_ONLY{us(10, 50), {}, ms(10000, 10000), {}};

// SST 39SF0x0: 14/20 us per byte, 18/25 ms per 4 KB sector, chip 70/100 ms [D]; 39VF and
// 49LF parts quote the same typicals [U].
constexpr Timings SST_39{us(14, 20), ms(18, 25), ms(70, 100), {}};

// W49F002U: 35 us program, 100 ms erase typical [D]; maxima [U]. W49V002A/FA take the
// W49F002U's figures [U].
constexpr Timings W49F{us(35, 50), ms(100, 1000), ms(100, 1000), {}};

// V29C51002T/004T: the V29C51000 sheet gives maxima only, 20 us per byte and 10 ms per
// sector [D]; typicals set to them, chip erase [U].
constexpr Timings V29C51{us(20, 20), ms(10, 10), ms(10, 20), {}};

// Pm29F002T: sister Pm29F004's 12 us per byte and 50 ms erase typical [D]; maxima [U].
constexpr Timings PM29F{us(12, 50), ms(50, 1000), ms(50, 1000), {}};

// Page-write parts. AT29C010A/020: 150 us byte-load window, 10 ms write cycle (a maximum;
// no typical given) [D]; 20 ms chip erase [U]. AT29C040A and the 3 V AT29LV parts [U]:
// the 3 V parts' write cycle taken as 20 ms.
constexpr std::uint64_t AT29_LOAD_WINDOW_NS = 150 * NS_PER_US;
constexpr Timings AT29C{{}, {}, ms(20, 20), ms(10, 10)};
constexpr Timings AT29LV{{}, {}, ms(20, 20), ms(20, 20)};
// SST 29EE010/020: 5 ms page write typical [D]; 10 ms maximum, 100 us load window and
// 20 ms chip erase [U]. 29LE and 29EE512 as their 29EE sisters [U].
constexpr std::uint64_t SST29_LOAD_WINDOW_NS = 100 * NS_PER_US;
constexpr Timings SST_29{{}, {}, ms(20, 20), ms(5, 10)};
// W29C020: 200 us load window [D]; 5/10 ms write cycle and 50/100 ms chip erase [U].
// W29C040 and W29EE011 as the W29C020 [U].
constexpr std::uint64_t W29_LOAD_WINDOW_NS = 200 * NS_PER_US;
constexpr Timings W29C{{}, {}, ms(50, 100), ms(5, 10)};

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
// was not found and takes the MX28F1000P's figures.
constexpr Timings MX28F{us(15, 25 * (15 + 6)), {}, ms(5000, 25000), {}};

// Am28F010A/020A: 14 us per byte including the time-out, 5 s chip erase including the
// pre-programming [D]; maxima [U].
constexpr Timings AM28F_A{us(14, 500), {}, ms(5000, 60000), {}};

// SST 28SF040A: 35 us byte program, 2 ms per 256-byte sector [D]; the sheet quotes single
// figures; chip erase 20 ms [U].
constexpr std::uint32_t SST28_SECTOR_BYTES = 256;
constexpr Timings SST_28{us(35, 35), ms(2, 2), ms(20, 20), {}};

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

CatalogueEntry part(std::string_view name, Family family, std::uint8_t maker, std::uint16_t device,
                    std::uint32_t size_kb, Sectors sectors, const Timings& timings) {
    CatalogueEntry entry;
    PartSpec& p = entry.params;
    p.name = name;
    p.family = family;
    p.maker_id = maker;
    p.device_id = device;
    p.size_bytes = size_kb * KB;
    p.sectors = std::move(sectors);
    p.byte_program = timings.byte_program;
    p.sector_erase = timings.sector_erase;
    p.chip_erase = timings.chip_erase;
    p.page_write = timings.page_write;
    return entry;
}

CatalogueEntry jedec(std::string_view name, std::uint8_t maker, std::uint16_t device,
                     std::uint32_t size_kb, Sectors sectors, UnlockDecoding unlock,
                     const Timings& timings) {
    CatalogueEntry entry =
        part(name, Family::jedec, maker, device, size_kb, std::move(sectors), timings);
    entry.params.unlock = unlock;
    return entry;
}

CatalogueEntry page_write(std::string_view name, std::uint8_t maker, std::uint8_t device,
                          std::uint32_t size_kb, Sectors sectors, std::uint16_t page_size,
                          std::uint64_t load_window_ns, const Timings& timings) {
    CatalogueEntry entry =
        part(name, Family::page_write, maker, device, size_kb, std::move(sectors), timings);
    entry.params.unlock = UNLOCK_5555;
    entry.params.page_size = page_size;
    entry.params.page_load_window_ns = load_window_ns;
    return entry;
}

// VPP comes from the supply (5 V / 3 V parts, or VPP tied to VCC on boards).
CatalogueEntry intel(std::string_view name, std::uint16_t device, std::uint32_t size_kb,
                     Sectors sectors, const Timings& timings, std::uint8_t maker = 0x89) {
    return part(name, Family::intel_status, maker, device, size_kb, std::move(sectors), timings);
}

// 12 V bulk-erase parts: one array, VPP switched by the board.
CatalogueEntry quick_pulse(std::string_view name, std::uint8_t maker, std::uint8_t device,
                           std::uint32_t size_kb, const Timings& timings) {
    CatalogueEntry entry =
        part(name, Family::quick_pulse, maker, device, size_kb, uniform(1, size_kb * KB), timings);
    entry.needs_board_vpp = true;
    return entry;
}

CatalogueEntry embedded_12v(std::string_view name, std::uint8_t device, std::uint32_t size_kb) {
    CatalogueEntry entry =
        part(name, Family::embedded_12v, 0x01, device, size_kb, uniform(1, size_kb * KB), AM28F_A);
    entry.needs_board_vpp = true;
    return entry;
}

CatalogueEntry sst_byte_program(std::string_view name, std::uint32_t size_kb) {
    return part(name, Family::sst_byte_program, 0xBF, 0x04, size_kb,
                uniform(size_kb * KB / SST28_SECTOR_BYTES, SST28_SECTOR_BYTES), SST_28);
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
std::uint32_t sector_count(const PartSpec& p) {
    std::uint32_t count = 0;
    for (const SectorRun& run : p.sectors) count += run.count;
    return count;
}
// Boot blocks the board must unlock: the lowest or highest `count` sectors.
CatalogueEntry locked_bottom(CatalogueEntry entry, std::uint32_t count) {
    for (std::uint32_t s = 0; s < count; ++s) entry.params.locked_sectors.push_back(s);
    return entry;
}
CatalogueEntry locked_top(CatalogueEntry entry, std::uint32_t count) {
    const std::uint32_t total = sector_count(entry.params);
    for (std::uint32_t s = total - count; s < total; ++s) entry.params.locked_sectors.push_back(s);
    return entry;
}
// Firmware hubs power up with every block write-locked until the board unlocks them.
CatalogueEntry fwh_locked(CatalogueEntry entry) {
    const std::uint32_t count = sector_count(entry.params);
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
CatalogueEntry continuation(CatalogueEntry entry) {
    entry.params.id_layout = IdLayout::continuation;
    return entry;
}

// The BX boot block (and its Catalyst/Macronix copies) programs only with 12 V on RP#.
CatalogueEntry bx_top(std::string_view name, std::uint16_t device, std::uint32_t size_kb,
                      Sectors sectors, std::uint8_t maker = 0x89) {
    return vpp_12v(
        locked_top(intel(name, device, size_kb, std::move(sectors), INTEL_BX, maker), 1));
}
CatalogueEntry bx_bottom(std::string_view name, std::uint16_t device, std::uint32_t size_kb,
                         Sectors sectors) {
    return vpp_12v(locked_bottom(intel(name, device, size_kb, std::move(sectors), INTEL_BX), 1));
}
// B3: WP# low locks the two parameter blocks at the boot end; SR.1 reports it.
CatalogueEntry b3_top_part(std::string_view name, std::uint16_t device, std::uint32_t size_kb,
                           std::uint32_t main_blocks) {
    return reports_locked(
        locked_top(intel(name, device, size_kb, b3_top(main_blocks), INTEL_B3), 2));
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
    rows.push_back(quick_pulse("AMD    28F256      ", 0x01, 0xA1, 32, QP_1S));
    rows.push_back(quick_pulse("AMD    28F512      ", 0x01, 0x25, 64, QP_1S));
    rows.push_back(embedded_12v("AMD    28F010A     ", 0xA2, 128));
    rows.push_back(quick_pulse("AMD    28F010      ", 0x01, 0xA7, 128, QP_1S));
    rows.push_back(jedec("AMD    29F010      ", 0x01, 0x20, 128, uniform(8, 16 * KB), UNLOCK_5555, amd_5v(8)));
    rows.push_back(embedded_12v("AMD    28F020A     ", 0x29, 256));
    rows.push_back(quick_pulse("AMD    28F020      ", 0x01, 0x2A, 256, QP_2S));
    rows.push_back(jedec("AMD    29F002T     ", 0x01, 0xB0, 256, amd_top(3), UNLOCK_555, amd_5v(7)));
    rows.push_back(jedec("AMD    29F002B     ", 0x01, 0x34, 256, amd_bottom(3), UNLOCK_555, amd_5v(7)));
    rows.push_back(jedec("AMD    29F002BXT   ", 0x01, 0xDC, 256, amd_top(3), UNLOCK_555, amd_5v(7)));
    rows.push_back(jedec("AMD    29F002BXB   ", 0x01, 0x5D, 256, amd_bottom(3), UNLOCK_555, amd_5v(7)));
    rows.push_back(jedec("AMD    29F002NT    ", 0x01, 0xB0, 256, amd_top(3), UNLOCK_555, amd_5v(7)));
    rows.push_back(jedec("AMD    29LV004     ", 0x01, 0xB5, 512, amd_top(7), UNLOCK_555, amd_3v(11)));
    rows.push_back(jedec("AMD    29LV040B    ", 0x01, 0x4F, 512, uniform(8, 64 * KB), UNLOCK_555, amd_3v(8)));
    rows.push_back(jedec("AMD    29F004BXT   ", 0x01, 0x77, 512, amd_top(7), UNLOCK_555, amd_5v(11)));
    rows.push_back(x16(jedec("AMD    29F400      ", 0x01, 0x2223, 512, amd_top(7), UNLOCK_AAA, amd_5v(11))));
    rows.push_back(x16(jedec("AMD    29F800      ", 0x01, 0x22D6, 512, amd_top(7), UNLOCK_AAA, amd_5v(11))));
    rows.push_back(jedec("AMD/TI-TMS 29F040  ", 0x01, 0xA4, 512, uniform(8, 64 * KB), UNLOCK_5555, amd_5v(8)));
    rows.push_back(jedec("AMD    29F032B     ", 0x01, 0x41, 4096, uniform(64, 64 * KB), UNLOCK_555, amd_5v(64)));

    // Alliance AS29F002T and AMIC A29040B: Am29F002T / Am29F040B clones (555/2AA [F]).
    rows.push_back(jedec("Alliance   AS29F002", 0x52, 0xB0, 256, amd_top(3), UNLOCK_555, amd_5v(7)));
    rows.push_back(jedec("AMIC   A29040      ", 0x37, 0x86, 512, uniform(8, 64 * KB), UNLOCK_555, amd_5v(8)));

    // Atmel. AT29C/AT29LV page-write parts with two lockable boot blocks, 8 KB on the
    // 1 and 2 Mbit parts [D], 16 KB on the 4 Mbit ones [U]; pages 128 B (010) and 256 B
    // (020, 040) [D/F]. 29LV010 and 29LV010A are both the AT29LV010A (1F/35 [F]).
    // AT49F: 5555/2AAA; 49F001 (04) is the AT49F001(N)T and 49F002 (08) the AT49F002(N)T,
    // top boot with a 16 KB lockout boot block [D/F]; AT49F010/020 lock 8 KB and AT49F040
    // 16 KB at the bottom, AT49F040T at the top [F; 010 U]. "49F002 sect." is the same
    // AT49F002T, reporting 1F/08. AT49LV020 is the 3 V AT49F020 with the same ID [U].
    rows.push_back(lockout(page_write("ATMEL  29C010      ", 0x1F, 0xD5, 128, boot_block_ends(8, 128), 128, AT29_LOAD_WINDOW_NS, AT29C), {0, 2}));
    rows.push_back(lockout(page_write("ATMEL  29LV010     ", 0x1F, 0x35, 128, boot_block_ends(8, 128), 128, AT29_LOAD_WINDOW_NS, AT29LV), {0, 2}));
    rows.push_back(lockout(jedec("ATMEL  49F001      ", 0x1F, 0x04, 128, amd_top(1), UNLOCK_5555, AT49F_SECTORED), {4}));
    rows.push_back(lockout(page_write("ATMEL  29LV010A    ", 0x1F, 0x35, 128, boot_block_ends(8, 128), 128, AT29_LOAD_WINDOW_NS, AT29LV), {0, 2}));
    rows.push_back(lockout(jedec("ATMEL  49F010      ", 0x1F, 0x17, 128, {{1, 8 * KB}, {1, 120 * KB}}, UNLOCK_5555, AT49F_CHIP_ONLY), {0}));
    rows.push_back(lockout(page_write("ATMEL  29C020      ", 0x1F, 0xDA, 256, boot_block_ends(8, 256), 256, AT29_LOAD_WINDOW_NS, AT29C), {0, 2}));
    rows.push_back(lockout(page_write("ATMEL  29LV020     ", 0x1F, 0xBA, 256, boot_block_ends(8, 256), 256, AT29_LOAD_WINDOW_NS, AT29LV), {0, 2}));
    rows.push_back(lockout(jedec("ATMEL  49F020      ", 0x1F, 0x0B, 256, {{1, 8 * KB}, {1, 248 * KB}}, UNLOCK_5555, AT49F_CHIP_ONLY), {0}));
    rows.push_back(lockout(jedec("ATMEL  49F002 chip ", 0x1F, 0x08, 256, intel_top(1), UNLOCK_5555, AT49F_SECTORED), {4}));
    rows.push_back(lockout(jedec("ATMEL  49F002 sect.", 0x1F, 0x08, 256, intel_top(1), UNLOCK_5555, AT49F_SECTORED), {4}));
    rows.push_back(lockout(jedec("ATMEL  49LV020     ", 0x1F, 0x0B, 256, {{1, 8 * KB}, {1, 248 * KB}}, UNLOCK_5555, AT49F_CHIP_ONLY), {0}));
    rows.push_back(lockout(page_write("ATMEL  29LV040A    ", 0x1F, 0xC4, 512, boot_block_ends(16, 512), 256, AT29_LOAD_WINDOW_NS, AT29LV), {0, 2}));
    rows.push_back(lockout(page_write("ATMEL  29C040A     ", 0x1F, 0xA4, 512, boot_block_ends(16, 512), 256, AT29_LOAD_WINDOW_NS, AT29C), {0, 2}));
    rows.push_back(lockout(jedec("ATMEL  49F040T     ", 0x1F, 0x12, 512, {{1, 496 * KB}, {1, 16 * KB}}, UNLOCK_5555, AT49F_CHIP_ONLY), {1}));
    rows.push_back(lockout(jedec("ATMEL  49F040      ", 0x1F, 0x13, 512, {{1, 16 * KB}, {1, 496 * KB}}, UNLOCK_5555, AT49F_CHIP_ONLY), {0}));

    // Bright (BMI) BM29F040: 64 KB sectors, 5555/2AAA [F]. BM29FS020/040 (maker DC) were
    // not found: taken as BM29F040-like parts of their size with the list's IDs [U].
    rows.push_back(jedec("BMI BM29FS020      ", 0xDC, 0x02, 256, uniform(4, 64 * KB), UNLOCK_5555, amd_5v(4)));
    rows.push_back(jedec("BMI BM29FS040      ", 0xDC, 0x04, 512, uniform(8, 64 * KB), UNLOCK_5555, amd_5v(8)));
    rows.push_back(jedec("BMI BM29F040       ", 0xAD, 0x40, 512, uniform(8, 64 * KB), UNLOCK_5555, amd_5v(8)));

    // Eon EN29F040A: JEDEC bank 2, 1C/04 after the 7F continuation codes, at X100/X101;
    // autoselect at 555/2AA [F]; an Am29F040 clone otherwise [U].
    rows.push_back(continuation(jedec("EON    EN29F040    ", 0x1C, 0x04, 512, uniform(8, 64 * KB), UNLOCK_555, amd_5v(8))));

    // Fujitsu: AMD second sources (MBM29F200TC/400TC x16 in byte mode, AAA/555 [F]).
    rows.push_back(x16(jedec("Fujitsu MBM29F200T ", 0x04, 0x2251, 256, amd_top(3), UNLOCK_AAA, amd_5v(7))));
    rows.push_back(jedec("Fujitsu MBM29F002T ", 0x04, 0xB0, 256, amd_top(3), UNLOCK_555, amd_5v(7)));
    rows.push_back(x16(jedec("Fujitsu MBM29F400T ", 0x04, 0x2223, 512, amd_top(7), UNLOCK_AAA, amd_5v(11))));
    rows.push_back(jedec("Fujitsu MBM29F040C ", 0x04, 0xA4, 512, uniform(8, 64 * KB), UNLOCK_555, amd_5v(8)));

    // Hyundai HY29F002T / HY29F040A: Am29F002T / Am29F040B clones [F].
    rows.push_back(jedec("HYUNDAI HY29F002T  ", 0xAD, 0xB0, 256, amd_top(3), UNLOCK_555, amd_5v(7)));
    rows.push_back(jedec("HYUNDAI HY29F040AC ", 0xAD, 0xA4, 512, uniform(8, 64 * KB), UNLOCK_555, amd_5v(8)));

    // ISSI and Catalyst 28F0x0: quick-pulse copies of the Intel parts. CAT28F015 (192 KB in
    // the list) was not found [U]. CAT28F001/002 are BX-T copies: 12 V VPP, boot block
    // unlocked by 12 V on RP# [U].
    rows.push_back(quick_pulse("ISSI   28F010      ", 0xD5, 0xB4, 128, QP_1S));
    rows.push_back(quick_pulse("ISSI   28F020      ", 0xD5, 0xBD, 256, QP_2S));
    rows.push_back(quick_pulse("Catalyst  CAT28F512", 0x31, 0xB8, 64, QP_1S));
    rows.push_back(bx_top("Catalyst  CAT28F001", 0x94, 128, {{1, 112 * KB}, {2, 4 * KB}, {1, 8 * KB}}, 0x31));
    rows.push_back(quick_pulse("Catalyst  CAT28F010", 0x31, 0xB4, 128, QP_1S));
    rows.push_back(quick_pulse("Catalyst  CAT28F015", 0x31, 0xB1, 192, QP_1S));
    rows.push_back(bx_top("Catalyst  CAT28F002", 0x7C, 256, intel_top(1), 0x31));
    rows.push_back(quick_pulse("Catalyst  CAT28F020", 0x31, 0xBD, 256, QP_2S));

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
    rows.push_back(quick_pulse("Intel  28F256      ", 0x89, 0xB9, 32, QP_1S));
    rows.push_back(quick_pulse("Intel  28F512      ", 0x89, 0xB8, 64, QP_1S));
    rows.push_back(quick_pulse("Intel  28F010      ", 0x89, 0xB4, 128, QP_1S));
    rows.push_back(quick_pulse("Intel  28F020      ", 0x89, 0xBD, 256, QP_2S));
    rows.push_back(bx_top("Intel  28F001 BX-T ", 0x94, 128, {{1, 112 * KB}, {2, 4 * KB}, {1, 8 * KB}}));
    rows.push_back(bx_bottom("Intel  28F001 BX-B ", 0x95, 128, {{1, 8 * KB}, {2, 4 * KB}, {1, 112 * KB}}));
    rows.push_back(bx_top("Intel  28F002 BX-T ", 0x7C, 256, intel_top(1)));
    rows.push_back(bx_bottom("Intel  28F002 BX-B ", 0x7D, 256, intel_bottom(1)));
    rows.push_back(x16(bx_top("Intel  28F200 BX-T ", 0x2274, 256, intel_top(1))));
    rows.push_back(x16(bx_bottom("Intel  28F200 BX-B ", 0x2275, 256, intel_bottom(1))));
    rows.push_back(bx_top("Intel  28F004 BX-T ", 0x78, 512, intel_top(3)));
    rows.push_back(bx_bottom("Intel  28F004 BX-B ", 0x79, 512, intel_bottom(3)));
    rows.push_back(b3_top_part("Intel  28F004 B3   ", 0xD4, 512, 7));
    rows.push_back(x16(bx_top("Intel  28F400 BX-T ", 0x4470, 512, intel_top(3))));
    rows.push_back(x16(bx_bottom("Intel  28F400 BX-B ", 0x4471, 512, intel_bottom(3))));
    rows.push_back(locked_top(intel("Intel  28F008 BV   ", 0x98, 1024, intel_top(7), INTEL_BX), 1));
    rows.push_back(locked_top(intel("Intel  28F008 BE   ", 0x98, 1024, intel_top(7), INTEL_BX), 1));
    rows.push_back(b3_top_part("Intel  28F008 B3   ", 0xD2, 1024, 15));
    rows.push_back(intel("Intel  28F008 S5   ", 0xA6, 1024, uniform(16, 64 * KB), INTEL_FLASHFILE));
    rows.push_back(intel("Intel  28F008 S3   ", 0xA6, 1024, uniform(16, 64 * KB), INTEL_FLASHFILE));
    rows.push_back(intel("Intel  28F008 SC   ", 0xA6, 1024, uniform(16, 64 * KB), INTEL_FLASHFILE));
    rows.push_back(vpp_12v(intel("Intel  28F008 SA   ", 0xA2, 1024, uniform(16, 64 * KB), INTEL_SA)));
    rows.push_back(intel("Intel  28F016 S5   ", 0xAA, 2048, uniform(32, 64 * KB), INTEL_FLASHFILE));
    rows.push_back(intel("Intel  28F016 S3   ", 0xAA, 2048, uniform(32, 64 * KB), INTEL_FLASHFILE));
    rows.push_back(intel("Intel  28F016 SC   ", 0xAA, 2048, uniform(32, 64 * KB), INTEL_FLASHFILE));
    rows.push_back(x16(vpp_12v(intel("Intel  28F016 SA   ", 0x66A0, 2048, uniform(32, 64 * KB), INTEL_SA))));
    rows.push_back(x16(b3_top_part("Intel  28F160 B3-T ", 0x8890, 2048, 31)));
    rows.push_back(x16(b3_top_part("Intel  28F400 B3   ", 0x8894, 512, 7)));
    rows.push_back(x16(locked_top(intel("Intel  28F800 B5   ", 0x889C, 512, intel_top(3), INTEL_BX), 1)));
    rows.push_back(reports_locked(fwh_locked(intel("Intel  FWH2        ", 0xAF, 256, uniform(4, 64 * KB), INTEL_FWH))));
    rows.push_back(reports_locked(fwh_locked(intel("Intel  FWH4        ", 0xAD, 512, uniform(8, 64 * KB), INTEL_FWH))));
    rows.push_back(reports_locked(fwh_locked(intel("Intel  FWH8        ", 0xAC, 1024, uniform(16, 64 * KB), INTEL_FWH))));
    rows.push_back(x16(intel("Intel Strata 16Mbit", 0x14, 2048, uniform(16, 128 * KB), INTEL_STRATA)));
    rows.push_back(x16(intel("Intel Strata 32Mbit", 0x15, 4096, uniform(32, 128 * KB), INTEL_STRATA)));

    // Mitsubishi M5M28F101: quick-pulse [U]. Macronix MX28F1000P/2000P: quick-pulse with
    // the automatic chip erase. MX28F002T: a 28F002BX-T copy, taken to need 12 V like it
    // [U]. MX29F001T/002/004/022T/040: AMD-style, 555/2AA; the MX29F001T's own top-boot map
    // (64 KB, 32 KB, two 8 KB, two 4 KB parameter and the 8 KB boot sector) [F]. "MX 29F002"
    // (B0) is the top-boot MX29F002T, "MX 29F004" (45) the MX29F004T.
    rows.push_back(quick_pulse("Mitsubishi  28F101 ", 0x1C, 0xD0, 128, QP_1S));
    rows.push_back(auto_chip_erase(quick_pulse("MX 28F1000         ", 0xC2, 0x11, 128, MX28F)));
    rows.push_back(auto_chip_erase(quick_pulse("MX 28F2000         ", 0xC2, 0x2A, 256, MX28F)));
    rows.push_back(bx_top("MX 28F002T         ", 0x2D, 256, intel_top(1), 0xC2));
    rows.push_back(jedec("MX 29F001T         ", 0xC2, 0x18, 128, {{1, 64 * KB}, {1, 32 * KB}, {2, 8 * KB}, {2, 4 * KB}, {1, 8 * KB}}, UNLOCK_555, amd_5v(7)));
    rows.push_back(jedec("MX 29F002          ", 0xC2, 0xB0, 256, amd_top(3), UNLOCK_555, amd_5v(7)));
    rows.push_back(jedec("MX 29F004          ", 0xC2, 0x45, 512, amd_top(7), UNLOCK_555, amd_5v(11)));
    rows.push_back(jedec("MX 29F040          ", 0xC2, 0xA4, 512, uniform(8, 64 * KB), UNLOCK_555, amd_5v(8)));
    rows.push_back(jedec("MX 29F022T         ", 0xC2, 0x36, 256, amd_top(3), UNLOCK_555, amd_5v(7)));

    // Mosel Vitelic / SyncMOS 29C51002T/004T (identical chips [F]): 512 sectors of 512
    // bytes on the 002T, of 1 KB on the 004T [F]; 5555/2AAA [F]. PMC Pm29F002T: 555/2AA, BX-style top map [F].
    rows.push_back(jedec("Mosel V29C51002T   ", 0x40, 0x02, 256, uniform(512, 512), UNLOCK_5555, V29C51));
    rows.push_back(jedec("Mosel V29C51004T   ", 0x40, 0x03, 512, uniform(512, KB), UNLOCK_5555, V29C51));
    rows.push_back(jedec("Syncmos F29C51004T ", 0x40, 0x03, 512, uniform(512, KB), UNLOCK_5555, V29C51));
    rows.push_back(jedec("PMC Pm29F/LV002T   ", 0x9D, 0x1D, 256, intel_top(1), UNLOCK_555, PM29F));

    // Sharp LH28F020SU-L: 16 lockable 16 KB blocks, Intel-style commands, 5 V [D]; every
    // block reads as locked after power-up until protect set/reset.
    rows.push_back(sharp_protection(intel("Sharp LH28F020     ", 0x32, 256, uniform(16, 16 * KB), SHARP_SU, 0xB0)));

    // SGS-Thomson. M28F101: quick-pulse [U]. M29F002T: flashrom drives it at AAA/555 [F],
    // taken as decoding A0-A11. M29F040B: 555/2AA [F]. M29F400T: x16 in byte mode (word ID
    // 00D5 [F]). M50FW040: firmware hub, eight 64 KB blocks locked at power-up [F, U],
    // block-lock status in SR.1 [U].
    rows.push_back(quick_pulse("SGS M28F101        ", 0x20, 0x07, 128, QP_1S));
    rows.push_back(jedec("SGS M29F002T       ", 0x20, 0xB0, 256, amd_top(3), UNLOCK_AAA, amd_5v(7)));
    rows.push_back(jedec("SGS M29F040B       ", 0x20, 0xE2, 512, uniform(8, 64 * KB), UNLOCK_555, amd_5v(8)));
    rows.push_back(x16(jedec("SGS M29F400T       ", 0x20, 0x00D5, 512, amd_top(7), UNLOCK_AAA, amd_5v(11))));
    rows.push_back(reports_locked(fwh_locked(intel("SGS M50FW040       ", 0x2C, 512, uniform(8, 64 * KB), INTEL_FWH, 0x20))));

    // SST. 29EE/29LE: 128-byte pages [D/F], no boot block. 28SF040A: single-cycle commands
    // with 256-byte sectors [D]. 28LF040: the 3 V sibling of the 28SF040A in SST's
    // SF/LF/VF naming, reporting the same BF/04, modelled with the 28SF040A's figures [U].
    // 39SF/39VF: 4 KB sectors, 5555/2AAA [D]. 39SF040P (77) was not found: a 39SF040 with
    // the list's ID [U]. 49LF002 (57) is the 49LF002A [F]; 49LF004 (58) matches no SST part
    // found and 49LF008 (59) is the ID of the 49LF008C, whose command set is Intel's: both
    // taken as 49LF00xA JEDEC parts with the list's IDs [U]. The 49LF00xA are firmware
    // hubs whose blocks power up write-locked [U].
    rows.push_back(page_write("SST 29EE010/29LE010", 0xBF, 0x07, 128, uniform(1, 128 * KB), 128, SST29_LOAD_WINDOW_NS, SST_29));
    rows.push_back(page_write("SST 29EE020        ", 0xBF, 0x10, 256, uniform(1, 256 * KB), 128, SST29_LOAD_WINDOW_NS, SST_29));
    rows.push_back(page_write("SST 29EE512        ", 0xBF, 0x5D, 64, uniform(1, 64 * KB), 128, SST29_LOAD_WINDOW_NS, SST_29));
    rows.push_back(sst_byte_program("SST 28SF040/28VF040A", 512));
    rows.push_back(page_write("SST 29LE020        ", 0xBF, 0x12, 256, uniform(1, 256 * KB), 128, SST29_LOAD_WINDOW_NS, SST_29));
    rows.push_back(jedec("SST 39SF010        ", 0xBF, 0xB5, 128, uniform(32, 4 * KB), UNLOCK_5555, SST_39));
    rows.push_back(jedec("SST 39SF020        ", 0xBF, 0xB6, 256, uniform(64, 4 * KB), UNLOCK_5555, SST_39));
    rows.push_back(jedec("SST 39VF020        ", 0xBF, 0xD6, 256, uniform(64, 4 * KB), UNLOCK_5555, SST_39));
    rows.push_back(jedec("SST 39VF040        ", 0xBF, 0xD7, 512, uniform(128, 4 * KB), UNLOCK_5555, SST_39));
    rows.push_back(jedec("SST 39SF040P       ", 0xBF, 0x77, 512, uniform(128, 4 * KB), UNLOCK_5555, SST_39));
    rows.push_back(jedec("SST 39SF040        ", 0xBF, 0xB7, 512, uniform(128, 4 * KB), UNLOCK_5555, SST_39));
    rows.push_back(sst_byte_program("SST 28LF040        ", 512));
    rows.push_back(fwh_locked(jedec("SST 49LF002        ", 0xBF, 0x57, 256, uniform(64, 4 * KB), UNLOCK_5555, SST_39)));
    rows.push_back(fwh_locked(jedec("SST 49LF004        ", 0xBF, 0x58, 512, uniform(128, 4 * KB), UNLOCK_5555, SST_39)));
    rows.push_back(fwh_locked(jedec("SST 49LF008        ", 0xBF, 0x59, 1024, uniform(256, 4 * KB), UNLOCK_5555, SST_39)));
    rows.push_back(fwh_locked(jedec("SST 49LF004A       ", 0xBF, 0x60, 512, uniform(128, 4 * KB), UNLOCK_5555, SST_39)));

    // Winbond. W29C020: 128-byte pages, 8 KB lockout boot blocks at both ends [D]; W29C040:
    // 256-byte pages [U], 16 KB boot blocks [U]; W29EE011: 128-byte pages [F], no boot
    // block [U]. W49V002 (B0) is the LPC W49V002A and W49V002F (32) the FWH W49V002FA,
    // both with AMD-style top-boot maps and no lock registers [F]. W49F002 (0B) is the
    // W49F002U: BX-style top map [F], 16 KB lockout boot block [D].
    rows.push_back(lockout(page_write("Winbond W29C020    ", 0xDA, 0x45, 256, boot_block_ends(8, 256), 128, W29_LOAD_WINDOW_NS, W29C), {0, 2}));
    rows.push_back(jedec("Winbond W49V002    ", 0xDA, 0xB0, 256, amd_top(3), UNLOCK_5555, W49F));
    rows.push_back(jedec("Winbond W49V002F   ", 0xDA, 0x32, 256, amd_top(3), UNLOCK_5555, W49F));
    rows.push_back(lockout(jedec("Winbond W49F002    ", 0xDA, 0x0B, 256, intel_top(1), UNLOCK_5555, W49F), {4}));
    rows.push_back(lockout(page_write("Winbond W29C040    ", 0xDA, 0x46, 512, boot_block_ends(16, 512), 256, W29_LOAD_WINDOW_NS, W29C), {0, 2}));
    rows.push_back(page_write("Winbond W29EE011   ", 0xDA, 0xC1, 128, uniform(1, 128 * KB), 128, W29_LOAD_WINDOW_NS, W29C));

    // Am29F200BT, x16 in byte mode (word ID 2251 [F]).
    rows.push_back(x16(jedec("AMD    29F200T     ", 0x01, 0x2251, 256, amd_top(3), UNLOCK_AAA, amd_5v(7))));

    return rows;
}
// clang-format on

}  // namespace kerfly::sim::flash
