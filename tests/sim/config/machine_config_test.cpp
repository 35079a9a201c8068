// Machine descriptions: the reference file, every key, and refusals that point at the
// line and key at fault.
#include "sim/config/machine_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kerfly::sim {
namespace {

// KERFLY_SOURCE_DIR has to be defined by the build as a string literal; it makes the path
// independent of the directory the tests run in.
const std::filesystem::path REFERENCE_FILE =
    std::filesystem::path(KERFLY_SOURCE_DIR) / "boards/ref/machine.toml";

// Parses a text under a fixed file name and hands back the error message, so expected messages can
// all start with the same name. Accepted text yields a marker that matches none of them, which
// makes a missing refusal fail the comparison. Exceptions of other types are not caught and fail
// the test by themselves.
std::string refusal(const std::string& text) {
    try {
        parse_machine_config(text, "boards/x.toml");
    } catch (const ConfigError& e) {
        return e.message;
    }
    return "(accepted)";
}

TEST(MachineConfig, reference_file_describes_the_built_in_machine) {
    MachineConfig parsed = load_machine_config(REFERENCE_FILE);
    EXPECT_EQ(parsed.source_dir, REFERENCE_FILE.parent_path());
    parsed.source_dir.clear();
    parsed.flash_control_port_at.clear();
    for (DriveFile& f : parsed.drive_files) f.written_at.clear();
    for (FlashConfig& f : parsed.flash) f.written = {};
    EXPECT_TRUE(parsed == MachineConfig{});
}

TEST(MachineConfig, every_key_sets_its_field) {
    const MachineConfig c = parse_machine_config(R"(
name = "test board"
[memory]
ram_kb = 4096
[dos]
version = "7.1"
[video]
adapter = "monochrome"
[bios]
apm = false
id = "OTHER BOARD-2"
[memory_managers]
ems = true
vcpi = true
xms = true
dpmi = true
[rtc]
state = "stopped"
start = 1999-12-31T23:59:58
cmos_file = "state/cmos.bin"
stops_after_ms = 2500
[keyboard]
keys = ["Enter", "y", "F1"]
[limits]
time_s = 60
board_instructions = 5000
)",
                                                 "boards/t/machine.toml");
    EXPECT_EQ(c.name, "test board");
    EXPECT_EQ(c.ram_kb, 4096u);
    EXPECT_EQ(c.dos_major, 7);
    EXPECT_EQ(c.dos_minor, 10);
    EXPECT_EQ(c.video, VideoAdapter::monochrome);
    EXPECT_FALSE(c.apm);
    EXPECT_EQ(c.board_id, "OTHER BOARD-2");
    EXPECT_TRUE(c.ems && c.vcpi && c.xms && c.dpmi);
    EXPECT_EQ(c.rtc, RtcCondition::stopped);
    EXPECT_EQ(c.rtc_start, "1999-12-31 23:59:58");
    EXPECT_EQ(c.cmos_file, std::filesystem::path("boards/t/state/cmos.bin"));
    EXPECT_EQ(c.rtc_stops_after_ms, 2500u);
    EXPECT_EQ(c.keys, (std::vector<std::string>{"Enter", "y", "F1"}));
    EXPECT_EQ(c.time_limit_s, 60u);
    EXPECT_EQ(c.board_instructions, 5000u);
}

