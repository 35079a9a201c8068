#include "image/image_load.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/fatal_error.h"
#include "console/screen.h"
#include "ground/block_descriptor.h"
#include "ground/data_layout.h"
#include "ground/platform_module.h"
#include "ground/portions.h"
#include "ground/program.h"
#include "ground/screen_texts.h"
#include "machine/dos_file.h"
#include "machine/memory.h"
#include "machine/procedures.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_READER_FAILED = -6;
constexpr ErrorNumber ERROR_IMAGE_ALLOC = -22;
constexpr ErrorNumber ERROR_IMAGE_READ = -24;
constexpr ErrorNumber ERROR_IMAGE_COPY = -25;
constexpr ErrorNumber ERROR_IMAGE_CLOSE = -26;
constexpr ErrorNumber ERROR_FLASH_READ = -33;

constexpr std::uint32_t PARAGRAPH_BYTES = 16;
constexpr std::uint32_t CHUNK_BYTES = 4096;
constexpr std::uint16_t CHUNK_PARAGRAPHS = CHUNK_BYTES / PARAGRAPH_BYTES;
constexpr std::uint32_t BLOCK_BYTES = 0x10000;
constexpr std::uint16_t BLOCK_PARAGRAPHS = BLOCK_BYTES / PARAGRAPH_BYTES;
constexpr std::uint32_t ONE_MEGABYTE = 0x100000;

constexpr const char* PROGRESS_LABEL = "Read in";
constexpr const char* SYSTEM_IMAGE_LABEL = "(from system)  ";

// Erase, save, program or restore: the entries that name addresses of the part itself.
constexpr std::uint16_t BLOCK_ATTRIBUTES_ON_PART =
    BLOCK_ERASE | BLOCK_SAVE | BLOCK_PROGRAM | BLOCK_RESTORE;
// The built-in reader's image address while it has none to read from.
constexpr std::uint32_t NO_IMAGE_ADDRESS = 0xFFFFFFFF;
// Block indexes are positive 16-bit results.
constexpr std::uint32_t MAX_READER_BLOCKS = 0x7FFF;

[[noreturn]] void fail_closing_image(Program& p, ErrorNumber number) {
    if (p.image.rom_file_open) {
        dos_close(p.hw, p.image.rom_file_handle);
        p.image.rom_file_open = false;
    }
    fatal_error(p, number);
}

// Taken afresh from the module: board code may have changed it.
std::uint32_t image_buffer_address(Program& p) {
    return module_u32(p, module_field::IMAGE_BUFFER_ADDRESS);
}

// A DOS block kept until the program ends; a later load finds it again in `kept`.
bool keep_dos_block(Hardware& hw, std::uint32_t bytes, std::uint16_t& kept) {
    if (kept != 0) return true;
    const std::uint32_t paragraphs = bytes / PARAGRAPH_BYTES + (bytes % PARAGRAPH_BYTES != 0);
    if (paragraphs > 0xFFFF) return false;  // beyond anything DOS hands out
    return dos_allocate(hw, static_cast<std::uint16_t>(paragraphs), kept);
}

// The window never crosses a 64 KB physical boundary: DOS fills it by DMA, which cannot
// cross one.
FarPointer staging_window(Hardware& hw) {
    const std::uint16_t segment = hw.data_segment();
    const LinearAddress first = linear_of(segment, STAGING_AREA_OFFSET);
    const bool crosses = (first >> 16) != ((first + CHUNK_BYTES) >> 16);
    return {segment, static_cast<std::uint16_t>(STAGING_AREA_OFFSET + (crosses ? CHUNK_BYTES : 0))};
}

// DOS may hand back fewer bytes than asked before the file ends, so a chunk counts as
// read only once all of it has arrived.
bool read_chunk(Hardware& hw, std::uint16_t handle, FarPointer at, std::uint16_t count) {
    std::uint16_t filled = 0;
    while (filled < count) {
        const FarPointer rest{at.segment, static_cast<std::uint16_t>(at.offset + filled)};
        const int got = dos_read_into(hw, handle, rest, static_cast<std::uint16_t>(count - filled));
        if (got <= 0) return false;
        filled = static_cast<std::uint16_t>(filled + got);
    }
    return true;
}

