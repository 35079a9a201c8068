// Intel-style flash with a write state machine and a status register: 28F001/002/004/
// 200/400 BX, 28F004/400 B3, 28F008 SA/S5, 28F016, 82802 firmware hubs, Catalyst
// CAT28F001/002, MX28F002T, M50FW040, Sharp LH28F020 and the parts that copy them.
//
// Facts (28F001BX and 28F008SA data sheets, Sharp LH28F020SU-L and LH28F008SA data
// sheets): read array FFh; read identifier 90h, maker at 0 and device at 1; read status
// 70h; clear status 50h; program 40h or 10h then address/data; block erase 20h then D0h
// at the block; erase suspend B0h, resume D0h. Once program or erase starts every read
// returns status until FFh is written, and while the state machine is busy it accepts
// only read status and suspend. Status: bit 7 ready, 6 erase suspended, 5 erase error,
// 4 program error, 3 VPP low, 2 program suspended, 1 block locked (B3, FWH). SR.4 and
// SR.5 together mean a command-sequence error (an erase setup not followed by D0h);
// SR.1, SR.3-SR.5 clear only with 50h. A program or erase with VPP low sets SR.3 with
// SR.4 or SR.5; on a locked block it sets SR.4 or SR.5 (and SR.1 where the part has
// it). The 28F400BL's "two FFh after 40h" needs no special case: the first FFh is the
// program data, the second the read-array command.
//
// The state machine verifies what it programmed: a bit that will not clear (a stuck
// bit) ends the program with SR.4, one that will not set ends the erase with SR.5. An
// injected transient failure runs the operation to its maximum time and ends it with
// SR.4 or SR.5, the cells as they were.
// The cells change when the operation starts and the status reports the end on the
// virtual clock (typical time from the part's data).
//
// x16 parts (id_layout x16_byte_mode) on a byte-wide socket are modelled in byte mode
// (BYTE# low): every byte is programmed on its own, and the identifier codes are words
// whose low and high bytes sit at byte addresses 0/1 (maker) and 2/3 (device), so
// 28F400BX reads 89h at 0 and 70h at 2, and 28F400B3's 0x8894 reads as 94h at 2 and 88h
// at 3 (the high bytes are an assumption; the data sheets name only the low ones). On a
// 16-bit socket they run in word mode (BYTE# high; 28F400BX and 28F160B3 sheets): a
// program command takes one data word and programs both bytes in one operation, the
// codes are words at word addresses 0 and 1 (0089h, then 4470h for the 28F400BX-T, 8890h
// for the 28F160B3-T), and status is DQ0-DQ7 of a read. Commands are read from DQ0-DQ7.
// A byte cycle to a word-mode part drives one lane of the 16-bit bus and leaves the other
// floating high (FFh), so a command byte at an odd address reaches the part as FFh.
//
// Sharp LH28F020SU-L (its own data sheet): after power-up every block reads as locked
// until Protect Set (57h, D0h at 0FFh: lock bits as stored) or Protect Reset (47h, D0h
// at 0FFh: nothing locked); Lock Block 77h, D0h at the block sets a block's lock bit;
// Erase All Unlocked Blocks A7h, D0h. The stored lock bits start from the part's
// locked sectors.
//
// Assumptions: only A0 (A1 for x16) is decoded for identifier reads; 10h is accepted
// as program setup on every part (stated for BL/BV and later, not found for BX); 50h
// leaves the read mode as it is; an unknown command returns to read array; during an
// erase suspend only read array, read status, read identifier, clear status and
// resume are taken, and a program cannot be suspended (BX has no program suspend);
// Sharp's protect and lock commands take no time, and a wrong confirm on them is a
// command-sequence error as on the Intel erase. FWH lock registers are not modelled:
// their blocks are locked sectors until the board unlocks them.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/flash/flash_part.h"

