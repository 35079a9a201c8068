#include "sim/dos/memory_managers.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kerfly::sim {

namespace {

constexpr std::uint8_t INT_EMS = 0x67;
constexpr std::uint8_t INT_MULTIPLEX = 0x2F;

constexpr std::uint16_t HIMEM_SEGMENT = 0x0B00;
constexpr std::uint16_t EMM_SEGMENT = 0x0C00;
constexpr std::uint16_t DPMI_HOST_SEGMENT = 0x0D00;
constexpr FarPointer XMS_ENTRY = {HIMEM_SEGMENT, 0x0040};
constexpr FarPointer MULTIPLEX_ENTRY = {HIMEM_SEGMENT, 0x0080};  // for DOS 2
constexpr FarPointer EMS_ENTRY = {EMM_SEGMENT, 0x0040};
constexpr FarPointer DPMI_MODE_SWITCH_ENTRY = {DPMI_HOST_SEGMENT, 0x0040};

// Character-device header.
constexpr std::uint32_t DEVICE_NEXT = 0x00;
constexpr std::uint32_t DEVICE_ATTRIBUTES = 0x04;
constexpr std::uint32_t DEVICE_STRATEGY = 0x06;
constexpr std::uint32_t DEVICE_INTERRUPT = 0x08;
constexpr std::uint32_t DEVICE_NAME = 0x0A;
constexpr std::uint16_t DEVICE_CHARACTER_IOCTL = 0xC000;
constexpr std::uint16_t DEVICE_STRATEGY_OFFSET = 0x0012;
constexpr std::uint16_t DEVICE_INTERRUPT_OFFSET = 0x001D;

// HIMEM's entry starts with a short jump over three NOPs, room for a hook's far jump.
constexpr std::array<std::uint8_t, 5> XMS_ENTRY_CODE = {0xEB, 0x03, 0x90, 0x90, 0x90};

constexpr std::uint8_t EMS_OK = 0x00;
constexpr std::uint8_t EMS_UNKNOWN_FUNCTION = 0x84;
constexpr std::uint8_t EMS_VERSION_4_0 = 0x40;
constexpr std::uint16_t EMS_PAGE_KB = 16;
constexpr std::uint16_t EMS_PAGES_MAX = 2048;  // 32 MB
constexpr std::uint16_t VCPI_VERSION_1_0 = 0x0100;

constexpr std::uint16_t XMS_INSTALLED_CHECK = 0x4300;
constexpr std::uint16_t XMS_DRIVER_ENTRY = 0x4310;
constexpr std::uint8_t XMS_INSTALLED = 0x80;
constexpr std::uint16_t XMS_VERSION_3_0 = 0x0300;
constexpr std::uint16_t HIMEM_REVISION = 0x035F;
constexpr std::uint8_t XMS_NOT_IMPLEMENTED = 0x80;

constexpr std::uint16_t DPMI_INSTALLED_CHECK = 0x1687;
constexpr std::uint16_t DPMI_32_BIT_PROGRAMS = 0x0001;
constexpr std::uint8_t PROCESSOR_386 = 3;
constexpr std::uint16_t DPMI_VERSION_0_90 = 0x005A;
constexpr std::uint16_t DPMI_HOST_PARAGRAPHS = 0x0020;

constexpr std::uint64_t DRIVER_CALL_NS = 5'000;  // a few hundred instructions

void write_device_header(Firmware& machine, std::uint16_t segment, std::string_view name) {
    const std::uint32_t at = segment * 16u;
    machine.poke16(at + DEVICE_NEXT, 0xFFFF);
    machine.poke16(at + DEVICE_NEXT + 2, 0xFFFF);
    machine.poke16(at + DEVICE_ATTRIBUTES, DEVICE_CHARACTER_IOCTL);
    machine.poke16(at + DEVICE_STRATEGY, DEVICE_STRATEGY_OFFSET);
    machine.poke16(at + DEVICE_INTERRUPT, DEVICE_INTERRUPT_OFFSET);
    for (std::size_t i = 0; i < name.size(); ++i) {
        machine.poke8(at + DEVICE_NAME + static_cast<std::uint32_t>(i),
                      static_cast<std::uint8_t>(name[i]));
    }
}

}  // namespace

