// One simulated part for each row of the utility's built-in device list, found by the
// row's name. Each entry is the real part as its data sheet describes it: the IDs it
// reports, its geometry, unlock decoding and timings.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/flash/flash_part.h"
#include "sim/flash/intel_part.h"
#include "sim/flash/quick_pulse_part.h"

namespace kerfly::sim::flash {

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

// A powered-up part of the entry's family (VPP off where the board switches it).
std::unique_ptr<FlashPart> make_part(const CatalogueEntry& entry, const VirtualClock& clock,
                                     Faults faults = {});

// The table itself, kept apart from the lookups above.
std::vector<CatalogueEntry> catalogue_rows();

}  // namespace kerfly::sim::flash
