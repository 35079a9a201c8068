#include "environment/environment.h"

#include <array>
#include <string>

#include "console/checkpoint.h"
#include "console/fatal_error.h"
#include "ground/data_layout.h"
#include "ground/error_table.h"
#include "ground/pc_ports.h"
#include "ground/platform_module.h"
#include "ground/program.h"
#include "machine/dos_file.h"
#include "machine/memory.h"
#include "machine/procedures.h"
#include "machine/services.h"

namespace kerfly {

namespace {

constexpr std::uint8_t INT_SYSTEM = 0x15;
constexpr std::uint8_t INT_MULTIPLEX = 0x2F;
constexpr std::uint8_t INT_EMS = 0x67;

// An update holds the flag for about 2.2 ms; this many reads of port 0x71 take about a
// second at ISA port timing (375 ns a cycle), so only a clock stuck in its update fails.
constexpr std::uint32_t RTC_CHECK_READS = 2'700'000;

constexpr std::uint16_t EMS_GET_STATUS = 0x4000;
constexpr std::uint16_t VCPI_INSTALLATION_CHECK = 0xDE00;
constexpr std::uint16_t DPMI_INSTALLATION_CHECK = 0x1687;
constexpr std::uint16_t XMS_INSTALLATION_CHECK = 0x4300;
constexpr std::uint8_t XMS_INSTALLED = 0x80;

constexpr std::uint16_t APM_CONNECT_REAL_MODE = 0x5301;
constexpr std::uint16_t APM_ENABLE_POWER_MANAGEMENT = 0x5308;
constexpr std::uint16_t APM_DEVICE_BIOS = 0x0000;
constexpr std::uint16_t APM_ALL_DEVICES = 0xFFFF;
constexpr std::uint16_t APM_DISABLE = 0x0000;
constexpr std::uint8_t APM_ALREADY_CONNECTED = 0x02;

constexpr ErrorNumber ERROR_IMAGE_OPEN = -23;
constexpr ErrorNumber ERROR_MEMORY_MANAGER = -27;
constexpr ErrorNumber ERROR_EXTENDED_MEMORY_MANAGER = -44;
constexpr ErrorNumber ERROR_BOARD_REFUSED = -39;

// Raises the interrupt unless DOS reports a 0:0 vector for it; false when it did not.
bool raise_if_present(Hardware& hw, std::uint8_t vector, Registers& r) {
    if (is_null(get_vector(hw, vector))) return false;
    hw.interrupt(vector, r);
    return true;
}

[[noreturn]] void fail_closing_image(Program& p, ErrorNumber number) {
    if (p.image.rom_file_open) {
        dos_close(p.hw, p.image.rom_file_handle);
        p.image.rom_file_open = false;
    }
    fatal_error(p, number);
}

}  // namespace

bool check_rtc_present(Hardware& hw) {
    hw.out8(PORT_CMOS_INDEX, CMOS_STATUS_A | NMI_DISABLE);
    for (std::uint32_t reads = 0; reads < RTC_CHECK_READS; ++reads) {
        if ((hw.in8(PORT_CMOS_DATA) & UPDATE_IN_PROGRESS) == 0) return true;
    }
    return false;
}

bool ems_present(Hardware& hw) {
    Registers r;
    r.ax = EMS_GET_STATUS;
    return raise_if_present(hw, INT_EMS, r) && high_byte(r.ax) == 0;
}

bool vcpi_present(Hardware& hw) {
    Registers r;
    r.ax = VCPI_INSTALLATION_CHECK;
    return raise_if_present(hw, INT_EMS, r) && high_byte(r.ax) == 0;
}

bool dpmi_present(Hardware& hw) {
    Registers r;
    r.ax = DPMI_INSTALLATION_CHECK;
    return raise_if_present(hw, INT_MULTIPLEX, r) && r.ax == 0;
}

bool xms_present(Hardware& hw) {
    Registers r;
    r.ax = XMS_INSTALLATION_CHECK;
    return raise_if_present(hw, INT_MULTIPLEX, r) && low_byte(r.ax) == XMS_INSTALLED;
}

void disable_apm(Hardware& hw) {
    if (read_dword_at(hw, INT_SYSTEM * 4u) == 0) return;
    Registers connect;
    connect.ax = APM_CONNECT_REAL_MODE;
    connect.bx = APM_DEVICE_BIOS;
    hw.interrupt(INT_SYSTEM, connect);
    // Already connected: a resident driver holds the real-mode interface. It is
    // connected all the same, and skipping the disable would leave power management on.
    const bool connected =
        (connect.flags & FLAG_CARRY) == 0 || high_byte(connect.ax) == APM_ALREADY_CONNECTED;
    if (!connected) return;
    Registers disable;
    disable.ax = APM_ENABLE_POWER_MANAGEMENT;
    disable.bx = APM_ALL_DEVICES;
    disable.cx = APM_DISABLE;
    hw.interrupt(INT_SYSTEM, disable);
}

void check_environment(Program& p) {
    Hardware& hw = p.hw;
    if (p.run.update_mode != '1' && (p.run.options & OPT_RO) == 0) {
        if (!dos_open(hw, p.run.rom_file_name, DOS_OPEN_READ, p.image.rom_file_handle)) {
            fatal_error(p, ERROR_IMAGE_OPEN);
        }
        p.image.rom_file_open = true;
    }
    if ((p.run.state & RS_OLD_DOS) == 0) {
        if (ems_present(hw) || vcpi_present(hw) || dpmi_present(hw)) {
            fail_closing_image(p, ERROR_MEMORY_MANAGER);
        }
        if ((p.run.options & OPT_X) == 0 && xms_present(hw)) {
            fail_closing_image(p, ERROR_EXTENDED_MEMORY_MANAGER);
        }
    }
    if (!is_null(get_vector(hw, INT_SYSTEM))) disable_apm(hw);
    post_checkpoint(p, CHECKPOINT_CHECKS_PASSED);
    enter_flat_mode(p);
    p.run.state |= RS_FLAT;
    post_checkpoint(p, CHECKPOINT_FLAT_MODE);
}

void check_platform_system(Program& p) {
    if (!has_procedure(p, Procedure::check_system)) return;
    Hardware& hw = p.hw;
    const FarPointer buffer{hw.data_segment(), CHECK_SYSTEM_BUFFER_OFFSET};
    const LinearAddress at = linear_of(buffer.segment, buffer.offset);
    const std::array<std::uint8_t, CHECK_SYSTEM_BUFFER_SIZE> zeros{};
    hw.write_block(at, zeros);
    const std::uint16_t refused = call_procedure(
        p, Procedure::check_system, {far_offset_word(buffer), far_segment_word(buffer)});
    if (refused != 0) {
        hw.write8(at + PLATFORM_CHECK_TEXT_LENGTH, 0);
        std::string text;
        for (std::uint32_t i = 0; i < PLATFORM_CHECK_TEXT_LENGTH; ++i) {
            const std::uint8_t c = hw.read8(at + i);
            if (c == 0) break;
            text.push_back(static_cast<char>(c));
        }
        fatal_error(p, ERROR_BOARD_REFUSED, text.c_str());
    }
    merge_module_options(p);
}

}  // namespace kerfly
