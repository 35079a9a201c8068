// Board code as real x86: hand-assembled procedures in the program's module buffer,
// called the way the program calls the platform module's procedures.
#include "sim/machine/board_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ground/data_layout.h"
#include "machine/memory.h"
#include "sim/board/chipset.h"
#include "sim/board/pit_speaker.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using Bytes = std::vector<std::uint8_t>;
using How = sim::RunEnd::How;

constexpr std::uint16_t ENTRY = 0x0120;

sim::MachineConfig small_budget() {
    sim::MachineConfig config;
    config.board_instructions = 1000;
    return config;
}

struct Recorder : sim::MachineEvents {
    struct Call {
        std::uint64_t t;
        std::string procedure;
        std::uint16_t segment, offset;
        std::vector<std::uint16_t> words;
        std::uint16_t result;
        std::uint64_t instructions;
    };
    void board_call(std::uint64_t t, const sim::BoardCall& c) override {
        calls.push_back({t, std::string(c.procedure), c.segment, c.offset,
                         std::vector<std::uint16_t>(c.words.begin(), c.words.end()), c.result,
                         c.instructions});
    }
    std::vector<Call> calls;
};

// A machine whose module buffer holds one procedure at ENTRY.
struct Board {
    explicit Board(sim::MachineConfig config = {}) : t(std::move(config)) {}

    std::uint16_t module_segment() const {
        return static_cast<std::uint16_t>(t.machine.layout().data_segment +
                                          MODULE_BUFFER_OFFSET / 16);
    }
    void load(const Bytes& code, std::uint16_t at = ENTRY) {
        t.machine.bus().poke_block(linear_of(module_segment(), at), code);
    }
    // Runs `before`, then the call; the result lands in `result`.
    sim::RunEnd call(std::vector<std::uint16_t> words = {0, 0},
                     const std::function<void(Program&)>& before = {}) {
        return t.run([&](Program& p) {
            if (before) before(p);
            result =
                p.hw.far_call(module_segment(), ENTRY, words, "platform_init", MODULE_BUFFER_SIZE);
        });
    }

    testing::TestMachine t;
    std::uint16_t result = 0xDEAD;
};

const Bytes ARGUMENTS = {
    0x55,              // push bp
    0x89, 0xE5,        // mov bp, sp
    0x8B, 0x46, 0x06,  // mov ax, [bp+6]   ; the first word, pushed last
    0x2B, 0x46, 0x08,  // sub ax, [bp+8]   ; the second
    0x5D,              // pop bp
    0xCB,              // retf
};

TEST(BoardCode, arguments_sit_above_the_far_return_address_and_ax_is_the_result) {
    Board b;
    Recorder events;
    b.t.machine.set_events(&events);
    b.load(ARGUMENTS);
    const std::uint64_t before = b.t.machine.now();
    const auto end = b.call({0x1234, 0x0034});
    b.t.machine.set_events(nullptr);

    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(b.result, 0x1200);
    // The stack as the call left it: words last first, then CS and the return offset.
    sim::Bus& bus = b.t.machine.bus();
    const std::uint32_t top = b.t.machine.layout().data_segment * 16u + sim::BoardCode::CALLER_SP;
    EXPECT_EQ(bus.peek16(top - 2), 0x0034);
    EXPECT_EQ(bus.peek16(top - 4), 0x1234);
    EXPECT_EQ(bus.peek16(top - 6), b.t.machine.layout().code_segment);
    EXPECT_EQ(bus.peek16(top - 8), sim::BoardCode::RETURN_OFFSET);

    ASSERT_EQ(events.calls.size(), 1u);
    const Recorder::Call& c = events.calls[0];
    EXPECT_EQ(c.procedure, "platform_init");
    EXPECT_EQ(c.segment, 0x2050);
    EXPECT_EQ(c.offset, ENTRY);
    EXPECT_EQ(c.words, (std::vector<std::uint16_t>{0x1234, 0x0034}));
    EXPECT_EQ(c.result, 0x1200);
    EXPECT_EQ(c.instructions, 6u);
    EXPECT_GE(c.t, before);
    EXPECT_GE(b.t.machine.now() - c.t, 6 * sim::BoardCode::INSTRUCTION_NS);
}

