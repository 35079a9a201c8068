// A flash part on the memory bus: its cell array and the parameters a data sheet gives.
// Each command-set family derives its own state machine from FlashPart; all of them
// keep time on the machine's virtual clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sim/machine/bus_device.h"
#include "sim/machine/clock.h"

namespace kerfly::sim::flash {

enum class Family : std::uint8_t {
    jedec,              // AMD-style embedded algorithms behind unlock cycles
    page_write,         // page-load EEPROM-like parts with software data protection
    intel_status,       // write state machine with a status register
    quick_pulse,        // 12 V parts programmed and erased by timed pulses
    embedded_12v,       // AMD 28F010A/020A: 12 V single-cycle commands, embedded algorithms
    sst_byte_program,   // SST 28SF040: 0x10 byte program, 256-byte sectors
    macronix_auto_12v,  // MX28F2000: 12 V, 40h automatic program, 20h D0h automatic chip erase
    sst_status,         // SST 28LF040: 10h byte program, 20h D0h block erase, status register
};

// The address pair of the unlock cycles and the address bits the part decodes for them.
struct UnlockDecoding {
    std::uint32_t first = 0x5555;
    std::uint32_t second = 0x2AAA;
    std::uint32_t decoded_mask = 0x7FFF;
};

// Typical and worst-case duration of an internal operation, in virtual nanoseconds.
struct Duration {
    std::uint64_t typical_ns = 0;
    std::uint64_t maximum_ns = 0;
    // How long an operation that cannot reach its data runs before the part gives up.
    std::uint64_t longest_ns() const { return std::max(typical_ns, maximum_ns); }
};

// Where a part shows its maker and device codes in ID mode.
enum class IdLayout : std::uint8_t {
    bytes,          // maker at X00, device at X01, sector protection at SA+X02
    x16_byte_mode,  // an x16 part; on a byte bus word addresses (device X02, protection SA+X04)
    continuation,   // JEDEC bank 2 (Eon EN29F): 0x7F at X00/X01, maker and device at X100/X101
};

struct SectorRun {
    std::uint32_t count = 0;
    std::uint32_t size_bytes = 0;
};

struct PartSpec {
    std::string_view name;  // the supported-device row this part stands for
    Family family = Family::jedec;
    std::uint8_t maker_id = 0;
    std::uint16_t device_id = 0;  // 16 bits where the real part reports a word
    std::uint32_t size_bytes = 0;
    std::vector<SectorRun> sectors;  // from the lowest address up; sums to size_bytes
    UnlockDecoding unlock;
    std::uint16_t page_size = 0;  // page-write parts
    Duration byte_program;
    Duration sector_erase;
    Duration chip_erase;
    Duration page_write;
    std::uint64_t page_load_window_ns = 0;
    // ID entry and exit show on reads this long after their command (tIDA, Winbond's
    // "pause 10 us"); 0 where the data sheet asks for no wait.
    std::uint64_t id_mode_switch_ns = 0;
    // Page-write parts: software data protection is on as the part leaves the factory.
    // It is nonvolatile, so a part powers up as shipped until a command changes it.
    bool ships_with_sdp = false;
    // Sectors (by index) that refuse program and erase unless unlocked (boot blocks).
    std::vector<std::uint32_t> locked_sectors;
    IdLayout id_layout = IdLayout::bytes;
    // Boot blocks (by sector index) that a software lockout command locks for good
    // (Atmel, Winbond); empty where the part has no lockout.
    std::vector<std::uint32_t> lockout_sectors;
    // JEDEC parts: DQ5 reports an embedded operation that ran out of time, and the part
    // waits for a reset. Without it (SST 39SF/39VF/49LF, Atmel AT49F, Winbond W49F, Mosel
    // V29C51) the operation stops at its maximum time whatever the cells reached and the
    // part reads the array again.
    bool reports_dq5 = true;
};

// Faults a test or a machine description can inject.
struct Faults {
    struct StuckBits {
        std::uint32_t offset = 0;
        std::uint8_t mask = 0;   // bits that do not change
        std::uint8_t value = 0;  // what they read as
    };
    std::vector<StuckBits> stuck;
    // Bits that program and verify normally but lose their charge weak_decay_ns after the
    // operation that cleared them completed: from then on they read erased (1).
    struct WeakBits {
        std::uint32_t offset = 0;
        std::uint8_t mask = 0;
    };
    std::vector<WeakBits> weak;
    std::uint64_t weak_decay_ns = 100 * NS_PER_US;
    // The first this many program or erase operations after power-on fail as the part
    // reports a failure, leaving the cells as they were; later ones work.
    std::uint32_t transient_failures = 0;
    bool program_never_completes = false;
    bool erase_never_completes = false;
    bool vpp_low = false;
    bool silent = false;  // the part does not answer: reads float to 0xFF, writes lost
};

// A command the part has taken, as a trace shows it.
enum class Operation : std::uint8_t {
    program,  // a byte (a program pulse on 12 V parts)
    erase,    // a sector or block (an erase pulse on 12 V bulk-erase parts)
    chip_erase,
    page_write,  // the internal write cycle of a loaded page
    id_entry,
    id_exit,
    unexpected,  // a write cycle that fits no command sequence at the step it came
};

const char* operation_name(Operation operation);

struct OperationReport {
    std::uint64_t t_ns = 0;  // when the part took it
    Operation operation = Operation::program;
    std::uint32_t offset = 0;
    std::uint32_t bytes = 0;
    // Unexpected cycles: the data written, and what the part was waiting for instead
    // ("AA at 5555").
    std::uint8_t value = 0;
    std::string_view expected = {};
};

class FlashPart : public BusDevice {
  public:
    // Throws std::invalid_argument naming the part when its sectors do not add up to
    // its size.
    FlashPart(PartSpec params, const VirtualClock& clock, Faults faults = {});

