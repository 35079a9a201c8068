#include "platform/platform_file.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string>

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/fatal_error.h"
#include "console/screen.h"
#include "ground/data_layout.h"
#include "ground/flash_device.h"
#include "ground/platform_module.h"
#include "ground/program.h"
#include "ground/screen_texts.h"
#include "ground/switch_text.h"
#include "machine/dos_file.h"
#include "machine/memory.h"
#include "machine/procedures.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_OPEN = -7;
constexpr ErrorNumber ERROR_READ = -8;
constexpr ErrorNumber ERROR_CLOSE = -9;
constexpr ErrorNumber ERROR_SIGNATURE = -10;
constexpr ErrorNumber ERROR_VERSION = -11;
constexpr ErrorNumber ERROR_V010_ADDRESS = -12;
constexpr ErrorNumber ERROR_V200_TABLES = -13;
constexpr ErrorNumber ERROR_TOO_MANY_DEVICES = -14;
constexpr ErrorNumber ERROR_FLASH_TYPE = -15;
constexpr ErrorNumber ERROR_COMBINED_ATTRIBUTES = -16;
constexpr ErrorNumber ERROR_SAVE_RESTORE_ORDER = -17;
constexpr ErrorNumber ERROR_JUMP_TABLE = -18;
constexpr ErrorNumber ERROR_OFFSET_TABLE = -19;
constexpr ErrorNumber ERROR_PLATFORM_OPTIONS = -20;

constexpr std::uint32_t LOWEST_ROM_ADDRESS = 0xA0000;
constexpr std::uint32_t END_OF_FIRST_MEGABYTE = 0x100000;
// The image is loaded from a file in 4 KB chunks, so its size must be a whole number of them.
constexpr std::uint32_t IMAGE_CHUNK = 4096;

constexpr std::uint8_t NEAR_JUMP = 0xE9;
constexpr std::uint8_t SHORT_JUMP = 0xEB;
constexpr std::uint8_t NEAR_RETURN = 0xC3;
constexpr std::uint8_t FAR_RETURN = 0xCB;
constexpr std::uint8_t V010_NO_IDENTIFICATION = 0xFF;

// Jump-table slots of a version 0.10 module; 266 is neither checked nor used.
constexpr std::uint16_t V010_INIT = 260;
constexpr std::uint16_t V010_EXIT = 263;
constexpr std::uint16_t V010_BEFORE_BLOCK = 269;
constexpr std::uint16_t V010_AFTER_BLOCK = 272;

bool module_text_is(Program& p, std::uint32_t offset, const char* text) {
    for (std::uint32_t i = 0; text[i] != '\0'; ++i) {
        if (module_u8(p, offset + i) != static_cast<std::uint8_t>(text[i])) return false;
    }
    return true;
}

void set_procedure(Program& p, Procedure which, std::uint16_t offset) {
    p.platform.procedures[static_cast<std::size_t>(which)] = offset;
}

bool is_jump(std::uint8_t opcode) {
    return opcode == NEAR_JUMP || opcode == SHORT_JUMP;
}

void check_addresses(Program& p, const PlatformModule& m) {
    using namespace module_field;
    // Every later step divides the image into 4 KB chunks or 64 KB blocks, so a size
    // of 0 or of a stray byte count is refused here with the version's own error.
    const bool size_unusable = m.rom_size == 0 || m.rom_size % IMAGE_CHUNK != 0;
    if (m.is_v010()) {
        const LinearAddress a = linear_of(static_cast<std::uint16_t>(m.rom_address >> 16),
                                          static_cast<std::uint16_t>(m.rom_address));
        // FFFF:0010 and above reach past 1 MB: the end test is a difference so that
        // neither a huge size nor such an address can wrap past it.
        if (m.rom_address == 0 || a < LOWEST_ROM_ADDRESS || a >= END_OF_FIRST_MEGABYTE ||
            size_unusable || m.rom_size > END_OF_FIRST_MEGABYTE - a) {
            fatal_error(p, ERROR_V010_ADDRESS);
        }
        const LinearAddress module = p.platform.module_buffer;
        for (std::uint16_t field :
             {BLOCK_TABLE_OFFSET, IMAGE_BUFFER_ADDRESS, DEVICE_TABLE_OFFSET}) {
            p.hw.write_block(module + field, std::array<std::uint8_t, 4>{});
        }
        return;
    }
    // Only the low 16 bits address the table, and 0 there would mean "no table": a
    // version 2.00 module would then be flashed by the plan built for 0.10 ones, from a
    // ROM address it does not have.
    const std::uint32_t table = m.block_table_offset & 0xFFFF;
    const bool buffer_wraps = m.image_buffer_address > 0xFFFFFFFFu - m.rom_size + 1;
    if (table == 0 || m.image_buffer_address == 0 || table >= MODULE_SIZE || size_unusable ||
        buffer_wraps) {
        fatal_error(p, ERROR_V200_TABLES);
    }
    p.platform.block_table_offset = static_cast<std::uint16_t>(table);
}