MemoryManagers::MemoryManagers(Firmware& firmware) : firmware_(firmware) {}

bool MemoryManagers::ems_loaded() const {
    return firmware_.config().ems || firmware_.config().vcpi;
}

std::uint16_t MemoryManagers::ems_pages() const {
    const std::uint32_t ram_kb = firmware_.config().ram_kb;
    const std::uint32_t extended_kb = ram_kb > 1024 ? ram_kb - 1024 : 0;
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(extended_kb / EMS_PAGE_KB, EMS_PAGES_MAX));
}

void MemoryManagers::install() {
    const MachineConfig& config = firmware_.config();
    if (ems_loaded()) {
        write_device_header(firmware_, EMM_SEGMENT, "EMMXXXX0");
        firmware_.install_service(INT_EMS, EMS_ENTRY, [this](Registers& r) { ems_service(r); });
    }
    if (config.xms) {
        write_device_header(firmware_, HIMEM_SEGMENT, "XMSXXXX0");
        firmware_.poke_block(XMS_ENTRY.segment * 16u + XMS_ENTRY.offset, XMS_ENTRY_CODE);
        firmware_.register_service(XMS_ENTRY, [](Registers& r) {
            if (high_byte(r.ax) == 0x00) {
                r.ax = XMS_VERSION_3_0;
                r.bx = HIMEM_REVISION;
                r.dx = 1;  // the HMA exists
            } else {
                r.ax = 0;
                set_low(r.bx, XMS_NOT_IMPLEMENTED);
            }
        });
    }
    if (config.dpmi) {
        firmware_.register_service(DPMI_MODE_SWITCH_ENTRY, [this](Registers&) {
            firmware_.fault(
                "DPMI mode switch: this machine cannot run a DPMI host's protected "
                "mode");
        });
    }
    // DOS 2 has no multiplex interrupt of its own; the first driver to need it takes the
    // empty vector.
    if ((config.xms || config.dpmi) && is_null(firmware_.vector(INT_MULTIPLEX))) {
        firmware_.install_service(INT_MULTIPLEX, MULTIPLEX_ENTRY, [this](Registers& r) {
            firmware_.clock().advance(DRIVER_CALL_NS);
            multiplex(r);
        });
    }
}

void MemoryManagers::ems_service(Registers& r) {
    firmware_.clock().advance(DRIVER_CALL_NS);
    switch (high_byte(r.ax)) {
        case 0x40:
            set_high(r.ax, EMS_OK);
            return;
        case 0x41:
            set_high(r.ax, EMS_OK);
            r.bx = PAGE_FRAME_SEGMENT;
            return;
        case 0x42:
            set_high(r.ax, EMS_OK);
            r.bx = ems_pages();  // nothing allocated yet
            r.dx = ems_pages();
            return;
        case 0x46:
            r.ax = make_word(EMS_OK, EMS_VERSION_4_0);
            return;
        case 0xDE:
            if (firmware_.config().vcpi && low_byte(r.ax) == 0x00) {
                set_high(r.ax, EMS_OK);
                r.bx = VCPI_VERSION_1_0;
                return;
            }
            set_high(r.ax, EMS_UNKNOWN_FUNCTION);
            return;
        default:
            set_high(r.ax, EMS_UNKNOWN_FUNCTION);
            return;
    }
}

bool MemoryManagers::multiplex(Registers& r) {
    const MachineConfig& config = firmware_.config();
    if (config.xms && r.ax == XMS_INSTALLED_CHECK) {
        set_low(r.ax, XMS_INSTALLED);
        return true;
    }
    if (config.xms && r.ax == XMS_DRIVER_ENTRY) {
        r.es = XMS_ENTRY.segment;
        r.bx = XMS_ENTRY.offset;
        return true;
    }
    if (config.dpmi && r.ax == DPMI_INSTALLED_CHECK) {
        r.ax = 0;
        r.bx = DPMI_32_BIT_PROGRAMS;
        set_low(r.cx, PROCESSOR_386);
        r.dx = DPMI_VERSION_0_90;
        r.si = DPMI_HOST_PARAGRAPHS;
        r.es = DPMI_MODE_SWITCH_ENTRY.segment;
        r.di = DPMI_MODE_SWITCH_ENTRY.offset;
        return true;
    }
    return false;
}

}  // namespace kerfly::sim
