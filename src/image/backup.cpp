#include "image/backup.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/fatal_error.h"
#include "console/screen.h"
#include "ground/error_table.h"
#include "ground/program.h"
#include "ground/screen_texts.h"
#include "image/image_load.h"
#include "machine/dos_file.h"
#include "machine/memory.h"
#include "machine/procedures.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_BUFFER_ALLOC = -1;
constexpr ErrorNumber ERROR_FILE_EXISTS = -2;
constexpr ErrorNumber ERROR_FILE_CREATE = -3;
constexpr ErrorNumber ERROR_FILE_WRITE = -4;
constexpr ErrorNumber ERROR_FILE_CLOSE = -5;
constexpr ErrorNumber ERROR_READER_FAILED = -6;
constexpr ErrorNumber ERROR_FLASH_READ = -33;

constexpr std::uint32_t BLOCK_BYTES = 0x10000;
constexpr std::uint16_t BLOCK_PARAGRAPHS = BLOCK_BYTES / 16;
// A single DOS write moves at most 65535 bytes, so a block goes out in two halves.
constexpr std::uint16_t HALF_BLOCK_BYTES = BLOCK_BYTES / 2;

constexpr const char* PROGRESS_LABEL = "Backed up";
constexpr const char* BLOCK_STATUS_FORMAT = "Backing up 64kByte block %d";

// The phase's DOS resources, given back on every way out.
struct Backup {
    std::uint16_t buffer_segment = 0;
    std::uint16_t handle = 0;
    bool file_open = false;
    bool file_made = false;
};

void release(Program& p, Backup& b) {
    if (b.buffer_segment != 0) {
        dos_free(p.hw, b.buffer_segment);
        b.buffer_segment = 0;
    }
    if (b.file_open) {
        dos_close(p.hw, b.handle);
        b.file_open = false;
    }
    // Only a complete backup keeps the name: a part-written one could later be flashed
    // back as if it were the whole BIOS.
    if (b.file_made) {
        dos_delete(p.hw, p.run.backup_file_name);
        b.file_made = false;
    }
}

[[noreturn]] void fail(Program& p, Backup& b, ErrorNumber number,
                       const char* override_text = nullptr) {
    release(p, b);
    fatal_error(p, number, override_text);
}

// Only the built-in reader's number is known to mean a read-back that differed.
[[noreturn]] void fail_reader(Program& p, Backup& b, std::int16_t result) {
    if (!has_procedure(p, Procedure::read_flash) && result == READ_BLOCK_COPY_FAILED) {
        fail(p, b, ERROR_FLASH_READ, READ_FLASH_FAILED_TEXT);
    }
    fail(p, b, ERROR_READER_FAILED);
}

// Reads block k (from 1) of `blocks` into the buffer and returns the reader's next
// index. Every block is checked: a reader that fails, copies nothing, ends early or
// runs on past the part's blocks ends the run here.
std::uint16_t read_block(Program& p, Backup& b, std::uint16_t index, std::uint32_t k,
                         std::uint32_t blocks) {
    const LinearAddress buffer = linear_of(b.buffer_segment, 0);
    fill_unread(p.hw, buffer);
    const std::int16_t next = read_flash_block(p, index, 0, {b.buffer_segment, 0});
    if (next < 0) fail_reader(p, b, next);
    if (still_unread(p.hw, buffer)) fail(p, b, ERROR_READER_FAILED);
    const bool last = k == blocks;
    if (next == 0 && !last) fail(p, b, ERROR_READER_FAILED);
    if (next != 0 && last) fail(p, b, ERROR_FLASH_READ, READ_FLASH_FAILED_TEXT);
    return static_cast<std::uint16_t>(next);
}

bool opened_means_exists(std::uint16_t error) {
    return error == DOS_ERROR_ACCESS_DENIED || error == DOS_ERROR_SHARING_VIOLATION ||
           error == DOS_ERROR_LOCK_VIOLATION;
}

[[noreturn]] void fail_exists(Program& p, Backup& b) {
    const std::string& name = p.run.backup_file_name;
    std::vector<char> text(name.size() + std::char_traits<char>::length(BACKUP_EXISTS_FORMAT));
    std::snprintf(text.data(), text.size(), BACKUP_EXISTS_FORMAT, name.c_str());
    fail(p, b, ERROR_FILE_EXISTS, text.data());
}