void install_procedures(Program& p, const PlatformModule& m) {
    p.platform.procedures = {};
    if (m.is_v010()) {
        for (std::uint16_t slot : {V010_INIT, V010_EXIT, V010_BEFORE_BLOCK, V010_AFTER_BLOCK}) {
            if (!is_jump(module_u8(p, slot))) fatal_error(p, ERROR_JUMP_TABLE);
        }
        set_procedure(p, Procedure::init, V010_INIT);
        set_procedure(p, Procedure::exit, V010_EXIT);
        set_procedure(p, Procedure::before_block, V010_BEFORE_BLOCK);
        set_procedure(p, Procedure::after_block, V010_AFTER_BLOCK);
        set_procedure(p, Procedure::read_flash, V010_AFTER_BLOCK);
        if (module_u8(p, module_field::MODULE_OPTIONS) == V010_NO_IDENTIFICATION) {
            p.run.options |= OPT_A;
        }
        return;
    }
    // Board code only ever runs inside its own 8 KB: an entry past it is refused.
    const std::uint32_t init = module_u32(p, module_field::PROCEDURE_OFFSETS);
    if (init == 0 || init >= MODULE_SIZE) fatal_error(p, ERROR_OFFSET_TABLE);
    set_procedure(p, Procedure::init, static_cast<std::uint16_t>(init));
    for (std::size_t i = 1; i < PROCEDURE_COUNT; ++i) {
        const std::uint32_t entry =
            module_u32(p, module_field::PROCEDURE_OFFSETS + static_cast<std::uint32_t>(4 * i));
        if (entry == 0) continue;
        const std::uint16_t offset = static_cast<std::uint16_t>(entry);
        if (offset >= MODULE_SIZE) fatal_error(p, ERROR_OFFSET_TABLE);
        const std::uint8_t first = module_u8(p, offset);
        if (first == NEAR_RETURN || first == FAR_RETURN) continue;
        set_procedure(p, static_cast<Procedure>(i), offset);
    }
}

void show_platform_label(Program& p, const PlatformModule& m) {
    if (!m.description.empty()) {
        std::string& label = p.run.platform_label;
        if (!label.empty()) label.pop_back();
        label += " " + m.description + ")";
    }
    if ((p.run.state & RS_SCREEN) == 0) return;
    copy_checklist_label(p, PLATFORM_LABEL_POSITION, p.run.platform_label.c_str());
    set_checklist_mark(p, MARK_ARROW);
    redraw_checklist(p);
    put_line(p, TITLE_IDENTIFYING);
    advance_checklist(p);
}

void name_image_file(Program& p, const PlatformModule& m) {
    std::string& name = p.run.rom_file_name;
    if (name.empty()) name = p.run.program_directory + m.default_image_name;
    p.run.image_label += label_of(name);
}

void pass_platform_options(Program& p) {
    if (!has_procedure(p, Procedure::options) || (p.run.options & OPT_PF) == 0) return;
    // The board reads a NUL-terminated string through a far pointer; the buffer takes
    // the longest value a switch can have, so the board always sees all of it.
    static_assert(PLATFORM_OPTIONS_SIZE > SWITCH_VALUE_MAX);
    std::string text = p.run.platform_option_string.substr(0, PLATFORM_OPTIONS_SIZE - 1);
    text.push_back('\0');
    const std::uint16_t segment = p.hw.data_segment();
    p.hw.write_block(linear_of(segment, PLATFORM_OPTIONS_OFFSET),
                     {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (call_procedure(p, Procedure::options, {PLATFORM_OPTIONS_OFFSET, segment}) != 0) {
        fatal_error(p, ERROR_PLATFORM_OPTIONS);
    }
}

FlashDevice module_device_row(Program& p, std::uint32_t offset) {
    std::array<std::uint8_t, FLASH_DEVICE_BYTES> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = module_u8(p, offset + static_cast<std::uint32_t>(i));
    }
    return decode_flash_device(bytes);
}

bool same_ids(const FlashDevice& a, const FlashDevice& b) {
    return a.maker_id == b.maker_id && a.part_id == b.part_id;
}

}  // namespace