namespace kerfly::sim::flash {

struct IntelOptions {
    bool reports_locked_block = false;  // SR.1 on a refused program or erase (B3, FWH)
    bool sharp_protection = false;      // LH28F020 protect set/reset, lock block, erase all
};

class IntelPart final : public FlashPart {
  public:
    enum class Command : std::uint8_t {
        read_array = 0xFF,
        read_identifier = 0x90,
        read_status = 0x70,
        clear_status = 0x50,
        program_setup = 0x40,
        program_setup_alternate = 0x10,
        erase_setup = 0x20,
        confirm = 0xD0,  // erase confirm, resume
        suspend = 0xB0,
        // Sharp LH28F020SU-L
        protect_set = 0x57,
        protect_reset = 0x47,
        lock_block = 0x77,
        erase_all_unlocked = 0xA7,
    };

    static constexpr std::uint8_t SR_READY = 0x80;
    static constexpr std::uint8_t SR_ERASE_SUSPENDED = 0x40;
    static constexpr std::uint8_t SR_ERASE_ERROR = 0x20;
    static constexpr std::uint8_t SR_PROGRAM_ERROR = 0x10;
    static constexpr std::uint8_t SR_VPP_LOW = 0x08;
    static constexpr std::uint8_t SR_LOCKED = 0x02;

    IntelPart(PartSpec params, const VirtualClock& clock, Faults faults = {},
              IntelOptions options = {});

    std::uint8_t bus_read(std::uint32_t offset) override;
    void bus_write(std::uint32_t offset, std::uint8_t value) override;
    std::uint16_t bus_read16(std::uint32_t offset) override;
    void bus_write16(std::uint32_t offset, std::uint16_t value) override;

    // Whether a program or erase of the block would be refused now.
    bool block_locked(std::uint32_t block) const;

  private:
    enum class Mode : std::uint8_t { array, identifier, status };
    // What the next write completes.
    enum class Pending : std::uint8_t {
        none,
        program,
        erase_confirm,
        protect_set_confirm,
        protect_reset_confirm,
        lock_confirm,
        erase_all_confirm,
    };
    enum class Operation : std::uint8_t { none, program, erase };
    // Sharp: what decides a block's lock after power-up.
    enum class Protection : std::uint8_t { all_locked, lock_bits, none };

    // The running operation ends.
    void on_event(std::uint64_t t_ns) override;
    bool busy() const { return operation_ != Operation::none && !suspended_; }
    std::uint8_t status() const;
    // Returns false for a byte the part takes as no command (array mode follows).
    bool command(std::uint8_t value);
    void write_cycle(std::uint32_t offset, std::uint16_t data);
    void complete(std::uint32_t offset, std::uint16_t data);
    void program(std::uint32_t offset, std::uint16_t data);
    void erase(std::uint32_t first_block, std::uint32_t last_block, bool skip_locked);
    // A confirm cycle that was not D0h (or not at the address it must be).
    void sequence_error(std::uint32_t offset, std::uint8_t value, const char* expected);
    // Starts the state machine; never_completes keeps it busy for good.
    void start(Operation operation, std::uint64_t duration_ns, bool never_completes);
    std::uint8_t identifier(std::uint32_t offset) const;
    std::uint16_t identifier_word(std::uint32_t offset) const;
    // Word mode: the word at an even offset.
    std::uint16_t read_word(std::uint32_t offset);
    static std::uint8_t byte_lane(std::uint16_t word, std::uint32_t offset) {
        return static_cast<std::uint8_t>((offset & 1) ? word >> 8 : word);
    }

    IntelOptions options_;
    Mode mode_ = Mode::array;
    Pending pending_ = Pending::none;
    Operation operation_ = Operation::none;
    std::uint64_t done_at_ns_ = 0;
    std::uint64_t suspended_left_ns_ = 0;  // time the suspended operation still needs
    bool suspended_ = false;
    std::uint8_t sticky_ = 0;  // SR.1, SR.3-SR.5 as set so far
    std::uint8_t result_ = 0;  // error bits the running operation reports when done
    Protection protection_ = Protection::all_locked;
    std::vector<bool> lock_bits_;  // Sharp's stored per-block lock bits
};

}  // namespace kerfly::sim::flash
