#include "sim/board/pic.h"

#include <gtest/gtest.h>

#include "sim/machine/machine.h"

namespace kerfly::sim {
namespace {

TEST(Pic, power_on_masks_are_what_dos_leaves_and_read_back) {
    Machine m{MachineConfig{}};
    EXPECT_EQ(m.in8(0x21), 0xB8);
    EXPECT_EQ(m.in8(0xA1), 0x8F);
    m.out8(0x21, 0xFF);
    m.out8(0xA1, 0xFF);
    EXPECT_EQ(m.pic().master_mask(), 0xFF);
    EXPECT_EQ(m.in8(0xA1), 0xFF);
}

TEST(Pic, initialisation_sequence_sets_vectors_and_clears_the_mask) {
    Machine m{MachineConfig{}};
    m.out8(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
    EXPECT_EQ(m.in8(0x21), 0x00) << "ICW1 clears the mask";
    m.out8(0x21, 0x50);  // ICW2
    m.out8(0x21, 0x04);  // ICW3
    m.out8(0x21, 0x01);  // ICW4
    EXPECT_EQ(m.pic().vector_base(false), 0x50);
    EXPECT_EQ(m.in8(0x21), 0x00) << "ICW bytes do not reach the mask";
    m.out8(0x21, 0xFB);
    EXPECT_EQ(m.pic().master_mask(), 0xFB);

    m.out8(0xA0, 0x13);  // single, ICW4: no ICW3
    m.out8(0xA1, 0x78);
    m.out8(0xA1, 0x01);
    m.out8(0xA1, 0xEE);
    EXPECT_EQ(m.pic().vector_base(true), 0x78);
    EXPECT_EQ(m.pic().slave_mask(), 0xEE);
}

TEST(Pic, command_port_reads_irr_or_isr_as_ocw3_selects_and_takes_eoi) {
    Machine m{MachineConfig{}};
    m.out8(0x20, 0x0B);  // OCW3: read ISR
    EXPECT_EQ(m.in8(0x20), 0x00);
    m.out8(0x20, 0x20);  // non-specific EOI with nothing in service
    m.out8(0x20, 0x0A);  // OCW3: read IRR
    EXPECT_EQ(m.in8(0x20), 0x00);
    m.out8(0x20, 0x0C);  // poll: no request
    EXPECT_EQ(m.in8(0x20), 0x00);
    EXPECT_EQ(m.in8(0x21), 0xB8) << "OCWs leave the mask alone";
}

}  // namespace
}  // namespace kerfly::sim
