#include "flash/identify.h"

#include <string>

#include "console/checklist.h"
#include "console/checkpoint.h"
#include "console/fatal_error.h"
#include "flash/algorithms.h"
#include "ground/block_descriptor.h"
#include "ground/platform_module.h"
#include "ground/program.h"

namespace kerfly {

namespace {

constexpr ErrorNumber ERROR_PART_NOT_SUPPORTED = -21;
constexpr ErrorNumber ERROR_IMAGE_SIZE = -46;
constexpr CheckpointCode CHECKPOINT_IDENTIFIED = 0x0F;
constexpr const char* IDENTIFIED_TEXT = "       Identify flash part = ";

const FlashDevice* used_slot(const FlashState& flash, std::int16_t index) {
    const auto slot = static_cast<std::uint16_t>(index);
    if (slot >= DEVICE_SLOTS_USABLE || flash.device_table[slot].maker_id == 0) return nullptr;
    return &flash.device_table[slot];
}

// A block table that names a part the table does not know would fail only once blocks
// are being written; every entry naming another part is looked up now, by its own IDs.
void check_block_table_parts(Program& p) {
    if (p.platform.block_table_offset == 0) return;
    for (std::uint32_t i = 0;; ++i) {
        const BlockDescriptor entry = module_block_descriptor(p, i);
        if (is_plan_end(entry)) return;
        if (entry.maker_id == 0 || entry.part_id == 0) continue;
        if (entry.maker_id == p.flash.maker_id && entry.part_id == p.flash.part_id) continue;
        if (find_device(p.flash, entry.maker_id, entry.part_id) < 0) {
            fatal_error(p, ERROR_PART_NOT_SUPPORTED);
        }
    }
}

}  // namespace

std::int16_t find_device(const FlashState& flash, std::uint8_t maker_id, std::uint8_t part_id) {
    for (std::size_t slot = 0; slot < DEVICE_SLOTS_USABLE; ++slot) {
        const FlashDevice& d = flash.device_table[slot];
        if (d.maker_id == 0) break;
        if (d.maker_id == maker_id && d.part_id == part_id) return static_cast<std::int16_t>(slot);
    }
    return -1;
}

const FlashDevice* usable_device(const FlashState& flash, std::int16_t index) {
    const FlashDevice* d = used_slot(flash, index);
    return d != nullptr && d->algorithm < ALGORITHM_COUNT ? d : nullptr;
}

std::string_view device_name(const FlashState& flash, std::int16_t index) {
    const FlashDevice* d = used_slot(flash, index);
    return d ? device_row_name(*d) : std::string_view("Not Found");
}

std::uint16_t device_size_kb(const FlashState& flash, std::int16_t index) {
    const FlashDevice* d = used_slot(flash, index);
    return d ? d->size_kb : 0;
}

void identify_flash_part(Program& p) {
    p.flash.device_index = find_device(p.flash, p.flash.maker_id, p.flash.part_id);
    if (p.flash.device_index < 0) fatal_error(p, ERROR_PART_NOT_SUPPORTED);
    check_block_table_parts(p);

    const std::string line =
        std::string(IDENTIFIED_TEXT) + std::string(device_name(p.flash, p.flash.device_index));
    copy_checklist_label(p, 0, line.c_str());
    set_checklist_mark(p, MARK_DONE);
    advance_checklist(p);
    redraw_checklist(p);
    post_checkpoint(p, CHECKPOINT_IDENTIFIED);
}

void check_image_size(Program& p) {
    const std::uint32_t file_length = p.image.rom_image.file_length;
    if ((p.run.options & OPT_I) == 0 || file_length == 0) return;
    if (file_length >> 10 != device_size_kb(p.flash, p.flash.device_index)) {
        fatal_error(p, ERROR_IMAGE_SIZE);
    }
}

}  // namespace kerfly