TEST(BoardCode, segment_registers_and_the_interrupt_flag_come_back_as_the_code_left_them) {
    Board b;
    b.load({
        0x31, 0xC0,  // xor ax, ax
        0x8E, 0xE0,  // mov fs, ax    ; a real-mode load keeps the limit
        0xFA,        // cli
        0xCB,        // retf
    });
    const auto end = b.call({}, [](Program& p) { enter_flat_mode(p); });
    ASSERT_EQ(end.how, How::returned) << end.message;
    const sim::Processor& cpu = b.t.machine.processor();
    const sim::Processor::SegmentState fs = cpu.state(SegmentRegister::fs);
    EXPECT_EQ(fs.value, 0);
    EXPECT_EQ(fs.base, 0u);
    EXPECT_EQ(fs.limit, 0xFFFFu);  // as flat mode left it
    EXPECT_EQ(cpu.state(SegmentRegister::ds).limit, 0xFFFFFFFFu);
    EXPECT_FALSE(cpu.interrupts_enabled());
    EXPECT_TRUE(b.t.machine.flat());
}

// A trip of its own into protected mode reads the program's descriptor table, which the
// program loaded when it entered flat mode.
TEST(BoardCode, a_selector_loaded_in_protected_mode_comes_from_the_program_s_descriptor_table) {
    Board b;
    b.load({
        0xFA,              // cli
        0x0F, 0x20, 0xC0,  // mov eax, cr0
        0x0C, 0x01,        // or al, 1
        0x0F, 0x22, 0xC0,  // mov cr0, eax     ; protected mode
        0xBB, 0x08, 0x00,  // mov bx, 8
        0x8E, 0xE3,        // mov fs, bx       ; the program's 4 GB data descriptor
        0x24, 0xFE,        // and al, 0FEh
        0x0F, 0x22, 0xC0,  // mov cr0, eax     ; real mode again
        0xFB,              // sti
        0xCB,              // retf
    });
    const auto end = b.call({}, [](Program& p) { enter_flat_mode(p); });
    ASSERT_EQ(end.how, How::returned) << end.message;
    const sim::Processor& cpu = b.t.machine.processor();
    const sim::Processor::SegmentState fs = cpu.state(SegmentRegister::fs);
    EXPECT_EQ(fs.value, 0x0008);
    EXPECT_EQ(fs.base, 0u);
    EXPECT_EQ(fs.limit, 0xFFFFFFFFu);
    EXPECT_FALSE(cpu.protected_mode());
    EXPECT_TRUE(cpu.interrupts_enabled());
}

const Bytes READ_ABOVE_1MB = {
    0x06,                                // push es
    0x31, 0xC0,                          // xor ax, ax
    0x8E, 0xC0,                          // mov es, ax
    0x66, 0xBB, 0x00, 0x00, 0x20, 0x00,  // mov ebx, 00200000h
    0x26, 0x67, 0x8B, 0x03,              // mov ax, es:[ebx]
    0x07,                                // pop es
    0xCB,                                // retf
};

TEST(BoardCode, flat_mode_reaches_above_1_mb_only_once_the_program_entered_it) {
    Board real_mode;
    real_mode.load(READ_ABOVE_1MB);
    const auto refused = real_mode.call();
    EXPECT_EQ(refused.how, How::fault);
    EXPECT_EQ(refused.message,
              "board code platform_init (called at 2050:0120) stopped at 2050:012B: segment limit "
              "exceeded by 26 67 8B 03");

    Board flat;
    flat.load(READ_ABOVE_1MB);
    flat.t.machine.bus().poke16(0x200000, 0xBEEF);
    const auto end = flat.call({}, [](Program& p) { enter_flat_mode(p); });
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(flat.result, 0xBEEF);
    const sim::Processor& cpu = flat.t.machine.processor();
    EXPECT_EQ(cpu.state(SegmentRegister::es).limit, 0xFFFFFFFFu);
}