TEST(MachineConfig, flash_tables_name_parts_as_the_device_list_does_and_set_every_key) {
    // Four parts cover different things: the first gives little more than a name and so shows the
    // defaults, the second sets nearly every key, the third has a 16-bit socket and its own
    // identification codes, and the fourth puts a key ahead of the part name, since keys in a
    // table may come in any order. [flash.faults] belongs to the [[flash]] entry most recently
    // opened, here the second.
    const MachineConfig c = parse_machine_config(R"(
[chipset]
flash_control_port = 0x0C6F
[[flash]]
part = "amd 29f002t"
initial_contents = "builtin:ref/CURRENT.ROM"
[[flash]]
part = "AMD    28F010A     "
top = false
top_address = 0xFFE00000
legacy = true
contents_file = "parts/28f010a.bin"
initial_contents = "parts/factory.bin"
bus_cycle_ns = 250
write_enable = "on"
vpp = "off"
boot_block_unlock = "on"
[flash.faults]
stuck_bits = [{offset = 0x1234, mask = 0x80, value = 0}]
program_never_completes = true
erase_never_completes = true
vpp_low = true
silent = true
power_loss_cycle = 5000
transient_failures = 3
weak_bits = [{offset = 0x100, mask = 0x81}, {offset = 0x1FFFF, mask = 0x01}]
weak_bit_decay_us = 2500
[[flash]]
part = "Intel 28F400 BX-T"
data_width = 16
maker_id = 0xB0
device_id = 0x4471
[[flash]]
sdp = "off"
part = "Winbond W29C020"
)",
                                                 "boards/t/machine.toml");
    EXPECT_EQ(c.flash_control_port, 0x0C6F);
    ASSERT_EQ(c.flash.size(), 4u);
    const FlashConfig& plain = c.flash[0];
    // The name is kept as written, lower case included. Matching it to a known part ignores case
    // and, as the second entry shows, runs of spaces and trailing ones.
    EXPECT_EQ(plain.part, "amd 29f002t");
    EXPECT_TRUE(plain.top && !plain.legacy);
    // 0 stands for "not given" here: the part then has no second address range besides the one
    // below the top of memory.
    EXPECT_EQ(plain.top_address, 0u);
    // 0 written out means the same as leaving it out.
    EXPECT_EQ(parse_machine_config("[[flash]]\npart = \"AMD 29F002T\"\ntop_address = 0\n", "x.toml")
                  .flash.at(0)
                  .top_address,
              0u);
    EXPECT_TRUE(plain.contents_file.empty());
    // The "builtin:" prefix is stripped and the rest goes in a field of its own, leaving the host
    // path empty. The second entry shows the opposite: a plain path fills the host field and
    // leaves the built-in one empty.
    EXPECT_EQ(plain.initial_built_in, "ref/CURRENT.ROM");
    EXPECT_TRUE(plain.initial_contents.empty());
    // A description's own part starts erased unless it says otherwise.
    EXPECT_TRUE(c.flash[2].initial_contents.empty() && c.flash[2].initial_built_in.empty());
    // From here on the first entry is checked for keys it left out. The three lines default to
    // following the chipset, the socket to 8 bits, and the faults to none. Codes left out stay
    // empty rather than 0, so that 0 remains usable as an explicit code.
    EXPECT_EQ(plain.write_enable, BoardLine::chipset);
    EXPECT_EQ(plain.vpp, BoardLine::chipset);
    EXPECT_EQ(plain.boot_block_unlock, BoardLine::chipset);
    EXPECT_EQ(plain.power_loss_cycle, 0u);
    EXPECT_EQ(plain.data_width, 8);
    EXPECT_EQ(plain.maker_id, std::nullopt);
    EXPECT_EQ(plain.device_id, std::nullopt);
    EXPECT_EQ(plain.sdp, SdpAtPowerOn::shipped);
    EXPECT_EQ(plain.transient_failures, 0u);
    EXPECT_TRUE(plain.weak_bits.empty());
    // The decay time has a default other than zero even when no weak bits are listed, in keeping
    // with the reader's refusal of 0 for this key.
    EXPECT_EQ(plain.weak_bit_decay_us, 100u);
    EXPECT_EQ(c.flash[2].data_width, 16);
    EXPECT_EQ(c.flash[2].maker_id, 0xB0);
    EXPECT_EQ(c.flash[2].device_id, 0x4471);
    // The protection key stood before the part name in its table, so whether the part supports it
    // can be decided only once the whole table has been read.
    EXPECT_EQ(c.flash[3].sdp, SdpAtPowerOn::off);

    const FlashConfig& f = c.flash[1];
    // Turning off the range at the top of memory is allowed here because the entry also gives an
    // address and the legacy range. With neither of those, the same setting would leave the part
    // mapped nowhere and be refused.
    EXPECT_FALSE(f.top);
    EXPECT_TRUE(f.legacy);
    EXPECT_EQ(f.top_address, 0xFFE00000u);
    EXPECT_EQ(f.contents_file, std::filesystem::path("boards/t/parts/28f010a.bin"));
    EXPECT_EQ(f.initial_contents, std::filesystem::path("boards/t/parts/factory.bin"));
    EXPECT_TRUE(f.initial_built_in.empty());
    EXPECT_EQ(f.bus_cycle_ns, 250u);
    EXPECT_EQ(f.write_enable, BoardLine::on);
    EXPECT_EQ(f.vpp, BoardLine::off);
    EXPECT_EQ(f.boot_block_unlock, BoardLine::on);
    // The members are offset, mask and value in that order: mask 0x80 with value 0 describes bit 7
    // of the byte at 0x1234 held at 0.
    EXPECT_EQ(f.stuck_bits, (std::vector<StuckBitsConfig>{{0x1234, 0x80, 0}}));
    EXPECT_TRUE(f.program_never_completes && f.erase_never_completes && f.vpp_low && f.silent);
    EXPECT_EQ(f.power_loss_cycle, 5000u);
    EXPECT_EQ(f.transient_failures, 3u);
    // Weak bits have no value member, and the second offset, 0x1FFFF, is the last byte of a 128 KB
    // part such as this one.
    EXPECT_EQ(f.weak_bits, (std::vector<WeakBitsConfig>{{0x100, 0x81}, {0x1FFFF, 0x01}}));
    EXPECT_EQ(f.weak_bit_decay_us, 2500u);
}

