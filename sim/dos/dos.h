// MS-DOS as a loaded program sees it: interrupt 0x21 (version, vectors, files, memory
// blocks, exit), the multiplex interrupt 0x2F, the critical-error vector, the memory
// arena of conventional memory, and files kept in a host folder that is drive C:.
//
// Facts from the MS-DOS 4.0 kernel sources (ALLOC.ASM, OPEN.ASM, DISK.ASM, DISK2.ASM)
// and the documented interface (MS-DOS Programmer's Reference, RBIL):
// - Arena: 16-byte headers, 'M' or 'Z', owner word (0 = free), size word in paragraphs.
//   Allocation walks the whole chain, merging each free block with the free blocks
//   after it, keeps the largest size seen, and takes the first block that fits (the
//   default strategy). Resize first merges the free blocks after the block, so a grow
//   that fails leaves the block as large as it could be and reports that size in BX.
//   A bad signature during a walk is error 7; free of a block whose header has no
//   signature is error 9; resize of one is error 7 (the 4.0 kernel treats it as a
//   trashed arena).
// - Open: sharing bits above 0x40 or access bits above 2 are error 0x0C; a directory
//   or a read-only file opened for writing is error 5. A read-only file can be written
//   through the handle that created it. Reads and writes that would run past the end
//   of the transfer segment are cut at it; CX = 0 on a write sets the file size to the
//   current position. Console writes stop at Ctrl-Z.
// - Every handle call goes through the job file table in the PSP (20 entries, DOS 3+
//   through its pointer at PSP:0x34) into the system file table.
//
// This machine's own choices (assumptions, not DOS facts):
// - Drive C: only; any other drive letter is error 3 (a real A: without a disk would
//   raise a critical error instead). The current directory is always the root.
// - The description's drive files ([dos] files) sit in the root beside the folder's
//   own, read-only, their bytes read at power-on; a file of the same name in the
//   folder hides one. Opened for writing, replaced or deleted they give error 5, as a
//   file with the read-only attribute does.
// - FILES=30 system file table entries. Standard input reads as empty (as if
//   redirected from NUL); AUX and PRN swallow output.
// - Names with characters DOS refuses give error 3; wildcards in the last part of a
//   name give error 2 (3 when creating). Parts longer than 8.3 are cut, as DOS does.
// - Host files outside the folder (through symbolic links) and host special files
//   (pipes, devices) are refused with error 5; a directory through such a link with 3.
// - Drive C: holds at most 2 GB - 1 per file (FAT16) and no more than its free space:
//   the description's [dos] free_kb, less what the run's files have grown by since
//   power-on (counted in bytes, not clusters), or else the host folder's own. A write
//   past that is cut short, which is how DOS reports a full disk.
// - Time: 10 us of kernel work per call; one disk access (seek and half a turn of a
//   1990s IDE disk, 14 ms) per directory search or directory update; 1.5 MB/s transfer
//   (650 ns per byte); 25 us per character through the console.
// - A scratch drive (the host's dry run) answers every call as the folder would, but a
//   file created or opened for writing is a throwaway copy and a deletion leaves the
//   folder's file in place; a file the run made there cannot be opened again.
// - Function numbers past the version's last one return AL = 0 as DOS does; functions
//   DOS has but this machine does not model return CF set and AX = 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ground/hardware.h"
#include "sim/dos/dos_arena.h"
#include "sim/dos/dos_errors.h"
#include "sim/dos/program_layout.h"
#include "sim/machine/firmware.h"

namespace kerfly::sim {

class MemoryManagers;

class Dos {
  public:
    Dos(Firmware& firmware, MemoryManagers& managers);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // Memory arena with the program loaded, PSP, vectors 0x20-0x2F.
    void install();
    // The screen as the program finds it: the shell's prompt with the command typed.
    void show_command_prompt();

    const ProgramLayout& layout() const { return layout_; }
    // The program's path and its command-line arguments.
    std::vector<std::string> arguments() const;

    // What the program wrote to its standard output, and who else hears it.
    const std::string& standard_output() const { return stdout_; }
    void set_output_sink(std::function<void(std::string_view)> sink) {
        output_sink_ = std::move(sink);
    }

    void dos_service(Registers& r);
    void multiplex_service(Registers& r);

    // Host path of a DOS file name, or empty when the name cannot be on drive C:.
    std::filesystem::path host_path(const std::string& dos_name, bool must_exist) const;
    // Paragraphs in the largest free block.
    std::uint16_t largest_free_block() const { return arena_.largest_free_block(); }

  private:
    static constexpr std::uint64_t KERNEL_CALL_NS = 10'000;
    static constexpr std::uint64_t DISK_ACCESS_NS = 14'000'000;
    static constexpr std::uint64_t DISK_NS_PER_BYTE = 650;
    static constexpr std::uint64_t CONSOLE_NS_PER_CHAR = 25'000;

