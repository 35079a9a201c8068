// The machine core: how it ends, and what a real PC would not survive.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "machine/memory.h"
#include "machine/services.h"
#include "sim/board/vga.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TestMachine;
using How = sim::RunEnd::How;

struct CrashCase {
    const char* name;
    std::function<void(Hardware&)> act;
    const char* message_part;
};

TEST(MachineCrash, wild_program_actions_end_the_machine_with_a_clear_fault) {
    const CrashCase cases[] = {
        {"interrupt through a null vector",
         [](Hardware& hw) {
             Registers r;
             hw.interrupt(0x67, r);
         },
         "null vector"},
        // Unmapped memory reads FF FF: a group FF opcode with no instruction behind it.
        {"far call into unmapped memory",
         [](Hardware& hw) { hw.far_call(0xD000, 0x0000, {}, "platform_init", 0x10000); },
         "board code platform_init (called at D000:0000) stopped at D000:0000: invalid opcode "
         "FF FF"},
        {"protected mode with interrupts on",
         [](Hardware& hw) { hw.write_cr0(hw.read_cr0() | CR0_PROTECTION_ENABLE); },
         "interrupts enabled"},
        {"selector beyond the descriptor table",
         [](Hardware& hw) {
             hw.disable_interrupts();
             hw.load_descriptor_table(0x500, 0x0F);
             hw.write_cr0(hw.read_cr0() | CR0_PROTECTION_ENABLE);
             hw.load_segment(SegmentRegister::ds, 0x18);
         },
         "outside the descriptor table"},
        {"interrupt in protected mode",
         [](Hardware& hw) {
             hw.disable_interrupts();
             hw.write_cr0(hw.read_cr0() | CR0_PROTECTION_ENABLE);
             Registers r;
             hw.interrupt(0x21, r);
         },
         "protected mode"},
        {"jump away from the running code", [](Hardware& hw) { hw.far_jump(0x2000); }, "lands at"},
        {"32-bit access above 1 MB in real mode", [](Hardware& hw) { hw.read8(0xFFFFFFF0); },
         "outside flat mode"},
        {"block copy that ends above 1 MB in real mode",
         [](Hardware& hw) { hw.copy(0x10FF00, 0x1000, 0x200); }, "outside flat mode"},
    };
    for (const CrashCase& c : cases) {
        TestMachine t;
        const auto end = t.run([&](Program& p) { c.act(p.hw); });
        EXPECT_EQ(end.how, How::fault) << c.name;
        EXPECT_NE(end.message.find(c.message_part), std::string::npos)
            << c.name << ": " << end.message;
    }
}

TEST(MachineEnding, the_virtual_time_limit_stops_an_endless_wait) {
    sim::MachineConfig config;
    config.time_limit_s = 2;
    TestMachine t(config);
    const auto end = t.run([](Program& p) {
        for (;;) delay(p.hw, 0x0401);
    });
    EXPECT_EQ(end.how, How::time_limit);
    EXPECT_GE(end.t_ns, 2 * sim::NS_PER_S);
    EXPECT_LT(end.t_ns, 2 * sim::NS_PER_S + sim::NS_PER_MS);
}

TEST(MachineEnding, halt_with_interrupts_off_stops_for_good_but_a_timer_tick_wakes_it) {
    TestMachine t;
    const auto end = t.run([](Program& p) {
        p.hw.halt();  // interrupts on and the timer unmasked: the next tick resumes
        p.hw.disable_interrupts();
        p.hw.halt();
    });
    EXPECT_EQ(end.how, How::halt);
    EXPECT_GT(end.t_ns, 0u);
}

TEST(MachineEnding, a_returning_program_is_reported_as_such) {
    TestMachine t;
    const auto end = t.run([](Program&) {});
    EXPECT_EQ(end.how, How::returned);
}

}  // namespace
}  // namespace kerfly

namespace kerfly {
namespace {

// The port table answers which ports are taken: a board register put on a port another
// device decodes is refused with the description's place and the device named.
TEST(MachineStart, a_flash_control_port_another_device_decodes_is_refused) {
    for (const auto& [port, owner] : {std::pair<int, const char*>{0x80, "port 0x80 latch"},
                                      {0x21, "interrupt controller"},
                                      {0x3D5, "VGA"},
                                      {0xCF9, "chipset reset control"}}) {
        const sim::MachineConfig config = sim::parse_machine_config(
            "[chipset]\nflash_control_port = " + std::to_string(port) + "\n", "boards/x.toml");
        try {
            sim::Machine machine(config);
            ADD_FAILURE() << "port " << port << " taken without a word";
        } catch (const sim::ConfigError& e) {
            EXPECT_EQ(e.message, "boards/x.toml:2: [chipset] flash_control_port: port " +
                                     std::to_string(port) + " belongs to another device (" + owner +
                                     ")");
        }
    }
    EXPECT_NO_THROW(
        sim::Machine(sim::parse_machine_config("[chipset]\nflash_control_port = 0x2E\n", "x")));
}

TEST(MachineStart, the_screen_shows_the_prompt_and_the_typed_command) {
    sim::MachineConfig config;
    config.arguments = {"/V", "NEW.ROM"};
    testing::TestMachine t(config);
    EXPECT_EQ(t.machine.vga().screen_lines()[0].rfind("C:\\>KERFLY /V NEW.ROM  ", 0), 0u)
        << t.machine.vga().screen_lines()[0];
}

}  // namespace
}  // namespace kerfly
