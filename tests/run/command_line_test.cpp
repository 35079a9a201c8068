// The command line: switches against the values the later phases read, the usage text,
// DOS 2 and the message file of /P.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ground/data_layout.h"
#include "support/temporary_folder.h"
#include "support/test_machine.h"

namespace kerfly {
namespace {

using testing::TemporaryFolder;
using testing::TestMachine;
using testing::write_file_bytes;
using How = sim::RunEnd::How;

// Kept apart from the defaults because the parser sets it for some switches and not for others:
// /V, /P and /Z turn it on, while /L, /remotex, /NX and /DEBUG/V leave it off.
constexpr RunOptions EARLY = OPT_EARLY_SCREEN;
// The option word before parsing. A row normally adds bits to it, but /SO = COMPAT expects the
// result without it, so that switch takes these initial bits away.
constexpr RunOptions START = INITIAL_RUN_OPTIONS;

// What a DOS program's text-mode standard output carries for the usage text.
constexpr std::string_view USAGE_OUTPUT =
    "VantrelKerfly Utility 4.0 Release 1.82\r\n"
    "\r\n"
    "USAGE:  KERFLY [options] [@rspfile] [romfile]\r\n"
    "     romfile    Override the default BIOS ROM image name BIOS.ROM with \"file\".\r\n"
    "     @rspfile   Response file containing more options\r\n"
    "     /A         No auto-sensing, use PLATFORM.BIN parameters only.\r\n"
    "     /B=name    Override the default filename PLATFORM.BIN with \"name\".\r\n"
    "     /BU[=name] Backup flash memory into BIOS.BAK before programming.\r\n"
    "                If \"name\" specified, override the default filename BIOS.BAK.\r\n"
    "     /C         Clear CMOS checksum after programming.\r\n"
    "     /CS        Verify BIOS ROM image checksum.\r\n"
    "     /CZ        Clear all CMOS locations after programming.\r\n"
    "     /DEV       List flash devices currently supported by KERFLY.\r\n"
    "     /H or /?   Help screen.\r\n"
    "     /I         Verify image size matches flash part size.\r\n"
    "     /L         Use for legacy free system only.\r\n"
    "     /MFG       Manufacturing mode - Automatically reboot without keypress.\r\n"
    "     /N         Program only if BIOS.ROM is different than system BIOS.\r\n"
    "     /NOB       Do not allow an older bios from being flashed to the platform.\r\n"
    "     /NOBIOSINFO  Do not display bios date and part number while flashing.\r\n"
    "     /O         Override (disable) all options from PLATFORM.BIN.\r\n"
    "     /P         Production mode (minimize messages and delays).\r\n"
    "     /PF=\"opts\" Platform specific string \"opts\" passed to platform.\r\n"
    "     /PN        Program only if same BIOS part number.\r\n"
    "     /RO[=name] Read contents of flash part and save to a file.\r\n"
    "     /Rn        Retry flashing a block n times if flash fails.\r\n"
    "     /S         Silent operation (turn off speaker).\r\n"
    "     /SE        Do a sector erase for the Atmel 49F002 flash part.\r\n"
    "     /SO=[NORMAL|COMPAT]  Select Operation of multiple part support.\r\n"
    "     /SWAP=NO   Disable Axx swapping.\r\n"
    "     /V         Verify each block after programming it.\r\n"
    "     /Z         Zero before erasing a block.\r\n"
    "To FLASH a part you also need the following files:\r\n"
    "     1) PLATFORM.BIN (manufacturer specific initialization file)\r\n"
    "     2) BIOS.ROM (BIOS ROM image file)";

// The folder is drive C:.
sim::MachineConfig on_disk(const TemporaryFolder& disk, std::vector<std::string> arguments) {
    sim::MachineConfig c;
    c.disk_dir = disk.path();
    c.arguments = std::move(arguments);
    return c;
}

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) text += a + " ";
    return text;
}

