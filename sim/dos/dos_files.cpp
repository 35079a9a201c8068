// Drive C: in a host folder: DOS names turned into host paths without ever leaving
// the folder, and the handle calls on top of the job and system file tables.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/config/built_in_modules.h"
#include "sim/dos/dos.h"

namespace kerfly::sim {

namespace {

// "C:\" and 64 characters of path, the longest name DOS's canonical form holds.
constexpr std::size_t CANONICAL_NAME_MAX = 67;
constexpr std::size_t NAME_BUFFER_MAX = 128;
constexpr std::size_t BASE_NAME_MAX = 8;
constexpr std::size_t EXTENSION_MAX = 3;
// FAT16 keeps sizes below 2 GB.
constexpr std::uint64_t FAT16_FILE_MAX = 0x7FFFFFFF;

constexpr std::uint8_t ACCESS_READ = 0;
constexpr std::uint8_t ACCESS_WRITE = 1;
constexpr std::uint8_t ACCESS_BOTH = 2;
constexpr std::uint8_t OPEN_ACCESS_BITS = 0x0F;
constexpr std::uint8_t OPEN_SHARING_BITS = 0x70;
constexpr std::uint8_t OPEN_SHARING_DENY_NONE = 0x40;

constexpr std::uint16_t ATTRIBUTE_READ_ONLY = 0x01;
constexpr std::uint16_t ATTRIBUTE_VOLUME = 0x08;
constexpr std::uint16_t ATTRIBUTE_DIRECTORY = 0x10;

constexpr std::uint8_t CTRL_Z = 0x1A;

constexpr std::uint8_t DRIVE_NUMBER_C = 3;                // 47h counts from 1 = A:
constexpr std::uint16_t CURRENT_DIRECTORY_DONE = 0x0100;  // the AX 47h leaves

bool separator(char c) {
    return c == '\\' || c == '/';
}

char upper_char(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string text) {
    for (char& c : text) c = upper_char(c);
    return text;
}

// Characters DOS accepts in a file name besides letters and digits; bytes from 0x80
// are code-page letters.
bool name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

enum class NameProblem : std::uint8_t { none, invalid, wildcard };

// One path part as DOS stores it: upper case, cut to 8.3.
NameProblem normalise_part(const std::string& part, std::string& out) {
    std::string base;
    std::string extension;
    bool dot = false;
    bool wildcard = false;
    for (char c : part) {
        if (c == '.') {
            if (dot) return NameProblem::invalid;
            dot = true;
        } else if (c == '*' || c == '?') {
            wildcard = true;
        } else if (!name_char(c)) {
            return NameProblem::invalid;
        } else {
            (dot ? extension : base).push_back(upper_char(c));
        }
    }
    if (base.empty() && !wildcard) return NameProblem::invalid;
    if (wildcard) return NameProblem::wildcard;
    base.resize(std::min(base.size(), BASE_NAME_MAX));
    extension.resize(std::min(extension.size(), EXTENSION_MAX));
    out = extension.empty() ? base : base + "." + extension;
    return NameProblem::none;
}

bool only_dots(const std::string& part) {
    return !part.empty() && part.find_first_not_of('.') == std::string::npos;
}

std::uint16_t host_error(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return dos_error::FILE_NOT_FOUND;
        case EMFILE:
        case ENFILE:
            return dos_error::TOO_MANY_OPEN_FILES;
        default:
            return dos_error::ACCESS_DENIED;
    }
}

std::string result_text(const Registers& r) {
    if (r.flags & FLAG_CARRY) return "error " + std::to_string(r.ax);
    return std::to_string(r.ax);
}

std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return segment * 16u + offset;
}

// DOS cuts a transfer at the end of the buffer's segment.
std::uint16_t transfer_count(const Registers& r) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(r.cx, 0x10000u - r.dx));
}

}  // namespace

