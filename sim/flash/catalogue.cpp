#include "sim/flash/catalogue.h"

#include <cctype>
#include <string>

#include "sim/flash/jedec_part.h"
#include "sim/flash/macronix_auto_part.h"
#include "sim/flash/page_write_part.h"
#include "sim/flash/single_cycle_part.h"
#include "sim/flash/sst_status_part.h"

namespace kerfly::sim::flash {

std::string single_spaced(std::string_view name) {
    std::string out;
    bool space = false;
    for (const char c : name) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

namespace {

std::string normalised(std::string_view name) {
    std::string out = single_spaced(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::span<const CatalogueEntry> catalogue() {
    static const std::vector<CatalogueEntry> rows = catalogue_rows();
    return rows;
}

const CatalogueEntry* find_catalogue_part(std::string_view name) {
    const std::string wanted = normalised(name);
    for (const CatalogueEntry& entry : catalogue()) {
        if (normalised(entry.params.name) == wanted) return &entry;
    }
    return nullptr;
}

bool takes_word_cycles(const CatalogueEntry& entry) {
    return entry.params.family == Family::intel_status &&
           entry.params.id_layout == IdLayout::x16_byte_mode;
}

std::unique_ptr<FlashPart> make_part(const CatalogueEntry& entry, const VirtualClock& clock,
                                     Faults faults) {
    std::unique_ptr<FlashPart> part;
    switch (entry.params.family) {
        case Family::jedec:
            part = std::make_unique<JedecPart>(entry.params, clock, std::move(faults));
            break;
        case Family::page_write:
            part = std::make_unique<PageWritePart>(entry.params, clock, std::move(faults));
            break;
        case Family::intel_status:
            part = std::make_unique<IntelPart>(entry.params, clock, std::move(faults), entry.intel);
            break;
        case Family::quick_pulse:
            part = std::make_unique<QuickPulsePart>(entry.params, clock, std::move(faults),
                                                    entry.quick_pulse);
            break;
        case Family::embedded_12v:
        case Family::sst_byte_program:
            part = std::make_unique<SingleCyclePart>(entry.params, clock, std::move(faults));
            break;
        case Family::macronix_auto_12v:
            part = std::make_unique<MacronixAutoPart>(entry.params, clock, std::move(faults));
            break;
        case Family::sst_status:
            part = std::make_unique<SstStatusPart>(entry.params, clock, std::move(faults));
            break;
    }
    part->set_vpp(!entry.needs_board_vpp);
    return part;
}

}  // namespace kerfly::sim::flash