// Makes the file without ever touching one already there, whatever the open said.
void create_backup_file(Program& p, Backup& b) {
    Hardware& hw = p.hw;
    const std::string& name = p.run.backup_file_name;
    std::uint16_t handle = 0;
    const std::uint16_t open_error = dos_open_file(hw, name, DOS_OPEN_READ_WRITE, handle);
    if (open_error == 0) {
        dos_close(hw, handle);
        fail_exists(p, b);
    }
    if (opened_means_exists(open_error)) fail_exists(p, b);
    // DOS 2 has no create-new; there the open's "not there" is all there is to go by.
    const std::uint16_t create_error =
        (p.run.state & RS_OLD_DOS) ? dos_create(hw, name, DOS_ATTRIBUTES_NORMAL, handle)
                                   : dos_create_new(hw, name, DOS_ATTRIBUTES_NORMAL, handle);
    if (create_error == DOS_ERROR_FILE_EXISTS) fail_exists(p, b);
    if (create_error != 0) fail(p, b, ERROR_FILE_CREATE);
    b.handle = handle;
    b.file_open = b.file_made = true;
}

// The first count bytes of the buffer.
void write_block(Program& p, Backup& b, std::uint32_t count) {
    for (std::uint32_t offset = 0; offset < count; offset += HALF_BLOCK_BYTES) {
        const auto n =
            static_cast<std::uint16_t>(std::min<std::uint32_t>(count - offset, HALF_BLOCK_BYTES));
        const int written = dos_write_from(
            p.hw, b.handle, {b.buffer_segment, static_cast<std::uint16_t>(offset)}, n);
        if (written != n) fail(p, b, ERROR_FILE_WRITE);
    }
}

void show_block_status(Program& p, std::uint32_t k) {
    if ((p.run.state & RS_SCREEN) == 0) return;
    char text[40];
    std::snprintf(text, sizeof text, BLOCK_STATUS_FORMAT, static_cast<int>(k));
    put_line(p, 0, STATUS_ROW, ATTRIBUTE_WHITE_ON_BLUE, LINE_CLEAR, text);
}

void show_backup_progress(Program& p, std::uint32_t done, std::uint32_t total) {
    show_progress(p, p.console.checklist_window, PROGRESS_LABEL, static_cast<std::uint16_t>(done),
                  static_cast<std::uint16_t>(total));
}

}  // namespace

void backup_flash_to_file(Program& p) {
    if ((p.run.options & (OPT_BU | OPT_RO)) == 0) {
        set_checklist_mark(p, MARK_SKIPPED);
        advance_checklist(p);
        return;
    }
    Hardware& hw = p.hw;
    post_checkpoint(p, CHECKPOINT_BACKUP_BEGIN);
    if (p.run.state & RS_SCREEN) {
        copy_checklist_label(p, BACKUP_LABEL_POSITION, p.run.backup_label.c_str());
        set_checklist_mark(p, MARK_ARROW);
        redraw_checklist(p);
        put_line(p, TITLE_BACKING_UP);
    }

    Backup b;
    if (!dos_allocate(hw, BLOCK_PARAGRAPHS, b.buffer_segment)) {
        b.buffer_segment = 0;
        fatal_error(p, ERROR_BUFFER_ALLOC);
    }
    // The image's blocks, as the load from the part counts them. The file holds the
    // image's bytes and no more, so that flashed back it is the image: a last block of
    // less than 64 KB goes out only as far as the image reaches.
    const std::uint32_t size = p.image.rom_image.size;
    const std::uint32_t blocks = size / BLOCK_BYTES + (size % BLOCK_BYTES != 0);

    // The first block is read before the file is made, so a board that cannot deliver
    // leaves no file behind.
    std::uint16_t next = read_block(p, b, 0, 1, blocks);
    show_backup_progress(p, 0, blocks);
    create_backup_file(p, b);
    for (std::uint32_t k = 1;; ++k) {
        show_block_status(p, k);
        write_block(p, b, std::min(size - (k - 1) * BLOCK_BYTES, BLOCK_BYTES));
        show_backup_progress(p, k, blocks);
        if (k == blocks) break;
        next = read_block(p, b, next, k + 1, blocks);
    }

    dos_free(hw, b.buffer_segment);
    b.buffer_segment = 0;
    b.file_open = false;
    if (!dos_close(hw, b.handle)) fail(p, b, ERROR_FILE_CLOSE);
    b.file_made = false;

    post_checkpoint(p, CHECKPOINT_BACKUP_END);
    if (p.run.state & RS_SCREEN) {
        end_progress(p, p.console.checklist_window);
        set_checklist_mark(p, MARK_DONE);
        redraw_checklist(p);
    }
    advance_checklist(p);
}

}  // namespace kerfly