    // Program segment prefix fields of the job file table.
    static constexpr std::uint16_t PSP_JOB_FILE_TABLE = 0x18;
    static constexpr std::uint16_t PSP_JOB_FILE_TABLE_SIZE = 0x32;     // DOS 3+
    static constexpr std::uint16_t PSP_JOB_FILE_TABLE_POINTER = 0x34;  // DOS 3+
    static constexpr std::uint16_t JOB_FILE_TABLE_ENTRIES = 20;
    static constexpr std::uint8_t JOB_FILE_CLOSED = 0xFF;

    enum class Device : std::uint8_t { none, console, null, aux, printer };
    enum class NameUse : std::uint8_t { find, create };

    // One system file table entry: a host file, a drive file or a character device.
    struct OpenFile {
        std::FILE* host = nullptr;
        const std::vector<std::uint8_t>* drive_file = nullptr;
        std::string dos_name;
        Device device = Device::none;
        std::uint8_t access = 0;  // 0 read, 1 write, 2 both
        std::uint32_t position = 0;
        std::uint16_t references = 0;  // job file table entries pointing here
        bool written = false;
    };

    // Where a DOS name leads.
    struct Resolved {
        std::uint16_t error = 0;      // path-level failure; 0 when the folder was found
        std::filesystem::path host;   // the file itself, or where it would be created
        std::filesystem::path entry;  // the folder entry naming it (a link, maybe)
        std::string dos_name;         // "C:\DIR\FILE.EXT"
        Device device = Device::none;
        const std::vector<std::uint8_t>* drive_file = nullptr;  // its bytes; no host file
        bool exists = false;
        bool directory = false;
        bool read_only = false;
    };

    // Result of a lookup in the job file table.
    struct HandleSlot {
        std::uint32_t address = 0;  // linear address of the table entry
        OpenFile* file = nullptr;
    };

    // --- dos.cpp ---
    void install_environment();
    void install_psp();
    void report(const std::string& what);
    void succeed(Registers& r, std::uint16_t ax);
    void fail(Registers& r, std::uint16_t error);
    void console_output(std::string_view text);
    [[noreturn]] void terminate(std::uint8_t code);
    std::uint8_t last_function() const;
    bool version_at_least(std::uint8_t major) const;

    // --- dos_files.cpp ---
    // Reads the description's drive files (ConfigError when one cannot be read).
    void load_drive_files();
    Resolved resolve(const std::string& name, NameUse use) const;
    std::filesystem::path find_entry(const std::filesystem::path& folder,
                                     const std::string& name) const;
    bool inside_disk(const std::filesystem::path& path) const;
    std::string read_name(const Registers& r) const;
    std::uint32_t job_file_table(std::uint16_t& entries) const;
    HandleSlot handle_slot(std::uint16_t handle);
    struct NewHandle {
        std::uint16_t handle = 0;
        std::uint32_t address = 0;  // its job file table entry
        std::size_t file = 0;       // its system file table entry
    };
    // Finds a free job file table entry and system file table entry, as DOS does
    // before it looks at the name; 0 or error 4.
    std::uint16_t reserve_handle(NewHandle& slot) const;
    void place(const NewHandle& slot, OpenFile file);
    void release(OpenFile& file);
    void close_all_handles();
    std::uint64_t size_of(OpenFile& file);
    // A throwaway copy of a host file, for writing on a scratch drive; null on failure.
    static std::FILE* scratch_copy(const std::filesystem::path& file);
    // Largest size a file of this size may grow to on drive C:.
    std::uint64_t disk_file_limit(std::uint64_t size) const;
    // A file on drive C: grew (positive) or shrank or went (negative) by this many bytes.
    void file_size_changed(std::int64_t bytes);

    // 0 or a DOS error code. only_new: function 5Bh, which never replaces a file.
    std::uint16_t create(const std::string& name, std::uint16_t attributes, bool only_new,
                         std::uint16_t& handle);
    std::uint16_t open(const std::string& name, std::uint8_t mode, std::uint16_t& handle);
    std::uint16_t write(OpenFile& file, std::span<const std::uint8_t> bytes, bool set_size,
                        std::uint16_t& written);

    void create_file(Registers& r, bool only_new);
    void open_file(Registers& r);
    void close_file(Registers& r);
    void read_file(Registers& r);
    void write_file(Registers& r);
    void delete_file(Registers& r);
    void seek_file(Registers& r);
    void current_directory(Registers& r);

    // Memory functions on the arena.
    void allocate(Registers& r);
    void free_block(Registers& r);
    void resize(Registers& r);

    Firmware& firmware_;
    MemoryManagers& managers_;
    ProgramLayout layout_;
    DosArena arena_{firmware_, layout_};
    std::string stdout_;
    std::function<void(std::string_view)> output_sink_;
    std::filesystem::path root_;  // canonical host folder of C:\, empty if missing
    std::vector<OpenFile> files_;
    // Free bytes of drive C: when the description gives them; else the host's count.
    std::optional<std::uint64_t> free_bytes_;
    struct DriveFile {
        std::string name;  // "PLATFORM.BIN"
        std::vector<std::uint8_t> bytes;
    };
    std::vector<DriveFile> drive_files_;
    // Files this run made on a scratch drive: they exist only in throwaway files.
    std::set<std::filesystem::path> scratch_made_;
};

}  // namespace kerfly::sim
