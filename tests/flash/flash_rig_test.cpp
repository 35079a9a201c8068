// The rig itself: the part answers where the routines will look for it.
#include "flash_rig.h"

#include <gtest/gtest.h>

namespace kerfly::testing {
namespace {

TEST(FlashRig, part_reads_its_cells_at_the_top_of_4_gb_in_flat_mode) {
    FlashRig rig("AMD 29F002T");
    rig.cells()[0x1234] = 0x5A;
    std::uint8_t seen = 0;
    const auto end = rig.run([&](Program& p) { seen = p.hw.read8(rig.base() + 0x1234); });
    EXPECT_EQ(end.how, sim::RunEnd::How::returned) << end.message;
    EXPECT_EQ(seen, 0x5A);
}

}  // namespace
}  // namespace kerfly::testing