// One row of the table: a command line and what it must leave, defaults unless set.
struct Expected {
    // Starts from the defaults below, so a row spells out only what its switches change. The
    // setters return the row itself for chaining, and the finished temporary is copied into the
    // table before it dies.
    explicit Expected(std::vector<std::string> args) : arguments(std::move(args)) {}
    // Replaces the whole option word instead of adding to it, so a row has to name START itself;
    // that is what lets the /SO = COMPAT row leave it out.
    Expected& opts(RunOptions v) {
        options = v;
        return *this;
    }
    Expected& rom(std::string v) {
        rom_file_name = std::move(v);
        return *this;
    }
    Expected& mode(char v) {
        update_mode = v;
        return *this;
    }
    Expected& retry(std::uint8_t v) {
        retry_count = v;
        return *this;
    }
    // Order matters here: /CS followed by /CZ expects the flag at 1, while /CZ followed by /CS
    // expects 0, although both orders end with the same options.
    Expected& zero_all() {
        zero_all_cmos = 1;
        return *this;
    }
    Expected& no_legacy_kbc() {
        legacy_kbc = 0;
        return *this;
    }
    // Plain words after /DEBUG feed this mask, and the last plain word is still taken as the ROM
    // name: CS and R give 0x4010 with the name R. Written as -DEBUG, the mask stays 0 and CS is
    // just the name.
    Expected& debug(std::uint32_t v) {
        debug_mask = v;
        return *this;
    }
    // /BU and /RO share this one name. With /BU=save.bin and then a bare /RO, the name stays
    // SAVE.BIN, and /RO=out.bin sets it without /BU.
    Expected& backup(std::string v) {
        backup_file_name = std::move(v);
        return *this;
    }
    Expected& platform(std::string v) {
        platform_file_name = std::move(v);
        return *this;
    }
    Expected& run_state(RunState v) {
        state = v;
        return *this;
    }

    std::vector<std::string> arguments;
    RunOptions options = START;
    std::string rom_file_name;
    char update_mode = '0';
    // A bare /R does not leave this at 0: the row for it expects 208, while /R3 and /R12 give the
    // decimal number that follows.
    std::uint8_t retry_count = 0;
    std::uint8_t zero_all_cmos = 0;
    std::uint8_t legacy_kbc = 1;
    std::uint32_t debug_mask = 0;
    std::string backup_file_name = "C:\\BIOS.BAK";
    std::string platform_file_name = "C:\\PLATFORM.BIN";
    RunState state = 0;
};

