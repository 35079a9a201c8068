// Walking a block in portions: fixed-size ones from its start, or pieces cut at the
// part's own alignment lines so that each can take the address-line swap alone.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kerfly {

// fn(offset, length) for each portion; the first non-zero result ends the walk.
template <typename Fn>
std::int16_t each_portion(std::uint32_t size, std::uint32_t portion, Fn fn) {
    for (std::uint32_t offset = 0; offset < size; offset += portion) {
        const std::int16_t r = fn(offset, std::min(portion, size - offset));
        if (r != 0) return r;
        if (size - offset <= portion) break;
    }
    return 0;
}

// fn(offset, length) for the pieces of [offset, offset + length) of a region that starts
// at flash address start, cut at every multiple of align in the part: each piece can be
// swapped on its own.
template <typename Fn>
std::int16_t each_aligned_piece(std::uint32_t start, std::uint32_t offset, std::uint32_t length,
                                std::uint32_t align, Fn fn) {
    const std::uint32_t end = offset + length;
    while (offset < end) {
        const std::uint32_t room = align - ((start + offset) & (align - 1));
        const std::uint32_t n = std::min(room, end - offset);
        const std::int16_t r = fn(offset, n);
        if (r != 0) return r;
        offset += n;
    }
    return 0;
}

}  // namespace kerfly
