#include "image/dmi_update.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "console/fatal_error.h"
#include "ground/program.h"
#include "image/image_blocks.h"
#include "image/image_checksum.h"
#include "machine/dos_file.h"
#include "machine/memory.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_STRING_TOO_LARGE = -38;
constexpr ErrorNumber ERROR_OEM_ALLOC = -40;
constexpr ErrorNumber ERROR_OEM_NO_SPACE = -41;
constexpr ErrorNumber ERROR_OEM_NEEDS_0_1 = -42;
constexpr ErrorNumber ERROR_NO_DMI_BLOCK = -43;
constexpr ErrorNumber ERROR_CHECKSUM = -45;
constexpr ErrorNumber ERROR_GROUPS_NEED_2_1 = -47;

constexpr const char* UUID_NEEDS_2_11_TEXT =
    "Need at least BCPDMI 2.11 present in the bios for the /DUS: switch";
constexpr const char* SUMS_BROKEN_TEXT =
    "The DMI strings would break the image checksum; nothing was flashed";

namespace dmi_field {
constexpr std::uint32_t VERSION_MAJOR = 0x06;
constexpr std::uint32_t VERSION_MINOR = 0x07;
constexpr std::uint32_t BLOCK_LENGTH = 0x08;
constexpr std::uint32_t OEM_COUNT = 0x12;
constexpr std::uint32_t OEM_TABLE = 0x14;
constexpr std::uint32_t UUID_POINTER = 0x26;
}  // namespace dmi_field

// A 0.0 block this short stops before the OEM fields.
constexpr std::uint16_t BLOCK_LENGTH_WITHOUT_OEM = 0x12;
constexpr std::uint8_t FIRST_MINOR_WITH_UUID = 11;
constexpr std::size_t FIRST_GROUP_ROWS = 4;
constexpr std::size_t UUID_ROW = 12;
constexpr std::uint32_t UUID_AREA_SIZE = DMI_UUID_SIZE + 1;

// The running BIOS lies in the top of the first megabyte, never below the option ROMs:
// the search must not reach RAM, where the program keeps its own copy of the signature.
constexpr LinearAddress ONE_MEGABYTE = 0x100000;
constexpr LinearAddress LOWEST_RUNNING_BIOS = 0xC0000;
constexpr std::uint32_t SEGMENT_BYTES = 0x10000;

constexpr std::array<DmiEntry, DMI_ENTRY_COUNT> ALL_ROWS = {{
    {0x0A, 0, true},
    {0x0C, 1, true},
    {0x0E, 2, true},
    {0x10, 3, true},
    {0x16, 4, true},
    {0x18, 5, true},
    {0x1A, 6, true},
    {0x1C, 7, true},
    {0x1E, 8, true},
    {0x24, 11, true},
    {0x20, 9, true},
    {0x22, 10, true},
    {dmi_field::UUID_POINTER, DMI_UUID_SLOT, true},
}};