TEST(ParseCommandLine, switches_give_their_options_and_values) {
    // The rows mix upper and lower case and both switch signs, and they pin how trailing text is
    // treated: /Axyz and /nobiosinfos still work, while /NX passes without complaint and changes
    // nothing. For /B only the base name is turned into capitals, so boards\x.bin becomes
    // boards\X.BIN.
    const Expected cases[] = {
        Expected({}),
        Expected({"/CZ", "/CS"}).opts(START | OPT_C | OPT_CS | EARLY),
        Expected({"/CS", "/CZ"}).opts(START | OPT_C | OPT_CS | EARLY).zero_all(),
        Expected({"/C"}).opts(START | OPT_C | EARLY),
        Expected({"/R"}).opts(START | OPT_R | EARLY).retry(208),
        Expected({"/R3"}).opts(START | OPT_R | EARLY).retry(3),
        Expected({"/R12"}).opts(START | OPT_R | EARLY).retry(12),
        Expected({"/N"}).opts(START | OPT_N | EARLY),
        Expected({"/NX"}),
        Expected({"/NOB"}).opts(START | OPT_NOB | EARLY),
        Expected({"/nobiosinfos"}).opts(START | OPT_NOBIOSINFO | EARLY),
        Expected({"-v"}).opts(START | OPT_V | EARLY),
        Expected({"/Axyz", "/I", "/O", "/X"}).opts(START | OPT_A | OPT_I | OPT_O | OPT_X | EARLY),
        Expected({"/SO=normal"}).opts(START | EARLY),
        Expected({"/SO = COMPAT"}).opts(OPT_SO_COMPAT | EARLY),
        Expected({"/SO=FAST"}),
        Expected({"/SWAP=NO"}),
        Expected({"/S", "/SE"}).opts(START | OPT_S | OPT_SE | EARLY),
        Expected({"/MODE=3X"}).opts(START | EARLY).mode('3').run_state(RS_MODE_GIVEN),
        Expected({"/mfg", "/exit"}).opts(START | OPT_MFG | OPT_EXIT | EARLY),
        Expected({"/DEBUG", "CS", "R", "/V"}).opts(START | OPT_V | EARLY).rom("R").debug(0x4010),
        Expected({"/debug", "exit", "z", "-x"}).opts(START | OPT_X | EARLY).rom("z").debug(0x40020),
        Expected({"-DEBUG", "CS"}).rom("CS"),
        Expected({"/DEBUG/V"}),
        Expected({"/L"}).no_legacy_kbc(),
        Expected({"/remotex"}).opts(START | OPT_REMOTE),
        Expected({"/Z"}).opts(START | OPT_Z | EARLY),
        Expected({"/BU=save.bin", "/RO"})
            .opts(START | OPT_BU | OPT_RO | OPT_EXIT | EARLY)
            .backup("SAVE.BIN"),
        Expected({"/RO=out.bin"}).opts(START | OPT_RO | OPT_EXIT | EARLY).backup("OUT.BIN"),
        Expected({"/BU", "/B = boards\\x.bin"})
            .opts(START | OPT_BU | EARLY)
            .platform("boards\\X.BIN"),
        Expected({"/PF=fast", "/PN"}).opts(START | OPT_PF | OPT_PN | EARLY),
        Expected({"one.rom", "two.rom"}).rom("two.rom"),
        Expected({"/DMS:NAME"}).opts(START | EARLY).run_state(RS_MODE_GIVEN),
    };
    // Each row gets its own folder and machine, so options or file names left by one command line
    // cannot reach the next.
    for (const Expected& c : cases) {
        TemporaryFolder disk;
        TestMachine t(on_disk(disk, c.arguments));
        const sim::RunEnd end = t.run([](Program& p) { parse_command_line(p); });
        const RunControl& run = t.program.run;
        const std::string line = joined(c.arguments);
        ASSERT_EQ(end.how, How::returned) << line << end.message;
        EXPECT_EQ(run.options, c.options) << line;
        EXPECT_EQ(run.rom_file_name, c.rom_file_name) << line;
        EXPECT_EQ(run.update_mode, c.update_mode) << line;
        EXPECT_EQ(run.retry_count, c.retry_count) << line;
        EXPECT_EQ(run.zero_all_cmos, c.zero_all_cmos) << line;
        EXPECT_EQ(t.program.machine.legacy_kbc, c.legacy_kbc) << line;
        EXPECT_EQ(run.debug_mask, c.debug_mask) << line;
        EXPECT_EQ(run.backup_file_name, c.backup_file_name) << line;
        EXPECT_EQ(run.platform_file_name, c.platform_file_name) << line;
        EXPECT_EQ(run.state, c.state) << line;
        EXPECT_EQ(t.machine.standard_output(), "") << line;
    }
}

TEST(ParseCommandLine, fills_values_and_labels_the_names_by_their_base_in_capitals) {
    TemporaryFolder disk;
    // The value starts after the first equals sign and its blanks, so /PF = A=B yields A=B. The
    // two file names carry their own directory or drive, to show that the program directory is not
    // put in front of them.
    sim::MachineConfig config =
        on_disk(disk, {"/PF = A=B", "/Z", "/BU=c:\\keep\\old.bak", "/B=d:plat.bin"});
    config.program_path = "C:\\TOOLS\\KERFLY.EXE";
    TestMachine t(config);
    ASSERT_EQ(t.run([](Program& p) { parse_command_line(p); }).how, How::returned);
    const RunControl& run = t.program.run;
    EXPECT_EQ(run.program_directory, "C:\\TOOLS\\");
    EXPECT_EQ(run.platform_option_string, "A=B");
    EXPECT_EQ(run.zero_before_erase, 1);
    // The directory keeps its lower case; only the part after the last backslash is put in
    // capitals, and the label holds that part alone in parentheses.
    EXPECT_EQ(run.backup_file_name, "c:\\keep\\OLD.BAK");
    EXPECT_EQ(run.backup_label, "(OLD.BAK)");
    // With no backslash the colon ends the directory part, so the drive letter stays small while
    // plat.bin becomes PLAT.BIN.
    EXPECT_EQ(run.platform_file_name, "d:PLAT.BIN");
    EXPECT_EQ(run.platform_label, "(PLAT.BIN)");
}

