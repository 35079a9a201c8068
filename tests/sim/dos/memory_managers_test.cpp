#include "sim/dos/memory_managers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/machine/machine.h"

namespace kerfly::sim {
namespace {

struct Managers {
    const char* name;
    bool ems, vcpi, xms, dpmi;
    std::uint8_t dos_major = 6;
};

class MemoryManagerProbe : public ::testing::TestWithParam<Managers> {
  protected:
    void SetUp() override {
        const Managers& m = GetParam();
        MachineConfig config;
        config.ems = m.ems;
        config.vcpi = m.vcpi;
        config.xms = m.xms;
        config.dpmi = m.dpmi;
        config.dos_major = m.dos_major;
        config.dos_minor = m.dos_major == 2 ? 11 : 22;
        config.disk_dir = std::filesystem::temp_directory_path();
        machine = std::make_unique<Machine>(config);
    }
    // What a program learns from DOS get-vector.
    FarPointer get_vector(std::uint8_t number) {
        Registers r;
        r.ax = static_cast<std::uint16_t>(0x3500 | number);
        machine->interrupt(0x21, r);
        return {r.es, r.bx};
    }
    Registers raise(std::uint8_t number, std::uint16_t ax) {
        Registers r;
        r.ax = ax;
        machine->interrupt(number, r);
        return r;
    }

    std::unique_ptr<Machine> machine;
};

TEST_P(MemoryManagerProbe, interrupt_67h_answers_only_when_an_ems_driver_is_loaded) {
    const Managers& m = GetParam();
    const FarPointer v = get_vector(0x67);
    if (!m.ems && !m.vcpi) {
        // Raising it now would run the vector table as code.
        EXPECT_TRUE(is_null(v));
        return;
    }
    ASSERT_FALSE(is_null(v));
    EXPECT_EQ(machine->bus().peek_string(v.segment * 16u + 0x0A, 8), "EMMXXXX0");
    EXPECT_EQ(raise(0x67, 0x4000).ax >> 8, 0x00);
    const Registers frame = raise(0x67, 0x4100);
    EXPECT_EQ(frame.ax >> 8, 0x00);
    EXPECT_EQ(frame.bx, MemoryManagers::PAGE_FRAME_SEGMENT);
    const Registers pages = raise(0x67, 0x4200);
    EXPECT_EQ(pages.dx, 960) << "15 MB of extended memory in 16 KB pages";
    EXPECT_LE(pages.bx, pages.dx);
    EXPECT_EQ(raise(0x67, 0x4600).ax, 0x0040);
    EXPECT_EQ(raise(0x67, 0x5B00).ax >> 8, 0x84);

    const Registers vcpi = raise(0x67, 0xDE00);
    if (m.vcpi) {
        EXPECT_EQ(vcpi.ax >> 8, 0x00);
        EXPECT_EQ(vcpi.bx, 0x0100);
    } else {
        EXPECT_EQ(vcpi.ax >> 8, 0x84);
    }
}

TEST_P(MemoryManagerProbe, multiplex_installation_checks) {
    const Managers& m = GetParam();
    const FarPointer v = get_vector(0x2F);
    if (m.dos_major == 2 && !m.xms && !m.dpmi) {
        EXPECT_TRUE(is_null(v)) << "DOS 2 has no multiplex interrupt";
        return;
    }
    ASSERT_FALSE(is_null(v));

    const Registers xms = raise(0x2F, 0x4300);
    EXPECT_EQ(xms.ax & 0xFF, m.xms ? 0x80 : 0x00);
    const Registers entry = raise(0x2F, 0x4310);
    if (m.xms) {
        EXPECT_FALSE(entry.es == 0 && entry.bx == 0);
        // HIMEM's entry opens with a short jump over three NOPs.
        EXPECT_EQ(machine->bus().peek8(entry.es * 16u + entry.bx), 0xEB);
    }

    const Registers dpmi = raise(0x2F, 0x1687);
    if (m.dpmi) {
        EXPECT_EQ(dpmi.ax, 0);
        EXPECT_EQ(dpmi.bx & 1, 1);
        EXPECT_EQ(dpmi.cx & 0xFF, 3);
        EXPECT_EQ(dpmi.dx, 0x005A);
        EXPECT_FALSE(dpmi.es == 0 && dpmi.di == 0);
    } else {
        EXPECT_EQ(dpmi.ax, 0x1687) << "nobody claims it: AX comes back unchanged";
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, MemoryManagerProbe,
                         ::testing::Values(Managers{"none", false, false, false, false},
                                           Managers{"ems", true, false, false, false},
                                           Managers{"ems_vcpi", true, true, false, false},
                                           Managers{"vcpi_alone", false, true, false, false},
                                           Managers{"xms", false, false, true, false},
                                           Managers{"dpmi", false, false, false, true},
                                           Managers{"dos2_none", false, false, false, false, 2},
                                           Managers{"dos2_xms", false, false, true, false, 2}),
                         [](const ::testing::TestParamInfo<Managers>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kerfly::sim