struct Version {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

Version version_at(Hardware& hw, LinearAddress block) {
    if (block == 0) return {};
    return {read_byte_at(hw, block + dmi_field::VERSION_MAJOR),
            read_byte_at(hw, block + dmi_field::VERSION_MINOR)};
}

bool has_uuid(Version v) {
    return v.major >= 2 && v.minor >= FIRST_MINOR_WITH_UUID;
}

bool without_oem_fields(Hardware& hw, LinearAddress block, Version v) {
    return v.major == 0 && v.minor == 0 &&
           read_word_at(hw, block + dmi_field::BLOCK_LENGTH) == BLOCK_LENGTH_WITHOUT_OEM;
}

// A text up to its NUL, at most a buffer's worth.
std::vector<std::uint8_t> text_at(Hardware& hw, LinearAddress at) {
    std::vector<std::uint8_t> text(DMI_VALUE_MAX);
    hw.read_block(at, text);
    text.erase(std::find(text.begin(), text.end(), 0), text.end());
    return text;
}

std::vector<std::uint8_t> slot_text(const DmiSlot& slot) {
    return {slot.begin(), std::find(slot.begin(), slot.end() - 1, 0)};
}

// Copied with a bound and always terminated: the running BIOS's bytes are not ours to
// trust.
DmiSlot bounded_copy(const std::vector<std::uint8_t>& text) {
    DmiSlot slot{};
    std::copy(text.begin(), text.end(), slot.begin());
    return slot;
}

// ---------------------------------------------------------------- the running BIOS ---

LinearAddress find_running_block(Program& p) {
    const std::uint32_t size = p.image.rom_image.size;
    const LinearAddress start =
        size >= ONE_MEGABYTE - LOWEST_RUNNING_BIOS ? LOWEST_RUNNING_BIOS : ONE_MEGABYTE - size;
    const LinearAddress found = search_text(p, start, BLOCK_DMI, ONE_MEGABYTE - start);
    if (found == 0 || ONE_MEGABYTE - found < block_extent(BLOCK_DMI)) return 0;
    return found;
}

// Inside the running BIOS a pointer is an offset in the 64 KB segment holding the block.
LinearAddress running_target(Hardware& hw, LinearAddress block, std::uint32_t field) {
    return (block & ~(SEGMENT_BYTES - 1)) + read_word_at(hw, block + field);
}

void collect_uuid(Program& p, LinearAddress block) {
    DmiState& dmi = p.image.dmi;
    DmiSlot& slot = dmi.slots[DMI_UUID_SLOT];
    slot.fill(0);
    if (dmi.uuid_given) {
        std::copy(dmi.uuid.begin(), dmi.uuid.end(), slot.begin());
    } else {
        p.hw.read_block(running_target(p.hw, block, dmi_field::UUID_POINTER),
                        std::span(slot.data(), UUID_AREA_SIZE));
    }
    dmi.uuid_filled = true;
}

// The buffer of OEM string i, allocated on first use and reused after.
std::uint16_t oem_buffer(Program& p, std::size_t i) {
    std::uint16_t& segment = p.image.dmi.oem_segments[i];
    if (segment == 0 && !dos_allocate(p.hw, DMI_OEM_PARAGRAPHS, segment)) {
        segment = 0;
        fatal_error(p, ERROR_OEM_ALLOC);
    }
    return segment;
}

void collect_oem_strings(Program& p, LinearAddress block, Version v) {
    Hardware& hw = p.hw;
    DmiState& dmi = p.image.dmi;
    const std::uint16_t count =
        without_oem_fields(hw, block, v) ? 0 : read_word_at(hw, block + dmi_field::OEM_COUNT);
    // The table has room for no more, whatever the running block claims.
    const std::size_t collected = std::min<std::size_t>(count, DMI_OEM_COUNT);
    const LinearAddress table = running_target(hw, block, dmi_field::OEM_TABLE);
    for (std::size_t i = 0; i < collected; ++i) {
        if (p.run.update_mode != '0' && dmi.oem_segments[i] != 0) continue;
        const std::uint16_t segment = oem_buffer(p, i);
        const LinearAddress entry = table + 2 * static_cast<std::uint32_t>(i);
        const LinearAddress text = (block & ~(SEGMENT_BYTES - 1)) + read_word_at(hw, entry);
        hw.write_block(linear_of(segment, 0), bounded_copy(text_at(hw, text)));
    }
    for (std::size_t i = collected; i < DMI_OEM_COUNT; ++i) {
        if (dmi.oem_segments[i] != 0) fatal_error(p, ERROR_OEM_NO_SPACE);
    }
}

// ---------------------------------------------------------------- the image ----------

// Image offset a pointer of the image's block designates. The region is taken from the
// block's place in the image seen ending at 1 MB, not from the buffer's address, which
// need not lie on a 64 KB boundary; modulo 2^32, also for images over 1 MB.
std::uint32_t image_target(Program& p, LinearAddress block, std::uint16_t pointer) {
    const RomImage& image = p.image.rom_image;
    const std::uint32_t below = ONE_MEGABYTE - image.size;
    const std::uint32_t region = ((below + (block - image.base)) & ~(SEGMENT_BYTES - 1)) - below;
    return region + ((p.image.dmi_segment * 16u) & (SEGMENT_BYTES - 1)) + pointer;
}

std::uint32_t field_target(Program& p, LinearAddress block, std::uint32_t field) {
    return image_target(p, block, read_word_at(p.hw, block + field));
}

// Whether the bytes from offset - before, length of them, lie inside the image.
bool inside_image(const Program& p, std::uint32_t offset, std::uint32_t before,
                  std::uint32_t length) {
    const std::uint64_t size = p.image.rom_image.size;
    return offset >= before && std::uint64_t{offset} - before + length <= size;
}

// The text as it goes into an area of that capacity: an empty value's fill is cut to it.
bool fitted(std::vector<std::uint8_t>& text, std::uint8_t capacity) {
    if (text.size() <= capacity) return true;
    if (text.front() != DMI_FILL_BYTE) return false;
    text.resize(capacity);
    return true;
}

// Refuses a write that would not fit, before any string goes in.
void check_string_area(Program& p, std::uint32_t offset, std::vector<std::uint8_t> text) {
    if (!inside_image(p, offset, 1, 1)) fatal_error(p, ERROR_STRING_TOO_LARGE);
    const std::uint8_t capacity = read_byte_at(p.hw, p.image.rom_image.base + offset - 1);
    if (!fitted(text, capacity)) fatal_error(p, ERROR_STRING_TOO_LARGE);
    // Capacity byte, text, NUL and the balance byte.
    if (!inside_image(p, offset, 1, static_cast<std::uint32_t>(text.size()) + 3)) {
        fatal_error(p, ERROR_STRING_TOO_LARGE);
    }
}

struct StringWrite {
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> text;
};

// In the order they go in: the table's rows, the UUID, the OEM strings.
struct DmiWrites {
    std::vector<StringWrite> rows;
    bool uuid = false;
    std::uint32_t uuid_offset = 0;
    std::vector<StringWrite> oem;
};

std::uint8_t byte_sum(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Whether a byte changed.
bool write_uuid(Program& p, std::uint32_t offset) {
    const DmiState& dmi = p.image.dmi;
    const LinearAddress area = p.image.rom_image.base + offset;
    std::array<std::uint8_t, UUID_AREA_SIZE> old{};
    p.hw.read_block(area, old);
    // DOS 2 keeps the UUID as it is; so does a run that was given none and collected none.
    if ((p.run.state & RS_OLD_DOS) || !dmi.uuid_filled) return false;
    std::array<std::uint8_t, UUID_AREA_SIZE> now{};
    const DmiSlot& source = dmi.slots[DMI_UUID_SLOT];
    std::copy_n(source.begin(), DMI_UUID_SIZE, now.begin());
    now[DMI_UUID_SIZE] = static_cast<std::uint8_t>(old[DMI_UUID_SIZE] -
                                                   byte_sum(std::span(now.data(), DMI_UUID_SIZE)) +
                                                   byte_sum(std::span(old.data(), DMI_UUID_SIZE)));
    p.hw.write_block(area, now);
    return now != old;
}

// Every write the table asks for, each area known to lie inside the image and to hold
// its text.
DmiWrites plan_writes(Program& p, LinearAddress block, Version v) {
    Hardware& hw = p.hw;
    const DmiState& dmi = p.image.dmi;
    const DmiEntryTable rows = dmi_entry_table(v.major, v.minor);
    DmiWrites writes;
    for (std::size_t r = 0; r < UUID_ROW; ++r) {
        const DmiEntry& row = rows[r];
        if (!row.present || dmi.slots[row.slot][0] == 0) continue;
        const std::uint32_t offset = field_target(p, block, row.field);
        std::vector<std::uint8_t> text = slot_text(dmi.slots[row.slot]);
        check_string_area(p, offset, text);
        writes.rows.push_back({offset, std::move(text)});
    }
    if (rows[UUID_ROW].present) {
        writes.uuid = true;
        writes.uuid_offset = field_target(p, block, dmi_field::UUID_POINTER);
        if (!inside_image(p, writes.uuid_offset, 0, UUID_AREA_SIZE)) {
            fatal_error(p, ERROR_STRING_TOO_LARGE);
        }
    }

    const auto present = [&](std::uint16_t segment) { return segment != 0; };
    if (std::none_of(dmi.oem_segments.begin(), dmi.oem_segments.end(), present)) return writes;
    if (without_oem_fields(hw, block, v)) fatal_error(p, ERROR_OEM_NEEDS_0_1);
    const std::uint16_t count = read_word_at(hw, block + dmi_field::OEM_COUNT);
    for (std::size_t i = count; i < DMI_OEM_COUNT; ++i) {
        if (dmi.oem_segments[i] != 0) fatal_error(p, ERROR_OEM_NO_SPACE);
    }
    const std::uint32_t table = field_target(p, block, dmi_field::OEM_TABLE);
    for (std::size_t i = 0; i < std::min<std::size_t>(count, DMI_OEM_COUNT); ++i) {
        if (dmi.oem_segments[i] == 0) continue;
        const std::uint32_t entry = table + 2 * static_cast<std::uint32_t>(i);
        if (!inside_image(p, entry, 0, 2)) fatal_error(p, ERROR_OEM_NO_SPACE);
        const std::uint32_t offset =
            image_target(p, block, read_word_at(hw, p.image.rom_image.base + entry));
        std::vector<std::uint8_t> text = text_at(hw, linear_of(dmi.oem_segments[i], 0));
        check_string_area(p, offset, text);
        writes.oem.push_back({offset, std::move(text)});
    }
    return writes;
}

bool overlaps(std::uint32_t b, std::uint32_t from, std::uint32_t length) {
    return b >= from && b - from < length;
}

// Where the extended header lies inside the standard range, the rewritten checksum moves
// the standard sum, and no byte both sums read can take that back: a dword and its four
// bytes agree modulo 255. The image's own balance byte for the standard sum can. Without
// one the sum stays moved, and the check after the update refuses the image.
void restore_standard_sum(Program& p, std::optional<std::uint8_t> before, const DmiWrites& writes) {
    if (!before) return;
    const std::optional<std::uint8_t> now = standard_sum(p);
    if (!now || *now == *before) return;
    const std::optional<std::uint32_t> b = standard_balance_byte(p);
    if (!b) return;
    // Capacity byte, text, NUL and balance byte.
    const auto written = [&](const StringWrite& w) {
        return overlaps(*b, w.offset - 1, static_cast<std::uint32_t>(w.text.size()) + 3);
    };
    if (std::any_of(writes.rows.begin(), writes.rows.end(), written) ||
        std::any_of(writes.oem.begin(), writes.oem.end(), written) ||
        (writes.uuid && overlaps(*b, writes.uuid_offset, UUID_AREA_SIZE))) {
        return;
    }
    const LinearAddress at = p.image.rom_image.base + *b;
    const std::array<std::uint8_t, 1> balanced = {
        static_cast<std::uint8_t>(read_byte_at(p.hw, at) + *before - *now)};
    p.hw.write_block(at, balanced);
}

}  // namespace

bool dmi_mode3(const Program& p) {
    return p.run.update_mode == '3' || (p.run.options & OPT_MODE3_DMI) != 0;
}

DmiEntryTable dmi_entry_table(std::uint8_t major, std::uint8_t minor) {
    const bool groups = major > 2 || (major == 2 && minor >= 1);
    const bool uuid = groups && minor >= FIRST_MINOR_WITH_UUID;
    DmiEntryTable table = ALL_ROWS;
    for (std::size_t r = FIRST_GROUP_ROWS; r < UUID_ROW; ++r) table[r].present = groups;
    table[UUID_ROW].present = uuid;
    return table;
}

void collect_system_dmi(Program& p) {
    Hardware& hw = p.hw;
    DmiState& dmi = p.image.dmi;
    const LinearAddress block = find_running_block(p);
    const Version v = version_at(hw, block);
    // Checked before anything else: a running 2.0 block collects nothing, and the
    // switch's digits must not reach the image as if they were the UUID's bytes.
    if (dmi.uuid_given && !has_uuid(v)) fatal_error(p, ERROR_NO_DMI_BLOCK, UUID_NEEDS_2_11_TEXT);
    if (dmi_mode3(p)) {
        if (dmi.uuid_given) collect_uuid(p, block);
        return;
    }
    if (v.major == 2 && v.minor == 0) return;
    if (block == 0) {
        if (p.run.update_mode == '0') {
            for (DmiSlot& slot : dmi.slots) slot[0] = 0;
        }
        dmi.oem_segments.fill(0);
        return;
    }

    const DmiEntryTable rows = dmi_entry_table(v.major, v.minor);
    for (std::size_t r = 0; r < UUID_ROW; ++r) {
        // The running block's groups count from major 2 on, whatever its minor.
        if (r >= FIRST_GROUP_ROWS && v.major < 2) break;
        DmiSlot& slot = dmi.slots[rows[r].slot];
        if (p.run.update_mode != '0' && slot[0] != 0) continue;
        slot = bounded_copy(text_at(hw, running_target(hw, block, rows[r].field)));
    }
    if (has_uuid(v)) collect_uuid(p, block);
    collect_oem_strings(p, block, v);
}

bool write_dmi_string(Program& p, LinearAddress area, std::span<const std::uint8_t> text) {
    const RomImage& image = p.image.rom_image;
    const std::uint32_t offset = area - image.base;
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    check_string_area(p, offset, bytes);
    fitted(bytes, read_byte_at(p.hw, area - 1));
    const std::uint32_t n = static_cast<std::uint32_t>(bytes.size()) + 1;
    std::vector<std::uint8_t> old(n + 1);
    p.hw.read_block(area, old);
    bytes.push_back(0);
    const std::uint8_t balance =
        static_cast<std::uint8_t>(old[n] - byte_sum(bytes) + byte_sum(std::span(old.data(), n)));
    bytes.push_back(balance);
    p.hw.write_block(area, bytes);
    return bytes != old;
}

void apply_dmi_strings(Program& p) {
    Hardware& hw = p.hw;
    const LinearAddress block = find_image_block(p, BLOCK_DMI);
    if (block == 0) {
        if (p.run.state & RS_MODE_GIVEN) fatal_error(p, ERROR_NO_DMI_BLOCK);
        return;
    }
    const Version v = version_at(hw, block);
    const DmiEntryTable rows = dmi_entry_table(v.major, v.minor);
    if (!rows[FIRST_GROUP_ROWS].present && p.image.dmi.group_strings_given) {
        fatal_error(p, ERROR_GROUPS_NEED_2_1);
    }
    const DmiWrites writes = plan_writes(p, block, v);

    // An image whose sums held must still hold them after the strings go in.
    const bool sums_held = image_sums_hold(p);
    const bool extended_held = extended_sum_holds(p);
    const std::optional<std::uint8_t> standard_before = standard_sum(p);
    const LinearAddress base = p.image.rom_image.base;
    bool changed = false;
    for (const StringWrite& w : writes.rows) {
        changed = write_dmi_string(p, base + w.offset, w.text) || changed;
    }
    if (writes.uuid) changed = write_uuid(p, writes.uuid_offset) || changed;
    for (const StringWrite& w : writes.oem) {
        changed = write_dmi_string(p, base + w.offset, w.text) || changed;
    }
    // Strings that went back as they were leave every byte as loaded, and a wrong extended
    // sum stays wrong: a rewritten checksum would pass a corrupt image.
    if (changed) {
        if (extended_held) fix_extended_checksum(p);
        restore_standard_sum(p, standard_before, writes);
    }
    verify_image_checksum(p);
    if (sums_held && !image_sums_hold(p)) fatal_error(p, ERROR_CHECKSUM, SUMS_BROKEN_TEXT);
}

}  // namespace kerfly
