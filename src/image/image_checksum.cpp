#include "image/image_checksum.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "console/fatal_error.h"
#include "console/finish.h"
#include "console/key_wait.h"
#include "console/screen.h"
#include "ground/data_layout.h"
#include "ground/error_table.h"
#include "ground/program.h"
#include "ground/screen_texts.h"
#include "image/image_blocks.h"
#include "machine/dos_file.h"
#include "machine/memory.h"
#include "machine/procedures.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_NO_SYS_BLOCK = -30;
constexpr ErrorNumber ERROR_CHECKSUM = -45;

// The " CS " keyword of /DEBUG.
constexpr std::uint32_t DEBUG_CS = 0x00000010;

constexpr std::uint8_t EXTENDED_MAJOR = 3;
constexpr unsigned EXTENDED_VERSION = 302;

constexpr std::uint32_t SIGNATURE_LENGTH = 6;
constexpr std::uint32_t PREFIX_LENGTH = 3;
constexpr const char* COMMON_PREFIX = "BCP";

constexpr std::array<std::uint8_t, 4> START_TAG = {'E', 'X', 'T', 'D'};
constexpr std::array<std::uint8_t, 4> END_TAG = {'C', 'K', 'S', 'M'};

// Host buffer for one run of image bytes: long enough that the per-run cost vanishes
// beside the bytes themselves, short enough to stay in the host's first-level cache
// between the copy and the sum; a whole number of dwords.
constexpr std::uint32_t RUN_BYTES = 0x4000;

constexpr std::uint32_t BYTE_UNIT = 1;
constexpr std::uint32_t DWORD_UNIT = 4;

// What the image's blocks say about its sums.
struct SumLayout {
    LinearAddress sys = 0;
    LinearAddress fcp = 0;
    LinearAddress nvs = 0;
    std::uint32_t tail_length = 0;  // bytes at the end the standard and extended sums skip
    bool has_nvs = false;
    std::uint32_t nvs_start = 0;
    std::uint32_t nvs_end = 0;
};