void Dos::load_drive_files() {
    drive_files_.clear();
    for (const sim::DriveFile& file : firmware_.config().drive_files) {
        const std::string label = "[dos] files \"" + file.name + "\"";
        if (!file.board.empty()) {
            const std::span<const std::uint8_t> module = built_in_file(file.board);
            if (module.empty()) {
                throw refusal_at(
                    file.written_at, label,
                    "no board file \"" + shown(file.board) + "\" is built in for C:\\" + file.name);
            }
            drive_files_.push_back({file.name, {module.begin(), module.end()}});
            continue;
        }
        std::error_code error;
        std::ifstream in(file.host_file, std::ios::binary);
        std::vector<std::uint8_t> bytes;
        if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (!in || !std::filesystem::is_regular_file(file.host_file, error)) {
            throw refusal_at(file.written_at, label,
                             shown_file(file.host_file) + " cannot be read for C:\\" + file.name);
        }
        drive_files_.push_back({file.name, std::move(bytes)});
    }
}

bool Dos::inside_disk(const std::filesystem::path& path) const {
    const std::filesystem::path relative = path.lexically_relative(root_);
    return !relative.empty() && *relative.begin() != "..";
}

std::filesystem::path Dos::find_entry(const std::filesystem::path& folder,
                                      const std::string& name) const {
    std::error_code error;
    std::filesystem::path found;
    // Stepped by hand: a folder that cannot be read just holds nothing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string host_name = it->path().filename().string();
        if (upper(host_name) != name) continue;
        // Two host names differing only in case: the one DOS would have made wins,
        // then the first in byte order.
        if (host_name == name) return it->path();
        if (found.empty() || host_name < found.filename().string()) found = it->path();
    }
    return found;
}

Dos::Resolved Dos::resolve(const std::string& name, NameUse use) const {
    Resolved out;
    if (root_.empty()) {
        out.error = dos_error::PATH_NOT_FOUND;
        return out;
    }
    std::size_t at = 0;
    if (name.size() >= 2 && name[1] == ':') {
        if (upper_char(name[0]) != 'C') {
            out.error = dos_error::PATH_NOT_FOUND;
            return out;
        }
        at = 2;
    }
    // The current directory is the root, so relative and absolute names agree.
    if (at < name.size() && separator(name[at])) {
        ++at;
    } else if (at == name.size()) {
        out.error = dos_error::PATH_NOT_FOUND;
        return out;
    }
    std::vector<std::string> parts;
    if (at < name.size()) {
        std::string part;
        for (std::size_t i = at; i <= name.size(); ++i) {
            if (i == name.size() || separator(name[i])) {
                parts.push_back(part);
                part.clear();
            } else {
                part.push_back(name[i]);
            }
        }
    }

    std::vector<std::filesystem::path> folders{root_};
    std::vector<std::string> dos_parts;
    std::string final_name;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        const bool last = k + 1 == parts.size();
        if (part == ".") continue;
        if (part == "..") {
            if (dos_parts.empty()) {
                out.error = dos_error::PATH_NOT_FOUND;
                return out;
            }
            dos_parts.pop_back();
            folders.pop_back();
            continue;
        }
        std::string dos_part;
        const NameProblem problem =
            only_dots(part) ? NameProblem::invalid : normalise_part(part, dos_part);
        if (problem != NameProblem::none) {
            out.error = last && problem == NameProblem::wildcard && use == NameUse::find
                            ? dos_error::FILE_NOT_FOUND
                            : dos_error::PATH_NOT_FOUND;
            return out;
        }
        if (last) {
            final_name = dos_part;
            break;
        }
        const std::filesystem::path entry = find_entry(folders.back(), dos_part);
        std::error_code error;
        const std::filesystem::path folder =
            entry.empty() ? entry : std::filesystem::canonical(entry, error);
        if (entry.empty() || error || !inside_disk(folder) ||
            !std::filesystem::is_directory(folder, error)) {
            out.error = dos_error::PATH_NOT_FOUND;
            return out;
        }
        folders.push_back(folder);
        dos_parts.push_back(dos_part);
    }

    out.dos_name = "C:\\";
    for (const std::string& part : dos_parts) out.dos_name += part + "\\";
    if (final_name.empty()) {
        // The name ends in a folder ("\", "DIR\.", "..").
        if (!dos_parts.empty()) out.dos_name.pop_back();
        out.host = out.entry = folders.back();
        out.exists = out.directory = true;
        return out;
    }
    out.dos_name += final_name;
    if (out.dos_name.size() > CANONICAL_NAME_MAX) {
        out.error = dos_error::PATH_NOT_FOUND;
        return out;
    }

    // Character devices answer to their names in every folder, whatever the extension.
    static constexpr struct {
        const char* name;
        Device device;
    } devices[] = {{"CON", Device::console}, {"NUL", Device::null},    {"AUX", Device::aux},
                   {"COM1", Device::aux},    {"COM2", Device::null},   {"COM3", Device::null},
                   {"COM4", Device::null},   {"PRN", Device::printer}, {"LPT1", Device::printer},
                   {"LPT2", Device::null},   {"LPT3", Device::null}};
    const std::string base = final_name.substr(0, final_name.find('.'));
    for (const auto& d : devices) {
        if (base == d.name) {
            out.device = d.device;
            out.dos_name = base;
            out.exists = true;
            return out;
        }
    }

    const std::filesystem::path entry = find_entry(folders.back(), final_name);
    if (entry.empty() && folders.size() == 1) {
        const auto file = std::find_if(drive_files_.begin(), drive_files_.end(),
                                       [&](const DriveFile& f) { return f.name == final_name; });
        if (file != drive_files_.end()) {
            out.drive_file = &file->bytes;
            out.exists = out.read_only = true;
            return out;
        }
    }
    if (entry.empty()) {
        out.host = out.entry = folders.back() / final_name;
        return out;
    }
    out.entry = entry;
    out.exists = true;
    std::error_code error;
    out.host = std::filesystem::canonical(entry, error);
    const std::filesystem::file_status status = std::filesystem::status(out.host, error);
    if (error || !inside_disk(out.host) ||
        !(std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status))) {
        // A link leading out of the folder, a dangling one, a pipe or a device node.
        out.error = dos_error::ACCESS_DENIED;
        return out;
    }
    out.directory = std::filesystem::is_directory(status);
    out.read_only = (status.permissions() & std::filesystem::perms::owner_write) ==
                    std::filesystem::perms::none;
    return out;
}

