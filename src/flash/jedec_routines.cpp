// The unlock-sequence routines. Flash parts of one kind differ only in their unlock
// offsets, waits, completion test and time-out allowance, so each routine is a row of
// data handed to one of five engines: byte program, page write or zero, erase of one sector
// or the chip, erase sector by sector, and read ID.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "flash/algorithms.h"
#include "flash/flash_cycles.h"
#include "ground/program.h"
#include "machine/services.h"

namespace kerfly {

namespace {

constexpr DelayCode NO_WAIT = 0;

constexpr std::uint8_t ZEROED = 0x00;
constexpr std::uint8_t ALL_BITS = 0xFF;

void wait(Program& p, DelayCode code, std::uint8_t times = 1) {
    if (code == NO_WAIT) return;
    for (std::uint8_t i = 0; i < times; ++i) delay(p.hw, code);
}

bool dq7_agrees(std::uint8_t read, std::uint8_t expected) {
    return ((read ^ expected) & DQ7) == 0;
}

// Reads a until two reads in a row agree on the bits of mask, and gives the last one;
// nothing once the time-outs ran out.
std::optional<std::uint8_t> await_settled(Program& p, PollTimer& timer, LinearAddress a,
                                          std::uint8_t mask) {
    std::uint8_t before = flash_read_byte(p, a);
    for (;;) {
        const std::uint8_t now = flash_read_byte(p, a);
        if (((now ^ before) & mask) == 0) return now;
        if (timer.poll_failed()) return std::nullopt;
        before = now;
    }
}

bool await_dq7(Program& p, PollTimer& timer, LinearAddress a, std::uint8_t expected) {
    while (!dq7_agrees(flash_read_byte(p, a), expected)) {
        if (timer.poll_failed()) return false;
    }
    return true;
}

// What a poll tells a routine to do next.
enum class Outcome : std::uint8_t { done, reissue, failed };

enum class Completion : std::uint8_t {
    dq7,     // bit 7 reads as the data (1 once erased)
    toggle,  // two reads in a row agree
};

// ---- Byte program ----------------------------------------------------------------

struct ByteProgram {
    CommandOffsets offsets;
    DelayCode wait;  // after the data byte
    Completion completion;
    bool watches_dq5;
    std::uint16_t poll_budget;
    std::uint8_t timeouts_allowed;  // per call; the timer restarts for every byte
    bool exits;
    bool uses_step;  // otherwise the source moves with the target
};

// clang-format off
//                                     offsets           wait         completion          DQ5    budget             time-outs       exit   step
constexpr ByteProgram PROGRAM_STD     {OFFSETS_STANDARD, NO_WAIT,     Completion::dq7,    true,  POLL_BUDGET_EVERY, THREE_TIMEOUTS, true,  true};
constexpr ByteProgram PROGRAM_WIDE    {OFFSETS_WIDE,     NO_WAIT,     Completion::dq7,    true,  POLL_BUDGET_EVERY, ONE_TIMEOUT,    true,  true};
constexpr ByteProgram PROGRAM_SHORT   {OFFSETS_SHORT,    NO_WAIT,     Completion::dq7,    true,  POLL_BUDGET_EVERY, ONE_TIMEOUT,    true,  true};
constexpr ByteProgram PROGRAM_SWAPPED {OFFSETS_SWAPPED,  NO_WAIT,     Completion::dq7,    true,  POLL_BUDGET_EVERY, ONE_TIMEOUT,    true,  true};
constexpr ByteProgram PROGRAM_SETTLE  {OFFSETS_STANDARD, DELAY_12_US,  Completion::dq7,    false, POLL_BUDGET_EVERY, THREE_TIMEOUTS, true,  true};
constexpr ByteProgram PROGRAM_DQ7     {OFFSETS_STANDARD, NO_WAIT,     Completion::dq7,    false, POLL_BUDGET_EVERY, THREE_TIMEOUTS, true,  true};
constexpr ByteProgram PROGRAM_TOGGLE  {OFFSETS_STANDARD, NO_WAIT,     Completion::toggle, false, POLL_BUDGET_EVERY, THREE_TIMEOUTS, true,  true};
constexpr ByteProgram PROGRAM_PAUSE   {OFFSETS_STANDARD, DELAY_100_US, Completion::dq7,    false, POLL_BUDGET_LONG,  ONE_TIMEOUT,    false, false};
// clang-format on

Outcome poll_programmed(Program& p, const ByteProgram& row, PollTimer& timer, LinearAddress t,
                        std::uint8_t expected) {
    if (row.completion == Completion::toggle) {
        const std::optional<std::uint8_t> read = await_settled(p, timer, t, ALL_BITS);
        if (!read) return Outcome::failed;
        return *read == expected ? Outcome::done : Outcome::reissue;
    }
    for (;;) {
        std::uint8_t read = flash_read_byte(p, t);
        if (!dq7_agrees(read, expected) && row.watches_dq5 && (read & DQ5) != 0) {
            // DQ7 may turn valid on the very read that shows DQ5.
            read = flash_read_byte(p, t);
            if (!dq7_agrees(read, expected)) return Outcome::reissue;
        }
        if (dq7_agrees(read, expected)) return read == expected ? Outcome::done : Outcome::reissue;
        if (timer.poll_failed()) return Outcome::failed;
    }
}

std::int16_t program_bytes(Program& p, const ByteProgram& row, LinearAddress target,
                           LinearAddress source, std::uint32_t length, std::uint32_t step) {
    if (length == 0) return 0;
    const std::uint32_t source_step = row.uses_step ? step : 1;
    PollTimer timer(p, row.poll_budget, row.timeouts_allowed);
    LinearAddress t = target;
    LinearAddress s = source;
    for (std::uint32_t left = length;; --left, ++t, s += source_step) {
        const std::uint8_t data = p.hw.read8(s);
        timer.start();
        for (;;) {
            const LinearAddress base = command_base(t);
            // The toggle parts are read once at B before each program command.
            if (row.completion == Completion::toggle) (void)flash_read_byte(p, base);
            issue_command(p, base, row.offsets, JEDEC_PROGRAM);
            flash_write_byte(p, t, data);
            timer.wait(row.wait);
            const Outcome outcome = poll_programmed(p, row, timer, t, data);
            if (outcome == Outcome::done) break;
            if (outcome == Outcome::failed || timer.reissue_failed()) {
                record_write_fault(p, t, FLASH_WRITE_FAILED);
                if (row.exits) issue_exit(p, base, row.offsets);
                return FLASH_WRITE_FAILED;
            }
        }
        if (left == 1) break;
    }
    if (row.exits) issue_exit(p, command_base(t), row.offsets);
    return 0;
}

// ---- Page write and page zero ------------------------------------------------------

constexpr std::uint32_t PAGE_MAX = 256;

struct PageOp {
    std::uint32_t page_size;
    bool zero;         // otherwise the source page is written
    DelayCode wait;    // after the page's last byte
    bool check_first;  // byte checked in full once DQ7 agrees: the first, else the last
    std::int16_t failure;
};

// clang-format off
//                                    page zero   wait       check first  failure
constexpr PageOp PAGE_WRITE_128      {128, false, NO_WAIT,   false,       FLASH_WRITE_FAILED};
constexpr PageOp PAGE_WRITE_256      {256, false, NO_WAIT,   false,       FLASH_WRITE_FAILED};
constexpr PageOp PAGE_WRITE_128_WAIT {128, false, DELAY_1_MS, true,        FLASH_WRITE_FAILED};
constexpr PageOp PAGE_ZERO_128       {128, true,  NO_WAIT,   false,       FLASH_ERASE_FAILED};
constexpr PageOp PAGE_ZERO_256       {256, true,  NO_WAIT,   false,       FLASH_ERASE_FAILED};
// clang-format on
static_assert(PAGE_WRITE_256.page_size <= PAGE_MAX && PAGE_ZERO_256.page_size <= PAGE_MAX);

void load_page(Program& p, const PageOp& row, LinearAddress page,
               std::span<const std::uint8_t> data) {
    const LinearAddress base = command_base(page);
    if (row.zero) {
        issue_erase_setup(p, base, OFFSETS_STANDARD);
        flash_write_byte(p, base + OFFSETS_STANDARD.first, JEDEC_PROTECTION_OFF);
    } else {
        issue_command(p, base, OFFSETS_STANDARD, JEDEC_PROGRAM);
    }
    for (std::uint32_t i = 0; i < row.page_size; ++i) flash_write_byte(p, page + i, data[i]);
}

// The part leaves bytes of a page that were not loaded undefined, so a last partial
// page is written whole. The source moves page by page, whatever the step.
std::int16_t write_pages(Program& p, const PageOp& row, LinearAddress target, LinearAddress source,
                         std::uint32_t length) {
    if (length == 0) return 0;
    const std::uint32_t size = row.page_size;
    std::array<std::uint8_t, PAGE_MAX> buffer{};
    const std::span<std::uint8_t> data(buffer.data(), size);
    if (row.zero) std::fill(data.begin(), data.end(), ZEROED);
    PollTimer timer(p, POLL_BUDGET_LONG, ONE_TIMEOUT);
    LinearAddress page = target;
    LinearAddress from = source;
    for (std::uint32_t left = length;; page += size, from += size) {
        if (!row.zero) p.hw.read_block(from, data);
        const std::uint32_t checked = row.check_first ? 0 : size - 1;
        timer.start();
        for (;;) {
            load_page(p, row, page, data);
            timer.wait(row.wait);
            if (!await_dq7(p, timer, page + size - 1, data[size - 1])) {
                return record_write_fault(p, page + size - 1, row.failure);
            }
            if (flash_read_byte(p, page + checked) == data[checked]) break;
            if (timer.reissue_failed()) return record_write_fault(p, page + checked, row.failure);
        }
        if (left <= size) break;
        left -= size;
    }
    return 0;
}

// ---- Erase of one sector, or the chip ---------------------------------------------

struct SectorErase {
    CommandOffsets offsets;
    bool chip;       // 0x10 at B+A1; otherwise 0x30 at the address erased
    DelayCode wait;  // after the erase byte
    Completion completion;
    bool watches_dq5;
    std::uint8_t timeouts_allowed;
    bool exits;
};

// clang-format off
//                                      offsets           chip   wait      completion          DQ5    time-outs       exit
constexpr SectorErase ERASE_STD        {OFFSETS_STANDARD, false, NO_WAIT,  Completion::dq7,    true,  ONE_TIMEOUT,    true};
constexpr SectorErase ERASE_WIDE       {OFFSETS_WIDE,     false, NO_WAIT,  Completion::dq7,    true,  ONE_TIMEOUT,    true};
constexpr SectorErase ERASE_SHORT      {OFFSETS_SHORT,    false, NO_WAIT,  Completion::dq7,    true,  ONE_TIMEOUT,    true};
constexpr SectorErase ERASE_SWAPPED    {OFFSETS_SWAPPED,  false, NO_WAIT,  Completion::dq7,    true,  ONE_TIMEOUT,    true};
constexpr SectorErase ERASE_CHIP       {OFFSETS_STANDARD, true,  NO_WAIT,  Completion::toggle, false, THREE_TIMEOUTS, true};
constexpr SectorErase ERASE_TOGGLE     {OFFSETS_STANDARD, false, NO_WAIT,  Completion::toggle, false, THREE_TIMEOUTS, true};
constexpr SectorErase ERASE_PAUSE      {OFFSETS_STANDARD, false, DELAY_1_S, Completion::dq7,    false, ONE_TIMEOUT,    false};
// clang-format on

Outcome poll_erased(Program& p, const SectorErase& row, PollTimer& timer, LinearAddress a) {
    if (row.completion == Completion::toggle) {
        return await_settled(p, timer, a, ALL_BITS) ? Outcome::done : Outcome::failed;
    }
    for (;;) {
        const std::uint8_t read = flash_read_byte(p, a);
        if ((read & DQ7) != 0) return Outcome::done;
        if (row.watches_dq5 && (read & DQ5) != 0) return Outcome::reissue;
        if (timer.poll_failed()) return Outcome::failed;
    }
}

// A sector erase clears only the sector holding the address it is written to, so a
// block spanning several sectors is erased one sector after another: each next erase
// goes to the first byte left that is not blank, with a timer and allowance of its own.
std::int16_t erase_block(Program& p, const SectorErase& row, LinearAddress target,
                         std::uint32_t length) {
    if (length == 0) return 0;
    PollTimer timer(p, POLL_BUDGET_EVERY, row.timeouts_allowed);
    timer.start();
    std::uint32_t at = 0;  // offset of the address the erase was last issued at
    for (;;) {
        const LinearAddress a = target + at;
        const LinearAddress base = command_base(a);
        issue_erase_setup(p, base, row.offsets);
        if (row.chip) {
            flash_write_byte(p, base + row.offsets.first, JEDEC_CHIP_ERASE);
        } else {
            flash_write_byte(p, a, JEDEC_SECTOR_ERASE);
        }
        timer.wait(row.wait);
        const Outcome outcome = poll_erased(p, row, timer, a);
        if (outcome == Outcome::done) {
            // Bytes before a were found blank already.
            const std::uint32_t blank = blank_check(p, a, length - at);
            if (blank == length - at) {
                if (row.exits) issue_exit(p, base, row.offsets);
                return 0;
            }
            if (blank > 0 && !row.chip) {
                at += blank;
                timer.refill();
                timer.start();
                continue;
            }
        }
        if (outcome == Outcome::failed || timer.reissue_failed()) {
            record_write_fault(p, a, FLASH_ERASE_FAILED);
            if (row.exits) issue_exit(p, base, row.offsets);
            return FLASH_ERASE_FAILED;
        }
    }
}

// ---- Erase sector by sector --------------------------------------------------------

struct SectorRun {
    std::uint32_t sector_size;
    bool aligned;  // the first sector starts at the block address rounded down
    std::uint8_t settle_mask;
};

// clang-format off
//                                   size       aligned  settled when equal
constexpr SectorRun SECTORS_512     {512,       false,   DQ6};
constexpr SectorRun SECTORS_1K      {1024,      false,   ALL_BITS};
constexpr SectorRun SECTORS_4K      {4096,      true,    ALL_BITS};
// clang-format on

std::int16_t erase_sectors(Program& p, const SectorRun& row, LinearAddress target,
                           std::uint32_t length) {
    if (length == 0) return 0;
    const std::uint32_t size = row.sector_size;
    const std::uint32_t count = (length - 1) / size + 1;
    LinearAddress sector = row.aligned ? target & ~(size - 1) : target;
    PollTimer timer(p, POLL_BUDGET_EVERY, THREE_TIMEOUTS);
    for (std::uint32_t n = 0;; ++n, sector += size) {
        timer.refill();
        timer.start();
        for (;;) {
            issue_erase_setup(p, command_base(sector), OFFSETS_STANDARD);
            flash_write_byte(p, sector, JEDEC_SECTOR_ERASE);
            const bool settled = await_settled(p, timer, sector, row.settle_mask).has_value();
            if (settled && blank_check(p, sector, size) == size) break;
            if (!settled || timer.reissue_failed()) {
                record_write_fault(p, sector, FLASH_ERASE_FAILED);
                issue_exit(p, command_base(sector), OFFSETS_STANDARD);
                return FLASH_ERASE_FAILED;
            }
        }
        if (n + 1 == count) break;
    }
    issue_exit(p, command_base(sector), OFFSETS_STANDARD);
    return 0;
}

// ---- Read ID -----------------------------------------------------------------------

struct Wait {
    DelayCode code;
    std::uint8_t times;
};
constexpr Wait NONE{NO_WAIT, 0};
constexpr Wait TWICE_10_MS{DELAY_10_MS, 2};
constexpr Wait ONCE_12_US{DELAY_12_US, 1};

// Where an ID byte is read: from the command base or the ID address, plus an offset.
struct IdByte {
    bool from_id_address;
    std::uint32_t offset;
};
constexpr IdByte AT_BASE{false, 0};
constexpr IdByte AT_BASE_NEXT{false, 1};
constexpr IdByte AT_ID{true, 0};
// JEDEC bank 2 parts show their codes past the continuation bytes.
constexpr IdByte AT_ID_BANK_MAKER{true, 0x100};
constexpr IdByte AT_ID_BANK_DEVICE{true, 0x101};

struct ReadId {
    CommandOffsets offsets;
    bool six_cycle_entry;  // AA 55 80 AA 55 60 instead of AA 55 90
    Wait before;
    IdByte maker;
    IdByte device;
    Wait after;       // after the exit
    bool lone_reset;  // then F0 alone at B+A1
};

// clang-format off
//                                 offsets           six    before       maker             device             after        lone F0
constexpr ReadId ID_JEDEC         {OFFSETS_STANDARD, false, TWICE_10_MS, AT_BASE,          AT_ID,             TWICE_10_MS, false};
constexpr ReadId ID_QUICK         {OFFSETS_STANDARD, false, ONCE_12_US,  AT_BASE,          AT_ID,             NONE,        false};
// The six-cycle parts switch to their IDs only within 10 us (their data sheets' tIDA);
// read sooner and they still show the array.
constexpr ReadId ID_SIX           {OFFSETS_STANDARD, true,  ONCE_12_US,  AT_BASE,          AT_ID,             NONE,        false};
constexpr ReadId ID_WIDE          {OFFSETS_WIDE,     false, NONE,        AT_BASE,          AT_ID,             NONE,        false};
constexpr ReadId ID_SHORT         {OFFSETS_SHORT,    false, NONE,        AT_BASE,          AT_ID,             NONE,        false};
constexpr ReadId ID_SWAPPED       {OFFSETS_SWAPPED,  false, TWICE_10_MS, AT_BASE,          AT_ID,             TWICE_10_MS, true};
constexpr ReadId ID_NEXT          {OFFSETS_STANDARD, false, ONCE_12_US,  AT_BASE,          AT_BASE_NEXT,      ONCE_12_US,  false};
constexpr ReadId ID_BANK          {OFFSETS_STANDARD, false, NONE,        AT_ID_BANK_MAKER, AT_ID_BANK_DEVICE, NONE,        false};
// clang-format on

std::uint16_t read_id(Program& p, const ReadId& row, LinearAddress base, LinearAddress id_address) {
    const auto at = [&](IdByte b) { return (b.from_id_address ? id_address : base) + b.offset; };
    if (row.six_cycle_entry) {
        issue_erase_setup(p, base, row.offsets);
        flash_write_byte(p, base + row.offsets.first, JEDEC_ID_ENTRY_SIX);
    } else {
        issue_command(p, base, row.offsets, JEDEC_ID_ENTRY);
    }
    wait(p, row.before.code, row.before.times);
    const std::uint8_t maker = flash_read_byte(p, at(row.maker));
    const std::uint8_t device = flash_read_byte(p, at(row.device));
    issue_exit(p, base, row.offsets);
    wait(p, row.after.code, row.after.times);
    if (row.lone_reset) flash_write_byte(p, base + row.offsets.first, JEDEC_EXIT);
    return static_cast<std::uint16_t>(device << 8 | maker);
}

}  // namespace

std::int16_t program_jedec_std(Program& p, LinearAddress target, LinearAddress source,
                               std::uint32_t length, std::uint32_t step) {
    return program_bytes(p, PROGRAM_STD, target, source, length, step);
}

std::int16_t program_jedec_wide(Program& p, LinearAddress target, LinearAddress source,
                                std::uint32_t length, std::uint32_t step) {
    return program_bytes(p, PROGRAM_WIDE, target, source, length, step);
}

std::int16_t program_jedec_short(Program& p, LinearAddress target, LinearAddress source,
                                 std::uint32_t length, std::uint32_t step) {
    return program_bytes(p, PROGRAM_SHORT, target, source, length, step);
}

std::int16_t program_jedec_swapped(Program& p, LinearAddress target, LinearAddress source,
                                   std::uint32_t length, std::uint32_t step) {
    return program_bytes(p, PROGRAM_SWAPPED, target, source, length, step);
}

std::int16_t program_jedec_settle(Program& p, LinearAddress target, LinearAddress source,
                                  std::uint32_t length, std::uint32_t step) {
    return program_bytes(p, PROGRAM_SETTLE, target, source, length, step);
}

std::int16_t program_jedec_dq7(Program& p, LinearAddress target, LinearAddress source,
                               std::uint32_t length, std::uint32_t step) {
    return program_bytes(p, PROGRAM_DQ7, target, source, length, step);
}

std::int16_t program_jedec_toggle(Program& p, LinearAddress target, LinearAddress source,
                                  std::uint32_t length, std::uint32_t step) {
    return program_bytes(p, PROGRAM_TOGGLE, target, source, length, step);
}

std::int16_t program_jedec_pause(Program& p, LinearAddress target, LinearAddress source,
                                 std::uint32_t length, std::uint32_t step) {
    return program_bytes(p, PROGRAM_PAUSE, target, source, length, step);
}

std::int16_t page_write_128(Program& p, LinearAddress target, LinearAddress source,
                            std::uint32_t length, std::uint32_t) {
    return write_pages(p, PAGE_WRITE_128, target, source, length);
}

std::int16_t page_write_256(Program& p, LinearAddress target, LinearAddress source,
                            std::uint32_t length, std::uint32_t) {
    return write_pages(p, PAGE_WRITE_256, target, source, length);
}

std::int16_t page_write_128_wait(Program& p, LinearAddress target, LinearAddress source,
                                 std::uint32_t length, std::uint32_t) {
    return write_pages(p, PAGE_WRITE_128_WAIT, target, source, length);
}

std::int16_t page_zero_128(Program& p, LinearAddress target, LinearAddress source,
                           std::uint32_t length, std::uint32_t) {
    return write_pages(p, PAGE_ZERO_128, target, source, length);
}

std::int16_t page_zero_256(Program& p, LinearAddress target, LinearAddress source,
                           std::uint32_t length, std::uint32_t) {
    return write_pages(p, PAGE_ZERO_256, target, source, length);
}

std::int16_t sector_erase_std(Program& p, LinearAddress target, LinearAddress, std::uint32_t length,
                              std::uint32_t) {
    return erase_block(p, ERASE_STD, target, length);
}

std::int16_t sector_erase_wide(Program& p, LinearAddress target, LinearAddress,
                               std::uint32_t length, std::uint32_t) {
    return erase_block(p, ERASE_WIDE, target, length);
}

std::int16_t sector_erase_short(Program& p, LinearAddress target, LinearAddress,
                                std::uint32_t length, std::uint32_t) {
    return erase_block(p, ERASE_SHORT, target, length);
}

std::int16_t sector_erase_swapped(Program& p, LinearAddress target, LinearAddress,
                                  std::uint32_t length, std::uint32_t) {
    return erase_block(p, ERASE_SWAPPED, target, length);
}

std::int16_t chip_erase_toggle(Program& p, LinearAddress target, LinearAddress,
                               std::uint32_t length, std::uint32_t) {
    return erase_block(p, ERASE_CHIP, target, length);
}

std::int16_t sector_erase_toggle(Program& p, LinearAddress target, LinearAddress,
                                 std::uint32_t length, std::uint32_t) {
    return erase_block(p, ERASE_TOGGLE, target, length);
}

std::int16_t sector_erase_pause(Program& p, LinearAddress target, LinearAddress,
                                std::uint32_t length, std::uint32_t) {
    return erase_block(p, ERASE_PAUSE, target, length);
}

// The part's own erase time is left to polling: no wait follows the erase byte.
std::int16_t sector_erase_512(Program& p, LinearAddress target, LinearAddress, std::uint32_t length,
                              std::uint32_t) {
    return erase_sectors(p, SECTORS_512, target, length);
}

std::int16_t sector_erase_1k(Program& p, LinearAddress target, LinearAddress, std::uint32_t length,
                             std::uint32_t) {
    return erase_sectors(p, SECTORS_1K, target, length);
}

std::int16_t sector_erase_4k(Program& p, LinearAddress target, LinearAddress, std::uint32_t length,
                             std::uint32_t) {
    return erase_sectors(p, SECTORS_4K, target, length);
}

std::uint16_t read_id_jedec(Program& p, LinearAddress base, LinearAddress id_address) {
    return read_id(p, ID_JEDEC, base, id_address);
}

std::uint16_t read_id_jedec_quick(Program& p, LinearAddress base, LinearAddress id_address) {
    return read_id(p, ID_QUICK, base, id_address);
}

std::uint16_t read_id_jedec_six(Program& p, LinearAddress base, LinearAddress id_address) {
    return read_id(p, ID_SIX, base, id_address);
}

std::uint16_t read_id_jedec_wide(Program& p, LinearAddress base, LinearAddress id_address) {
    return read_id(p, ID_WIDE, base, id_address);
}

std::uint16_t read_id_jedec_short(Program& p, LinearAddress base, LinearAddress id_address) {
    return read_id(p, ID_SHORT, base, id_address);
}

std::uint16_t read_id_jedec_swapped(Program& p, LinearAddress base, LinearAddress id_address) {
    return read_id(p, ID_SWAPPED, base, id_address);
}

// The ID address is not used: the device byte follows the maker byte.
std::uint16_t read_id_jedec_next(Program& p, LinearAddress base, LinearAddress id_address) {
    return read_id(p, ID_NEXT, base, id_address);
}

std::uint16_t read_id_jedec_bank(Program& p, LinearAddress base, LinearAddress id_address) {
    return read_id(p, ID_BANK, base, id_address);
}

}  // namespace kerfly
