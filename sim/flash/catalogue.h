// One simulated part for each row of the utility's built-in device list, found by the
// row's name. Each entry is the real part as its data sheet describes it: the IDs it
// reports, its geometry, unlock decoding and timings.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/flash/flash_part.h"
#include "sim/flash/intel_part.h"
#include "sim/flash/quick_pulse_part.h"

namespace kerfly::sim::flash {

// Maker codes the parts report at ID address 0, with the maker's name in JEDEC JEP106
// (bank 1 unless noted) [F: flashrom's flashchips.h].
constexpr std::uint8_t MAKER_AMD = 0x01;            // AMD
constexpr std::uint8_t MAKER_FUJITSU = 0x04;        // Fujitsu
constexpr std::uint8_t MAKER_MITSUBISHI = 0x1C;     // Mitsubishi
constexpr std::uint8_t MAKER_EON = 0x1C;            // Eon Silicon Devices, bank 2 (after 7F)
constexpr std::uint8_t MAKER_ATMEL = 0x1F;          // Atmel
constexpr std::uint8_t MAKER_ST = 0x20;             // SGS-Thomson, now STMicroelectronics
constexpr std::uint8_t MAKER_CATALYST = 0x31;       // Catalyst
constexpr std::uint8_t MAKER_AMIC = 0x37;           // AMIC, bank 2; its parts omit the 7F
constexpr std::uint8_t MAKER_MOSEL_VITELIC = 0x40;  // Mosel Vitelic (also SyncMOS parts)
constexpr std::uint8_t MAKER_ALLIANCE = 0x52;       // Alliance Semiconductor
constexpr std::uint8_t MAKER_INTEL = 0x89;          // Intel
constexpr std::uint8_t MAKER_PMC = 0x9D;            // PMC (Programmable Microelectronics)
constexpr std::uint8_t MAKER_HYUNDAI = 0xAD;        // Hyundai
constexpr std::uint8_t MAKER_BRIGHT = 0xAD;         // Bright Microelectronics (BMI): Hyundai's code
constexpr std::uint8_t MAKER_SHARP = 0xB0;          // Sharp
constexpr std::uint8_t MAKER_SST = 0xBF;            // Silicon Storage Technology
constexpr std::uint8_t MAKER_MACRONIX = 0xC2;       // Macronix
constexpr std::uint8_t MAKER_ISSI = 0xD5;           // Integrated Silicon Solution
constexpr std::uint8_t MAKER_WINBOND = 0xDA;        // Winbond
// The device list's code for BMI's BM29FS parts; no maker under it was found [U].
constexpr std::uint8_t MAKER_BMI_FS = 0xDC;

struct CatalogueEntry {
    PartSpec params;
    IntelOptions intel;             // family intel_status
    QuickPulseOptions quick_pulse;  // family quick_pulse
    // Program and erase need 12 V on VPP that the board switches; otherwise the part
    // takes its programming voltage from its supply (or VPP is tied to it on boards).
    bool needs_board_vpp = false;
};

// The rows in the order of the device list.
std::span<const CatalogueEntry> catalogue();

// A row name with runs of spaces made one and none at either end ("AMD 29F002T"), as
// messages and the trace show it.
std::string single_spaced(std::string_view name);

// By the row's name; case and runs of spaces do not matter, so "amd 29f002t" finds
// "AMD    29F002T     ". Null when no row has the name.
const CatalogueEntry* find_catalogue_part(std::string_view name);

// Whether the part can sit on a 16-bit socket in word mode: the x16 parts whose family
// models word mode (the Intel status-register parts).
bool takes_word_cycles(const CatalogueEntry& entry);

// A powered-up part of the entry's family (VPP off where the board switches it).
std::unique_ptr<FlashPart> make_part(const CatalogueEntry& entry, const VirtualClock& clock,
                                     Faults faults = {});

// The table itself, kept apart from the lookups above.
std::vector<CatalogueEntry> catalogue_rows();

}  // namespace kerfly::sim::flash