void load_platform_module(Program& p) {
    Hardware& hw = p.hw;
    if (p.run.state & RS_SCREEN) put_line(p, TITLE_LOADING_PLATFORM);
    const std::uint16_t segment =
        static_cast<std::uint16_t>(hw.data_segment() + MODULE_BUFFER_OFFSET / 16);
    p.platform.module_segment = segment;
    p.platform.module_buffer = linear_of(segment, 0);

    std::uint16_t handle = 0;
    if (!dos_open(hw, p.run.platform_file_name, DOS_OPEN_READ, handle)) fatal_error(p, ERROR_OPEN);
    // Whatever the file leaves unread stays zero, as in a freshly loaded program.
    hw.write_block(p.platform.module_buffer, std::array<std::uint8_t, MODULE_SIZE>{});
    if (dos_read_into(hw, handle, {segment, 0}, MODULE_SIZE) <= 0) {
        dos_close(hw, handle);
        fatal_error(p, ERROR_READ);
    }
    if (!dos_close(hw, handle)) fatal_error(p, ERROR_CLOSE);
    p.platform.loaded = true;
    post_checkpoint(p, CHECKPOINT_MODULE_READ);
    set_checklist_mark(p, MARK_DONE);
}

void prepare_platform_module(Program& p) {
    using namespace module_field;
    if (!module_text_is(p, HEADER_SIGNATURE, "ZQFD") ||
        !module_text_is(p, PROCEDURE_SIGNATURE, "ZQFC")) {
        fatal_error(p, ERROR_SIGNATURE);
    }
    const PlatformModule m = read_platform_module(p);
    if (m.version != "2.00" && !m.is_v010()) fatal_error(p, ERROR_VERSION);

    merge_module_options(p);
    if ((p.run.state & RS_SCREEN) == 0 && (p.run.options & OPT_P) == 0 && setup_status_screen(p)) {
        post_checkpoint(p, CHECKPOINT_LATE_SCREEN);
    }
    show_platform_label(p, m);
    check_addresses(p, m);
    // Known from here on: collection and backup need it before the image is loaded.
    p.image.rom_image.size = m.rom_size;
    install_procedures(p, m);
    name_image_file(p, m);
    pass_platform_options(p);
    if (const ErrorNumber merged = merge_module_devices(p); merged != 0) fatal_error(p, merged);
    check_block_table(p);
    post_checkpoint(p, CHECKPOINT_MODULE_INSTALLED);
}

ErrorNumber merge_module_devices(Program& p) {
    DeviceTable& table = p.flash.device_table;
    const std::uint32_t rows = module_u32(p, module_field::DEVICE_TABLE_OFFSET);
    const std::uint32_t first = rows & 0xFFFF;
    const auto blank = [](const FlashDevice& d) { return d.maker_id == 0 && d.part_id == 0; };

    if (rows != 0) {
        const FlashDevice m = module_device_row(p, first);
        if (m.maker_id != 0 && m.part_id != 0) {
            for (std::size_t i = 0; i < DEVICE_SLOTS_USABLE && !blank(table[i]); ++i) {
                if (same_ids(table[i], m)) table[i] = m;
            }
        }
    }
    std::size_t i = 0;
    while (i < DEVICE_SLOTS_USABLE && !blank(table[i])) ++i;
    if (rows != 0) {
        for (std::uint32_t at = first;; at += FLASH_DEVICE_BYTES) {
            const FlashDevice m = module_device_row(p, at);
            if (m.maker_id == 0 || m.part_id == 0) break;
            if (i >= DEVICE_SLOTS_USABLE) return ERROR_TOO_MANY_DEVICES;
            if (m.algorithm >= ALGORITHM_COUNT) return ERROR_FLASH_TYPE;
            table[i++] = m;
        }
    }
    for (; i < DEVICE_TABLE_SLOTS; ++i) {
        table[i].maker_id = 0;
        table[i].part_id = 0;
    }
    return 0;
}

void check_block_table(Program& p) {
    if (p.platform.block_table_offset == 0) return;
    bool save_open = false;
    for (std::uint32_t i = 0;; ++i) {
        const BlockDescriptor d = module_block_descriptor(p, i);
        if (is_plan_end(d)) break;
        if (d.attributes & BLOCK_SAVE) {
            if (d.attributes != BLOCK_SAVE) fatal_error(p, ERROR_COMBINED_ATTRIBUTES);
            if (save_open) fatal_error(p, ERROR_SAVE_RESTORE_ORDER);
            save_open = true;
        }
        if (d.attributes & BLOCK_RESTORE) {
            if (d.attributes != BLOCK_RESTORE) fatal_error(p, ERROR_COMBINED_ATTRIBUTES);
            if (!save_open) fatal_error(p, ERROR_SAVE_RESTORE_ORDER);
            save_open = false;
        }
    }
    if (save_open) fatal_error(p, ERROR_SAVE_RESTORE_ORDER);
}

}  // namespace kerfly
