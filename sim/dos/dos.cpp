// The kernel's dispatch, process start-up (environment, PSP, vectors) and the small
// services: version, vectors, console, drives, exit. Files are in dos_files.cpp, the
// memory arena in dos_arena.cpp.
#include "sim/dos/dos.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "sim/dos/memory_managers.h"
#include "sim/machine/hex.h"

namespace kerfly::sim {

namespace {

[[noreturn]] void dos_exit(int code) {
    throw MachineStop{Ending::exit, code, "program ended through DOS"};
}

// Low memory below the program, as a DOS boot with COMMAND.COM leaves it: the kernel,
// the resident shell (the program's parent) and the program's environment.
constexpr std::uint16_t KERNEL_SEGMENT = 0x0100;
constexpr FarPointer TERMINATE_ENTRY = {KERNEL_SEGMENT, 0x0010};     // INT 20h
constexpr FarPointer DOS_ENTRY = {KERNEL_SEGMENT, 0x0020};           // INT 21h
constexpr FarPointer RESIDENT_ENTRY = {KERNEL_SEGMENT, 0x0030};      // INT 27h
constexpr FarPointer IDLE_ENTRY = {KERNEL_SEGMENT, 0x0040};          // INT 28h, 2Ah-2Dh
constexpr FarPointer FAST_CONSOLE_ENTRY = {KERNEL_SEGMENT, 0x0050};  // INT 29h
constexpr FarPointer MULTIPLEX_ENTRY = {KERNEL_SEGMENT, 0x0060};     // INT 2Fh

constexpr std::uint16_t SHELL_PSP_SEGMENT = 0x0E00;
constexpr FarPointer SHELL_RETURN_ENTRY = {SHELL_PSP_SEGMENT, 0x0140};    // INT 22h
constexpr FarPointer SHELL_BREAK_ENTRY = {SHELL_PSP_SEGMENT, 0x0150};     // INT 23h
constexpr FarPointer SHELL_CRITICAL_ENTRY = {SHELL_PSP_SEGMENT, 0x0160};  // INT 24h

constexpr std::uint16_t ENVIRONMENT_SEGMENT = 0x0FE0;
constexpr std::uint32_t ENVIRONMENT_BYTES = 0x1F0;  // up to the first arena header

constexpr std::uint8_t INT_TERMINATE = 0x20;
constexpr std::uint8_t INT_DOS = 0x21;
constexpr std::uint8_t INT_TERMINATE_ADDRESS = 0x22;
constexpr std::uint8_t INT_CTRL_BREAK = 0x23;
constexpr std::uint8_t INT_CRITICAL_ERROR = 0x24;
constexpr std::uint8_t INT_STAY_RESIDENT = 0x27;
constexpr std::uint8_t INT_IDLE = 0x28;
constexpr std::uint8_t INT_FAST_CONSOLE = 0x29;
constexpr std::uint8_t INT_VIDEO = 0x10;
constexpr std::uint8_t INT_MULTIPLEX = 0x2F;

// Program segment prefix.
constexpr std::uint16_t PSP_MEMORY_TOP = 0x02;
constexpr std::uint16_t PSP_CPM_CALL = 0x05;
constexpr std::uint16_t PSP_TERMINATE_ADDRESS = 0x0A;
constexpr std::uint16_t PSP_CTRL_BREAK = 0x0E;
constexpr std::uint16_t PSP_CRITICAL_ERROR = 0x12;
constexpr std::uint16_t PSP_PARENT = 0x16;
constexpr std::uint16_t PSP_ENVIRONMENT = 0x2C;
constexpr std::uint16_t PSP_PREVIOUS = 0x38;    // DOS 3+
constexpr std::uint16_t PSP_VERSION = 0x40;     // DOS 5+, what SETVER reports
constexpr std::uint16_t PSP_DISPATCHER = 0x50;  // INT 21h / RETF
constexpr std::uint16_t PSP_FCB_1 = 0x5C;
constexpr std::uint16_t PSP_FCB_2 = 0x6C;
constexpr std::uint16_t PSP_COMMAND_TAIL = 0x80;
constexpr std::size_t COMMAND_TAIL_MAX = 126;  // the length byte and CR fill the rest

constexpr std::array<std::uint8_t, 2> INT_20H_CODE = {0xCD, 0x20};
// CP/M-style entry: CALL FAR F01D:FEF0, which wraps to the INT 30h vector.
constexpr std::array<std::uint8_t, 5> CPM_CALL_CODE = {0x9A, 0xF0, 0xFE, 0x1D, 0xF0};
constexpr std::array<std::uint8_t, 3> DISPATCHER_CODE = {0xCD, 0x21, 0xCB};
// The standard devices: AUX, CON, CON, CON... as system file table entries 1 (CON),
// 0 (AUX) and 2 (PRN).
constexpr std::array<std::uint8_t, 5> STANDARD_HANDLES = {0x01, 0x01, 0x01, 0x00, 0x02};

constexpr std::uint8_t MSDOS_OEM = 0xFF;
constexpr std::uint8_t DOS_IN_HMA = 0x10;
constexpr std::uint8_t DRIVE_C = 2;
constexpr std::uint8_t LAST_DRIVE_DEFAULT = 5;  // LASTDRIVE=E
// DOS 2 counts its drives: A: and B: (one floppy serves both) and C:.
constexpr std::uint8_t DOS2_DRIVES = 3;
constexpr std::size_t PRINT_STRING_MAX = 0x10000;

// INT 21h functions modelled, named after the MS-DOS Programmer's Reference. Others the
// version knows fail with error 1 and put their number in the trace, so a program that
// needs one more shows which.
enum class DosFunction : std::uint8_t {
    terminate_program = 0x00,
    display_character = 0x02,
    display_string = 0x09,
    set_default_drive = 0x0E,
    get_default_drive = 0x19,
    set_interrupt_vector = 0x25,
    get_version = 0x30,
    get_interrupt_vector = 0x35,
    create_file = 0x3C,
    open_file = 0x3D,
    close_file = 0x3E,
    read_file = 0x3F,
    write_file = 0x40,
    delete_file = 0x41,
    move_file_pointer = 0x42,
    get_current_directory = 0x47,
    allocate_memory = 0x48,
    free_memory = 0x49,
    set_memory_block_size = 0x4A,
    end_program = 0x4C,
    create_new_file = 0x5B,  // DOS 3+
};

std::string pointer_text(FarPointer p) {
    return hex(p.segment, 4) + ":" + hex(p.offset, 4);
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return segment * 16u + offset;
}

// An unopened FCB as DOS builds it from an argument: drive (0 = current) and the
// blank-padded 8.3 name, or blanks when the argument does not start with a name.
std::array<std::uint8_t, 12> fcb_from_argument(const std::string& argument) {
    std::array<std::uint8_t, 12> fcb{};
    std::fill(fcb.begin() + 1, fcb.end(), ' ');
    std::string text = upper(argument);
    std::size_t i = 0;
    if (text.size() >= 2 && text[1] == ':' && text[0] >= 'A' && text[0] <= 'Z') {
        fcb[0] = static_cast<std::uint8_t>(text[0] - 'A' + 1);
        i = 2;
    }
    const auto name_char = [](char c) {
        return c != '.' && c != '/' && c != '\\' && c != ':' && c != ';' && c != ',' && c != '=' &&
               c != '+' && c != '"' && c != '[' && c != ']' && c != '<' && c != '>' && c != '|' &&
               static_cast<unsigned char>(c) > ' ';
    };
    for (std::size_t n = 0; i < text.size() && name_char(text[i]); ++i, ++n) {
        if (n < 8) fcb[1 + n] = static_cast<std::uint8_t>(text[i]);
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (std::size_t n = 0; i < text.size() && name_char(text[i]); ++i, ++n) {
            if (n < 3) fcb[9 + n] = static_cast<std::uint8_t>(text[i]);
        }
    }
    return fcb;
}

}  // namespace

Dos::Dos(Firmware& firmware, MemoryManagers& managers)
    : firmware_(firmware), managers_(managers), files_(30) {}

std::vector<std::string> Dos::arguments() const {
    std::vector<std::string> args;
    args.push_back(firmware_.config().program_path);
    args.insert(args.end(), firmware_.config().arguments.begin(),
                firmware_.config().arguments.end());
    return args;
}

void Dos::show_command_prompt() {
    if (is_null(firmware_.vector(INT_VIDEO))) return;
    std::string typed = "C:\\>KERFLY";
    for (const std::string& argument : firmware_.config().arguments) typed += " " + argument;
    typed += "\r\n";
    for (const char c : typed) {
        Registers r;
        r.ax = make_word(0x0E, static_cast<std::uint8_t>(c));
        firmware_.call(INT_VIDEO, r);
    }
}

Dos::~Dos() {
    for (OpenFile& file : files_) {
        if (file.host) std::fclose(file.host);
    }
}

bool Dos::version_at_least(std::uint8_t major) const {
    return firmware_.config().dos_major >= major;
}

void Dos::install() {
    std::error_code error;
    root_ = std::filesystem::canonical(firmware_.config().disk_dir, error);
    if (error || !std::filesystem::is_directory(root_, error)) root_.clear();
    free_bytes_.reset();
    if (const auto kb = firmware_.config().dos_free_kb) free_bytes_ = std::uint64_t{*kb} * 1024;
    load_drive_files();

    // The standard devices the program inherits from the shell.
    files_[0] = OpenFile{.dos_name = "AUX", .device = Device::aux, .access = 2, .references = 1};
    files_[1] =
        OpenFile{.dos_name = "CON", .device = Device::console, .access = 2, .references = 3};
    files_[2] =
        OpenFile{.dos_name = "PRN", .device = Device::printer, .access = 1, .references = 1};

    firmware_.install_service(INT_TERMINATE, TERMINATE_ENTRY, [this](Registers&) {
        report("INT 20h terminate");
        terminate(0);
    });
    firmware_.install_service(INT_DOS, DOS_ENTRY, [this](Registers& r) { dos_service(r); });
    // Raised directly, the shell's return address resumes COMMAND.COM: the program is
    // gone without DOS's clean-up.
    firmware_.install_service(INT_TERMINATE_ADDRESS, SHELL_RETURN_ENTRY, [this](Registers&) {
        report("INT 22h into the shell");
        dos_exit(0);
    });
    firmware_.install_service(INT_CTRL_BREAK, SHELL_BREAK_ENTRY, [this](Registers&) {
        report("INT 23h Ctrl-Break: program aborted");
        terminate(0);
    });
    // The shell's handler asks "Abort, Retry, Fail?"; this machine's disks never fail,
    // so it only answers a program that raises it itself: fail (DOS 3+) or ignore.
    firmware_.install_service(INT_CRITICAL_ERROR, SHELL_CRITICAL_ENTRY,
                              [this](Registers& r) { set_low(r.ax, version_at_least(3) ? 3 : 0); });
    firmware_.install_service(INT_STAY_RESIDENT, RESIDENT_ENTRY, [this](Registers&) {
        report("INT 27h terminate and stay resident");
        dos_exit(0);
    });
    const auto idle = [](Registers&) {};
    firmware_.install_service(INT_IDLE, IDLE_ENTRY, idle);
    for (std::uint8_t v = 0x2A; v <= 0x2D; ++v) firmware_.set_vector(v, IDLE_ENTRY);
    firmware_.install_service(INT_FAST_CONSOLE, FAST_CONSOLE_ENTRY, [this](Registers& r) {
        const char c = static_cast<char>(low_byte(r.ax));
        console_output(std::string_view(&c, 1));
    });
    if (version_at_least(3)) {
        firmware_.install_service(INT_MULTIPLEX, MULTIPLEX_ENTRY,
                                  [this](Registers& r) { multiplex_service(r); });
    }

    // COMMAND.COM's own PSP: it is its own parent.
    const std::uint32_t shell = linear(SHELL_PSP_SEGMENT, 0);
    firmware_.poke_block(shell, INT_20H_CODE);
    firmware_.poke16(shell + PSP_PARENT, SHELL_PSP_SEGMENT);

    install_environment();
    install_psp();
    std::string owner;  // DOS 4 on names a block after its program
    if (version_at_least(4)) {
        owner = firmware_.config().program_path;
        owner = owner.substr(owner.find_last_of("\\/:") + 1);
        owner = owner.substr(0, owner.find('.'));
    }
    arena_.install(owner);
}

void Dos::install_environment() {
    std::string block = "COMSPEC=C:\\COMMAND.COM";
    block.push_back('\0');
    block += "PATH=C:\\";
    block.push_back('\0');
    block.push_back('\0');
    if (version_at_least(3)) {
        // Count of strings that follow, then the program's full name.
        block.push_back('\x01');
        block.push_back('\0');
        block += upper(firmware_.config().program_path);
        block.push_back('\0');
    }
    block.resize(std::min<std::size_t>(block.size(), ENVIRONMENT_BYTES));
    const std::uint32_t at = linear(ENVIRONMENT_SEGMENT, 0);
    for (std::size_t i = 0; i < block.size(); ++i) {
        firmware_.poke8(at + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(block[i]));
    }
}

void Dos::install_psp() {
    const ProgramLayout& layout = layout_;
    const std::uint32_t psp = linear(layout.psp_segment, 0);
    for (std::uint32_t i = 0; i < 0x100; ++i) firmware_.poke8(psp + i, 0);

    firmware_.poke_block(psp, INT_20H_CODE);
    firmware_.poke16(psp + PSP_MEMORY_TOP, layout.end_segment);
    firmware_.poke_block(psp + PSP_CPM_CALL, CPM_CALL_CODE);
    const auto keep_vector = [&](std::uint16_t field, std::uint8_t vector) {
        const FarPointer v = firmware_.vector(vector);
        firmware_.poke16(psp + field, v.offset);
        firmware_.poke16(psp + field + 2, v.segment);
    };
    keep_vector(PSP_TERMINATE_ADDRESS, INT_TERMINATE_ADDRESS);
    keep_vector(PSP_CTRL_BREAK, INT_CTRL_BREAK);
    keep_vector(PSP_CRITICAL_ERROR, INT_CRITICAL_ERROR);
    firmware_.poke16(psp + PSP_PARENT, SHELL_PSP_SEGMENT);

    for (std::uint16_t i = 0; i < JOB_FILE_TABLE_ENTRIES; ++i) {
        firmware_.poke8(psp + PSP_JOB_FILE_TABLE + i,
                        i < STANDARD_HANDLES.size() ? STANDARD_HANDLES[i] : JOB_FILE_CLOSED);
    }
    firmware_.poke16(psp + PSP_ENVIRONMENT, ENVIRONMENT_SEGMENT);
    if (version_at_least(3)) {
        firmware_.poke16(psp + PSP_JOB_FILE_TABLE_SIZE, JOB_FILE_TABLE_ENTRIES);
        firmware_.poke16(psp + PSP_JOB_FILE_TABLE_POINTER, PSP_JOB_FILE_TABLE);
        firmware_.poke16(psp + PSP_JOB_FILE_TABLE_POINTER + 2, layout.psp_segment);
        firmware_.poke16(psp + PSP_PREVIOUS, 0xFFFF);
        firmware_.poke16(psp + PSP_PREVIOUS + 2, 0xFFFF);
    }
    if (version_at_least(5)) {
        firmware_.poke8(psp + PSP_VERSION, firmware_.config().dos_major);
        firmware_.poke8(psp + PSP_VERSION + 1, firmware_.config().dos_minor);
    }
    firmware_.poke_block(psp + PSP_DISPATCHER, DISPATCHER_CODE);

    const std::vector<std::string> args = arguments();
    const std::string first = args.size() > 1 ? args[1] : std::string();
    const std::string second = args.size() > 2 ? args[2] : std::string();
    firmware_.poke_block(psp + PSP_FCB_1, fcb_from_argument(first));
    firmware_.poke_block(psp + PSP_FCB_2, fcb_from_argument(second));

    // The shell passes what followed the program name, leading blank included.
    std::string tail;
    for (std::size_t i = 1; i < args.size(); ++i) tail += " " + args[i];
    if (tail.size() > COMMAND_TAIL_MAX) tail.resize(COMMAND_TAIL_MAX);
    firmware_.poke8(psp + PSP_COMMAND_TAIL, static_cast<std::uint8_t>(tail.size()));
    for (std::size_t i = 0; i < tail.size(); ++i) {
        firmware_.poke8(psp + PSP_COMMAND_TAIL + 1 + static_cast<std::uint32_t>(i),
                        static_cast<std::uint8_t>(tail[i]));
    }
    firmware_.poke8(psp + PSP_COMMAND_TAIL + 1 + static_cast<std::uint32_t>(tail.size()), '\r');
}

void Dos::report(const std::string& what) {
    firmware_.events().dos_call(firmware_.now(), what);
}

void Dos::succeed(Registers& r, std::uint16_t ax) {
    r.ax = ax;
    r.flags &= static_cast<std::uint16_t>(~FLAG_CARRY);
}

void Dos::fail(Registers& r, std::uint16_t error) {
    r.ax = error;
    r.flags |= FLAG_CARRY;
}

void Dos::console_output(std::string_view text) {
    firmware_.clock().advance(text.size() * CONSOLE_NS_PER_CHAR);
    stdout_.append(text);
    if (output_sink_) output_sink_(text);
    // The CON driver writes through the BIOS teletype, so the text shows on the display.
    if (is_null(firmware_.vector(INT_VIDEO))) return;
    for (const char c : text) {
        Registers r;
        r.ax = make_word(0x0E, static_cast<std::uint8_t>(c));
        r.bx = 0x0007;
        firmware_.interrupt(INT_VIDEO, r);
    }
}

void Dos::terminate(std::uint8_t code) {
    close_all_handles();
    arena_.free_process_memory();
    // DOS puts back the handlers the program may have replaced.
    const std::uint32_t psp = linear(layout_.psp_segment, 0);
    const auto restore = [&](std::uint16_t field, std::uint8_t vector) {
        firmware_.set_vector(vector,
                             {firmware_.peek16(psp + field + 2), firmware_.peek16(psp + field)});
    };
    restore(PSP_TERMINATE_ADDRESS, INT_TERMINATE_ADDRESS);
    restore(PSP_CTRL_BREAK, INT_CTRL_BREAK);
    restore(PSP_CRITICAL_ERROR, INT_CRITICAL_ERROR);
    dos_exit(code);
}

// The highest function number each version's dispatcher knows.
std::uint8_t Dos::last_function() const {
    const MachineConfig& c = firmware_.config();
    if (c.dos_major <= 2) return 0x57;
    if (c.dos_major == 3) return c.dos_minor < 30 ? 0x62 : 0x68;
    if (c.dos_major <= 6) return 0x6C;
    return 0x73;
}

void Dos::dos_service(Registers& r) {
    firmware_.clock().advance(KERNEL_CALL_NS);
    const std::uint8_t function = high_byte(r.ax);
    if (function > last_function()) {
        set_low(r.ax, 0);
        report("function " + hex(function, 2) + "h unknown to this version -> AL 0");
        return;
    }
    switch (static_cast<DosFunction>(function)) {
        case DosFunction::terminate_program:
            report("terminate");
            terminate(0);
        case DosFunction::display_character: {
            const char c = static_cast<char>(low_byte(r.dx));
            console_output(std::string_view(&c, 1));
            set_low(r.ax, low_byte(r.dx));
            report("console output " + hex(low_byte(r.dx), 2) + "h");
            return;
        }
        case DosFunction::display_string: {
            std::string text;
            for (std::size_t i = 0;; ++i) {
                if (i == PRINT_STRING_MAX) {
                    firmware_.fault("INT 21h AH=09h at " + pointer_text({r.ds, r.dx}) +
                                    ": no '$' within 64 KB; DOS would print the segment "
                                    "over and over");
                }
                const auto offset = static_cast<std::uint16_t>(r.dx + i);
                const char c = static_cast<char>(firmware_.peek8(linear(r.ds, offset)));
                if (c == '$') break;
                text.push_back(c);
            }
            console_output(text);
            set_low(r.ax, '$');
            report("print string of " + std::to_string(text.size()) + " characters");
            return;
        }
        case DosFunction::set_default_drive:
            // C: is the only drive that holds anything; other letters leave it current.
            set_low(r.ax, version_at_least(3) ? LAST_DRIVE_DEFAULT : DOS2_DRIVES);
            report("select drive " + std::to_string(low_byte(r.dx)) + " -> C: stays current");
            return;
        case DosFunction::get_default_drive:
            set_low(r.ax, DRIVE_C);
            report("current drive -> C:");
            return;
        case DosFunction::set_interrupt_vector: {
            const FarPointer handler{r.ds, r.dx};
            firmware_.set_vector(low_byte(r.ax), handler);
            report("set vector " + hex(low_byte(r.ax), 2) + "h to " + pointer_text(handler));
            return;
        }
        case DosFunction::get_version: {
            const MachineConfig& c = firmware_.config();
            const bool flag_request = version_at_least(5) && low_byte(r.ax) == 1;
            const std::uint8_t bh =
                flag_request ? (c.xms ? DOS_IN_HMA : std::uint8_t{0}) : MSDOS_OEM;
            r.ax = make_word(c.dos_minor, c.dos_major);
            r.bx = make_word(bh, 0);
            r.cx = 0;
            report("version -> " + std::to_string(c.dos_major) + "." +
                   (c.dos_minor < 10 ? "0" : "") + std::to_string(c.dos_minor));
            return;
        }
        case DosFunction::get_interrupt_vector: {
            const FarPointer v = firmware_.vector(low_byte(r.ax));
            r.es = v.segment;
            r.bx = v.offset;
            report("get vector " + hex(low_byte(r.ax), 2) + "h -> " + pointer_text(v));
            return;
        }
        case DosFunction::create_file:
            create_file(r, false);
            return;
        case DosFunction::create_new_file:
            create_file(r, true);
            return;
        case DosFunction::open_file:
            open_file(r);
            return;
        case DosFunction::close_file:
            close_file(r);
            return;
        case DosFunction::read_file:
            read_file(r);
            return;
        case DosFunction::write_file:
            write_file(r);
            return;
        case DosFunction::delete_file:
            delete_file(r);
            return;
        case DosFunction::move_file_pointer:
            seek_file(r);
            return;
        case DosFunction::get_current_directory:
            current_directory(r);
            return;
        case DosFunction::allocate_memory:
            allocate(r);
            return;
        case DosFunction::free_memory:
            free_block(r);
            return;
        case DosFunction::set_memory_block_size:
            resize(r);
            return;
        case DosFunction::end_program:
            report("exit " + std::to_string(low_byte(r.ax)));
            terminate(low_byte(r.ax));
        default:
            fail(r, dos_error::INVALID_FUNCTION);
            report("function " + hex(function, 2) + "h not modelled -> error 1");
            return;
    }
}

void Dos::multiplex_service(Registers& r) {
    firmware_.clock().advance(KERNEL_CALL_NS);
    const std::uint16_t asked = r.ax;
    const bool answered = managers_.multiplex(r);
    // Nobody claims the request: registers come back as they went in, so an
    // installation check (AL = 0) reads "not installed".
    report("multiplex " + hex(asked, 4) + "h -> " +
           (answered ? "AX " + hex(r.ax, 4) + "h" : std::string("not installed")));
}

void Dos::allocate(Registers& r) {
    const std::uint16_t wanted = r.bx;
    const DosArena::Outcome outcome = arena_.allocate(wanted);
    if (outcome.error == 0) {
        succeed(r, outcome.segment);
    } else {
        fail(r, outcome.error);
        if (outcome.error == dos_error::NOT_ENOUGH_MEMORY) r.bx = outcome.largest;
    }
    report("allocate " + std::to_string(wanted) + " paragraphs -> " +
           (r.flags & FLAG_CARRY
                ? "error " + std::to_string(r.ax) + ", largest " + std::to_string(outcome.largest)
                : hex(r.ax, 4)));
}

void Dos::free_block(Registers& r) {
    if (const std::uint16_t error = arena_.free(r.es); error != 0) {
        fail(r, error);
    } else {
        succeed(r, r.ax);
    }
    report("free " + hex(r.es, 4) +
           (r.flags & FLAG_CARRY ? " -> error " + std::to_string(r.ax) : std::string()));
}

void Dos::resize(Registers& r) {
    const std::uint16_t wanted = r.bx;
    const DosArena::Outcome outcome = arena_.resize(r.es, wanted);
    if (outcome.error == 0) {
        succeed(r, r.es);
    } else {
        fail(r, outcome.error);
        if (outcome.error == dos_error::NOT_ENOUGH_MEMORY) r.bx = outcome.largest;
    }
    report("resize " + hex(r.es, 4) + " to " + std::to_string(wanted) + " paragraphs" +
           (r.flags & FLAG_CARRY ? " -> error " + std::to_string(r.ax) + ", largest " +
                                       std::to_string(outcome.largest)
                                 : std::string()));
}

}  // namespace kerfly::sim