void show_read_progress(Program& p, std::uint32_t done, std::uint32_t total) {
    if (total == 0) return;
    show_progress(p, p.console.checklist_window, PROGRESS_LABEL, static_cast<std::uint16_t>(done),
                  static_cast<std::uint16_t>(total));
}

void begin_load(Program& p, const char* label, const ScreenLine& title) {
    if ((p.run.state & RS_SCREEN) == 0) return;
    copy_checklist_label(p, IMAGE_LABEL_POSITION, label);
    set_checklist_mark(p, MARK_ARROW);
    redraw_checklist(p);
    put_line(p, title);
}

void finish_load(Program& p) {
    post_checkpoint(p, CHECKPOINT_IMAGE_LOADED);
    set_checklist_mark(p, MARK_DONE);
    advance_checklist(p);
    redraw_checklist(p);
}

// The lowest part address the table erases, saves, programs or restores.
std::optional<std::uint32_t> lowest_part_address(Program& p) {
    if (p.platform.block_table_offset == 0) return std::nullopt;
    std::optional<std::uint32_t> lowest;
    for (std::uint32_t i = 0;; ++i) {
        const BlockDescriptor d = module_block_descriptor(p, i);
        if (d.size == 0) break;
        if ((d.attributes & BLOCK_ATTRIBUTES_ON_PART) != 0 &&
            (!lowest || d.flash_address < *lowest)) {
            lowest = d.flash_address;
        }
    }
    return lowest;
}

// Where image byte 0 lies: the image ends at the top of the part's mapping, 4 GB for a
// part the table places above 1 MB, else 1 MB. Taken from the image's size, not from the
// table's lowest block: an image that is not whole 64 KB blocks starts inside one.
// NO_IMAGE_ADDRESS when the table names no block of the part, or the image cannot end
// there in blocks the reader can number.
std::uint32_t image_address_in_part(Program& p) {
    const std::optional<std::uint32_t> lowest = lowest_part_address(p);
    const std::uint64_t size = p.image.rom_image.size;
    if (!lowest || size == 0) return NO_IMAGE_ADDRESS;
    const std::uint64_t top = *lowest >= ONE_MEGABYTE ? 0x100000000ull : ONE_MEGABYTE;
    if (size > top || (size + BLOCK_BYTES - 1) / BLOCK_BYTES > MAX_READER_BLOCKS) {
        return NO_IMAGE_ADDRESS;
    }
    return static_cast<std::uint32_t>(top - size);
}

[[noreturn]] void fail_reader(Program& p, std::int16_t result) {
    // Only the built-in reader's number is known to mean a read-back that differed.
    if (!has_procedure(p, Procedure::read_flash) && result == READ_BLOCK_COPY_FAILED) {
        fatal_error(p, ERROR_FLASH_READ, READ_FLASH_FAILED_TEXT);
    }
    fatal_error(p, ERROR_READER_FAILED);
}

}  // namespace

namespace {

const std::vector<std::uint8_t>& unread_block() {
    static const std::vector<std::uint8_t> block = [] {
        constexpr std::uint32_t UNREAD_PATTERN = 0xAAAA5555;
        std::vector<std::uint8_t> bytes(BLOCK_BYTES);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(UNREAD_PATTERN >> (8 * (i % 4)));
        }
        return bytes;
    }();
    return block;
}

}  // namespace

void fill_unread(Hardware& hw, LinearAddress buffer) {
    hw.write_block(buffer, unread_block());
}

bool still_unread(Hardware& hw, LinearAddress buffer) {
    std::vector<std::uint8_t> now(BLOCK_BYTES);
    hw.read_block(buffer, now);
    return now == unread_block();
}