// The board's flash ID read: the chipset register opens writes, the part at the top of
// 4 GB takes the JEDEC autoselect sequence and answers with its IDs.
TEST(BoardCode, port_and_bus_cycles_reach_the_chipset_the_post_latch_and_the_flash_part) {
    sim::MachineConfig config;
    sim::FlashConfig part;
    part.part = "AMD 29F002T";
    config.flash = {part};
    Board b(config);
    b.load({
        0xB0, 0x5A,                          // mov al, 5Ah
        0xE6, 0x80,                          // out 80h, al
        0xE4, 0xE8,                          // in al, 0E8h
        0x0C, 0x01,                          // or al, 1
        0xE6, 0xE8,                          // out 0E8h, al      ; flash writes open
        0x06,                                // push es
        0x31, 0xC0,                          // xor ax, ax
        0x8E, 0xC0,                          // mov es, ax
        0x66, 0xBB, 0x55, 0x55, 0xFC, 0xFF,  // mov ebx, 0FFFC5555h
        0x66, 0xBE, 0xAA, 0x2A, 0xFC, 0xFF,  // mov esi, 0FFFC2AAAh
        0x26, 0x67, 0xC6, 0x03, 0xAA,        // mov byte es:[ebx], 0AAh
        0x26, 0x67, 0xC6, 0x06, 0x55,        // mov byte es:[esi], 55h
        0x26, 0x67, 0xC6, 0x03, 0x90,        // mov byte es:[ebx], 90h
        0x66, 0xBB, 0x00, 0x00, 0xFC, 0xFF,  // mov ebx, 0FFFC0000h
        0x26, 0x67, 0x8B, 0x03,              // mov ax, es:[ebx]  ; maker, then device
        0x26, 0x67, 0xC6, 0x03, 0xF0,        // mov byte es:[ebx], 0F0h
        0x07,                                // pop es
        0xCB,                                // retf
    });
    const auto end = b.call({}, [](Program& p) { enter_flat_mode(p); });
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(b.result, 0xB001);
    EXPECT_EQ(b.t.machine.chipset().flash_control(), sim::Chipset::FLASH_WRITE_ENABLE);
    ASSERT_FALSE(b.t.machine.checkpoints().empty());
    EXPECT_EQ(b.t.machine.checkpoints().back().code, 0x5A);
}

TEST(BoardCode, software_interrupts_reach_the_firmware_with_registers_both_ways) {
    const struct {
        const char* what;
        Bytes code;
        std::uint16_t result;
    } cases[] = {
        {"DOS version in AX",
         {
             0xB4, 0x30,  // mov ah, 30h
             0xCD, 0x21,  // int 21h
             0xCB,        // retf
         },
         0x1606},
        {"carry back from a failed open",
         {
             0xB8, 0x00, 0x3D,  // mov ax, 3D00h
             0xBA, 0x40, 0x02,  // mov dx, 0240h   ; "NOFILE.X" in the program's data
             0xCD, 0x21,        // int 21h
             0x19, 0xC0,        // sbb ax, ax
             0xCB,              // retf
         },
         0xFFFF},
    };
    for (const auto& c : cases) {
        testing::TemporaryFolder disk;
        sim::MachineConfig config;
        config.disk_dir = disk.path();
        Board b(config);
        b.load(c.code);
        const std::string name = "NOFILE.X";
        b.t.machine.bus().poke_block(
            b.t.data(DOS_FILE_NAME_OFFSET),
            {reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1});
        const auto end = b.call();
        ASSERT_EQ(end.how, How::returned) << c.what << ": " << end.message;
        EXPECT_EQ(b.result, c.result) << c.what;
    }
}

TEST(BoardCode, hlt_with_interrupts_on_sleeps_until_the_next_timer_tick) {
    Board b;
    b.load({
        0xFB,              // sti
        0xF4,              // hlt
        0xB8, 0x07, 0x00,  // mov ax, 7
        0xCB,              // retf
    });
    const auto end = b.call();
    ASSERT_EQ(end.how, How::returned) << end.message;
    EXPECT_EQ(b.result, 7);
    EXPECT_GE(b.t.machine.now(), sim::PitSpeaker::TICK_NS);
}