std::filesystem::path Dos::host_path(const std::string& dos_name, bool must_exist) const {
    const Resolved resolved = resolve(dos_name, must_exist ? NameUse::find : NameUse::create);
    if (resolved.error != 0 || resolved.device != Device::none || resolved.directory) return {};
    if (must_exist && !resolved.exists) return {};
    return resolved.host;
}

std::string Dos::read_name(const Registers& r) const {
    return firmware_.peek_string(linear(r.ds, r.dx), NAME_BUFFER_MAX);
}

std::uint32_t Dos::job_file_table(std::uint16_t& entries) const {
    const std::uint32_t psp = linear(layout_.psp_segment, 0);
    if (!version_at_least(3)) {
        entries = JOB_FILE_TABLE_ENTRIES;
        return psp + PSP_JOB_FILE_TABLE;
    }
    // DOS 3 and later follow the PSP's pointer, which a program may move.
    entries = firmware_.peek16(psp + PSP_JOB_FILE_TABLE_SIZE);
    return linear(firmware_.peek16(psp + PSP_JOB_FILE_TABLE_POINTER + 2),
                  firmware_.peek16(psp + PSP_JOB_FILE_TABLE_POINTER));
}

Dos::HandleSlot Dos::handle_slot(std::uint16_t handle) {
    std::uint16_t entries = 0;
    const std::uint32_t table = job_file_table(entries);
    if (handle >= entries) return {};
    const std::uint8_t index = firmware_.peek8(table + handle);
    if (index >= files_.size() || files_[index].references == 0) return {};
    return {table + handle, &files_[index]};
}

