#include "sim/machine/board_code.h"

#include <new>
#include <utility>

#include "sim/machine/hex.h"
#include "sim/machine/machine_stop.h"

// Last: the library's header defines short macros (u8, R_AX, ...).
#include <x86emu.h>

namespace kerfly::sim {

namespace {

// The library keeps its segment registers in the order of SegmentRegister.
static_assert(R_ES_INDEX == static_cast<int>(SegmentRegister::es));
static_assert(R_CS_INDEX == static_cast<int>(SegmentRegister::cs));
static_assert(R_SS_INDEX == static_cast<int>(SegmentRegister::ss));
static_assert(R_DS_INDEX == static_cast<int>(SegmentRegister::ds));
static_assert(R_FS_INDEX == static_cast<int>(SegmentRegister::fs));
static_assert(R_GS_INDEX == static_cast<int>(SegmentRegister::gs));

constexpr SegmentRegister DATA_SEGMENTS[] = {SegmentRegister::es, SegmentRegister::ss,
                                             SegmentRegister::ds, SegmentRegister::fs,
                                             SegmentRegister::gs};

// Present, writable data and readable code, both 16-bit.
constexpr std::uint16_t ACCESS_DATA = 0x93;
constexpr std::uint16_t ACCESS_CODE = 0x9B;

constexpr std::uint32_t FLAGS_RESERVED_ON = 0x0002;
// What a service's IRET hands back changed: the status flags. IF, TF and DF come back as
// they were pushed.
constexpr std::uint32_t FLAGS_STATUS = 0x08D5;
// The real-mode vector table, as the processor holds it after reset.
constexpr std::uint32_t VECTOR_TABLE_LIMIT = 0x03FF;
// The last byte a real-mode segment:offset reaches (FFFF:FFFF).
constexpr std::uint64_t REAL_MODE_TOP = 0x10FFEF;

constexpr std::uint8_t VECTOR_DIVIDE_ERROR = 0x00;
constexpr const char* DIVIDE_ERROR_TEXT =
    "divide error (division by zero or a quotient too large) in ";
constexpr std::uint8_t VECTOR_INVALID_OPCODE = 0x06;
constexpr std::uint8_t VECTOR_GENERAL_PROTECTION = 0x0D;

constexpr std::uint8_t OPCODE_RET_NEAR_POP = 0xC2;
constexpr std::uint8_t OPCODE_RET_NEAR = 0xC3;
constexpr std::uint8_t OPCODE_RET_FAR_POP = 0xCA;
constexpr std::uint8_t OPCODE_RET_FAR = 0xCB;
constexpr std::uint8_t OPCODE_IRET = 0xCF;
constexpr std::uint8_t OPCODE_CALL_FAR = 0x9A;
constexpr std::uint8_t OPCODE_JMP_FAR = 0xEA;
constexpr std::uint8_t OPCODE_GROUP_FF = 0xFF;  // /3 call far, /5 jmp far through memory
constexpr std::uint8_t OPCODE_HLT = 0xF4;
constexpr std::uint8_t OPCODE_AAM = 0xD4;

bool is_prefix(std::uint8_t b) {
    switch (b) {
        case 0x26:  // ES:
        case 0x2E:  // CS:
        case 0x36:  // SS:
        case 0x3E:  // DS:
        case 0x64:  // FS:
        case 0x65:  // GS:
        case 0x66:  // operand size
        case 0x67:  // address size
        case 0xF0:  // LOCK
        case 0xF2:  // REPNE
        case 0xF3:  // REP
            return true;
        default:
            return false;
    }
}

unsigned access_bytes(unsigned type) {
    switch (type & 0xFF) {
        case X86EMU_MEMIO_16:
            return 2;
        case X86EMU_MEMIO_32:
            return 4;
        default:
            return 1;
    }
}

std::uint16_t low16(std::uint32_t reg) {
    return static_cast<std::uint16_t>(reg);
}

void set_low16(std::uint32_t& reg, std::uint16_t value) {
    reg = (reg & 0xFFFF0000u) | value;
}

std::string at_text(std::uint16_t segment, std::uint16_t offset) {
    return hex(segment, 4) + ":" + hex(offset, 4);
}

}  // namespace

std::span<const std::uint8_t> BoardCode::Fetched::from_opcode() const {
    std::size_t i = 0;
    while (i < length && is_prefix(bytes[i])) ++i;
    return {bytes.data() + i, length - i};
}

std::uint8_t BoardCode::Fetched::opcode() const {
    const auto rest = from_opcode();
    return rest.empty() ? 0 : rest[0];
}

BoardCode::BoardCode(VirtualClock& clock, Bus& bus, Processor& processor, Hardware& machine,
                     MachineEvents& events, std::uint64_t instruction_budget)
    : clock_(clock),
      bus_(bus),
      processor_(processor),
      machine_(machine),
      events_(events),
      budget_(instruction_budget),
      emu_(x86emu_new(0, 0)) {
    if (!emu_) throw std::bad_alloc();
    emu_->_private = this;
    // Every cycle comes to the machine: nothing reaches the library's own memory or the
    // host's ports.
    x86emu_set_memio_handler(emu_, on_memory_or_port);
    x86emu_set_intr_handler(emu_, on_interrupt);
    x86emu_set_code_handler(emu_, before_instruction);
}

BoardCode::~BoardCode() {
    x86emu_done(emu_);
}

std::uint16_t BoardCode::far_call(std::uint16_t segment, std::uint16_t offset,
                                  std::span<const std::uint16_t> words, std::string_view procedure,
                                  std::uint32_t code_size) {
    const std::uint64_t called_at = clock_.now();
    procedure_ = procedure;
    segment_ = segment;
    offset_ = offset;
    code_size_ = code_size;
    return_to_ = {processor_.segment(SegmentRegister::cs), RETURN_OFFSET};
    const Processor::SegmentState& stack = std::as_const(processor_).state(SegmentRegister::ss);
    stack_segment_ = stack.value;

    // The program's side of the call: the words last first, then CS and the return offset.
    std::uint16_t sp = CALLER_SP;
    const auto push = [&](std::uint16_t word) {
        sp = static_cast<std::uint16_t>(sp - 2);
        bus_.write16(stack.base + sp, word);
    };
    for (auto word = words.rbegin(); word != words.rend(); ++word) push(*word);
    push(return_to_.segment);
    push(return_to_.offset);
    return_sp_ = sp;

    // A fresh processor each call: nothing an earlier call left behind survives it.
    x86emu_reset(emu_);
    x86emu_regs_t& x86 = emu_->x86;
    for (const SegmentRegister reg : DATA_SEGMENTS) {
        const Processor::SegmentState& s = std::as_const(processor_).state(reg);
        sel_t& to = x86.seg[static_cast<int>(reg)];
        to.sel = s.value;
        to.base = s.base;
        to.limit = s.limit;
        to.acc = ACCESS_DATA;
    }
    sel_t& cs = x86.seg[R_CS_INDEX];
    cs.sel = segment;
    cs.base = segment * 16u;
    cs.limit = 0xFFFF;
    cs.acc = ACCESS_CODE;
    x86.R_EIP = offset;
    x86.R_ESP = sp;
    x86.R_EFLG = FLAGS_RESERVED_ON | (processor_.interrupts_enabled() ? FLAG_INTERRUPT : 0);
    x86.R_CR0 = processor_.read_cr0();
    x86.R_GDT_BASE = processor_.descriptor_table_base();
    x86.R_GDT_LIMIT = processor_.descriptor_table_limit();
    x86.R_IDT_BASE = 0;
    x86.R_IDT_LIMIT = VECTOR_TABLE_LIMIT;

    instructions_ = 0;
    current_ = {segment, offset};
    previous_ = current_;
    returned_ = false;
    stopped_ = nullptr;

    const bool flat_before = bus_.flat();
    try {
        for (;;) {
            x86emu_run(emu_, 0);
            if (stopped_) std::rethrow_exception(std::exchange(stopped_, nullptr));
            if (returned_) break;
            // Only HLT stops the library on its own.
            wait_for_interrupt();
        }
        check_return();
    } catch (...) {
        bus_.set_flat(flat_before);
        throw;
    }
    write_back();

    const std::uint16_t result = low16(x86.R_EAX);
    events_.board_call(called_at, {procedure_, segment_, offset_, words, result, instructions_});
    return result;
}

unsigned BoardCode::on_memory_or_port(x86emu_s* emu, std::uint32_t address, std::uint32_t* value,
                                      unsigned type) {
    BoardCode& self = *static_cast<BoardCode*>(emu->_private);
    const unsigned kind = type & ~0xFFu;
    const unsigned bytes = access_bytes(type);
    const bool input = kind == X86EMU_MEMIO_R || kind == X86EMU_MEMIO_X || kind == X86EMU_MEMIO_I;
    // Once the run is over the instruction under way finishes on nothing. An exception the
    // instruction raised (a segment limit exceeded) stops a 386 before the cycle; the
    // library would make it all the same.
    if (self.stopped_ || emu->x86.intr_type != 0) {
        if (input) *value = 0xFFFFFFFF;
        return 0;
    }
    // The library is C: an exception must not unwind through it. It stops the run and is
    // thrown again once x86emu_run has returned.
    try {
        switch (kind) {
            case X86EMU_MEMIO_X:
                self.check_fetch(address, bytes);
                *value = self.read(address, bytes);
                for (unsigned i = 0; i < bytes && self.current_.length < self.current_.bytes.size();
                     ++i) {
                    self.current_.bytes[self.current_.length++] =
                        static_cast<std::uint8_t>(*value >> (8 * i));
                }
                self.check_fetched();
                break;
            case X86EMU_MEMIO_R:
                *value = self.read(address, bytes);
                break;
            case X86EMU_MEMIO_W:
                self.write(address, *value, bytes);
                break;
            case X86EMU_MEMIO_I:
                *value = self.in(static_cast<std::uint16_t>(address), bytes);
                break;
            case X86EMU_MEMIO_O:
                self.out(static_cast<std::uint16_t>(address), *value, bytes);
                break;
            default:
                break;
        }
    } catch (...) {
        self.stop(std::current_exception());
        if (input) *value = 0xFFFFFFFF;
    }
    return 0;
}

int BoardCode::on_interrupt(x86emu_s* emu, std::uint8_t number, unsigned type) {
    BoardCode& self = *static_cast<BoardCode*>(emu->_private);
    if (self.stopped_) return 1;
    try {
        // A divide error comes as a restarting "soft" interrupt 0, set apart from INT 0.
        const bool instruction = (type & 0xFF) == INTR_TYPE_SOFT && (type & INTR_MODE_RESTART) == 0;
        if (instruction) {
            self.software_interrupt(number);
        } else {
            self.fault(self.current_.cs, self.current_.ip, self.exception_text(number, type));
        }
    } catch (...) {
        self.stop(std::current_exception());
    }
    // Handled here: the library never looks up a vector itself.
    return 1;
}

int BoardCode::before_instruction(x86emu_s* emu) {
    BoardCode& self = *static_cast<BoardCode*>(emu->_private);
    if (self.stopped_) return 1;
    try {
        return self.step() ? 1 : 0;
    } catch (...) {
        self.stop(std::current_exception());
        return 1;
    }
}

std::uint32_t BoardCode::read(std::uint32_t address, unsigned bytes) {
    switch (bytes) {
        case 1:
            return bus_.read8(address);
        case 2:
            return bus_.read16(address);
        default: {
            const std::uint32_t low = bus_.read16(address);
            return low | std::uint32_t{bus_.read16(address + 2)} << 16;
        }
    }
}

void BoardCode::write(std::uint32_t address, std::uint32_t value, unsigned bytes) {
    switch (bytes) {
        case 1:
            bus_.write8(address, static_cast<std::uint8_t>(value));
            break;
        case 2:
            bus_.write16(address, static_cast<std::uint16_t>(value));
            break;
        default:
            bus_.write16(address, static_cast<std::uint16_t>(value));
            bus_.write16(address + 2, static_cast<std::uint16_t>(value >> 16));
            break;
    }
}

std::uint32_t BoardCode::in(std::uint16_t port, unsigned bytes) {
    switch (bytes) {
        case 1:
            return machine_.in8(port);
        case 2:
            return machine_.in16(port);
        default: {
            const std::uint32_t low = machine_.in16(port);
            return low | std::uint32_t{machine_.in16(static_cast<std::uint16_t>(port + 2))} << 16;
        }
    }
}

void BoardCode::out(std::uint16_t port, std::uint32_t value, unsigned bytes) {
    switch (bytes) {
        case 1:
            machine_.out8(port, static_cast<std::uint8_t>(value));
            break;
        case 2:
            machine_.out16(port, static_cast<std::uint16_t>(value));
            break;
        default:
            machine_.out16(port, static_cast<std::uint16_t>(value));
            machine_.out16(static_cast<std::uint16_t>(port + 2),
                           static_cast<std::uint16_t>(value >> 16));
            break;
    }
}

// INT n reaches the firmware behind the vector, exactly as the program's own requests do.
void BoardCode::software_interrupt(std::uint8_t number) {
    x86emu_regs_t& x86 = emu_->x86;
    if (x86.R_CR0 & CR0_PROTECTION_ENABLE) {
        fault(current_.cs, current_.ip,
              "INT " + hex(number, 2) +
                  "h in protected mode: there is no interrupt descriptor table");
    }
    Registers r;
    r.ax = low16(x86.R_EAX);
    r.bx = low16(x86.R_EBX);
    r.cx = low16(x86.R_ECX);
    r.dx = low16(x86.R_EDX);
    r.si = low16(x86.R_ESI);
    r.di = low16(x86.R_EDI);
    r.bp = low16(x86.R_EBP);
    r.ds = x86.R_DS;
    r.es = x86.R_ES;
    r.flags = low16(x86.R_EFLG);
    machine_.interrupt(number, r);
    set_low16(x86.R_EAX, r.ax);
    set_low16(x86.R_EBX, r.bx);
    set_low16(x86.R_ECX, r.cx);
    set_low16(x86.R_EDX, r.dx);
    set_low16(x86.R_ESI, r.si);
    set_low16(x86.R_EDI, r.di);
    set_low16(x86.R_EBP, r.bp);
    // Real-mode loads: the hidden limits stay.
    if (r.ds != x86.R_DS) x86emu_set_seg_register(emu_, x86.R_DS_SEL, r.ds);
    if (r.es != x86.R_ES) x86emu_set_seg_register(emu_, x86.R_ES_SEL, r.es);
    x86.R_EFLG = (x86.R_EFLG & ~FLAGS_STATUS) | (r.flags & FLAGS_STATUS);
}

std::string BoardCode::Fetched::text() const {
    std::string out;
    for (std::uint8_t i = 0; i < length; ++i) out += (i == 0 ? "" : " ") + hex(bytes[i], 2);
    return out;
}

// AAM with a base of 0 divides by zero: a 386 raises the divide error, but the library
// would divide on the host. Its base byte is the last fetch; failing that fetch hands the
// library a non-zero base.
void BoardCode::check_fetched() const {
    const auto instruction = current_.from_opcode();
    if (instruction.size() == 2 && instruction[0] == OPCODE_AAM && instruction[1] == 0) {
        fault(current_.cs, current_.ip, std::string(DIVIDE_ERROR_TEXT) + current_.text());
    }
}

std::string BoardCode::exception_text(std::uint8_t number, unsigned type) const {
    const x86emu_regs_t& x86 = emu_->x86;
    const bool protected_mode = (x86.R_CR0 & CR0_PROTECTION_ENABLE) != 0;
    const std::string bytes = current_.text();
    const std::uint8_t opcode = current_.opcode();
    switch (number) {
        case VECTOR_DIVIDE_ERROR:
            if ((type & INTR_MODE_RESTART) == 0) break;
            return std::string(DIVIDE_ERROR_TEXT) + bytes;
        case VECTOR_INVALID_OPCODE:
            return "invalid opcode " + bytes;
        case VECTOR_GENERAL_PROTECTION:
            if (!protected_mode) return "segment limit exceeded by " + bytes;
            if (opcode == OPCODE_RET_FAR || opcode == OPCODE_RET_FAR_POP || opcode == OPCODE_IRET) {
                return "returned with protected mode still on (selector " +
                       hex(x86.intr_errcode, 4) + " refused)";
            }
            return "general protection fault in protected mode (selector " +
                   hex(x86.intr_errcode, 4) + ") by " + bytes;
        default:
            break;
    }
    return "processor exception " + hex(number, 2) + "h by " + bytes;
}

bool BoardCode::step() {
    x86emu_regs_t& x86 = emu_->x86;
    previous_ = current_;
    current_ = {x86.R_CS, low16(x86.R_EIP)};

    if (x86.R_CS == return_to_.segment && x86.R_EIP == return_to_.offset) {
        returned_ = true;
        return true;
    }
    check_code_segment();
    check_code_area();
    const std::uint8_t op = previous_.opcode();
    const bool returning = op == OPCODE_RET_NEAR || op == OPCODE_RET_NEAR_POP ||
                           op == OPCODE_RET_FAR || op == OPCODE_RET_FAR_POP || op == OPCODE_IRET;
    // A return that took the caller's return address and went elsewhere.
    if (returning && x86.R_SS == stack_segment_ && low16(x86.R_ESP) > return_sp_) {
        fault(previous_.cs, previous_.ip,
              "returned to " + at_text(current_.cs, current_.ip) + " instead of to its caller at " +
                  at_text(return_to_.segment, return_to_.offset));
    }
    if ((x86.R_CR0 & CR0_PROTECTION_ENABLE) && (x86.R_EFLG & FLAG_INTERRUPT)) {
        fault(previous_.cs, previous_.ip,
              "interrupts enabled in protected mode: the next interrupt would crash the machine");
    }
    if (instructions_ == budget_) {
        fault(current_.cs, current_.ip,
              "ran " + std::to_string(budget_) + " instructions without returning");
    }
    ++instructions_;
    clock_.advance(INSTRUCTION_NS);
    sync_flat();
    return false;
}

std::string BoardCode::how_control_moved() const {
    if (instructions_ == 0) return "the call";
    const auto instruction = previous_.from_opcode();
    const std::uint8_t opcode = previous_.opcode();
    const int reg = instruction.size() > 1 ? (instruction[1] >> 3) & 7 : 0;  // ModR/M
    if (opcode == OPCODE_JMP_FAR || (opcode == OPCODE_GROUP_FF && reg == 5)) return "a far jump";
    if (opcode == OPCODE_CALL_FAR || (opcode == OPCODE_GROUP_FF && reg == 3)) return "a far call";
    if (opcode == OPCODE_RET_FAR || opcode == OPCODE_RET_FAR_POP) return "a far return";
    if (opcode == OPCODE_IRET) return "an interrupt return";
    const bool next = previous_.cs == current_.cs &&
                      static_cast<std::uint16_t>(previous_.ip + previous_.length) == current_.ip;
    return next ? "running on" : "a jump";
}

// Control may go anywhere inside the procedure's code; leaving it for anything but the
// caller's return address is a fault. A protected-mode selector for the same code (same
// base) does not leave it.
void BoardCode::check_code_segment() const {
    const x86emu_regs_t& x86 = emu_->x86;
    if (x86.R_CS_BASE == segment_ * 16u) return;
    fault(previous_.cs, previous_.ip,
          how_control_moved() + " to " + at_text(current_.cs, current_.ip) +
              " leaves the procedure's code segment " + hex(segment_, 4));
}

// The rest of the segment is the caller's data, which a real processor would run as
// instructions all the same.
void BoardCode::check_code_area() const {
    if (current_.ip < code_size_) return;
    fault(previous_.cs, previous_.ip,
          how_control_moved() + " to " + at_text(current_.cs, current_.ip) + " leaves " +
              code_area_text());
}

void BoardCode::check_fetch(std::uint32_t address, unsigned bytes) const {
    const std::uint32_t offset = address - segment_ * 16u;
    if (offset < code_size_ && code_size_ - offset >= bytes) return;
    fault(current_.cs, current_.ip, "the instruction runs on past the end of " + code_area_text());
}

std::string BoardCode::code_area_text() const {
    return "the board code at " + at_text(segment_, 0) + "-" +
           hex(static_cast<std::uint16_t>(code_size_ - 1), 4);
}

void BoardCode::check_return() const {
    const x86emu_regs_t& x86 = emu_->x86;
    if (x86.R_CR0 & CR0_PROTECTION_ENABLE) {
        fault(previous_.cs, previous_.ip, "returned with protected mode still on");
    }
    if (x86.R_SS != stack_segment_) {
        fault(previous_.cs, previous_.ip,
              "returned with SS = " + hex(x86.R_SS, 4) + ", not the caller's " +
                  hex(stack_segment_, 4));
    }
    const auto arguments_sp = static_cast<std::uint16_t>(return_sp_ + 4);
    if (low16(x86.R_ESP) != arguments_sp) {
        fault(previous_.cs, previous_.ip,
              "returned with SP = " + hex(low16(x86.R_ESP), 4) + ", not " + hex(arguments_sp, 4) +
                  " where its arguments start");
    }
}

// HLT: the processor sleeps until an interrupt comes, as the program's own halt does.
void BoardCode::wait_for_interrupt() {
    const x86emu_regs_t& x86 = emu_->x86;
    if (current_.opcode() != OPCODE_HLT) fault(current_.cs, current_.ip, "the emulator stopped");
    if ((x86.R_EFLG & FLAG_INTERRUPT) == 0) {
        fault(current_.cs, current_.ip,
              "HLT with interrupts off: nothing can wake the processor again");
    }
    if (!processor_.interrupts_enabled()) processor_.enable_interrupts();
    machine_.halt();
}

void BoardCode::write_back() {
    const x86emu_regs_t& x86 = emu_->x86;
    for (const SegmentRegister reg : DATA_SEGMENTS) {
        const sel_t& s = x86.seg[static_cast<int>(reg)];
        processor_.set_state(reg, {s.sel, s.base, s.limit});
    }
    if (x86.R_GDT_BASE != processor_.descriptor_table_base() ||
        x86.R_GDT_LIMIT != processor_.descriptor_table_limit()) {
        processor_.load_descriptor_table(x86.R_GDT_BASE,
                                         static_cast<std::uint16_t>(x86.R_GDT_LIMIT));
    }
    if (x86.R_CR0 != processor_.read_cr0()) processor_.write_cr0(x86.R_CR0);
    const bool interrupts = (x86.R_EFLG & FLAG_INTERRUPT) != 0;
    if (interrupts && !processor_.interrupts_enabled()) processor_.enable_interrupts();
    if (!interrupts && processor_.interrupts_enabled()) processor_.disable_interrupts();
}

// The bus refuses linear addresses above the real-mode top unless a segment reaches them;
// while board code runs, its own segments say so (the library checks each access against
// their limits).
void BoardCode::sync_flat() {
    const x86emu_regs_t& x86 = emu_->x86;
    bool reach = false;
    for (int i = R_ES_INDEX; i <= R_GS_INDEX; ++i) {
        if (std::uint64_t{x86.seg[i].base} + x86.seg[i].limit > REAL_MODE_TOP) reach = true;
    }
    if (reach != bus_.flat()) bus_.set_flat(reach);
}

void BoardCode::fault(std::uint16_t cs, std::uint16_t ip, const std::string& what) const {
    machine_fault("board code " + procedure_ + " (called at " + at_text(segment_, offset_) +
                  ") stopped at " + at_text(cs, ip) + ": " + what);
}

void BoardCode::stop(std::exception_ptr error) {
    if (!stopped_) stopped_ = std::move(error);
    x86emu_stop(emu_);
}

}  // namespace kerfly::sim