TEST(MachineConfig, a_pass_through_window_needs_no_part_and_keeps_where_it_is_decoded) {
    const MachineConfig c = parse_machine_config(R"(
[passthrough]
ports = [0x00E8, 0x70, 0x71]
[[flash]]
passthrough = { device = "/dev/mem", address = 0xFFFC0000, size = 0x40000 }
legacy = true
bus_cycle_ns = 300
write_enable = "on"
[[flash]]
part = "AMD 29F010"
top_address = 0xFFE00000
passthrough = { device = "window.bin", address = 0x1000, size = 0x20000 }
)",
                                                 "boards/q/machine.toml");
    EXPECT_EQ(c.passthrough_ports, (std::vector<std::uint16_t>{0xE8, 0x70, 0x71}));
    ASSERT_EQ(c.flash.size(), 2u);
    EXPECT_EQ(c.flash[0].passthrough, (PassthroughWindow{"/dev/mem", 0xFFFC0000, 0x40000}));
    EXPECT_TRUE(c.flash[0].part.empty());
    EXPECT_TRUE(c.flash[0].top && c.flash[0].legacy);
    EXPECT_EQ(c.flash[0].bus_cycle_ns, 300u);
    EXPECT_EQ(c.flash[0].write_enable, BoardLine::on);
    EXPECT_EQ(c.flash[1].passthrough, (PassthroughWindow{"boards/q/window.bin", 0x1000, 0x20000}));
    EXPECT_EQ(c.flash[1].top_address, 0xFFE00000u);
    EXPECT_TRUE(passes_through(c));
    EXPECT_FALSE(passes_through(MachineConfig{}));
}

TEST(MachineConfig, dos_files_put_host_files_and_the_built_in_module_on_drive_c) {
    const MachineConfig c = parse_machine_config(R"(
[dos]
files = { "platform.bin" = "builtin:ref010", "Board.Rom" = "images/board.rom", "A" = "/abs/a" }
)",
                                                 "boards/t/machine.toml");
    std::vector<DriveFile> files = c.drive_files;
    std::sort(files.begin(), files.end(),
              [](const DriveFile& a, const DriveFile& b) { return a.name < b.name; });
    // Each with the place of its value, for refusals made when the machine reads it.
    EXPECT_EQ(files, (std::vector<DriveFile>{
                         {"A", "/abs/a", {}, "boards/t/machine.toml:3"},
                         {"BOARD.ROM", "boards/t/images/board.rom", {}, "boards/t/machine.toml:3"},
                         {"PLATFORM.BIN", {}, "ref010", "boards/t/machine.toml:3"}}));
    EXPECT_TRUE(parse_machine_config("[dos]\nfiles = {}\n", "x.toml").drive_files.empty());
    EXPECT_EQ(parse_machine_config("[dos]\nversion = \"5.0\"\n", "x.toml").drive_files,
              (std::vector<DriveFile>{{"PLATFORM.BIN", {}, "ref", {}},
                                      {"REF.ROM", {}, "ref/IMAGE.ROM", {}}}));
}