std::uint16_t Dos::reserve_handle(NewHandle& slot) const {
    std::uint16_t entries = 0;
    const std::uint32_t table = job_file_table(entries);
    std::uint16_t handle = 0;
    while (handle < entries && firmware_.peek8(table + handle) != JOB_FILE_CLOSED) ++handle;
    if (handle == entries) return dos_error::TOO_MANY_OPEN_FILES;
    std::size_t file = 0;
    while (file < files_.size() && files_[file].references != 0) ++file;
    if (file == files_.size()) return dos_error::TOO_MANY_OPEN_FILES;
    slot = {handle, table + handle, file};
    return 0;
}

void Dos::place(const NewHandle& slot, OpenFile file) {
    file.references = 1;
    files_[slot.file] = std::move(file);
    firmware_.poke8(slot.address, static_cast<std::uint8_t>(slot.file));
}

void Dos::release(OpenFile& file) {
    if (--file.references != 0) return;
    if (file.host) {
        std::fclose(file.host);
        // The directory entry gets its new size and date.
        if (file.written) firmware_.clock().advance(DISK_ACCESS_NS);
    }
    file = OpenFile{};
}

void Dos::close_all_handles() {
    std::uint16_t entries = 0;
    job_file_table(entries);
    for (std::uint16_t handle = 0; handle < entries; ++handle) {
        const HandleSlot slot = handle_slot(handle);
        if (!slot.file) continue;
        firmware_.poke8(slot.address, JOB_FILE_CLOSED);
        release(*slot.file);
    }
}

std::FILE* Dos::scratch_copy(const std::filesystem::path& file) {
    std::FILE* from = std::fopen(file.c_str(), "rb");
    if (!from) return nullptr;
    std::FILE* copy = std::tmpfile();
    char buffer[65536];
    std::size_t n = 0;
    while (copy && (n = std::fread(buffer, 1, sizeof buffer, from)) > 0) {
        if (std::fwrite(buffer, 1, n, copy) != n) {
            std::fclose(copy);
            copy = nullptr;
        }
    }
    std::fclose(from);
    return copy;
}