TEST(ParseCommandLine, defaults_sit_in_the_program_directory) {
    TemporaryFolder disk;
    sim::MachineConfig config = on_disk(disk, {});
    config.program_path = "C:\\UTIL\\KERFLY.EXE";
    TestMachine t(config);
    ASSERT_EQ(t.run([](Program& p) { parse_command_line(p); }).how, How::returned);
    EXPECT_EQ(t.program.run.platform_file_name, "C:\\UTIL\\PLATFORM.BIN");
    EXPECT_EQ(t.program.run.backup_file_name, "C:\\UTIL\\BIOS.BAK");
    EXPECT_EQ(t.program.run.platform_label, "(PLATFORM.BIN)");
    EXPECT_EQ(t.program.run.backup_label, "(BIOS.BAK)");
}

TEST(ParseCommandLine, ends_by_installing_the_error_handler_and_posting_checkpoint_1) {
    TemporaryFolder disk;
    TestMachine t(on_disk(disk, {"/V"}));
    t.machine.log_ports(true);
    ASSERT_EQ(t.run([](Program& p) { parse_command_line(p); }).how, How::returned);
    std::vector<std::uint8_t> posted;
    for (const sim::PortAccess& a : t.machine.port_log()) {
        if (a.write && a.port == 0x80) posted.push_back(static_cast<std::uint8_t>(a.value));
    }
    // Guards the comparison below, which an empty list would pass with 0 equal to 0.
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(std::count(posted.begin(), posted.end(), 0x01), std::ssize(posted));
    // Interrupt 0x24 is the DOS critical error vector. It must point into the program's data
    // segment at the fixed handler offset.
    const FarPointer handler = t.machine.interrupts().vector(0x24);
    EXPECT_EQ(handler.segment, t.machine.data_segment());
    EXPECT_EQ(handler.offset, CRITICAL_ERROR_HANDLER_OFFSET);
}

TEST(ParseCommandLine, refused_switches_print_the_usage_text_and_exit_255) {
    // Some of these are near misses of accepted switches: /EXITS against /exit, /PX against /P. In
    // the last row /V is read, /K is refused and /Z is not reached. A response file that cannot be
    // found is refused in the same way.
    const std::vector<std::string> refused[] = {
        {"/EXITS"},
        {"/H"},
        {"/?"},
        {"/"},
        {"-"},
        {"/MODE=4"},
        {"/MODE="},
        {"/M"},
        {"/PX"},
        {"/BX"},
        {"/E"},
        {"/DQ:x"},
        {"/Q"},
        {"@MISSING.LST"},
        {"/V", "/K", "/Z"},
    };
    for (const auto& arguments : refused) {
        TemporaryFolder disk;
        TestMachine t(on_disk(disk, arguments));
        const sim::RunEnd end = t.run([](Program& p) { parse_command_line(p); });
        EXPECT_EQ(end.how, How::exit) << joined(arguments) << end.message;
        EXPECT_EQ(end.code, 255) << joined(arguments);
        EXPECT_EQ(t.machine.standard_output(), USAGE_OUTPUT) << joined(arguments);
        // The run ended before the rest of the list and the later steps.
        EXPECT_EQ(t.program.run.options & OPT_Z, 0u);
        // Still empty because the default names are filled in after the argument list has been
        // read, a step the exit skips.
        EXPECT_EQ(t.program.run.platform_file_name, "");
    }
}

TEST(ParseCommandLine, device_listing_ends_with_255) {
    TemporaryFolder disk;
    // /devices is accepted for the listing of /DEV. The /V after it checks that the run ends at
    // once, without reading further arguments.
    TestMachine t(on_disk(disk, {"/devices", "/V"}));
    const sim::RunEnd end = t.run([](Program& p) { parse_command_line(p); });
    EXPECT_EQ(end.how, How::exit) << end.message;
    EXPECT_EQ(end.code, 255);
    EXPECT_EQ(t.program.run.options & OPT_V, 0u);
}