// A half-open range of loop indexes a sum skips.
struct Skip {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

// The first "BCPFCP", "BCPSYS" and "BCPNVS", each as find_image_block finds it, in one
// pass over the image instead of three: every signature begins with the same letters.
struct SumBlocks {
    LinearAddress fcp = 0;
    LinearAddress sys = 0;
    LinearAddress nvs = 0;
};

SumBlocks find_sum_blocks(Program& p) {
    Hardware& hw = p.hw;
    const RomImage& image = p.image.rom_image;
    SumBlocks blocks;
    struct Wanted {
        const char* signature;
        LinearAddress* found;
        bool settled;
    };
    std::array<Wanted, 3> wanted = {{{BLOCK_FCP, &blocks.fcp, false},
                                     {BLOCK_SYS, &blocks.sys, false},
                                     {BLOCK_NVS, &blocks.nvs, false}}};
    std::size_t open = wanted.size();
    std::uint32_t offset = 0;
    while (open > 0 && offset < image.size) {
        const LinearAddress hit =
            search_text(p, image.base + offset, COMMON_PREFIX, image.size - offset);
        if (hit == 0) break;
        const std::uint32_t at = hit - image.base;
        if (image.size - at < SIGNATURE_LENGTH) break;
        std::array<std::uint8_t, SIGNATURE_LENGTH - PREFIX_LENGTH> kind{};
        hw.read_block(hit + PREFIX_LENGTH, kind);
        for (Wanted& w : wanted) {
            if (w.settled ||
                std::memcmp(kind.data(), w.signature + PREFIX_LENGTH, kind.size()) != 0) {
                continue;
            }
            // A later one would lie nearer the end still: the first one decides.
            w.settled = true;
            --open;
            if (block_extent(w.signature) <= image.size - at) *w.found = hit;
        }
        offset = at + 1;
    }
    return blocks;
}

SumLayout read_layout(Program& p) {
    Hardware& hw = p.hw;
    SumLayout layout;
    const SumBlocks blocks = find_sum_blocks(p);
    const LinearAddress fcp = blocks.fcp;
    const LinearAddress nvs = blocks.nvs;
    layout.sys = blocks.sys;
    layout.fcp = fcp;
    layout.nvs = nvs;
    if (fcp != 0) layout.tail_length = read_word_at(hw, fcp + fcp_field::TAIL_LENGTH);
    if (nvs != 0) {
        layout.has_nvs = true;
        layout.nvs_start = segment_to_offset(p, read_word_at(hw, nvs + nvs_field::SEGMENT));
        layout.nvs_end = layout.nvs_start + read_word_at(hw, nvs + nvs_field::LENGTH);
    }
    return layout;
}

std::uint8_t major_of(Program& p, LinearAddress sys) {
    return read_byte_at(p.hw, sys + sys_field::VERSION_MAJOR);
}

unsigned version_of(Program& p, LinearAddress sys) {
    return major_of(p, sys) * 100u + read_byte_at(p.hw, sys + sys_field::VERSION_MINOR);
}

std::uint32_t offset_field(Program& p, LinearAddress sys, std::uint32_t field) {
    return segment_to_offset(p, read_word_at(p.hw, sys + field));
}

// The exclusions of the standard and extended sums for a loop starting at start. The
// tail's bounds go through the swap mapping while the index they are compared with
// does not; that is how the images are built.
std::vector<Skip> exclusions(const Program& p, const SumLayout& layout, std::uint32_t start) {
    const std::uint32_t size = p.image.rom_image.size;
    std::vector<Skip> skips;
    if (layout.tail_length != 0) {
        skips.push_back(
            {swap_offset(p, size - layout.tail_length, start), swap_offset(p, size, start)});
    }
    if (layout.has_nvs) skips.push_back({layout.nvs_start, layout.nvs_end});
    return skips;
}

bool skipped(const std::vector<Skip>& skips, std::uint64_t i) {
    return std::any_of(skips.begin(), skips.end(),
                       [i](const Skip& s) { return i >= s.low && i < s.high; });
}

// Modulo 256: only the low byte of a byte sum matters.
std::uint8_t add_bytes(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

// Little-endian dwords, modulo 2^32.
std::uint32_t add_dwords(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t k = 0; k + DWORD_UNIT <= bytes.size(); k += DWORD_UNIT) {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint32_t dword = 0;
            std::memcpy(&dword, bytes.data() + k, DWORD_UNIT);
            sum += dword;
        } else {
            sum += bytes[k] | bytes[k + 1] << 8 | bytes[k + 2] << 16 |
                   static_cast<std::uint32_t>(bytes[k + 3]) << 24;
        }
    }
    return sum;
}

// Sum over the indexes start, start + unit, ... below end that no skip covers: bytes
// modulo 2^8 for unit 1, little-endian dwords modulo 2^32 for unit 4, each read at its
// swapped image offset. The bytes of a last dword past the image's end count as 0; any
// other offset outside the image gives nothing, so the caller can refuse the image.
std::optional<std::uint32_t> range_sum(Program& p, std::uint32_t start, std::uint64_t end,
                                       std::uint32_t unit, const std::vector<Skip>& skips) {
    const RomImage& image = p.image.rom_image;
    // Consecutive indexes read consecutive offsets until a carry reaches the lowest bit
    // the mask flips (bits below the unit only shift every unit alike).
    const std::uint32_t flipped = p.image.swap_mask & ~(unit - 1);
    const std::uint64_t stretch =
        flipped != 0 ? std::uint64_t{1} << std::countr_zero(flipped) : std::uint64_t{1} << 33;
    std::vector<std::uint8_t> buffer(RUN_BYTES);
    std::uint32_t sum = 0;
    std::uint64_t i = start;
    while (i < end) {
        std::uint64_t next = end;  // where the skip status may change
        bool skipped = false;
        for (const Skip& s : skips) {
            if (i >= s.low && i < s.high) {
                skipped = true;
                next = std::min(next, s.high);
            } else if (s.low > i) {
                next = std::min(next, s.low);
            }
        }
        const std::uint64_t units_to_next = (next - i + unit - 1) / unit;
        if (skipped) {
            i += units_to_next * unit;
            continue;
        }
        const std::uint64_t stretch_end = start + ((i - start) / stretch + 1) * stretch;
        const std::uint64_t units =
            std::min<std::uint64_t>({units_to_next, (stretch_end - i) / unit, RUN_BYTES / unit});
        const std::uint32_t bytes = static_cast<std::uint32_t>(units * unit);
        const std::uint32_t offset = swap_offset(p, static_cast<std::uint32_t>(i), start);
        if (offset >= image.size) return std::nullopt;
        const std::uint32_t inside = std::min(bytes, image.size - offset);
        if (bytes - inside >= unit) return std::nullopt;
        p.hw.read_block(image.base + offset, std::span(buffer.data(), inside));
        std::fill(buffer.begin() + inside, buffer.begin() + bytes, 0);
        const std::span<const std::uint8_t> run(buffer.data(), bytes);
        sum += unit == BYTE_UNIT ? add_bytes(run) : add_dwords(run);
        i += bytes;
    }
    return unit == BYTE_UNIT ? sum & 0xFF : sum;
}