std::uint64_t Dos::size_of(OpenFile& file) {
    if (file.drive_file) return file.drive_file->size();
    if (!file.host || fseeko(file.host, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file.host);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::uint64_t Dos::disk_file_limit(std::uint64_t size) const {
    std::uint64_t available = 0;
    if (free_bytes_) {
        available = *free_bytes_;
    } else {
        std::error_code error;
        const std::filesystem::space_info space = std::filesystem::space(root_, error);
        available = error ? 0 : space.available;
    }
    return std::min(FAT16_FILE_MAX, size + std::min(available, FAT16_FILE_MAX));
}

void Dos::file_size_changed(std::int64_t bytes) {
    if (!free_bytes_) return;
    const std::uint64_t change =
        bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    *free_bytes_ =
        bytes < 0 ? *free_bytes_ + change : *free_bytes_ - std::min(change, *free_bytes_);
}

std::uint16_t Dos::create(const std::string& name, std::uint16_t attributes, bool only_new,
                          std::uint16_t& handle) {
    NewHandle slot;
    if (const std::uint16_t error = reserve_handle(slot)) return error;
    const Resolved target = resolve(name, NameUse::create);
    if (target.error != 0) return target.error;
    if (target.device != Device::none) {
        place(
            slot,
            OpenFile{.dos_name = target.dos_name, .device = target.device, .access = ACCESS_BOTH});
        handle = slot.handle;
        return 0;
    }
    firmware_.clock().advance(DISK_ACCESS_NS);
    // Any directory entry of that name, file or folder, stops 5Bh before it changes
    // anything.
    if (only_new && target.exists) return dos_error::FILE_EXISTS;
    // Volume labels and folders are not made through this call; an existing folder or
    // read-only file may not be replaced.
    if ((attributes & (ATTRIBUTE_VOLUME | ATTRIBUTE_DIRECTORY)) != 0 || target.directory ||
        target.read_only) {
        return dos_error::ACCESS_DENIED;
    }
    std::error_code size_error;
    const std::uintmax_t replaced_size =
        target.exists ? std::filesystem::file_size(target.host, size_error) : 0;
    // "x": the host file is made here and now, or the call fails as 5Bh should; a file
    // another program put there since the look-up is never cut.
    const bool scratch = firmware_.config().disk_scratch;
    if (scratch && only_new && scratch_made_.contains(target.host)) return dos_error::FILE_EXISTS;
    std::FILE* host =
        scratch ? std::tmpfile() : std::fopen(target.host.c_str(), only_new ? "w+bx" : "w+b");
    if (!host) return only_new && errno == EEXIST ? dos_error::FILE_EXISTS : host_error(errno);
    if (scratch) scratch_made_.insert(target.host);
    if (target.exists && !size_error) file_size_changed(-static_cast<std::int64_t>(replaced_size));
    firmware_.clock().advance(DISK_ACCESS_NS);
    if ((attributes & ATTRIBUTE_READ_ONLY) && !scratch) {
        // Read-only from now on, though this handle may still write.
        std::error_code error;
        std::filesystem::permissions(target.host,
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove, error);
    }
    place(slot,
          OpenFile{
              .host = host, .dos_name = target.dos_name, .access = ACCESS_BOTH, .written = true});
    handle = slot.handle;
    return 0;
}

std::uint16_t Dos::open(const std::string& name, std::uint8_t mode, std::uint16_t& handle) {
    NewHandle slot;
    if (const std::uint16_t error = reserve_handle(slot)) return error;
    // DOS 2 knows the three access codes only; later versions add sharing modes up to
    // deny-none and the no-inherit bit.
    const std::uint8_t access = mode & OPEN_ACCESS_BITS;
    const bool valid = version_at_least(3) ? access <= ACCESS_BOTH && (mode & OPEN_SHARING_BITS) <=
                                                                          OPEN_SHARING_DENY_NONE
                                           : mode <= ACCESS_BOTH;
    if (!valid) return dos_error::INVALID_ACCESS;
    const Resolved target = resolve(name, NameUse::find);
    if (target.error != 0) return target.error;
    if (target.device != Device::none) {
        place(slot,
              OpenFile{.dos_name = target.dos_name, .device = target.device, .access = access});
        handle = slot.handle;
        return 0;
    }
    firmware_.clock().advance(DISK_ACCESS_NS);
    if (!target.exists) return dos_error::FILE_NOT_FOUND;
    if (target.directory || (target.read_only && access != ACCESS_READ)) {
        return dos_error::ACCESS_DENIED;
    }
    if (target.drive_file) {
        place(slot,
              OpenFile{
                  .drive_file = target.drive_file, .dos_name = target.dos_name, .access = access});
        handle = slot.handle;
        return 0;
    }
    std::FILE* host = access == ACCESS_READ || !firmware_.config().disk_scratch
                          ? std::fopen(target.host.c_str(), access == ACCESS_READ ? "rb" : "r+b")
                          : scratch_copy(target.host);
    if (!host) return host_error(errno);
    place(slot, OpenFile{.host = host, .dos_name = target.dos_name, .access = access});
    handle = slot.handle;
    return 0;
}

void Dos::create_file(Registers& r, bool only_new) {
    const std::string name = read_name(r);
    std::uint16_t handle = 0;
    const std::uint16_t error = create(name, r.cx, only_new, handle);
    error ? fail(r, error) : succeed(r, handle);
    report(std::string(only_new ? "create new " : "create ") + name + " attributes " +
           std::to_string(r.cx) + " -> " + result_text(r));
}

void Dos::open_file(Registers& r) {
    const std::string name = read_name(r);
    const std::uint8_t mode = low_byte(r.ax);
    std::uint16_t handle = 0;
    const std::uint16_t error = open(name, mode, handle);
    error ? fail(r, error) : succeed(r, handle);
    report("open " + name + " mode " + std::to_string(mode) + " -> " + result_text(r));
}

void Dos::close_file(Registers& r) {
    const HandleSlot slot = handle_slot(r.bx);
    std::string name;
    if (!slot.file) {
        fail(r, dos_error::INVALID_HANDLE);
    } else {
        name = " (" + slot.file->dos_name + ")";
        firmware_.poke8(slot.address, JOB_FILE_CLOSED);
        release(*slot.file);
        succeed(r, r.ax);
    }
    report("close " + std::to_string(r.bx) + name +
           (r.flags & FLAG_CARRY ? " -> error " + std::to_string(r.ax) : std::string()));
}

void Dos::read_file(Registers& r) {
    const std::uint16_t handle = r.bx;
    const std::uint16_t asked = r.cx;
    const HandleSlot slot = handle_slot(handle);
    if (!slot.file) {
        fail(r, dos_error::INVALID_HANDLE);
    } else if (slot.file->access == ACCESS_WRITE) {
        fail(r, dos_error::ACCESS_DENIED);
    } else if (!slot.file->host && !slot.file->drive_file) {
        // Standard input has nothing queued; NUL, AUX and PRN give end of file.
        succeed(r, 0);
    } else {
        OpenFile& file = *slot.file;
        const std::uint64_t size = size_of(file);
        const std::uint64_t left = size > file.position ? size - file.position : 0;
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(transfer_count(r), left));
        std::vector<std::uint8_t> bytes(count);
        std::size_t got = 0;
        if (file.drive_file) {
            std::copy_n(file.drive_file->begin() + file.position, count, bytes.begin());
            got = count;
        } else if (count > 0 &&
                   fseeko(file.host, static_cast<off_t>(file.position), SEEK_SET) == 0) {
            got = std::fread(bytes.data(), 1, count, file.host);
        }
        firmware_.clock().advance(got * DISK_NS_PER_BYTE);
        firmware_.poke_block(linear(r.ds, r.dx), std::span(bytes.data(), got));
        file.position += static_cast<std::uint32_t>(got);
        succeed(r, static_cast<std::uint16_t>(got));
    }
    report("read " + std::to_string(handle) + " " + std::to_string(asked) + " bytes -> " +
           result_text(r));
}

std::uint16_t Dos::write(OpenFile& file, std::span<const std::uint8_t> bytes, bool set_size,
                         std::uint16_t& written) {
    written = 0;
    if (file.access == ACCESS_READ) return dos_error::ACCESS_DENIED;
    if (!file.host) {
        std::size_t count = bytes.size();
        if (file.device == Device::console) {
            // Cooked console output ends at Ctrl-Z.
            count = static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), CTRL_Z) -
                                             bytes.begin());
            console_output(std::string_view(reinterpret_cast<const char*>(bytes.data()), count));
        }
        written = static_cast<std::uint16_t>(count);
        return 0;
    }
    const std::uint64_t size = size_of(file);
    const std::uint64_t limit = disk_file_limit(size);
    file.written = true;
    if (set_size) {
        const std::uint64_t new_size = std::min<std::uint64_t>(file.position, limit);
        std::fflush(file.host);
        if (ftruncate(fileno(file.host), static_cast<off_t>(new_size)) != 0) {
            return dos_error::ACCESS_DENIED;
        }
        file_size_changed(static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(size));
        if (new_size > size) firmware_.clock().advance((new_size - size) * DISK_NS_PER_BYTE);
        return 0;
    }
    // A full disk shows as a short count, not as an error.
    const std::uint64_t room = limit > file.position ? limit - file.position : 0;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room));
    std::size_t put = 0;
    if (count > 0 && fseeko(file.host, static_cast<off_t>(file.position), SEEK_SET) == 0) {
        put = std::fwrite(bytes.data(), 1, count, file.host);
        std::fflush(file.host);
    }
    firmware_.clock().advance(put * DISK_NS_PER_BYTE);
    file.position += static_cast<std::uint32_t>(put);
    if (file.position > size) file_size_changed(static_cast<std::int64_t>(file.position - size));
    written = static_cast<std::uint16_t>(put);
    return 0;
}

