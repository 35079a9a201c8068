// Macronix MX28F2000: 12 V flash whose program and erase are automatic (embedded)
// algorithms started by single-cycle commands.
//
// No data sheet was found [U]. The command set is taken from the only evidence, the
// device list's algorithm for this row: FFh FFh resets; 40h then PA/PD starts an automatic
// program; 20h then D0h at a block address starts an automatic erase of the whole part;
// 00h selects read, after which a byte reads its data; 90h selects the identifier (maker
// at 0, device at 1). While an algorithm runs, DQ6 toggles on consecutive reads and DQ7
// reads 0 during the erase. The timings are the MX28F1000P's.
//
// As the MX28F1000P and every 12 V part here: the command register works only with 12 V
// on VPP; without it the part reads as an EPROM and takes no command.
//
// Assumptions, as the Macronix and AMD embedded-algorithm parts behave:
//  - DQ7 reads the complement of the programmed bit 7 until the program ends; DQ5 is not
//    modelled (the evidence polls DQ6 and DQ7 only).
//  - the algorithm verifies what it wrote: a byte it cannot reach (a stuck bit, a 1 asked
//    of a programmed 0) runs to the part's maximum time, and the part then reads the
//    array as far as it got, as the parts without DQ5 do; an injected never-completes
//    fault keeps it busy for good. An injected transient failure runs to the maximum
//    time the same way, the cells as they were.
//  - while busy, writes are ignored; when the algorithm ends the part reads the array.
//  - A0 alone selects the identifier code; an erase setup not followed by D0h, or an
//    unknown byte, returns to read.
//  - VPP lost while an algorithm runs leaves its cells part way, as a power loss does.
#pragma once

#include <cstdint>

#include "sim/flash/flash_part.h"

namespace kerfly::sim::flash {

class MacronixAutoPart final : public FlashPart {
  public:
    enum class Command : std::uint8_t {
        read = 0x00,
        reset = 0xFF,  // written twice: the first may be taken as a setup's data
        read_identifier = 0x90,
        program_setup = 0x40,
        erase_setup = 0x20,
        erase_confirm = 0xD0,
    };

    MacronixAutoPart(PartSpec params, const VirtualClock& clock, Faults faults = {});

    std::uint8_t bus_read(std::uint32_t offset) override;
    void bus_write(std::uint32_t offset, std::uint8_t value) override;

  private:
    enum class State : std::uint8_t {
        read,
        identifier,
        program_setup,
        erase_setup,
        programming,
        erasing,
    };

    bool busy() const { return state_ == State::programming || state_ == State::erasing; }
    // The algorithm ends.
    void on_event(std::uint64_t t_ns) override;
    // Without 12 V the register is held at read: an EPROM.
    void hold_at_read();
    void command(std::uint32_t offset, std::uint8_t value);
    void program(std::uint32_t offset, std::uint8_t value);
    void erase();
    // reached: the cells hold what was asked, so the algorithm ends at its typical time.
    void run(State state, const Duration& duration, bool reached, bool never_completes);
    std::uint8_t status();

    State state_ = State::read;
    std::uint8_t program_data_ = 0xFF;
    bool toggle_ = false;
};

}  // namespace kerfly::sim::flash