TEST(BoardCode, what_a_real_386_would_not_survive_ends_the_run_naming_procedure_and_place) {
    const struct {
        const char* what;
        Bytes code;
        const char* message;  // after "board code platform_init (called at 2050:0120) "
    } cases[] = {
        {"invalid opcode",
         {
             0x90,        // nop
             0x0F, 0xFF,  // (no such instruction)
         },
         "stopped at 2050:0121: invalid opcode 0F FF"},
        {"far jump away",
         {
             0xEA, 0x00, 0x00, 0x00, 0x40,  // jmp 4000:0000
         },
         "stopped at 2050:0120: a far jump to 4000:0000 leaves the procedure's code segment "
         "2050"},
        {"far call away",
         {
             0x9A, 0x34, 0x12, 0x00, 0xE0,  // call E000:1234
         },
         "stopped at 2050:0120: a far call to E000:1234 leaves"},
        {"far return elsewhere",
         {
             0x6A, 0x00,  // push 0
             0x6A, 0x00,  // push 0
             0xCB,        // retf
         },
         "stopped at 2050:0124: a far return to 0000:0000 leaves"},
        {"near return through the caller's address",
         {
             0xC3,  // ret
         },
         "stopped at 2050:0120: returned to 2050:0100 instead of to its caller at 1010:0100"},
        {"return that takes the arguments too",
         {
             0xCA, 0x02, 0x00,  // retf 2
         },
         "stopped at 2050:0120: returned with SP = FEFE, not FEFC where its arguments start"},
        {"return on another stack segment",
         {
             0x8C, 0xD0,        // mov ax, ss
             0x40,              // inc ax
             0x8E, 0xD0,        // mov ss, ax
             0x83, 0xEC, 0x10,  // sub sp, 10h   ; the same linear stack
             0xCB,              // retf
         },
         "stopped at 2050:0128: returned with SS = 2011, not the caller's 2010"},
        {"division by zero",
         {
             0x31, 0xC9,  // xor cx, cx
             0xF7, 0xF1,  // div cx
         },
         "stopped at 2050:0122: divide error (division by zero or a quotient too large) in F7 F1"},
        {"AAM with base 0",
         {
             0xD4, 0x00,  // aam 0
         },
         "stopped at 2050:0120: divide error (division by zero or a quotient too large) in D4 00"},
        {"word at the segment's last byte",
         {
             0xBB, 0xFF, 0xFF,  // mov bx, 0FFFFh
             0x8B, 0x07,        // mov ax, [bx]
         },
         "stopped at 2050:0123: segment limit exceeded by 8B 07"},
        {"protected mode left on",
         {
             0xFA,              // cli
             0x0F, 0x20, 0xC0,  // mov eax, cr0
             0x0C, 0x01,        // or al, 1
             0x0F, 0x22, 0xC0,  // mov cr0, eax
             0xCB,              // retf
         },
         "stopped at 2050:0129: returned with protected mode still on"},
        {"protected mode with interrupts on",
         {
             0x0F, 0x20, 0xC0,  // mov eax, cr0
             0x0C, 0x01,        // or al, 1
             0x0F, 0x22, 0xC0,  // mov cr0, eax
             0x90,              // nop
         },
         "stopped at 2050:0125: interrupts enabled in protected mode"},
        {"HLT with interrupts off",
         {
             0xFA,  // cli
             0xF4,  // hlt
         },
         "stopped at 2050:0121: HLT with interrupts off"},
        {"endless loop",
         {
             0xEB, 0xFE,  // jmp $
         },
         "stopped at 2050:0120: ran 1000 instructions without returning"},
    };
    for (const auto& c : cases) {
        Board b(small_budget());
        b.load(c.code);
        const auto end = b.call();
        EXPECT_EQ(end.how, How::fault) << c.what;
        EXPECT_EQ(
            end.message.rfind(
                std::string("board code platform_init (called at 2050:0120) ") + c.message, 0),
            0u)
            << c.what << ": " << end.message;
    }
}