void Dos::write_file(Registers& r) {
    const std::uint16_t handle = r.bx;
    const std::uint16_t asked = r.cx;
    const HandleSlot slot = handle_slot(handle);
    if (!slot.file) {
        fail(r, dos_error::INVALID_HANDLE);
    } else {
        std::vector<std::uint8_t> bytes(transfer_count(r));
        firmware_.peek_block(linear(r.ds, r.dx), bytes);
        std::uint16_t written = 0;
        // CX = 0: the file ends at the current position, cut or grown.
        const std::uint16_t error = write(*slot.file, bytes, asked == 0, written);
        error ? fail(r, error) : succeed(r, written);
    }
    report("write " + std::to_string(handle) + " " + std::to_string(asked) + " bytes -> " +
           result_text(r));
}

void Dos::delete_file(Registers& r) {
    const std::string name = read_name(r);
    const Resolved target = resolve(name, NameUse::find);
    if (target.error != 0) {
        fail(r, target.error);
    } else if (!target.exists && scratch_made_.erase(target.host) != 0) {
        // Made by this run on a scratch drive: gone as a deleted file is (the space it
        // took is not given back, which only a later write on a full disk could tell).
        firmware_.clock().advance(2 * DISK_ACCESS_NS);
        succeed(r, r.ax);
    } else if (!target.exists) {
        firmware_.clock().advance(DISK_ACCESS_NS);
        fail(r, dos_error::FILE_NOT_FOUND);
    } else if (target.device != Device::none || target.directory || target.read_only) {
        firmware_.clock().advance(DISK_ACCESS_NS);
        fail(r, dos_error::ACCESS_DENIED);
    } else {
        // Search, then the directory entry and the FAT.
        firmware_.clock().advance(2 * DISK_ACCESS_NS);
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(target.host, error);
        const std::int64_t freed = error ? 0 : static_cast<std::int64_t>(size);
        // A scratch drive leaves the folder's file where it is.
        if (firmware_.config().disk_scratch ||
            (std::filesystem::remove(target.entry, error) && !error)) {
            file_size_changed(-freed);
            succeed(r, r.ax);
        } else {
            fail(r, dos_error::ACCESS_DENIED);
        }
    }
    report("delete " + name +
           (r.flags & FLAG_CARRY ? " -> error " + std::to_string(r.ax) : std::string()));
}