// When the board swaps address lines, the header is sought with the image's two halves
// exchanged.
std::uint32_t half_swap(std::uint32_t size, std::uint32_t a) {
    const std::uint32_t half = size / 2;
    const std::uint32_t d = a - half;
    return d <= size ? d : a + (size - half);
}

// Image offset of the extended checksum header when one with both tags lies wholly
// inside the image.
std::optional<std::uint32_t> find_extended_header(Program& p, LinearAddress sys) {
    const RomImage& image = p.image.rom_image;
    std::uint32_t h = offset_field(p, sys, sys_field::EXT_CHECKSUM_HEADER_SEGMENT);
    if (p.image.swap_mask != 0) h = half_swap(image.size, h);
    if (h >= image.size || image.size - h < ext_header_field::SIZE) return std::nullopt;
    std::array<std::uint8_t, ext_header_field::SIZE> header{};
    p.hw.read_block(image.base + h, header);
    const auto tag = [&](std::uint32_t at, const std::array<std::uint8_t, 4>& expected) {
        return std::equal(expected.begin(), expected.end(), header.begin() + at);
    };
    if (!tag(ext_header_field::START_TAG, START_TAG) || !tag(ext_header_field::END_TAG, END_TAG)) {
        return std::nullopt;
    }
    return h;
}

std::optional<std::uint32_t> extended_sum(Program& p, const SumLayout& layout, std::uint32_t e) {
    if (e >= p.image.rom_image.size) return std::nullopt;
    return range_sum(p, e, p.image.rom_image.size, DWORD_UNIT, exclusions(p, layout, e));
}

void write_dword(Hardware& hw, LinearAddress at, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    hw.write_block(at, bytes);
}

bool cs_debug(const Program& p) {
    return (p.run.debug_mask & DEBUG_CS) != 0;
}

void print_start(Program& p, const char* format, std::uint32_t start) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), format, static_cast<unsigned long>(start));
    write_standard_output(p.hw, text.data());
}

// Under the CS keyword the check stops after its trace and leaves to DOS.
[[noreturn]] void debug_stop(Program& p) {
    write_standard_output(p.hw, "Press any key to exit\n\n");
    p.run.options |= OPT_EXIT;
    wait_key(p);
    finish_run(p);
}

enum class SumFault { none, no_sys, plain, extended };

// The extended sum of a 3.02 image whose header carries both tags; under the trace it
// prints its start and stops.
SumFault extended_fault(Program& p, const SumLayout& layout, bool trace) {
    if (version_of(p, layout.sys) < EXTENDED_VERSION || !find_extended_header(p, layout.sys)) {
        if (trace) debug_stop(p);
        return SumFault::none;
    }
    const std::uint32_t e = offset_field(p, layout.sys, sys_field::EXT_CHECKSUM_START_SEGMENT);
    if (trace) {
        print_start(p, "Extended checksum starts at %lx.\n", e);
        debug_stop(p);
    }
    const auto sum = extended_sum(p, layout, e);
    return sum && *sum == 0 ? SumFault::none : SumFault::extended;
}