// Past the module's 8 KB the segment holds the program's own data: a real processor would
// run it as code, so going there ends the run like leaving the segment does.
TEST(BoardCode, code_past_the_module_ends_the_run_but_its_last_byte_still_runs) {
    const Bytes to_last_bytes = {0xE9, 0xD9, 0x1E};  // jmp 1FFCh
    const struct {
        const char* what;
        Bytes code;
        Bytes last_bytes;     // at 1FFC
        const char* message;  // after "board code platform_init (called at 2050:0120) "
    } cases[] = {
        {"jump past the module",
         {
             0xB8, 0x00, 0x30,  // mov ax, 3000h
             0xFF, 0xE0,        // jmp ax
         },
         {},
         "stopped at 2050:0123: a jump to 2050:3000 leaves the board code at 2050:0000-1FFF"},
        {"running on past its end",
         to_last_bytes,
         {0x90, 0x90, 0x90, 0x90},  // nop x 4
         "stopped at 2050:1FFF: running on to 2050:2000 leaves the board code at 2050:0000-1FFF"},
        {"an instruction across its end",
         to_last_bytes,
         {0x90, 0x90, 0x90, 0xB8},  // nop x 3, mov ax, (the word after the module)
         "stopped at 2050:1FFF: the instruction runs on past the end of the board code at "
         "2050:0000-1FFF"},
    };
    for (const auto& c : cases) {
        Board b(small_budget());
        b.load(c.code);
        if (!c.last_bytes.empty()) b.load(c.last_bytes, 0x1FFC);
        const auto end = b.call();
        EXPECT_EQ(end.how, How::fault) << c.what;
        EXPECT_EQ(end.message,
                  std::string("board code platform_init (called at 2050:0120) ") + c.message)
            << c.what;
    }

    Board last(small_budget());
    last.load(to_last_bytes);
    last.load(
        {
            0x90,        // nop
            0x31, 0xC0,  // xor ax, ax
            0xCB,        // retf
        },
        0x1FFC);
    const auto end = last.call();
    EXPECT_EQ(end.how, How::returned) << end.message;
}

// A stop raised inside a device (a reset, the time limit) ends the run as it would for
// the program; the emulator is left fit for the next call.
TEST(BoardCode, a_machine_stop_during_board_code_ends_the_run_and_the_next_call_runs_clean) {
    const struct {
        const char* what;
        Bytes code;
        How how;
        const char* message_part;
    } cases[] = {
        {"reset control register",
         {
             0xB0, 0x06,        // mov al, 6
             0xBA, 0xF9, 0x0C,  // mov dx, 0CF9h
             0xEE,              // out dx, al
             0xCB,              // retf
         },
         How::reset,
         "reset control register 0xCF9"},
        {"keyboard controller reset line",
         {
             0xB0, 0xFE,  // mov al, 0FEh
             0xE6, 0x64,  // out 64h, al
             0xCB,        // retf
         },
         How::reset,
         "keyboard controller"},
        {"time limit",
         {
             0xE4, 0x80,  // in al, 80h
             0xEB, 0xFC,  // jmp short $-2
         },
         How::time_limit,
         "virtual time limit"},
    };
    for (const auto& c : cases) {
        sim::MachineConfig config;
        config.time_limit_s = 1;
        config.board_instructions = 10'000'000;
        Board b(config);
        b.load(c.code);
        const auto end = b.call();
        EXPECT_EQ(end.how, c.how) << c.what << ": " << end.message;
        EXPECT_NE(end.message.find(c.message_part), std::string::npos)
            << c.what << ": " << end.message;
        if (c.how == How::time_limit) continue;
        b.load(ARGUMENTS);
        const auto again = b.call({9, 4});
        ASSERT_EQ(again.how, How::returned) << c.what << ": " << again.message;
        EXPECT_EQ(b.result, 5) << c.what;
    }
}

// Whatever the bytes, the run ends with a message and the host survives.
TEST(BoardCode, random_bytes_as_board_code_always_end_with_a_message) {
    testing::TemporaryFolder disk;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        sim::MachineConfig config;
        config.ram_kb = 1024;
        config.board_instructions = 2000;
        config.disk_dir = disk.path();
        Board b(config);
        std::mt19937 random(seed);
        Bytes code(512);
        for (std::uint8_t& byte : code) byte = static_cast<std::uint8_t>(random());
        b.load(code);
        const auto end = b.call({static_cast<std::uint16_t>(random()), 0}, [&](Program& p) {
            if (seed % 2 == 0) enter_flat_mode(p);
        });
        EXPECT_FALSE(end.message.empty()) << "seed " << seed;
    }
}

}  // namespace
}  // namespace kerfly