TEST(MachineConfig, flash_tables_replace_the_reference_part_and_an_empty_list_leaves_none) {
    // Without a flash key the machine keeps the reference part. It is compared as a whole with the
    // function that builds it, then by the few fields other tests rely on.
    const MachineConfig plain = parse_machine_config("name = \"x\"\n", "x.toml");
    ASSERT_EQ(plain.flash.size(), 1u);
    EXPECT_EQ(plain.flash[0], reference_flash_part());
    EXPECT_EQ(plain.flash[0].part, "AMD 29F002T");
    EXPECT_TRUE(plain.flash[0].top && !plain.flash[0].legacy);
    EXPECT_EQ(plain.flash[0].write_enable, BoardLine::chipset);

    const MachineConfig own = parse_machine_config("[[flash]]\npart = \"SST 39SF040\"\n", "x.toml");
    // The size of one shows that the first table replaces the default part instead of being added
    // after it. An empty list is the way to ask for a machine with no flash part at all.
    ASSERT_EQ(own.flash.size(), 1u);
    EXPECT_EQ(own.flash[0].part, "SST 39SF040");
    EXPECT_TRUE(parse_machine_config("flash = []\n", "x.toml").flash.empty());
}

TEST(MachineConfig, dos_versions_read_as_dos_reports_them) {
    const struct {
        const char* text;
        int major;
        int minor;
    } cases[] = {{"6.22", 6, 22}, {"3.3", 3, 30}, {"5.0", 5, 0}, {"2.11", 2, 11}};
    // A minor version of one digit is multiplied by ten (3.3 gives 30, 5.0 gives 0), while two
    // digits are taken as they are (6.22 gives 22, 2.11 gives 11).
    for (const auto& c : cases) {
        const MachineConfig m =
            parse_machine_config(std::string("[dos]\nversion = \"") + c.text + "\"\n", "x.toml");
        EXPECT_EQ(m.dos_major, c.major) << c.text;
        EXPECT_EQ(m.dos_minor, c.minor) << c.text;
    }
}