void load_image_from_file(Program& p) {
    if (p.run.update_mode == '1') return;
    Hardware& hw = p.hw;
    RomImage& image = p.image.rom_image;
    const std::uint16_t handle = p.image.rom_file_handle;
    const std::uint32_t size = image.size;
    const std::uint32_t chunks = size / CHUNK_BYTES + (size % CHUNK_BYTES != 0);
    begin_load(p, p.run.image_label.c_str(), TITLE_LOADING_IMAGE_FILE);

    const std::uint32_t buffer_address = image_buffer_address(p);
    const bool extended = buffer_address != 0;
    FarPointer read_at;
    if (extended) {
        image.base = buffer_address;
        read_at = staging_window(hw);
    } else {
        if (p.run.state & RS_OLD_DOS) fail_closing_image(p, ERROR_IMAGE_ALLOC);
        if (!keep_dos_block(hw, size, p.image.image_block_segment)) {
            fail_closing_image(p, ERROR_IMAGE_ALLOC);
        }
        image.base = linear_of(p.image.image_block_segment, 0);
        read_at = {p.image.image_block_segment, 0};
    }

    show_read_progress(p, 0, chunks);
    LinearAddress target = image.base;
    std::uint32_t remaining = size;
    for (std::uint32_t done = 1; remaining != 0; ++done) {
        const auto count = static_cast<std::uint16_t>(std::min(remaining, CHUNK_BYTES));
        // A file that ends early is refused, never padded: its tail is the reset vector.
        if (!read_chunk(hw, handle, read_at, count)) fail_closing_image(p, ERROR_IMAGE_READ);
        if (extended) {
            const LinearAddress window = linear_of(read_at.segment, read_at.offset);
            copy_linear(hw, target, window, count);
            if ((p.run.options & OPT_P) == 0 && compare_linear(hw, target, window, count) != 0) {
                fail_closing_image(p, ERROR_IMAGE_COPY);
            }
            target += count;
        } else {
            read_at.segment = static_cast<std::uint16_t>(read_at.segment + CHUNK_PARAGRAPHS);
        }
        show_read_progress(p, done, chunks);
        post_checkpoint(p, CHECKPOINT_IMAGE_PIECE);
        remaining -= count;
    }
    end_progress(p, p.console.checklist_window);

    std::uint32_t length = 0;
    image.file_length = dos_seek_end(hw, handle, length) ? length : 0;
    p.image.rom_file_open = false;
    if (!dos_close(hw, handle)) fatal_error(p, ERROR_IMAGE_CLOSE);
    finish_load(p);
}

