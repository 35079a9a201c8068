// JEDEC facts every family shares, under the names the data sheets give them: the
// unlock bytes, where ID mode puts the codes, and the status bits a busy part reads
// on DQ7-DQ2 (Am29F040B "Write Operation Status"; SST, Atmel and Winbond use the same
// bits where they have them).
#pragma once

#include <cstdint>

namespace kerfly::sim::flash {

// Data of the two unlock cycles.
constexpr std::uint8_t JEDEC_UNLOCK_FIRST = 0xAA;
constexpr std::uint8_t JEDEC_UNLOCK_SECOND = 0x55;

// ID mode (autoselect): the codes' addresses inside the part.
constexpr std::uint32_t JEDEC_ID_MAKER = 0;
constexpr std::uint32_t JEDEC_ID_DEVICE = 1;
constexpr std::uint32_t JEDEC_ID_PROTECTION = 2;

// JEP106: a maker in bank 2 is preceded by one continuation code.
constexpr std::uint8_t JEDEC_CONTINUATION = 0x7F;

// Status read while an embedded algorithm runs.
constexpr std::uint8_t DQ7_DATA_POLLING = 0x80;        // complement of the data until done
constexpr std::uint8_t DQ6_TOGGLE = 0x40;              // toggles on every read while busy
constexpr std::uint8_t DQ5_EXCEEDED_TIME = 0x20;       // the internal limit ran out
constexpr std::uint8_t DQ3_SECTOR_ERASE_TIMER = 0x08;  // 1 once the erase has started
constexpr std::uint8_t DQ2_TOGGLE = 0x04;              // toggles on reads inside an erasing sector

}  // namespace kerfly::sim::flash
