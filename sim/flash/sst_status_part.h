// SST 28LF040: a 3 V byte-program flash that shows a program's end by the toggle bit and
// an erase's by a status register.
//
// No data sheet was found [U]. The command set is taken from the only evidence, the
// device list's algorithm for this row: FFh read array; 50h clear status; 20h then D0h at
// a block address erases the block; 70h selects the status register (bit 7 ready, 5 erase
// error, 4 program error, 3 VPP low); 10h then PA/PD programs a byte, DQ6 toggling on
// consecutive reads until the byte reads its data; 90h selects the identifier (maker at
// 0, device at 1). The part has no VPP pin, so bit 3 never sets. The timings are the
// 28SF040A's, and unlike it the part needs no unprotect reads: the evidence has none.
//
// Assumptions, as Intel-style status-register parts behave where the evidence is silent:
//  - 10h and 20h select array mode. While an operation runs the part takes only 70h, and
//    reads outside status mode show DQ6 toggling and DQ7 the complement of the programmed
//    bit 7 (0 while erasing), as the 28SF040A's do.
//  - the state machine verifies what it wrote: a bit that will not clear (a stuck bit)
//    runs the program to its maximum time and sets bit 4, one that will not set runs the
//    erase to its maximum and sets bit 5. A 1 asked of a programmed 0 is no error: the
//    cell keeps its 0. An injected never-completes fault keeps the part busy for good; an
//    injected transient failure runs to the maximum and sets bit 4 or 5, the cells as they
//    were.
//  - bits 4 and 5 stay until 50h. An erase setup not followed by D0h sets both (a
//    command-sequence error) and returns to read array, as does an unknown byte (without
//    the error bits).
//  - A0 alone selects the identifier code.
#pragma once

#include <cstdint>

#include "sim/flash/flash_part.h"

namespace kerfly::sim::flash {

class SstStatusPart final : public FlashPart {
  public:
    enum class Command : std::uint8_t {
        read_array = 0xFF,
        read_identifier = 0x90,
        read_status = 0x70,
        clear_status = 0x50,
        program_setup = 0x10,
        erase_setup = 0x20,
        erase_confirm = 0xD0,
    };

    static constexpr std::uint8_t SR_READY = 0x80;
    static constexpr std::uint8_t SR_ERASE_ERROR = 0x20;
    static constexpr std::uint8_t SR_PROGRAM_ERROR = 0x10;

    SstStatusPart(PartSpec params, const VirtualClock& clock, Faults faults = {});

    std::uint8_t bus_read(std::uint32_t offset) override;
    void bus_write(std::uint32_t offset, std::uint8_t value) override;

  private:
    enum class Mode : std::uint8_t { array, identifier, status };
    enum class Pending : std::uint8_t { none, program, erase_confirm };
    enum class Operation : std::uint8_t { none, program, erase };

    bool busy() const { return operation_ != Operation::none; }
    // The running operation ends.
    void on_event(std::uint64_t t_ns) override;
    void command(std::uint32_t offset, std::uint8_t value);
    void program(std::uint32_t offset, std::uint8_t value);
    void erase(std::uint32_t offset);
    // error: the status bit the operation sets at its end, 0 when it reached its data.
    void run(Operation operation, const Duration& duration, std::uint8_t error,
             bool never_completes);
    std::uint8_t status_register() const;
    std::uint8_t toggle_status();

    Mode mode_ = Mode::array;
    Pending pending_ = Pending::none;
    Operation operation_ = Operation::none;
    std::uint8_t program_data_ = 0xFF;
    std::uint8_t sticky_ = 0;  // bits 4 and 5 as set so far
    std::uint8_t result_ = 0;  // what the running operation sets when it ends
    bool toggle_ = false;
};

}  // namespace kerfly::sim::flash
