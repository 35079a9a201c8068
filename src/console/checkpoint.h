// Checkpoints: each step of the run reported on port 0x80 and, with the screen up, on
// the time line at the right end of the status row; a tick once per clock second.
#pragma once

#include <cstdint>

namespace kerfly {

struct Program;

using CheckpointCode = std::uint8_t;

// In the order of a full run. 0x07 and 0x1C are not used; a fatal error posts the low
// byte of its error number.
constexpr CheckpointCode CHECKPOINT_VIDEO_PROBE = 0x00;
constexpr CheckpointCode CHECKPOINT_OPTIONS_DONE = 0x01;
constexpr CheckpointCode CHECKPOINT_EARLY_SCREEN = 0x02;
constexpr CheckpointCode CHECKPOINT_MODULE_READ = 0x03;
constexpr CheckpointCode CHECKPOINT_LATE_SCREEN = 0x04;
constexpr CheckpointCode CHECKPOINT_MODULE_INSTALLED = 0x05;
constexpr CheckpointCode CHECKPOINT_BACKUP_BEGIN = 0x06;
constexpr CheckpointCode CHECKPOINT_BACKUP_END = 0x08;
constexpr CheckpointCode CHECKPOINT_CHECKS_PASSED = 0x09;
constexpr CheckpointCode CHECKPOINT_FLAT_MODE = 0x0A;
constexpr CheckpointCode CHECKPOINT_IMAGE_PIECE = 0x0B;
constexpr CheckpointCode CHECKPOINT_IMAGE_LOADED = 0x0C;
constexpr CheckpointCode CHECKPOINT_PLATFORM_INIT_BEGIN = 0x0D;
constexpr CheckpointCode CHECKPOINT_PLATFORM_INIT_END = 0x0E;
constexpr CheckpointCode CHECKPOINT_PART_IDENTIFIED = 0x0F;
constexpr CheckpointCode CHECKPOINT_SAVE_BEGIN = 0x10;
constexpr CheckpointCode CHECKPOINT_SAVE_END = 0x11;
constexpr CheckpointCode CHECKPOINT_RESTORE_BEGIN = 0x12;
constexpr CheckpointCode CHECKPOINT_RESTORE_END = 0x13;
constexpr CheckpointCode CHECKPOINT_ZERO_BEGIN = 0x14;
constexpr CheckpointCode CHECKPOINT_ZERO_END = 0x15;
constexpr CheckpointCode CHECKPOINT_ERASE_BEGIN = 0x16;
constexpr CheckpointCode CHECKPOINT_ERASE_END = 0x17;
constexpr CheckpointCode CHECKPOINT_PROGRAM_BEGIN = 0x18;
constexpr CheckpointCode CHECKPOINT_PROGRAM_END = 0x19;
constexpr CheckpointCode CHECKPOINT_VERIFY_BEGIN = 0x1A;
constexpr CheckpointCode CHECKPOINT_VERIFY_END = 0x1B;
constexpr CheckpointCode CHECKPOINT_BLOCKS_DONE = 0x1D;
constexpr CheckpointCode CHECKPOINT_FINAL_BOX = 0x1E;
constexpr CheckpointCode CHECKPOINT_BACK_TO_DOS = 0x1F;
constexpr CheckpointCode CHECKPOINT_KEY_PRESSED = 0xFF;

// Under /P a single port write and nothing else.
void post_checkpoint(Program& p, CheckpointCode code);

}  // namespace kerfly