struct PostRange {
    std::uint32_t start = 0;
    std::uint64_t end = 0;
};

std::optional<PostRange> post_range(Program& p) {
    const LinearAddress post = find_image_block(p, BLOCK_POST);
    if (post == 0) return std::nullopt;
    const std::uint32_t start =
        segment_to_offset(p, read_word_at(p.hw, post + post_field::SEGMENT));
    return PostRange{
        start, start + std::uint64_t{read_word_at(p.hw, post + post_field::LENGTH_KB)} * 1024};
}

SumFault post_fault(Program& p) {
    const auto range = post_range(p);
    if (!range || range->start >= p.image.rom_image.size || range->end > p.image.rom_image.size) {
        return SumFault::plain;
    }
    const auto sum = range_sum(p, range->start, range->end, BYTE_UNIT, {});
    return sum && *sum == 0 ? SumFault::none : SumFault::plain;
}

std::optional<std::uint8_t> standard_value(Program& p, const SumLayout& layout, std::uint32_t s) {
    if (s >= p.image.rom_image.size) return std::nullopt;
    const auto sum = range_sum(p, s, p.image.rom_image.size, BYTE_UNIT, exclusions(p, layout, s));
    if (!sum) return std::nullopt;
    return static_cast<std::uint8_t>(*sum);
}

// The image's own sums: the standard one, then the extended or the POST one.
SumFault sum_fault(Program& p, bool trace) {
    const SumLayout layout = read_layout(p);
    if (layout.sys == 0) return SumFault::no_sys;
    const std::uint32_t s = offset_field(p, layout.sys, sys_field::STD_CHECKSUM_SEGMENT);
    if (trace) print_start(p, "Standard checksum starts at %lx.\n", s);
    const auto sum = standard_value(p, layout, s);
    if (!sum || *sum != 0) return SumFault::plain;
    return major_of(p, layout.sys) == EXTENDED_MAJOR ? extended_fault(p, layout, trace)
                                                     : post_fault(p);
}

// The loop index, in a sum starting at start, that reads image offset b: swap_offset
// taken back.
std::uint32_t index_reading(const Program& p, std::uint32_t b, std::uint32_t start) {
    return p.image.swap_mask != 0 ? (b ^ p.image.swap_mask) + start : b;
}

// Whether the extended loop, starting at e, adds image byte b into one of its dwords.
bool extended_reads(const Program& p, const SumLayout& layout, std::uint32_t e, std::uint32_t b) {
    const std::vector<Skip> skips = exclusions(p, layout, e);
    for (std::uint32_t k = 0; k < DWORD_UNIT && k <= b; ++k) {
        // The loop index whose dword begins at image offset b - k.
        const std::uint32_t i = index_reading(p, b - k, e);
        if (i >= e && i < p.image.rom_image.size && (i - e) % DWORD_UNIT == 0 &&
            !skipped(skips, i)) {
            return true;
        }
    }
    return false;
}

bool post_reads(Program& p, std::uint32_t b) {
    const auto range = post_range(p);
    if (!range) return false;
    const std::uint32_t i = index_reading(p, b, range->start);
    return i >= range->start && i < range->end;
}

bool inside_block(Program& p, LinearAddress block, const char* signature, std::uint32_t b) {
    if (block == 0) return false;
    const std::uint32_t at = block - p.image.rom_image.base;
    return b >= at && b - at < block_extent(signature);
}

}  // namespace

std::uint32_t swap_offset(const Program& p, std::uint32_t i, std::uint32_t start) {
    return p.image.swap_mask != 0 ? (i - start) ^ p.image.swap_mask : i;
}

