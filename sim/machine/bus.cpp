#include "sim/machine/bus.h"

#include <algorithm>
#include <cstring>

#include "sim/machine/hex.h"
#include "sim/machine/machine_stop.h"

namespace kerfly::sim {

namespace {

// The last byte a real-mode segment:offset reaches (FFFF:FFFF).
constexpr std::uint32_t REAL_MODE_TOP = 0x10FFEF;
constexpr std::uint32_t A20_BIT = 0x100000;

}  // namespace

Bus::Bus(VirtualClock& clock) : clock_(clock) {
    regions_.push_back(Region{0, 0, nullptr, nullptr, false, UNMAPPED_CYCLE_NS});
    page_map_.assign(std::size_t{1} << 20, 0);
}

void Bus::map_region(const Region& region) {
    const auto index = static_cast<std::uint16_t>(regions_.size());
    regions_.push_back(region);
    const std::uint64_t end = std::uint64_t{region.base} + region.size;
    for (std::uint64_t a = region.base; a < end; a += PAGE_SIZE) page_map_[a >> 12] = index;
}

void Bus::map_memory(std::uint32_t base, std::uint32_t size, std::uint8_t* memory, bool writable,
                     std::uint32_t cycle_ns) {
    map_region(Region{base, size, memory, nullptr, writable, cycle_ns});
}

void Bus::map_device(std::uint32_t base, std::uint32_t size, BusDevice* device,
                     std::uint32_t cycle_ns, FastForward::Source source) {
    map_region(Region{base, size, nullptr, device, true, cycle_ns, source});
}

std::uint32_t Bus::gate(std::uint32_t address) const {
    return a20_ ? address : address & ~A20_BIT;
}

std::uint32_t Bus::bus_address(LinearAddress address, const char* what) {
    if (address > REAL_MODE_TOP && !flat_) [[unlikely]] {
        machine_fault(std::string(what) + " at " + hex(address, 8) +
                      ": above 1 MB outside flat mode (segment limit exceeded)");
    }
    return gate(address);
}

std::uint8_t Bus::access_read(Region& r, std::uint32_t address) {
    if (r.memory) return r.memory[address - r.base];
    if (r.device) return r.device->bus_read(address - r.base);
    return 0xFF;
}

void Bus::access_write(Region& r, std::uint32_t address, std::uint8_t value) {
    if (r.memory) {
        if (r.writable) r.memory[address - r.base] = value;
    } else if (r.device) {
        r.device->bus_write(address - r.base, value);
    }
}

std::uint8_t Bus::read8(LinearAddress address) {
    const std::uint32_t a = bus_address(address, "byte read");
    Region& r = region_at(a);
    if (r.device) before_device_read(r);
    take_cycles(1, r.cycle_ns);
    return access_read(r, a);
}

void Bus::write8(LinearAddress address, std::uint8_t value) {
    const std::uint32_t a = bus_address(address, "byte write");
    Region& r = region_at(a);
    before_write();
    take_cycles(1, r.cycle_ns);
    access_write(r, a, value);
}

// An aligned word inside one device is one cycle to it: the device (a flash socket)
// knows its data width and splits the cycle itself where it is 8 bits wide. Memory, and
// words that straddle regions or sit at an odd address, take two byte cycles.
Bus::Region* Bus::word_device(LinearAddress address, std::uint32_t& bus_address_out,
                              const char* what) {
    const std::uint32_t a = bus_address(address, what);
    Region& r = region_at(a);
    if (!r.device || (a & 1) != 0 || bus_address(address + 1, what) != a + 1 ||
        &region_at(a + 1) != &r) {
        return nullptr;
    }
    bus_address_out = a;
    return &r;
}

std::uint16_t Bus::read16(LinearAddress address) {
    std::uint32_t a = 0;
    if (Region* r = word_device(address, a, "word read")) {
        before_device_read(*r);
        take_cycles(1, r->cycle_ns);
        return r->device->bus_read16(a - r->base);
    }
    const std::uint8_t low = read8(address);
    return static_cast<std::uint16_t>(low | read8(address + 1) << 8);
}

void Bus::write16(LinearAddress address, std::uint16_t value) {
    std::uint32_t a = 0;
    if (Region* r = word_device(address, a, "word write")) {
        before_write();
        take_cycles(1, r->cycle_ns);
        r->device->bus_write16(a - r->base, value);
        return;
    }
    write8(address, static_cast<std::uint8_t>(value));
    write8(address + 1, static_cast<std::uint8_t>(value >> 8));
}

template <std::size_t N, typename Visit>
void Bus::for_each_run(const Stream (&streams)[N], std::uint32_t count, Visit visit) {
    std::uint32_t done = 0;
    while (done < count) {
        Piece pieces[N];
        std::uint32_t run = count - done;
        for (std::size_t i = 0; i < N; ++i) {
            const std::uint32_t a = bus_address(streams[i].start + done, streams[i].what);
            pieces[i] = {&region_at(a), a};
            run = std::min(run, PAGE_SIZE - (a & (PAGE_SIZE - 1)));
        }
        // A20 wrap splits a run at the 1 MB line only when the gate is closed, and then
        // inside one page, so the page bound already covers it.
        for (const Stream& s : streams) bus_address(s.start + done + run - 1, s.what);
        if (!visit(pieces, done, run)) return;
        done += run;
    }
}

void Bus::copy(LinearAddress destination, LinearAddress source, std::uint32_t count) {
    const Stream streams[] = {{source, "copy read"}, {destination, "copy write"}};
    for_each_run(streams, count, [&](const Piece* p, std::uint32_t done, std::uint32_t run) {
        const Region& rs = *p[0].region;
        const Region& rd = *p[1].region;
        if (rs.memory && rd.memory) {
            before_write();
            take_cycles(2 * std::uint64_t{run}, std::uint64_t{run} * (rs.cycle_ns + rd.cycle_ns));
            if (rd.writable) {
                std::uint8_t* to = rd.memory + (p[1].address - rd.base);
                const std::uint8_t* from = rs.memory + (p[0].address - rs.base);
                if (to > from && to < from + run) {
                    // Upward byte order repeats the overlapping bytes, as the CPU would.
                    for (std::uint32_t i = 0; i < run; ++i) to[i] = from[i];
                } else {
                    std::memmove(to, from, run);
                }
            }
        } else {
            for (std::uint32_t i = 0; i < run; ++i) {
                write8(destination + done + i, read8(source + done + i));
            }
        }
        return true;
    });
}

std::uint32_t Bus::compare(LinearAddress first, LinearAddress second, std::uint32_t count) {
    std::uint32_t differs = count;
    const Stream streams[] = {{first, "compare read"}, {second, "compare read"}};
    for_each_run(streams, count, [&](const Piece* p, std::uint32_t done, std::uint32_t run) {
        const Region& ra = *p[0].region;
        const Region& rb = *p[1].region;
        if (ra.memory && rb.memory) {
            const std::uint8_t* pa = ra.memory + (p[0].address - ra.base);
            const std::uint8_t* pb = rb.memory + (p[1].address - rb.base);
            const std::uint32_t same =
                std::memcmp(pa, pb, run) == 0
                    ? run
                    : static_cast<std::uint32_t>(std::mismatch(pa, pa + run, pb).first - pa);
            const std::uint32_t read = std::min(run, same + 1);
            take_cycles(2 * std::uint64_t{read}, std::uint64_t{read} * (ra.cycle_ns + rb.cycle_ns));
            if (same < run) {
                differs = done + same;
                return false;
            }
            return true;
        }
        for (std::uint32_t i = 0; i < run; ++i) {
            if (read8(first + done + i) != read8(second + done + i)) {
                differs = done + i;
                return false;
            }
        }
        return true;
    });
    return differs;
}

std::uint32_t Bus::find(LinearAddress area, std::uint32_t count, std::uint8_t value) {
    std::uint32_t found = count;
    const Stream streams[] = {{area, "search read"}};
    for_each_run(streams, count, [&](const Piece* p, std::uint32_t done, std::uint32_t run) {
        const Region& r = *p[0].region;
        if (r.memory) {
            const std::uint8_t* at = r.memory + (p[0].address - r.base);
            const void* hit = std::memchr(at, value, run);
            const std::uint32_t read =
                hit ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(hit) - at) + 1
                    : run;
            take_cycles(read, std::uint64_t{read} * r.cycle_ns);
            if (hit) {
                found = done + read - 1;
                return false;
            }
            return true;
        }
        for (std::uint32_t i = 0; i < run; ++i) {
            if (read8(area + done + i) == value) {
                found = done + i;
                return false;
            }
        }
        return true;
    });
    return found;
}

