// Run-wide values of run control: the option word, the run-state flags and what the
// command line leaves for the later phases.
#pragma once

#include <cstdint>
#include <string>

#include "ground/command_line_state.h"
#include "ground/fatal_state.h"

namespace kerfly {

using RunOptions = std::uint32_t;
using RunState = std::uint32_t;
using ErrorNumber = std::int16_t;

// Option word bits, named after the switch that sets them.
constexpr RunOptions OPT_A = 0x00000001;
constexpr RunOptions OPT_BU = 0x00000002;
constexpr RunOptions OPT_N = 0x00000004;
constexpr RunOptions OPT_P = 0x00000008;
constexpr RunOptions OPT_S = 0x00000010;
constexpr RunOptions OPT_V = 0x00000020;
constexpr RunOptions OPT_PF = 0x00000040;
constexpr RunOptions OPT_PN = 0x00000080;
constexpr RunOptions OPT_CS = 0x00000100;
constexpr RunOptions OPT_NOBIOSINFO = 0x00000200;
constexpr RunOptions OPT_SE = 0x00000400;
constexpr RunOptions OPT_MODE3_DMI = 0x00000800;
constexpr RunOptions OPT_REMOTE = 0x00001000;
constexpr RunOptions OPT_NOB = 0x00002000;
constexpr RunOptions OPT_C = 0x00010000;
constexpr RunOptions OPT_O = 0x00040000;
constexpr RunOptions OPT_X = 0x00080000;
constexpr RunOptions OPT_I = 0x00100000;
constexpr RunOptions OPT_R = 0x00200000;
constexpr RunOptions OPT_Z = 0x00400000;
constexpr RunOptions OPT_SWAP = 0x00800000;
constexpr RunOptions OPT_RO = 0x01000000;
constexpr RunOptions OPT_SO_NORMAL = 0x02000000;
constexpr RunOptions OPT_SO_COMPAT = 0x04000000;
constexpr RunOptions OPT_MFG = 0x08000000;
constexpr RunOptions OPT_EARLY_SCREEN = 0x10000000;
constexpr RunOptions OPT_EXIT = 0x80000000;

constexpr RunOptions INITIAL_RUN_OPTIONS = OPT_SO_NORMAL;

// Run-state flags: only ever set, never cleared.
constexpr RunState RS_VIDEO = 0x00000200;
constexpr RunState RS_OLD_DOS = 0x00000400;
constexpr RunState RS_IRQ_MASKED = 0x00000800;
constexpr RunState RS_FLAT = 0x00001000;
constexpr RunState RS_PLATFORM_INIT = 0x00002000;
constexpr RunState RS_PROGRAMMING = 0x00004000;
constexpr RunState RS_SCREEN = 0x00008000;
constexpr RunState RS_MODE_GIVEN = 0x00020000;
constexpr RunState RS_WRITE_FAULT = 0x40000000;

struct RunControl {
    RunOptions options = INITIAL_RUN_OPTIONS;
    RunState state = 0;
    std::uint16_t saved_master_mask = 0;
    std::uint16_t saved_slave_mask = 0;
    std::uint16_t fault_segment = 0;
    std::uint32_t fault_offset = 0;
    // The error a fatal ending is reporting, 0 while none; lets the host tell a
    // restart after a failure from a restart after a finished update.
    ErrorNumber fatal_error_number = 0;
    // A dry run: the run stops once the checks before the first write have passed, and
    // plan_ready says it got there. The host sets it; no switch does.
    bool plan_only = false;
    bool plan_ready = false;

    std::string program_directory;
    std::string platform_file_name;
    std::string backup_file_name;
    std::string rom_file_name;
    std::string platform_option_string;
    std::string platform_label;
    std::string backup_label;
    std::string image_label = "file ";
    char update_mode = '0';
    std::uint8_t retry_count = 0;
    // /Rn named its count: the module's own count then never replaces it.
    bool retry_count_given = false;
    std::uint8_t zero_before_erase = 0;
    std::uint8_t zero_all_cmos = 0;
    std::uint32_t debug_mask = 0;

    CommandLineState command_line;
    FatalState fatal;
};

}  // namespace kerfly