TEST(ParseCommandLine, dos_2_ignores_every_argument) {
    TemporaryFolder disk;
    // The file exists on purpose: a missing response file would end the run with 255, so only a
    // real one shows that @LIST is skipped and its /Z not read.
    write_file_bytes(disk / "LIST", "/Z\r\n");
    sim::MachineConfig config = on_disk(disk, {"/V", "/EXITS", "new.rom", "@LIST"});
    config.dos_major = 2;
    config.dos_minor = 11;
    TestMachine t(config);
    const sim::RunEnd end = t.run([](Program& p) { parse_command_line(p); });
    ASSERT_EQ(end.how, How::returned) << end.message;
    const RunControl& run = t.program.run;
    EXPECT_EQ(run.options, START);
    EXPECT_EQ(run.state, RS_OLD_DOS);
    EXPECT_EQ(run.update_mode, '3');
    EXPECT_EQ(run.rom_file_name, "");
    // DOS 2 does not hand a program its own path, so there is no directory to take and the default
    // names stay relative.
    EXPECT_EQ(run.program_directory, "");
    EXPECT_EQ(run.platform_file_name, "PLATFORM.BIN");
    EXPECT_EQ(run.backup_file_name, "BIOS.BAK");
}

TEST(ParseCommandLine, production_mode_types_the_message_file_up_to_an_FF_byte) {
    TemporaryFolder disk;
    write_file_bytes(disk / "KERFLY.MSG", std::string("Line one\r\nLine two\n\xFF"
                                                      "not shown"));
    TestMachine t(on_disk(disk, {"/P"}));
    ASSERT_EQ(t.run([](Program& p) { parse_command_line(p); }).how, How::returned);
    // A lone line feed comes out as carriage return and line feed, while the pair already in the
    // file is not doubled. The 0xFF byte and what follows it are not typed.
    EXPECT_EQ(t.machine.standard_output(), "Line one\r\nLine two\r\n");
    EXPECT_EQ(t.program.run.options, START | OPT_P | EARLY);
    // The stored space was taken by the key wait.
    Registers r;
    // AH = 1 of interrupt 0x16 asks whether a key is waiting without removing it; a set zero flag
    // on return means the buffer is empty.
    r.ax = 0x0100;
    t.machine.interrupt(0x16, r);
    EXPECT_NE(r.flags & FLAG_ZERO, 0);
}

TEST(ParseCommandLine, production_mode_without_a_message_file_types_nothing) {
    TemporaryFolder disk;
    TestMachine t(on_disk(disk, {"-p"}));
    ASSERT_EQ(t.run([](Program& p) { parse_command_line(p); }).how, How::returned);
    EXPECT_EQ(t.machine.standard_output(), "");
    EXPECT_EQ(t.program.run.options, START | OPT_P | EARLY);
}

TEST(MatchSwitch, takes_prefix_name_blanks_equals_and_the_value) {
    const struct {
        const char* name;
        const char* argument;
        bool matched;
        const char* value;
    } cases[] = {
        {"PF", "/PF=abc", true, "abc"}, {"PF", "-pf  =  a b", true, "a b"},
        {"PF", "/PF", false, "old"},    {"PF", "/PFX=1", false, "old"},
        {"MODE", "/MO", false, "old"},  {"PF", "PF=1", false, "old"},
        {"B", "/B=", true, ""},         {"B", "/[=1", false, "old"},
    };
    for (const auto& c : cases) {
        // The old content marks a refusal: when the switch does not match, the value must be left
        // as it was. /B= does match and stores an empty string, which differs from /PF without an
        // equals sign, where nothing matches.
        std::string value = "old";
        EXPECT_EQ(match_switch(c.name, c.argument, value), c.matched) << c.argument;
        EXPECT_EQ(value, c.value) << c.argument;
    }
}

TEST(MatchSwitch, cuts_the_value_at_255_characters) {
    std::string value;
    // An overlong value is shortened and still counts as a match: 300 characters go in, the first
    // 255 remain.
    ASSERT_TRUE(match_switch("PF", "/PF=" + std::string(300, 'q'), value));
    EXPECT_EQ(value, std::string(255, 'q'));
}

}  // namespace
}  // namespace kerfly