TEST(MachineConfig, malformed_documents_are_refused_naming_line_and_key) {
    const struct {
        const char* what;
        const char* text;
        const char* message;  // the part after "boards/x.toml:"
    } cases[] = {
        {"unknown key", "[video]\ncolor = \"colour\"\n",
         "2: [video] color: unknown key; valid keys: adapter"},
        {"unknown key among several", "[memory_managers]\nxms = true\nemm386 = true\n",
         "3: [memory_managers] emm386: unknown key; valid keys: ems, vcpi, xms, dpmi"},
        {"unknown table", "name = \"x\"\n[sound]\nbeep = true\n",
         "2: [sound]: unknown table; valid tables: [memory], [dos], [video], [bios], "
         "[memory_managers], [rtc], [keyboard], [limits], [chipset], [simulation], [passthrough], "
         "[[flash]]"},
        {"unknown top-level key", "beep = true\n",
         "1: beep: unknown key; valid keys: name and the tables [memory], [dos]"},
        {"wrong type", "[memory]\n\nram_kb = \"16M\"\n",
         "3: [memory] ram_kb: expected an integer, got a string"},
        {"bad enum", "[video]\nadapter = \"cga\"\n",
         "2: [video] adapter: expected \"colour\", \"monochrome\" or \"none\", got \"cga\""},
        {"bad time", "[rtc]\nstart = \"2026-02-30 08:00:00\"\n", "2: [rtc] start: expected"},
        {"year before DOS dates", "[rtc]\nstart = 1979-12-31T23:59:59\n",
         "2: [rtc] start: expected \"YYYY-MM-DD HH:MM:SS\" between 1980 and 2099, got "
         "\"1979-12-31 23:59:59\""},
        {"time zone", "[rtc]\nstart = 2026-12-16T08:00:00Z\n",
         "2: [rtc] start: expected a local date and time (no time zone), got a date-time"},
        {"DOS version 8", "[dos]\nversion = \"8.0\"\n", "2: [dos] version: expected"},
        {"unknown key name", "[keyboard]\nkeys = [\"Enter\",\n  \"Entr\"]\n",
         "3: [keyboard] keys: unknown key name \"Entr\""},
        {"syntax error", "name = \"x\"\n[video\nadapter = \"none\"\n", "2: TOML syntax error"},
        {"RAM below 1 MB", "[memory]\nram_kb = 640\n",
         "2: [memory] ram_kb: expected 1024 to 3145728, got 640"},
        {"no time limit", "[limits]\ntime_s = 0\n", "2: [limits] time_s: expected 1 to"},
        {"tiny board budget", "[limits]\nboard_instructions = 10\n",
         "2: [limits] board_instructions: expected 1000 to 10000000000, got 10"},
        {"boolean as text", "[bios]\napm = \"yes\"\n", "2: [bios] apm: expected a boolean"},
        {"table as value", "video = \"colour\"\n", "1: video: expected a table, got a string"},
        {"unknown part", "[[flash]]\npart = \"AMD 29F003\"\n",
         "2: [[flash]] part: no such part \"AMD 29F003\""},
        {"part missing", "[[flash]]\nlegacy = true\n", "1: [[flash]]: needs a part"},
        {"mapped nowhere", "[[flash]]\npart = \"AMD 29F002T\"\ntop = false\n",
         "1: [[flash]]: is mapped nowhere"},
        {"past 4 GB", "[[flash]]\npart = \"AMD 29F002T\"\ntop_address = 0xFFFFF000\n",
         "1: [[flash]] top_address: the part would reach past 4 GB"},
        {"in RAM", "[[flash]]\npart = \"AMD 29F002T\"\ntop_address = 0x1000\n",
         "3: [[flash]] top_address: must be 0 or above the RAM's 3 GB, got 4096"},
        {"unaligned", "[[flash]]\npart = \"AMD 29F002T\"\ntop_address = 0xFFF00100\n",
         "3: [[flash]] top_address: must be a multiple of 4096"},
        {"write enable off", "[[flash]]\npart = \"AMD 29F002T\"\nwrite_enable = \"off\"\n",
         "3: [[flash]] write_enable: expected \"on\" or \"chipset\", got \"off\""},
        {"odd data width", "[[flash]]\npart = \"Intel 28F400 BX-T\"\ndata_width = 12\n",
         "3: [[flash]] data_width: must be 8 or 16"},
        {"word socket for a byte part", "[[flash]]\npart = \"AMD 29F002T\"\ndata_width = 16\n",
         "1: [[flash]] data_width: 16 needs an x16 part with a word mode; the AMD 29F002T is "
         "wired for bytes"},
        {"unknown fault", "[[flash]]\npart = \"AMD 29F002T\"\n[flash.faults]\nsmoke = true\n",
         "4: [[flash]] faults.smoke: unknown key; valid keys: stuck_bits, program_never_completes, "
         "erase_never_completes, vpp_low, silent, power_loss_cycle, transient_failures, "
         "weak_bits, weak_bit_decay_us"},
        {"unknown flash key", "[[flash]]\npart = \"AMD 29F002T\"\nsize = 256\n",
         "3: [[flash]] size: unknown key; valid keys: part, top, top_address, legacy, "
         "contents_file, initial_contents, bus_cycle_ns, data_width, write_enable, vpp, "
         "boot_block_unlock, maker_id, device_id, sdp, faults, passthrough"},
        {"pass-through window without its size",
         "[[flash]]\npassthrough = { device = \"/dev/mem\", address = 0xFFFC0000 }\n",
         "2: [[flash]] passthrough: needs device, address and size; size is missing"},
        {"pass-through address off a page",
         "[[flash]]\npassthrough = { device = \"w\", address = 0x100, size = 4096 }\n",
         "2: [[flash]] passthrough.address: must be a multiple of 4096"},
        {"pass-through size off a page",
         "[[flash]]\npassthrough = { device = \"w\", address = 0, size = 5000 }\n",
         "2: [[flash]] passthrough.size: must be a multiple of 4096"},
        {"unknown pass-through key",
         "[[flash]]\npassthrough = { device = \"w\", address = 0, size = 4096, bus = 1 }\n",
         "2: [[flash]] passthrough.bus: unknown key; valid keys: device, address, size"},
        {"simulated part's contents with a pass-through window",
         "[[flash]]\npart = \"AMD 29F002T\"\npassthrough = { device = \"w\", address = 0, size = "
         "4096 "
         "}\ncontents_file = \"bios.bin\"\n",
         "4: [[flash]] contents_file: belongs to a simulated part; refused with passthrough, whose "
         "part is real"},
        {"simulated part's fault with a pass-through window",
         "[[flash]]\npassthrough = { device = \"w\", address = 0, size = 4096 "
         "}\nfaults.power_loss_cycle = 5\n",
         "3: [[flash]] faults.power_loss_cycle: belongs to a simulated part"},
        {"simulated part's VPP with a pass-through window",
         "[[flash]]\nvpp = \"on\"\npassthrough = { device = \"w\", address = 0, size = 4096 }\n",
         "2: [[flash]] vpp: belongs to a simulated part"},
        {"pass-through port named twice", "[passthrough]\nports = [0xE8, 0x70, 0xE8]\n",
         "2: [passthrough] ports: port 232 is named twice"},
        {"pass-through port out of range", "[passthrough]\nports = [0x10000]\n",
         "2: [passthrough] ports: expected 0 to 65535, got 65536"},
        {"initial contents not built in",
         "[[flash]]\npart = \"AMD 29F002T\"\ninitial_contents = \"builtin:ref/OLD.ROM\"\n",
         "3: [[flash]] initial_contents: no board file \"ref/OLD.ROM\" is built in; there are "},
        {"initial contents a module",
         "[[flash]]\npart = \"AMD 29F002T\"\ninitial_contents = \"builtin:ref\"\n",
         "3: [[flash]] initial_contents: no board file \"ref\" is built in"},
        {"initial contents of another size",
         "[[flash]]\npart = \"AMD 29F010\"\ninitial_contents = \"builtin:ref/CURRENT.ROM\"\n",
         "1: [[flash]] initial_contents: \"builtin:ref/CURRENT.ROM\" holds 262144 bytes, the "
         "AMD 29F010 has 131072"},
        {"initial contents empty", "[[flash]]\npart = \"AMD 29F002T\"\ninitial_contents = \"\"\n",
         "3: [[flash]] initial_contents: expected a host file or \"builtin:BOARD/FILE\""},
        {"unknown stuck bits field",
         "[[flash]]\npart = \"AMD 29F002T\"\nfaults.stuck_bits = [{offset = 1, bit = 3}]\n",
         "3: [[flash]] faults.stuck_bits.bit: unknown key; valid keys: offset, mask, value"},
        {"faults not a table", "[[flash]]\npart = \"AMD 29F002T\"\nfaults = true\n",
         "3: [[flash]] faults: expected a table, got a boolean"},
        {"stuck bits",
         "[[flash]]\npart = \"AMD 29F002T\"\nfaults.stuck_bits = [{offset = 1, mask = 256}]\n",
         "3: [[flash]] faults.stuck_bits.mask: expected 0 to 255, got 256"},
        {"transient failures",
         "[[flash]]\npart = \"AMD 29F002T\"\nfaults.transient_failures = 1001\n",
         "3: [[flash]] faults.transient_failures: expected 0 to 1000, got 1001"},
        {"weak bits that never leak",
         "[[flash]]\npart = \"AMD 29F002T\"\n[flash.faults]\nweak_bit_decay_us = 0\n",
         "4: [[flash]] faults.weak_bit_decay_us: expected 1 to 1000000, got 0"},
        {"weak bits with a value",
         "[[flash]]\npart = \"AMD 29F002T\"\nfaults.weak_bits = [{offset = 1, value = 0}]\n",
         "3: [[flash]] faults.weak_bits.value: unknown key; valid keys: offset, mask"},
        {"weak bits as one table", "[[flash]]\npart = \"AMD 29F002T\"\nfaults.weak_bits = 5\n",
         "3: [[flash]] faults.weak_bits: expected an array of {offset, mask} tables"},
        {"maker code of two bytes", "[[flash]]\npart = \"AMD 29F002T\"\nmaker_id = 0x101\n",
         "3: [[flash]] maker_id: expected 0 to 255, got 257"},
        {"two-byte code for a byte part", "[[flash]]\ndevice_id = 0x1B0\npart = \"AMD 29F002T\"\n",
         "2: [[flash]] device_id: the AMD 29F002T reports a one-byte device code (0 to 255)"},
        {"protection on a part without it", "[[flash]]\nsdp = \"off\"\npart = \"AMD 29F002T\"\n",
         "2: [[flash]] sdp: the AMD 29F002T has no software data protection (page-write parts "
         "only)"},
        {"protection state", "[[flash]]\npart = \"ATMEL 29C020\"\nsdp = \"disabled\"\n",
         "3: [[flash]] sdp: expected \"on\", \"off\" or \"shipped\", got \"disabled\""},
        {"flash as table", "[flash]\npart = \"AMD 29F002T\"\n",
         "1: flash: expected [[flash]] tables"},
        {"flash list of numbers", "flash = [1]\n",
         "1: flash: expected [[flash]] tables (or [] for none), got an array"},
        {"drive file in a folder", "[dos]\nfiles = { \"BIN\\\\A.BIN\" = \"a.bin\" }\n",
         "2: [dos] files \"BIN\\A.BIN\": not a DOS file name (8.3, no folder, no device name)"},
        {"drive file name too long", "[dos]\nfiles = { \"PLATFORMS.BIN\" = \"a.bin\" }\n",
         "2: [dos] files \"PLATFORMS.BIN\": not a DOS file name"},
        {"drive file named as a device", "[dos]\nfiles = { \"aux.bin\" = \"a.bin\" }\n",
         "2: [dos] files \"aux.bin\": not a DOS file name"},
        {"drive file named twice", "[dos]\nfiles = { \"a.bin\" = \"x\", \"A.BIN\" = \"y\" }\n",
         "2: [dos] files \"a.bin\": names A.BIN a second time"},
        {"drive file without host file", "[dos]\nfiles = { \"A.BIN\" = \"\" }\n",
         "2: [dos] files \"A.BIN\": expected a host file or \"builtin:BOARD\""},
        {"unknown built-in module", "[dos]\nfiles = { \"A.BIN\" = \"builtin:ref2\" }\n",
         "2: [dos] files \"A.BIN\": no board file \"ref2\" is built in; there are "
         "\"builtin:qemu_pc\", \"builtin:ref/CURRENT.ROM\", \"builtin:ref/IMAGE.ROM\", "
         "\"builtin:ref\", \"builtin:ref010/IMAGE.ROM\", \"builtin:ref010\", "},
        {"drive file as number", "[dos]\nfiles = { \"A.BIN\" = 3 }\n",
         "2: [dos] files \"A.BIN\": expected a string, got an integer"},
        {"drive files as text", "[dos]\nfiles = \"PLATFORM.BIN\"\n",
         "2: [dos] files: expected a table, got a string"},
        {"board ID too long", "[bios]\nid = \"123456789012345678901234567890123\"\n",
         "2: [bios] id: expected at most 32 printable ASCII characters"},
        {"board ID with a tab", "[bios]\nid = \"REF\\t1\"\n",
         "2: [bios] id: expected at most 32 printable ASCII characters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.text).rfind(std::string("boards/x.toml:") + c.message, 0), 0u)
            << c.what << ": " << refusal(c.text);
    }
}

// The README's "Machine descriptions" section: one table of keys with a table column
// ("(top)" for the top level) and one of [[flash]] keys without it. Every run of table
// rows must be a whole Markdown table, header and rule first.
std::vector<DescriptionKey> readme_keys() {
    std::ifstream in(std::filesystem::path(KERFLY_SOURCE_DIR) / "README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    // The newline in front makes the heading count only at the start of a line, not when it is
    // quoted inside a sentence.
    const std::size_t begin = readme.find("\n## Machine descriptions\n");
    EXPECT_NE(begin, std::string::npos) << "README has no Machine descriptions section";
    // The search starts one character further on so that it does not find the same heading again.
    // Deeper headings begin with "###" and do not end the section. If this is the last section,
    // the result is npos and the substring simply runs to the end of the text.
    const std::size_t end = readme.find("\n## ", begin + 1);
    std::istringstream section(readme.substr(begin, end - begin));

    // Drops the leading bar and splits at the others. The spaces around a cell's text are kept,
    // which is why the comparisons below look for " table " and " (top) " with their blanks. The
    // closing bar adds no empty cell, since nothing follows it.
    const auto cells = [](const std::string& row) {
        std::vector<std::string> out;
        std::istringstream parts(row.substr(1));
        for (std::string cell; std::getline(parts, cell, '|');) out.push_back(cell);
        return out;
    };
    // Collects the text between pairs of backticks, so a cell such as "`ems`, `vcpi`" gives ems
    // and vcpi, and the words around them are ignored. An opening backtick without a partner ends
    // the search.
    const auto code_spans = [](const std::string& cell) {
        std::vector<std::string> out;
        for (std::size_t open = cell.find('`'); open != std::string::npos;) {
            const std::size_t close = cell.find('`', open + 1);
            if (close == std::string::npos) break;
            out.push_back(cell.substr(open + 1, close - open - 1));
            open = cell.find('`', close + 1);
        }
        return out;
    };

    std::vector<DescriptionKey> keys;
    std::vector<std::string> rows;
    // Turns the rows gathered so far into keys and empties the list for the next table. Calling it
    // with nothing gathered is harmless, which allows the loop below to call it for every line
    // that is not a table row.
    const auto end_table = [&] {
        if (rows.empty()) return;
        // Checking the rule in the second row catches a table split by a stray blank line: its
        // lower half would have no header, and its first two rows would otherwise be skipped as if
        // they were one.
        const bool whole = rows.size() >= 2 && rows[1].rfind("|---", 0) == 0;
        EXPECT_TRUE(whole) << "a table without header and rule starts at: " << rows[0];
        if (whole) {
            // The header decides how rows are read. With a table column, the first cell names the
            // table and the second lists the keys; without it, the first cell lists keys that
            // belong to [[flash]].
            const bool has_table_column = cells(rows[0]).at(0) == " table ";
            // Starts at 2 to step over the header and the rule.
            for (std::size_t i = 2; i < rows.size(); ++i) {
                const std::vector<std::string> row = cells(rows[i]);
                std::string table = "[[flash]]";
                if (has_table_column) {
                    // Table names keep their brackets, as in "[rtc]", and the top level is an
                    // empty string, the form in which the reader's own list is compared. A row
                    // whose first cell has neither "(top)" nor a code span throws from at() and
                    // fails the test.
                    table = row.at(0) == " (top) " ? "" : code_spans(row.at(0)).at(0);
                }
                // One row may document several keys, and each becomes an entry of its own with the
                // same table.
                for (const std::string& key : code_spans(row.at(has_table_column ? 1 : 0))) {
                    keys.push_back({table, key});
                }
            }
        }
        rows.clear();
    };
    for (std::string line; std::getline(section, line);) {
        if (line.rfind("|", 0) == 0) {
            rows.push_back(line);
        } else {
            end_table();
        }
    }
    // A table that runs up to the end of the section has no following line to close it, so the
    // last rows would be lost without this call.
    end_table();
    return keys;
}

TEST(MachineConfig, readme_documents_exactly_the_keys_the_reader_knows) {
    const std::vector<DescriptionKey> known = description_keys();
    const std::vector<DescriptionKey> documented = readme_keys();
    // Lists the entries of one side that the other lacks, as readable text. An empty string means
    // none, and a failure prints the names themselves. It is called in both directions because
    // each call sees just one kind of difference: an undocumented key, or a documented key that
    // does not exist.
    const auto missing = [](const std::vector<DescriptionKey>& from,
                            const std::vector<DescriptionKey>& in) {
        std::string list;
        for (const DescriptionKey& k : from) {
            if (std::find(in.begin(), in.end(), k) == in.end()) {
                list += " " + (k.table.empty() ? "" : k.table + " ") + k.key + ";";
            }
        }
        return list;
    };
    EXPECT_EQ(missing(known, documented), "") << "keys the README does not document";
    EXPECT_EQ(missing(documented, known), "") << "keys the README documents that do not exist";
    // Two empty lists would also agree with each other, so a minimum number of keys guards against
    // a comparison that checks nothing.
    EXPECT_GT(known.size(), 20u);
}

TEST(MachineConfig, missing_file_is_refused_by_name) {
    try {
        load_machine_config("/nonexistent/machine.toml");
        // Reached only if loading returns normally. The message has to contain the path, because a
        // file that cannot be opened has no line or key to point at.
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_NE(e.message.find("/nonexistent/machine.toml"), std::string::npos) << e.message;
    }
}

}  // namespace
}  // namespace kerfly::sim
