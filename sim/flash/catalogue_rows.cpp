#include "sim/flash/catalogue.h"

namespace kerfly::sim::flash {

std::vector<CatalogueEntry> catalogue_rows() {
    std::vector<CatalogueEntry> rows;
    CatalogueEntry am29f002t;
    am29f002t.params.name = "AMD    29F002T     ";
    am29f002t.params.family = Family::jedec;
    am29f002t.params.maker_id = 0x01;
    am29f002t.params.device_id = 0xB0;
    am29f002t.params.size_bytes = 256 * 1024;
    am29f002t.params.sectors = {{3, 64 * 1024}, {1, 32 * 1024}, {2, 8 * 1024}, {1, 16 * 1024}};
    am29f002t.params.unlock = {0x555, 0x2AA, 0x7FF};
    am29f002t.params.byte_program = {7 * NS_PER_US, 300 * NS_PER_US};
    am29f002t.params.sector_erase = {1 * NS_PER_S, 8 * NS_PER_S};
    am29f002t.params.chip_erase = {7 * NS_PER_S, 64 * NS_PER_S};
    rows.push_back(am29f002t);
    return rows;
}

}  // namespace kerfly::sim::flash
