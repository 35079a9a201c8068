// Flash with single-cycle commands and embedded algorithms, no unlock cycles: the AMD
// Am28F010A/020A (family embedded_12v) and the SST 28SF040A/28VF040A (family
// sst_byte_program). One state machine; the family picks the differences.
//
// Shared: program 10h then PA/PD, chip erase 30h 30h, read identifier 90h (maker at 0,
// device at 1), reset FFh. While the algorithm runs every read returns status: DQ7 the
// complement of the programmed bit 7 (0 during an erase), DQ6 toggling on each read;
// when it ends the part reads the array again.
//
// Am28F010A/020A (data sheet: 14 us byte program and 5 s chip erase including the
// pre-programming, DQ7 data polling, toggle bit as the alternative): the command
// register works only with 12 V on VPP, without it the part reads as an EPROM; 00h also
// selects read, 80h also reads the identifier. The algorithm verifies what it wrote:
// when a bit will not change (a stuck bit, or a 1 asked of a programmed 0, which AMD
// says "may" halt the operation), or the algorithm never ends, DQ5 goes to 1 at the
// part's maximum time while DQ7 still shows busy, until FFh resets the part. Command codes
// 10h and 30h are from this family's description, not checked against the data sheet.
//
// SST 28SF040A (data sheet; the protect addresses from flashrom): 256-byte sectors,
// erase 20h then D0h at the sector, 35 us byte program, 2 ms sector erase. It powers up
// software-protected and ignores program and erase until seven consecutive reads at
// 1823h, 1820h, 1822h, 0418h, 041Bh, 0419h, 041Ah unprotect it; the same ending at
// 040Ah protects it again. Assumptions: the protect reads decode the whole address
// inside the part; no internal verify and no DQ5 (a stuck bit simply reads stuck, an
// erase that never ends keeps DQ6 toggling).
//
// An injected transient failure leaves the cells as they were: the Am28F010A raises DQ5
// at its maximum time as for any failure, the SST part stops there and reads the array.
#pragma once

#include <array>
#include <cstdint>

#include "sim/flash/flash_part.h"

namespace kerfly::sim::flash {

class SingleCyclePart final : public FlashPart {
  public:
    enum class Command : std::uint8_t {
        read = 0x00,  // Am28F010A
        reset = 0xFF,
        read_identifier = 0x90,
        read_identifier_alternate = 0x80,  // Am28F010A
        program_setup = 0x10,
        chip_erase = 0x30,          // written twice
        sector_erase_setup = 0x20,  // SST
        sector_erase_confirm = 0xD0,
    };

    static constexpr std::array<std::uint32_t, 7> SST_UNPROTECT_READS = {
        0x1823, 0x1820, 0x1822, 0x0418, 0x041B, 0x0419, 0x041A};
    static constexpr std::uint32_t SST_PROTECT_LAST_READ = 0x040A;

    SingleCyclePart(PartSpec params, const VirtualClock& clock, Faults faults = {});

    std::uint64_t next_change_ns() const override {
        const std::uint64_t next = FlashPart::next_change_ns();
        return time_limit_ns_ > now() ? std::min(next, time_limit_ns_) : next;
    }
    std::uint8_t bus_read(std::uint32_t offset) override;
    void bus_write(std::uint32_t offset, std::uint8_t value) override;

    // SST: whether program and erase are ignored.
    bool write_protected() const { return write_protected_; }

  private:
    enum class State : std::uint8_t {
        read,
        identifier,
        program_setup,
        chip_erase_setup,
        sector_erase_setup,
        busy,
    };
    enum class Operation : std::uint8_t { program, erase };
    // How the algorithm ends: at its typical time, at its limit (DQ5 on the Am28F010A,
    // reading again on the SST part), or never.
    enum class Outcome : std::uint8_t { reached, gives_up, never_ends };

    bool is_sst() const { return params_.family == Family::sst_byte_program; }
    // The algorithm ends.
    void on_event(std::uint64_t t_ns) override;
    // Returns false for a byte the part takes as no command (read follows).
    bool command(std::uint8_t value);
    void back_to_read();
    void start(Operation operation, const Duration& duration, Outcome outcome);
    void program(std::uint32_t offset, std::uint8_t value);
    void erase(std::uint32_t begin, std::uint32_t end, const Duration& duration);
    std::uint8_t status();
    void track_protect_reads(std::uint32_t offset);

    State state_ = State::read;
    Operation operation_ = Operation::program;
    std::uint8_t program_data_ = 0xFF;
    std::uint64_t time_limit_ns_ = 0;  // when DQ5 goes to 1 (Am28F010A)
    bool toggle_ = false;
    bool write_protected_ = true;
    std::size_t protect_reads_ = 0;  // how many of the seven have been seen
};

}  // namespace kerfly::sim::flash
