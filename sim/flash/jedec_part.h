// AMD-style JEDEC flash: commands behind two unlock cycles, embedded program and erase
// algorithms that report through DQ7, DQ6, DQ5, DQ3 and DQ2 while they run.
//
// Stands for the Am29F0x0/002/400 family and its clones (Fujitsu, Hyundai, ST, Macronix,
// AMIC, BMI, Alliance, PMC, Eon), SST 39SF/39VF/49LF, Atmel AT49F, Winbond W49F and
// Mosel V29C51. Facts from the Am29F040B and Am29F400B data sheets; where a part's own
// sheet is silent the Am29F040B stands in:
//  - autoselect decodes A0 and A1 (and A8 on Eon's bank-2 parts); the A6-low condition
//    is not checked. Code 3 reads 0x00.
//  - autoselect answers only reset (F0, or AA 55 F0) and a repeated autoselect; other
//    command sequences leave it in autoselect. Entry and exit show on reads after the
//    part's id_mode_switch_ns (Winbond's 10 us pause, SST's tIDA), the old view until then.
//  - a part without a sector-erase time (AT49F010/020/040) erases only as a whole:
//    SA/30 is an unexpected cycle there.
//  - every part opens the 50 us sector-erase window, SST 39SF included (the real SST
//    part starts erasing at the sixth cycle).
//  - DQ2 toggles on reads inside an erasing sector on every part, not only B parts.
//  - while busy every address reads status: DQ7 the complement of the byte being
//    programmed, or 0 while erasing; DQ4, DQ1 and DQ0 read 0.
//  - erase suspend (B0/30) is not modelled: B0 is ignored while erasing, and inside the
//    sector-erase window it ends the erase like any other command.
//  - the boot-block lockout (AA 55 80 AA 55 40: AT49F, W49F) locks every lockout sector
//    at once and shows as 01 at X02 in autoselect (W49F002U); chip erase then skips
//    them; the board's boot-block unlock (12 V on RESET#, AT49F002) lifts it.
// An embedded operation changes the cells when it starts (the erase's own 00h
// pre-program is not visible). One that cannot reach its data (a 0 programmed back
// to 1, a stuck bit, an injected never-completes fault) keeps the part busy, raises
// DQ5 at the part's maximum time and stays there until a reset. Parts without DQ5
// (reports_dq5 false; SST: "once initiated, will be completed within 20 us") end it at
// their maximum time instead and read the array again, the cells as far as they got: a
// never-completes fault leaves them as they were. A transient failure fails one
// operation the same way with the cells left as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/flash/flash_part.h"
#include "sim/flash/jedec.h"

namespace kerfly::sim::flash {

class JedecPart final : public FlashPart {
  public:
    // Command bytes (Am29F040B command definitions; 0x40 from Atmel and Winbond).
    enum class Command : std::uint8_t {
        unlock_first = JEDEC_UNLOCK_FIRST,
        unlock_second = JEDEC_UNLOCK_SECOND,
        program = 0xA0,
        erase_setup = 0x80,
        chip_erase = 0x10,
        sector_erase = 0x30,
        boot_block_lockout = 0x40,
        autoselect = 0x90,
        reset = 0xF0,
    };

    JedecPart(PartSpec params, const VirtualClock& clock, Faults faults = {});

    std::uint64_t next_change_ns() const override {
        std::uint64_t next = FlashPart::next_change_ns();
        for (const std::uint64_t t : {dq5_at_ns_, id_mode_switched_ns_}) {
            if (t > now()) next = std::min(next, t);
        }
        return next;
    }
    std::uint8_t bus_read(std::uint32_t offset) override;
    void bus_write(std::uint32_t offset, std::uint8_t value) override;

    // An embedded algorithm (or the sector-erase window) is running now.
    bool busy();
    bool in_autoselect();
    // The boot-block lockout; nonvolatile on the real part.
    bool boot_block_locked_out() const { return locked_out_; }
    void set_boot_block_locked_out(bool locked) { locked_out_ = locked; }

  private:
    enum class Mode : std::uint8_t { read, autoselect, programming, erase_window, erasing };
    // Where the part stands in a command sequence.
    enum class Step : std::uint8_t {
        idle,
        first_unlock,         // AA seen
        second_unlock,        // AA 55 seen: command next
        program_data,         // A0 seen: the address and data next
        erase_setup,          // 80 seen
        erase_first_unlock,   // 80 AA seen
        erase_second_unlock,  // 80 AA 55 seen: 10, 30 or 40 next
    };

    // The erase window closes, or the operation ends.
    void on_event(std::uint64_t t_ns) override;
    void command_cycle(std::uint32_t offset, std::uint8_t value);
    void start_program(std::uint32_t offset, std::uint8_t value);
    void open_erase_window(std::uint32_t offset);
    void report_sector_erase(std::uint32_t offset);
    void start_erase(std::uint64_t at_ns, const Duration& duration, std::uint32_t multiple);
    // An operation that cannot reach its data runs out of time at limit_at_ns.
    void give_up_at(std::uint64_t limit_at_ns);
    void back_to_read();
    // What the part waits for at the present step, for the unexpected-cycle report.
    std::string expected() const;
    std::uint8_t status(std::uint32_t offset);
    std::uint8_t autoselect_code(std::uint32_t offset) const;
    bool refuses(std::uint32_t sector) const;
    bool at_first(std::uint32_t offset) const { return (offset & unlock_mask_) == first_; }
    bool at_second(std::uint32_t offset) const { return (offset & unlock_mask_) == second_; }
    std::uint32_t wrap(std::uint32_t offset) const {
        return offset < cells_.size() ? offset : offset % static_cast<std::uint32_t>(cells_.size());
    }

    const std::uint32_t unlock_mask_;
    const std::uint32_t first_;
    const std::uint32_t second_;
    std::vector<bool> is_lockout_sector_;

    Mode mode_ = Mode::read;
    Step step_ = Step::idle;
    std::uint64_t dq5_at_ns_ = NEVER_NS;     // a failing operation exceeds its time limit
    std::uint64_t id_mode_switched_ns_ = 0;  // the last ID entry or exit shows from then on
    std::uint8_t program_data_ = 0xFF;
    std::vector<bool> erasing_;  // sectors queued in the window or being erased
    bool toggle_ = false;
    bool locked_out_ = false;
};

}  // namespace kerfly::sim::flash