    const PartSpec& params() const { return params_; }
    // The cell array as it stands (erased cells are 0xFF).
    std::vector<std::uint8_t>& cells() { return cells_; }
    const std::vector<std::uint8_t>& cells() const { return cells_; }
    // Contents kept from an earlier run; stuck bits still read stuck.
    void load(std::span<const std::uint8_t> contents);
    // The supply fails now: cells an unfinished program or erase was changing are left
    // part way, some bits switched and some not.
    void lose_power();
    // The machine is switched off after a run: weak bits a program cleared lose their
    // charge whether or not their time has come, so the contents kept read as the next
    // power-on finds them.
    void power_off();
    void set_vpp(bool on) { vpp_ = on; }
    bool vpp() const { return vpp_ && !faults_.vpp_low; }
    // Boot-block unlock as a board provides it (12 V on RP#, WP# high, a lock register).
    void set_boot_block_unlocked(bool unlocked) { boot_block_unlocked_ = unlocked; }
    // An x16 part wired for words (BYTE# high): it moves 16 bits in every cycle and the
    // bus's A0 does not reach it. Only families that model word mode take it.
    void set_word_mode(bool on) { word_mode_ = on; }
    bool word_mode() const { return word_mode_; }
    Faults& faults() { return faults_; }
    // Told of every command the part takes, with the clock at the cycle that gave it.
    void observe(std::function<void(const OperationReport&)> observer) {
        observer_ = std::move(observer);
    }

    // The next virtual time at which a read could answer differently without a cycle to
    // the part: its next internal event, or a time-out its status shows once passed.
    virtual std::uint64_t next_change_ns() const { return due_ns_; }

    std::uint32_t sector_count() const;
    std::uint32_t sector_of(std::uint32_t offset) const;
    std::uint32_t sector_start(std::uint32_t sector) const;
    std::uint32_t sector_size(std::uint32_t sector) const;
    bool sector_locked(std::uint32_t sector) const;

  protected:
    std::uint64_t now() const { return clock_.now(); }
    // Programming only clears bits; stuck bits keep their value.
    void program_cell(std::uint32_t offset, std::uint8_t value);
    // Erasure sets every bit; stuck bits keep their value.
    void erase_cells(std::uint32_t begin, std::uint32_t end);
    std::uint8_t read_cell(std::uint32_t offset) const;
    // "No event pending", and an operation that never completes.
    static constexpr std::uint64_t NEVER_NS = ~std::uint64_t{0};