void verify_image_checksum(Program& p) {
    if (p.run.update_mode == '1') return;
    const bool board_check = has_procedure(p, Procedure::verify_image);
    if ((p.run.options & OPT_CS) == 0 && !board_check) return;
    if (p.run.state & RS_SCREEN) put_line(p, TITLE_VERIFYING_CHECKSUM);
    if (board_check) {
        const std::uint16_t result = call_procedure(p, Procedure::verify_image, {0, 0});
        if (low_byte(result) != 0) fatal_error(p, ERROR_CHECKSUM);
        return;
    }

    switch (sum_fault(p, cs_debug(p))) {
        case SumFault::none:
            return;
        // Without it there are no ranges to check; passing the image would be a lie.
        case SumFault::no_sys:
            fatal_error(p, ERROR_NO_SYS_BLOCK);
        case SumFault::plain:
            fatal_error(p, ERROR_CHECKSUM);
        case SumFault::extended:
            fatal_error(p, ERROR_CHECKSUM, EXTENDED_CHECKSUM_TEXT);
    }
}

bool image_sums_hold(Program& p) {
    return sum_fault(p, false) == SumFault::none;
}

std::optional<std::uint8_t> standard_sum(Program& p) {
    const SumLayout layout = read_layout(p);
    if (layout.sys == 0) return std::nullopt;
    return standard_value(p, layout, offset_field(p, layout.sys, sys_field::STD_CHECKSUM_SEGMENT));
}

std::optional<std::uint32_t> standard_balance_byte(Program& p) {
    const SumLayout layout = read_layout(p);
    if (layout.sys == 0) return std::nullopt;
    const std::uint32_t size = p.image.rom_image.size;
    const std::uint32_t s = offset_field(p, layout.sys, sys_field::STD_CHECKSUM_SEGMENT);
    const std::uint32_t e = offset_field(p, layout.sys, sys_field::EXT_CHECKSUM_START_SEGMENT);
    if (s >= e || e >= size || skipped(exclusions(p, layout, s), e - 1)) return std::nullopt;
    const std::uint32_t b = swap_offset(p, e - 1, s);
    if (b >= size || extended_reads(p, layout, e, b)) return std::nullopt;
    if (major_of(p, layout.sys) != EXTENDED_MAJOR && post_reads(p, b)) return std::nullopt;
    const auto header = find_extended_header(p, layout.sys);
    if (header && b >= *header && b - *header < ext_header_field::SIZE) return std::nullopt;
    if (inside_block(p, layout.sys, BLOCK_SYS, b) || inside_block(p, layout.fcp, BLOCK_FCP, b) ||
        inside_block(p, layout.nvs, BLOCK_NVS, b)) {
        return std::nullopt;
    }
    return b;
}

bool extended_sum_holds(Program& p) {
    const SumLayout layout = read_layout(p);
    if (layout.sys == 0 || version_of(p, layout.sys) < EXTENDED_VERSION ||
        !find_extended_header(p, layout.sys)) {
        return false;
    }
    const auto sum =
        extended_sum(p, layout, offset_field(p, layout.sys, sys_field::EXT_CHECKSUM_START_SEGMENT));
    return sum && *sum == 0;
}

void fix_extended_checksum(Program& p) {
    const SumLayout layout = read_layout(p);
    if (layout.sys == 0 || version_of(p, layout.sys) < EXTENDED_VERSION) return;
    const auto header = find_extended_header(p, layout.sys);
    if (!header) return;
    const LinearAddress field = p.image.rom_image.base + *header + ext_header_field::CHECKSUM;
    const std::uint32_t old = read_dword_at(p.hw, field);
    write_dword(p.hw, field, 0);
    const std::uint32_t e = offset_field(p, layout.sys, sys_field::EXT_CHECKSUM_START_SEGMENT);
    const auto sum = extended_sum(p, layout, e);
    // A range the image cannot hold keeps its old value; the check after refuses it.
    write_dword(p.hw, field, sum ? 0u - *sum : old);
}

}  // namespace kerfly
