/*
 * Keeps a DOS-style memory chain in simulated RAM, where a block's header gives its signature,
 * owner and size in paragraphs, and the next header follows right after the block. install() has
 * to lay down the first two headers before the other calls have a chain to walk. Allocating and
 * resizing join free neighbours first and then split off what is not wanted; freeing just clears
 * the owner and leaves the joining to later calls. The chain lives in RAM alone, so the walks
 * check a signature before they follow a header.
 */
#include "sim/dos/dos_arena.h"

#include <algorithm>

#include "sim/dos/dos_errors.h"

namespace kerfly::sim {

namespace {

constexpr std::uint8_t ARENA_NORMAL = 'M';
constexpr std::uint8_t ARENA_LAST = 'Z';
// Byte offsets into the header, whose signature is at 0. The size counts the paragraphs after the
// header, not the header itself, hence the extra 1 in each step to the next block.
constexpr std::uint32_t ARENA_OWNER = 1;
constexpr std::uint32_t ARENA_SIZE = 3;
constexpr std::uint32_t ARENA_NAME = 8;  // DOS 4+: the owner program's name
constexpr std::size_t ARENA_NAME_MAX = 8;
constexpr std::uint16_t FREE = 0;
constexpr std::uint16_t CONVENTIONAL_END_SEGMENT = 0xA000;
// More steps than a chain of one-paragraph blocks could take.
constexpr std::uint32_t WALK_LIMIT = 0x10000;

}  // namespace

void DosArena::install(const std::string& owner_name) {
    const ProgramLayout& layout = layout_;
    // With a PSP at 0x1000 and an end at 0x2000, the program's header goes to 0x0FFF with size
    // 0x1000, and the free one to 0x2000 with size 0x7FFF, which ends exactly at 0xA000.
    const std::uint16_t program = layout.psp_segment - 1;
    const std::uint32_t first = program * 16u;
    firmware_.poke8(first, ARENA_NORMAL);
    firmware_.poke16(first + ARENA_OWNER, layout.psp_segment);
    firmware_.poke16(first + ARENA_SIZE, layout.end_segment - layout.psp_segment);
    if (!owner_name.empty()) {
        const std::string& name = owner_name;
        // A short name is padded with zeros and a long one cut; eight characters fill the field
        // and leave no terminator.
        for (std::size_t i = 0; i < ARENA_NAME_MAX; ++i) {
            char c = i < name.size() ? name[i] : '\0';
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            firmware_.poke8(first + ARENA_NAME + static_cast<std::uint32_t>(i),
                            static_cast<std::uint8_t>(c));
        }
    }
    const std::uint32_t rest = layout.end_segment * 16u;
    firmware_.poke8(rest, ARENA_LAST);
    firmware_.poke16(rest + ARENA_OWNER, FREE);
    firmware_.poke16(rest + ARENA_SIZE, CONVENTIONAL_END_SEGMENT - layout.end_segment - 1);
}

bool DosArena::signature_ok(std::uint16_t mcb) const {
    const std::uint8_t signature = firmware_.peek8(mcb * 16u);
    return signature == ARENA_NORMAL || signature == ARENA_LAST;
}

// The header at mcb stays put and absorbs one free neighbour per step: sizes 0x10 and 0x20 become
// 0x31, as the swallowed header turns into usable space. Joins made before a broken header is met
// are kept.
bool DosArena::merge_following(std::uint16_t mcb) {
    const std::uint32_t header = mcb * 16u;
    for (std::uint32_t step = 0; step < WALK_LIMIT; ++step) {
        if (firmware_.peek8(header) == ARENA_LAST) return true;
        const std::uint32_t next = mcb + 1u + firmware_.peek16(header + ARENA_SIZE);
        if (next > 0xFFFF || !signature_ok(static_cast<std::uint16_t>(next))) return false;
        const std::uint32_t next_header = next * 16;
        if (firmware_.peek16(next_header + ARENA_OWNER) != FREE) return true;
        const std::uint32_t merged =
            firmware_.peek16(header + ARENA_SIZE) + 1u + firmware_.peek16(next_header + ARENA_SIZE);
        if (merged > 0xFFFF) return false;
        firmware_.poke16(header + ARENA_SIZE, static_cast<std::uint16_t>(merged));
        // Taking over the neighbour's signature keeps the end of the chain marked when the last
        // block is the one absorbed.
        firmware_.poke8(header, firmware_.peek8(next_header));
    }
    return false;
}

// Needs size to be no larger than the block. Cutting 0x40 out of 0x100 puts a free header at mcb +
// 0x41 with size 0xBF; a single spare paragraph becomes a free block of size 0.
void DosArena::split(std::uint16_t mcb, std::uint16_t size) {
    const std::uint32_t header = mcb * 16u;
    const std::uint16_t had = firmware_.peek16(header + ARENA_SIZE);
    if (had != size) {
        const std::uint32_t rest = (mcb + 1u + size) * 16u;
        // The remainder inherits the old signature before this header is set to normal, so it
        // stays last if the whole block was last.
        firmware_.poke8(rest, firmware_.peek8(header));
        firmware_.poke16(rest + ARENA_OWNER, FREE);
        firmware_.poke16(rest + ARENA_SIZE, static_cast<std::uint16_t>(had - size - 1));
        firmware_.poke8(header, ARENA_NORMAL);
        firmware_.poke16(header + ARENA_SIZE, size);
    }
    firmware_.poke16(header + ARENA_OWNER, layout_.psp_segment);
}

DosArena::Outcome DosArena::allocate(std::uint16_t wanted) {
    Outcome outcome;
    std::uint32_t fit = 0;  // first block that fits; 0 = none
    // Cleared only on reaching the last header, so a bad signature, a failed merge or an endless
    // chain all count as trashed.
    bool trashed = true;
    std::uint32_t mcb = layout_.psp_segment - 1u;
    // The kernel walks the whole chain, merging free neighbours as it goes.
    for (std::uint32_t step = 0; step < WALK_LIMIT && mcb <= 0xFFFF; ++step) {
        const auto segment = static_cast<std::uint16_t>(mcb);
        if (!signature_ok(segment)) break;
        const std::uint32_t header = mcb * 16;
        if (firmware_.peek16(header + ARENA_OWNER) == FREE) {
            if (!merge_following(segment)) break;
            const std::uint16_t size = firmware_.peek16(header + ARENA_SIZE);
            outcome.largest = std::max(outcome.largest, size);
            // The first fit is just remembered; the split waits until the whole chain has proved
            // sound.
            if (fit == 0 && size >= wanted) fit = mcb;
        }
        // Read after the merge, which may have turned this block into the last one.
        if (firmware_.peek8(header) == ARENA_LAST) {
            trashed = false;
            break;
        }
        mcb += 1u + firmware_.peek16(header + ARENA_SIZE);
    }
    if (trashed) {
        outcome.error = dos_error::ARENA_TRASHED;
    } else if (fit == 0) {
        outcome.error = dos_error::NOT_ENOUGH_MEMORY;
    } else {
        split(static_cast<std::uint16_t>(fit), wanted);
        outcome.segment = static_cast<std::uint16_t>(fit + 1);
    }
    return outcome;
}

std::uint16_t DosArena::free(std::uint16_t segment) {
    const auto mcb = static_cast<std::uint16_t>(segment - 1);
    // Only the signature is checked: any block, any owner, even one already free.
    if (!signature_ok(mcb)) return dos_error::INVALID_BLOCK;
    firmware_.poke16(mcb * 16u + ARENA_OWNER, FREE);
    return 0;
}

// Works in place and does not move the block. Free space behind it is joined even when shrinking,
// so the part given up and the old free neighbour end as one free block.
DosArena::Outcome DosArena::resize(std::uint16_t segment, std::uint16_t wanted) {
    Outcome outcome;
    const auto mcb = static_cast<std::uint16_t>(segment - 1);
    if (!signature_ok(mcb) || !merge_following(mcb)) {
        outcome.error = dos_error::ARENA_TRASHED;
        return outcome;
    }
    outcome.largest = firmware_.peek16(mcb * 16u + ARENA_SIZE);
    if (wanted > outcome.largest) {
        // The block keeps everything the merge gave it.
        outcome.error = dos_error::NOT_ENOUGH_MEMORY;
        return outcome;
    }
    split(mcb, wanted);
    outcome.segment = segment;
    return outcome;
}

// Clears owners without joining blocks. A broken chain ends the walk quietly, with the blocks
// before the break already freed.
void DosArena::free_process_memory() {
    const std::uint16_t psp = layout_.psp_segment;
    std::uint32_t mcb = psp - 1u;
    for (std::uint32_t step = 0; step < WALK_LIMIT && mcb <= 0xFFFF; ++step) {
        if (!signature_ok(static_cast<std::uint16_t>(mcb))) return;
        const std::uint32_t header = mcb * 16;
        if (firmware_.peek16(header + ARENA_OWNER) == psp)
            firmware_.poke16(header + ARENA_OWNER, FREE);
        if (firmware_.peek8(header) == ARENA_LAST) return;
        mcb += 1u + firmware_.peek16(header + ARENA_SIZE);
    }
}

std::uint16_t DosArena::largest_free_block() const {
    std::uint16_t largest = 0;
    // Free blocks of 0x10 and 0x20 side by side count as 0x31, though RAM is left unchanged. The
    // separate flag is needed because a run made of one empty block also has length 0.
    std::uint32_t run = 0;  // free paragraphs a merge would join, headers included
    bool in_run = false;
    std::uint32_t mcb = layout_.psp_segment - 1u;
    for (std::uint32_t step = 0; step < WALK_LIMIT && mcb <= 0xFFFF; ++step) {
        // A broken chain gives 0 even if free blocks were found before the break.
        if (!signature_ok(static_cast<std::uint16_t>(mcb))) return 0;
        const std::uint32_t header = mcb * 16;
        const std::uint16_t size = firmware_.peek16(header + ARENA_SIZE);
        if (firmware_.peek16(header + ARENA_OWNER) == FREE) {
            run = in_run ? run + 1 + size : size;
            in_run = true;
            largest = static_cast<std::uint16_t>(
                std::max<std::uint32_t>(largest, std::min<std::uint32_t>(run, 0xFFFF)));
        } else {
            in_run = false;
        }
        if (firmware_.peek8(header) == ARENA_LAST) return largest;
        mcb += 1u + size;
    }
    return 0;
}

}  // namespace kerfly::sim