void load_image_from_system(Program& p) {
    if (p.run.update_mode != '1') return;
    if (p.run.state & RS_OLD_DOS) fatal_error(p, ERROR_IMAGE_ALLOC);
    Hardware& hw = p.hw;
    ImageState& state = p.image;
    RomImage& image = state.rom_image;
    const std::uint32_t size = image.size;
    const std::uint32_t blocks = size / BLOCK_BYTES + (size % BLOCK_BYTES != 0);
    begin_load(p, SYSTEM_IMAGE_LABEL, TITLE_LOADING_IMAGE_SYSTEM);

    const std::uint32_t buffer_address = image_buffer_address(p);
    // Without the module's buffer, whole blocks go straight into the image's DOS block;
    // a reader always writes 64 KB, so a short last block still goes through the read
    // buffer.
    const bool straight = buffer_address == 0;
    if (straight) {
        if (!keep_dos_block(hw, size, state.image_block_segment)) {
            fatal_error(p, ERROR_IMAGE_ALLOC);
        }
        image.base = linear_of(state.image_block_segment, 0);
    } else {
        image.base = buffer_address;
    }
    if ((!straight || size % BLOCK_BYTES != 0) &&
        !keep_dos_block(hw, BLOCK_BYTES, state.read_buffer_segment)) {
        fatal_error(p, ERROR_IMAGE_ALLOC);
    }

    show_read_progress(p, 0, blocks);
    std::uint16_t index = 0;
    for (std::uint32_t k = 0; k < blocks; ++k) {
        const std::uint32_t count = std::min(size - k * BLOCK_BYTES, BLOCK_BYTES);
        const bool direct = straight && count == BLOCK_BYTES;
        const FarPointer buffer =
            direct ? FarPointer{static_cast<std::uint16_t>(state.image_block_segment +
                                                           k * BLOCK_PARAGRAPHS),
                                0}
                   : FarPointer{state.read_buffer_segment, 0};
        const LinearAddress buffer_at = linear_of(buffer.segment, buffer.offset);
        fill_unread(hw, buffer_at);
        const std::int16_t next = read_flash_block(p, index, 0, buffer);
        if (next < 0) fail_reader(p, next);
        if (still_unread(hw, buffer_at)) fatal_error(p, ERROR_READER_FAILED);
        // Exactly the image's blocks: fewer would leave stale bytes to be flashed, more
        // would run past the buffer.
        const bool last = k + 1 == blocks;
        if (next == 0 && !last) fatal_error(p, ERROR_READER_FAILED);
        if (next != 0 && last) fatal_error(p, ERROR_FLASH_READ, READ_FLASH_FAILED_TEXT);
        if (!direct) {
            const LinearAddress target = image.base + k * BLOCK_BYTES;
            copy_linear(hw, target, buffer_at, count);
            if ((p.run.options & OPT_P) == 0 && compare_linear(hw, target, buffer_at, count) != 0) {
                fatal_error(p, ERROR_IMAGE_COPY);
            }
        }
        show_read_progress(p, k + 1, blocks);
        post_checkpoint(p, CHECKPOINT_IMAGE_PIECE);
        index = static_cast<std::uint16_t>(next);
    }
    end_progress(p, p.console.checklist_window);
    // The image no longer comes from a file, so there is no file length to check.
    image.file_length = 0;
    finish_load(p);
}

std::int16_t read_flash_block(Program& p, std::uint16_t block_index, std::uint16_t reserved,
                              FarPointer buffer) {
    if (!has_procedure(p, Procedure::read_flash)) {
        return default_read_flash_block(p, block_index, reserved, buffer);
    }
    return static_cast<std::int16_t>(
        call_procedure(p, Procedure::read_flash,
                       {block_index, reserved, far_offset_word(buffer), far_segment_word(buffer)}));
}

std::int16_t default_read_flash_block(Program& p, std::uint16_t block_index, std::uint16_t reserved,
                                      FarPointer buffer) {
    ImageState& state = p.image;
    if (block_index == 0 && reserved == 0) {
        state.block_counter = 0;
        state.image_flash_address = image_address_in_part(p);
    }
    if (state.image_flash_address == NO_IMAGE_ADDRESS) return READ_BLOCK_NO_BLOCKS;
    const std::uint32_t size = p.image.rom_image.size;
    const std::uint32_t offset = std::uint32_t{state.block_counter} * BLOCK_BYTES;
    const std::uint32_t start = state.image_flash_address + offset;
    // The last block stops at the top of the mapping: past it lies other memory.
    const std::uint32_t count = std::min(size - offset, BLOCK_BYTES);
    const LinearAddress destination = linear_of(buffer.segment, buffer.offset);
    // Piece by piece on the part's 64 KB lines, each swapped on its own: a block of an
    // image that is not whole 64 KB blocks straddles two.
    const std::int16_t copied = each_aligned_piece(
        start, 0, count, BLOCK_BYTES, [&](std::uint32_t at, std::uint32_t n) -> std::int16_t {
            const LinearAddress source = (start + at) ^ state.swap_mask;
            copy_linear(p.hw, destination + at, source, n);
            return compare_linear(p.hw, destination + at, source, n) != 0 ? READ_BLOCK_COPY_FAILED
                                                                          : std::int16_t{0};
        });
    if (copied != 0) return copied;
    ++state.block_counter;
    if (std::uint32_t{state.block_counter} * BLOCK_BYTES >= size) state.block_counter = 0;
    return static_cast<std::int16_t>(state.block_counter);
}

}  // namespace kerfly