void Bus::read_block(LinearAddress address, std::span<std::uint8_t> bytes) {
    const Stream streams[] = {{address, "block read"}};
    const auto count = static_cast<std::uint32_t>(bytes.size());
    for_each_run(streams, count, [&](const Piece* p, std::uint32_t done, std::uint32_t run) {
        const Region& r = *p[0].region;
        if (r.memory) {
            take_cycles(run, std::uint64_t{run} * r.cycle_ns);
            std::memcpy(bytes.data() + done, r.memory + (p[0].address - r.base), run);
        } else {
            for (std::uint32_t i = 0; i < run; ++i) bytes[done + i] = read8(address + done + i);
        }
        return true;
    });
}

void Bus::write_block(LinearAddress address, std::span<const std::uint8_t> bytes) {
    const Stream streams[] = {{address, "block write"}};
    const auto count = static_cast<std::uint32_t>(bytes.size());
    for_each_run(streams, count, [&](const Piece* p, std::uint32_t done, std::uint32_t run) {
        const Region& r = *p[0].region;
        if (r.memory) {
            before_write();
            take_cycles(run, std::uint64_t{run} * r.cycle_ns);
            if (r.writable)
                std::memcpy(r.memory + (p[0].address - r.base), bytes.data() + done, run);
        } else {
            for (std::uint32_t i = 0; i < run; ++i) write8(address + done + i, bytes[done + i]);
        }
        return true;
    });
}

std::uint8_t Bus::peek8(std::uint32_t address) {
    const std::uint32_t a = gate(address);
    return access_read(region_at(a), a);
}

void Bus::poke8(std::uint32_t address, std::uint8_t value) {
    const std::uint32_t a = gate(address);
    access_write(region_at(a), a, value);
}

std::uint16_t Bus::peek16(std::uint32_t address) {
    return static_cast<std::uint16_t>(peek8(address) | peek8(address + 1) << 8);
}

void Bus::poke16(std::uint32_t address, std::uint16_t value) {
    poke8(address, static_cast<std::uint8_t>(value));
    poke8(address + 1, static_cast<std::uint8_t>(value >> 8));
}

void Bus::peek_block(std::uint32_t address, std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = peek8(address + static_cast<std::uint32_t>(i));
    }
}

void Bus::poke_block(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        poke8(address + static_cast<std::uint32_t>(i), bytes[i]);
    }
}

std::string Bus::peek_string(std::uint32_t address, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
        const char c = static_cast<char>(peek8(address + static_cast<std::uint32_t>(i)));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

}  // namespace kerfly::sim