    // Models are lazy: they keep the time of their next internal event (an operation
    // ends, a window lapses) and are brought up to the clock before each bus cycle, one
    // on_event at a time, in order. on_event must schedule a later time or NEVER_NS.
    // Weak bits losing their charge are events of the part itself, taken in time order
    // with the model's own.
    void catch_up() {
        if (now() >= due_ns_) [[unlikely]] {
            run_events();
        }
    }
    void schedule(std::uint64_t t_ns) {
        next_event_ns_ = t_ns;
        due_ns_ = std::min(next_event_ns_, next_decay_ns_);
    }
    std::uint64_t next_event_ns() const { return next_event_ns_; }
    virtual void on_event(std::uint64_t /*t_ns*/) { schedule(NEVER_NS); }
    // For reads a model serves without catching up (a 12 V part without its 12 V).
    void settle_weak_bits() {
        if (now() >= next_decay_ns_) decay_weak_bits();
    }

    // Bracket an internal operation: call start_change before it changes the cells of
    // [begin, end), and change_done_at with the time it completes (NEVER_NS if it never
    // does, or while it is suspended).
    void start_change(std::uint32_t begin, std::uint32_t end, std::uint64_t start_ns);
    void change_done_at(std::uint64_t done_ns) {
        change_.done_ns = done_ns;
        programmed_until(done_ns);
    }
    // Weak bits that programming cleared since the last call start losing their charge
    // once the operation that cleared them completes at done_ns (NEVER_NS: not yet).
    // Models that change cells outside start_change (pulses) call it themselves.
    void programmed_until(std::uint64_t done_ns);
    // Counts a program or erase operation as it starts. True while the injected
    // transient failures last: the model then fails it as the real part reports a
    // failure, without changing the cells.
    bool fails_transiently() {
        if (transient_failures_taken_ >= faults_.transient_failures) return false;
        ++transient_failures_taken_;
        return true;
    }

    void report(Operation operation, std::uint32_t offset, std::uint32_t bytes) {
        report_at(now(), operation, offset, bytes);
    }
    // For operations a model starts when it catches up with the clock.
    void report_at(std::uint64_t t_ns, Operation operation, std::uint32_t offset,
                   std::uint32_t bytes) {
        if (observer_) {
            observer_(OperationReport{
                .t_ns = t_ns, .operation = operation, .offset = offset, .bytes = bytes});
        }
    }
    // A write cycle the part did not take as the step of a command sequence: what the
    // real part then does is the model's business; this only lets a trace show it.
    void report_unexpected(std::uint32_t offset, std::uint8_t value, std::string_view expected) {
        if (observer_) {
            observer_(OperationReport{.t_ns = now(),
                                      .operation = Operation::unexpected,
                                      .offset = offset,
                                      .value = value,
                                      .expected = expected});
        }
    }

    PartSpec params_;
    const VirtualClock& clock_;
    Faults faults_;
    std::vector<std::uint8_t> cells_;
    bool vpp_ = false;
    bool boot_block_unlocked_ = false;
    bool word_mode_ = false;
    std::function<void(const OperationReport&)> observer_;

  private:
    void run_events();
    void decay_weak_bits();
    void reschedule_decay();
    void restick(std::uint32_t offset);

    // One per faults_.weak entry.
    struct WeakCharge {
        bool programmed = false;  // cleared by an operation that has not completed yet
        std::uint64_t decay_ns = NEVER_NS;
    };
    std::vector<WeakCharge> weak_;
    std::uint64_t next_decay_ns_ = NEVER_NS;
    std::uint64_t due_ns_ = NEVER_NS;  // the earlier of next_event_ns_ and next_decay_ns_
    std::uint32_t transient_failures_taken_ = 0;

    struct Change {
        std::uint32_t begin = 0;
        std::vector<std::uint8_t> before;  // the cells as they were
        std::uint64_t start_ns = 0;
        std::uint64_t done_ns = 0;
    };
    Change change_;
    std::uint64_t next_event_ns_ = NEVER_NS;
};

}  // namespace kerfly::sim::flash