void Dos::seek_file(Registers& r) {
    const std::uint16_t handle = r.bx;
    const std::uint8_t origin = low_byte(r.ax);
    const std::uint32_t offset = static_cast<std::uint32_t>(r.cx) << 16 | r.dx;
    const HandleSlot slot = handle_slot(handle);
    std::uint32_t position = 0;
    if (!slot.file) {
        fail(r, dos_error::INVALID_HANDLE);
    } else if (origin > 2) {
        fail(r, dos_error::INVALID_FUNCTION);
    } else {
        OpenFile& file = *slot.file;
        // Positions are 32-bit and wrap; going before the start is not refused here,
        // the next read or write finds out.
        std::uint32_t base = 0;
        if (origin == 1) base = file.position;
        if (origin == 2)
            base = static_cast<std::uint32_t>(std::min<std::uint64_t>(size_of(file), 0xFFFFFFFF));
        position = file.host || file.drive_file ? base + offset : 0;
        file.position = position;
        succeed(r, static_cast<std::uint16_t>(position));
        r.dx = static_cast<std::uint16_t>(position >> 16);
    }
    static constexpr const char* origins[] = {"start", "current", "end", "?"};
    report("seek " + std::to_string(handle) + " " +
           std::to_string(static_cast<std::int32_t>(offset)) + " from " +
           origins[std::min<int>(origin, 3)] + " -> " +
           (r.flags & FLAG_CARRY ? "error " + std::to_string(r.ax) : std::to_string(position)));
}

void Dos::current_directory(Registers& r) {
    const std::uint8_t drive = low_byte(r.dx);  // 0 = current, 3 = C:
    if (drive == 0 || drive == DRIVE_NUMBER_C) {
        firmware_.poke8(linear(r.ds, r.si), 0);  // the root: an empty string
        succeed(r, CURRENT_DIRECTORY_DONE);
    } else {
        fail(r, dos_error::INVALID_DRIVE);
    }
    report("current directory of drive " + std::to_string(drive) + " -> " +
           (r.flags & FLAG_CARRY ? "error " + std::to_string(r.ax) : std::string("\\")));
}

}  // namespace kerfly::sim
