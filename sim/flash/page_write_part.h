// Page-write flash with software data protection (SDP): Atmel AT29C, SST 29EE/29LE,
// Winbond W29C/W29EE. Bytes are loaded into a page buffer, each within the load window
// tBLC of the one before; when the window lapses the part erases the page and writes
// the loaded bytes in one internal cycle.
//
// Facts: chips.md section 2 (AT29C010A/020, W29C020/040, SST 29EE010 data sheets) and
// the AT29C040A behaviour MAME documents. Choices where the sheets are silent:
//  - bytes of the page that were not loaded read 0xFF after the write (Winbond says
//    so; Atmel calls them indeterminate);
//  - the page address latches with the first byte of a load; a later byte of another
//    page lands at its offset inside the latched page;
//  - a load opened by AA 55 A0 or AA 55 80 AA 55 20 that receives no byte only changes
//    the protection when its window lapses, without a write cycle;
//  - command bytes are always taken as commands: with SDP off, AA written to 5555 starts
//    a sequence rather than a load (a byte that breaks the sequence is then loaded);
//  - ID mode changes only what reads return; entry and exit take effect the part's
//    id_mode_switch_ns after the command (Winbond's pause, SST's tIDA); codes repeat every
//    page (MAME's AT29C observation), other addresses read 0x00;
//  - the boot-block lockout is Atmel's: AA 55 80 AA 55 40, then one write inside the
//    block to lock (Atmel writes 00 to 00000 or FF to the top byte; the data is not
//    checked); Winbond's parts are taken to use the same sequence. A locked block
//    ignores page loads and, as on the W29C020, disables chip erase;
//  - while busy every address reads the last loaded byte with DQ7 complemented and DQ6
//    toggling (0xFF's complement during chip erase); DQ6 on AT29C is assumed. The load
//    window already reads so once a byte is in: flashrom polls the toggle bit right
//    after the last byte of a page and works with these parts (MAME instead lets that
//    read start the write cycle);
//  - a write cycle or chip erase that fails (an injected transient failure) runs to the
//    operation's maximum time, shows busy as usual and leaves the cells as they were:
//    these parts have no failure flag, so only a read-back tells;
//  - parts power up with SDP as shipped (ships_with_sdp: Winbond on; Atmel, "when shipped
//    from Atmel", and SST off); set_sdp_enabled sets the stored state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/flash/flash_part.h"
#include "sim/flash/jedec.h"

namespace kerfly::sim::flash {

class PageWritePart final : public FlashPart {
  public:
    // Third bytes of the command sequences (AT29C, SST 29EE, W29C data sheets).
    enum class Command : std::uint8_t {
        unlock_first = JEDEC_UNLOCK_FIRST,
        unlock_second = JEDEC_UNLOCK_SECOND,
        protected_write = 0xA0,  // SDP enable, and every page write while it is on
        long_setup = 0x80,       // the six-byte commands below follow AA 55 80 AA 55
        chip_erase = 0x10,
        sdp_disable = 0x20,
        boot_block_lockout = 0x40,
        id_entry = 0x90,
        id_entry_long = 0x60,
        id_exit = 0xF0,
    };

    // Throws std::invalid_argument for a page size that is not a power of two or a load
    // window of zero.
    PageWritePart(PartSpec params, const VirtualClock& clock, Faults faults = {});

    std::uint8_t bus_read(std::uint32_t offset) override;
    void bus_write(std::uint32_t offset, std::uint8_t value) override;

    // In the internal write cycle or a chip erase now.
    bool busy();
    bool in_id_mode();
    // Nonvolatile state of the real part.
    bool sdp_enabled() const { return sdp_enabled_; }
    void set_sdp_enabled(bool enabled) { sdp_enabled_ = enabled; }
    bool locked_out(std::uint32_t sector) const;
    void set_locked_out(std::uint32_t sector, bool locked);

  private:
    enum class Mode : std::uint8_t { ready, loading, writing, erasing };
    enum class Step : std::uint8_t {
        idle,
        first_unlock,        // AA seen
        second_unlock,       // AA 55 seen: command next
        long_setup,          // 80 seen
        long_first_unlock,   // 80 AA seen
        long_second_unlock,  // 80 AA 55 seen: 10, 20, 40 or 60 next
        lockout_select,      // 40 seen: a write inside the block to lock next
    };
    enum class SdpChange : std::uint8_t { none, enable, disable };

    // ID mode switches, the load window lapses, or the write cycle ends.
    void on_event(std::uint64_t t_ns) override;
    bool command_cycle(std::uint32_t offset, std::uint8_t value);
    void open_load(SdpChange change);
    void load_byte(std::uint32_t offset, std::uint8_t value);
    void close_load(std::uint64_t at_ns);
    void chip_erase();
    void switch_id_mode(bool on);
    void reschedule() { schedule(std::min(op_end_ns_, id_switch_ns_)); }
    // What the part waits for at the present step, for the unexpected-cycle report.
    std::string expected() const;
    std::uint8_t id_code(std::uint32_t offset) const;
    bool refuses(std::uint32_t sector) const;
    bool at_first(std::uint32_t offset) const { return (offset & unlock_mask_) == first_; }
    bool at_second(std::uint32_t offset) const { return (offset & unlock_mask_) == second_; }
    std::uint32_t wrap(std::uint32_t offset) const {
        return offset < cells_.size() ? offset : offset % static_cast<std::uint32_t>(cells_.size());
    }

    const std::uint32_t unlock_mask_;
    const std::uint32_t first_;
    const std::uint32_t second_;
    const std::uint32_t page_mask_;
    std::vector<bool> locked_out_;  // by sector; only lockout sectors are ever set

    Mode mode_ = Mode::ready;
    Step step_ = Step::idle;
    bool sdp_enabled_ = false;
    SdpChange sdp_change_ = SdpChange::none;  // applied when the open load ends

    bool page_latched_ = false;
    std::uint32_t page_base_ = 0;
    std::vector<std::uint8_t> page_data_;
    std::vector<bool> page_loaded_;
    std::uint64_t last_load_ns_ = 0;
    std::uint8_t last_data_ = 0xFF;

    std::uint64_t op_end_ns_ = NEVER_NS;  // the load window lapses, or the cycle ends
    bool id_mode_ = false;
    bool id_target_ = false;
    std::uint64_t id_switch_ns_ = NEVER_NS;
    bool toggle_ = false;
};

}  // namespace kerfly::sim::flash
