#include "app/postmortem.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/trace.h"
#include "flash/block_plan.h"
#include "flash/identify.h"
#include "sim/dos/dos.h"
#include "sim/flash/flash_part.h"
#include "sim/flash/flash_socket.h"

namespace kerfly::app {

namespace {

constexpr std::uint32_t RESET_VECTOR = 0xFFFFFFF0;
// Where a board that decodes its part only below 1 MB starts.
constexpr std::uint32_t LEGACY_RESET_VECTOR = 0xFFFF0;
constexpr std::uint32_t RESET_VECTOR_BYTES = 16;
// The segment the processor starts in, where start-up code that no boot block keeps lies.
constexpr std::uint32_t START_SEGMENT_BYTES = 0x10000;
constexpr std::uint8_t ERASED = 0xFF;
constexpr std::string_view DMI_SIGNATURE = "BCPDMI";

struct Place {
    std::size_t socket = 0;
    std::uint32_t offset = 0;
};

// The part and offset a bus address reaches, as the board decodes its parts.
std::optional<Place> place_of(const sim::Machine& m, std::uint32_t address) {
    const auto& sockets = m.flash_sockets();
    for (std::size_t k = 0; k < sockets.size(); ++k) {
        const sim::flash::FlashSocket& s = *sockets[k];
        // A real part's cells are not the simulator's to read back.
        if (!s.simulated()) continue;
        if (const std::optional<std::uint32_t> offset = s.offset_at(address)) {
            return Place{k, *offset};
        }
    }
    return std::nullopt;
}

// What a range of a part holds, as the three comparisons see it.
struct Tally {
    bool any = false;
    bool old = true;
    bool fresh = true;
    bool erased = true;

    void add(std::uint8_t now, std::uint8_t before, std::uint8_t meant) {
        any = true;
        old = old && now == before;
        fresh = fresh && now == meant;
        erased = erased && now == ERASED;
    }
    BlockState block_state() const {
        if (old) return BlockState::unchanged;
        if (fresh) return BlockState::fresh;
        if (erased) return BlockState::erased;
        return BlockState::torn;
    }
    // Erased start-up code runs nothing, whatever the run meant to leave there.
    BlockState boot_state() const {
        if (erased) return BlockState::erased;
        return block_state();
    }
};

// What the run meant each part to hold at the end: the contents before the run, with
// every performed entry's steps applied in the plan's order, from the bytes the run
// itself holds in memory (the image as prepared, DMI strings taken over, and the saved
// copies).
class Intent {
  public:
    Intent(sim::Machine& m, const Program& p, const PartContents& before)
        : m_(m), p_(p), before_(before), meant_(before) {}

    const PartContents& meant() const { return meant_; }

    void apply_plan() {
        const BlockPlanState& s = p_.flash.plan;
        const SavedRegion* pending = nullptr;
        for (std::size_t i = 0; i < s.entries.size() && i < s.performed.size(); ++i) {
            if (!s.performed[i]) continue;
            const BlockDescriptor& e = s.entries[i];
            const std::uint16_t a = e.attributes;
            if (a & BLOCK_SAVE) pending = region_of(i);
            if ((a & BLOCK_RESTORE) && pending != nullptr) {
                for (std::uint32_t j = 0; j < pending->length; ++j) {
                    set(pending->flash_start + j, kept(*pending, j));
                }
                pending = nullptr;
            }
            if (zeroes(i, a)) fill(e, 0x00);
            if (a & BLOCK_ERASE) fill(e, ERASED);
            if (a & BLOCK_PROGRAM) program(i, e);
        }
    }

  private:
    std::uint8_t peek(LinearAddress address) { return m_.bus().peek8(address); }

    std::uint8_t before_at(std::uint32_t flash) const {
        const std::optional<Place> at = place_of(m_, flash ^ p_.image.swap_mask);
        return at ? before_[at->socket][at->offset] : ERASED;
    }

    void set(std::uint32_t flash, std::uint8_t value) {
        if (const std::optional<Place> at = place_of(m_, flash ^ p_.image.swap_mask)) {
            meant_[at->socket][at->offset] = value;
        }
    }

    void fill(const BlockDescriptor& e, std::uint8_t value) {
        for (std::uint32_t j = 0; j < e.size; ++j) set(e.flash_address + j, value);
    }

    const SavedRegion* region_of(std::size_t entry) const {
        for (const SavedRegion& r : p_.flash.plan.saved) {
            if (r.entry == entry) return &r;
        }
        return nullptr;
    }

    // A region not saved yet would have been saved as the part held it then: as before
    // the run, since nothing may touch it ahead of its SAVE.
    std::uint8_t kept(const SavedRegion& r, std::uint32_t j) {
        return r.taken ? peek(r.slot + j) : before_at(r.flash_start + j);
    }

    bool zeroes(std::size_t i, std::uint16_t a) const {
        const std::vector<std::int16_t>& devices = p_.flash.plan.devices;
        const FlashDevice* d = i < devices.size() ? usable_device(p_.flash, devices[i]) : nullptr;
        return d != nullptr && block_steps(p_, a, *d).zero;
    }

    // The bytes the entry programs, as the run reads them; where a SAVE before it has
    // not taken its copy yet, the bytes it would have taken.
    void program(std::size_t i, const BlockDescriptor& e) {
        const LinearAddress source = block_source(p_, i, e);
        const SavedRegion* slot = nullptr;
        for (const SavedRegion& r : p_.flash.plan.saved) {
            if (source >= r.slot && source - r.slot < r.length) slot = &r;
        }
        for (std::uint32_t j = 0; j < e.size; ++j) {
            const std::uint32_t flash = e.flash_address + j;
            std::uint8_t value = 0;
            if (slot != nullptr) {
                value = kept(*slot, source + j - slot->slot);
            } else {
                value = peek(source + j);
                for (const SavedRegion& r : p_.flash.plan.saved) {
                    if (r.entry < i && !r.taken && flash >= r.flash_start &&
                        flash - r.flash_start < r.length) {
                        value = before_at(flash);
                    }
                }
            }
            set(flash, value);
        }
    }

    sim::Machine& m_;
    const Program& p_;
    const PartContents& before_;
    PartContents meant_;
};

// The sector that holds the reset vector on a part with a boot block (sectors of
// different sizes); on a part of equal sectors, the segment the processor starts in.
std::optional<BootArea> boot_area_of(const sim::Machine& m) {
    std::uint32_t vector = RESET_VECTOR;
    std::optional<Place> at = place_of(m, vector);
    if (!at) at = place_of(m, vector = LEGACY_RESET_VECTOR);
    if (!at) return std::nullopt;
    const sim::flash::FlashPart& part = m.flash_sockets()[at->socket]->part();
    const std::vector<sim::flash::SectorRun>& runs = part.params().sectors;
    const bool boot_block = std::any_of(runs.begin(), runs.end(), [&](const auto& r) {
        return r.size_bytes != runs.front().size_bytes;
    });
    std::uint32_t start = 0;
    std::uint32_t end = at->offset + RESET_VECTOR_BYTES;
    if (boot_block) {
        const std::uint32_t sector = part.sector_of(at->offset);
        start = part.sector_start(sector);
        end = start + part.sector_size(sector);
    } else if (end > START_SEGMENT_BYTES) {
        start = end - START_SEGMENT_BYTES;
    }
    return BootArea{.socket = at->socket,
                    .part_offset = start,
                    .flash = vector - (at->offset - start),
                    .bytes = end - start};
}

// The name the backup is flashed back by, as typed in the program's own folder.
std::string backup_name(const Program& p) {
    const std::string& name = p.run.backup_file_name;
    const std::string& folder = p.run.program_directory;
    if (!folder.empty() && name.size() > folder.size() &&
        name.compare(0, folder.size(), folder) == 0) {
        return name.substr(folder.size());
    }
    return name;
}

// The backup goes back exactly as saved under /MODE=3, which takes no strings from the
// running BIOS; a /MODE switch for an image without DMI strings is refused, so such a
// backup goes back with none.
std::optional<std::string> backup_advice(sim::Machine& m, const Program& p) {
    if ((p.run.options & OPT_BU) == 0) return std::nullopt;
    const std::filesystem::path file = m.dos().host_path(p.run.backup_file_name, true);
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const bool dmi = bytes.find(DMI_SIGNATURE) != std::string::npos;
    return "flash " + backup_name(p) + (dmi ? " with /MODE=3" : "");
}

std::string hex32(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

const char* block_state_name(BlockState state) {
    switch (state) {
        case BlockState::unchanged:
            return "unchanged";
        case BlockState::fresh:
            return "new";
        case BlockState::erased:
            return "erased";
        case BlockState::torn:
            return "torn";
    }
    return "torn";
}

const char* boot_code_name(BlockState state) {
    return state == BlockState::unchanged ? "old" : block_state_name(state);
}

PartContents part_contents(const sim::Machine& machine) {
    PartContents contents;
    for (const auto& socket : machine.flash_sockets()) {
        contents.push_back(socket->simulated() ? socket->part().cells()
                                               : std::vector<std::uint8_t>{});
    }
    return contents;
}

std::vector<PostMortem> post_mortem(sim::Machine& machine, const Program& program,
                                    const PartContents& before) {
    const BlockPlanState& s = program.flash.plan;
    if ((program.run.state & RS_PROGRAMMING) == 0 || s.done) return {};
    if (before.size() != machine.flash_sockets().size()) return {};

    // The image buffer may lie where A20 would wrap.
    sim::Bus& bus = machine.bus();
    const bool a20 = bus.a20();
    bus.set_a20(true);
    Intent intent(machine, program, before);
    intent.apply_plan();
    bus.set_a20(a20);
    const PartContents& meant = intent.meant();
    const auto now = [&](const Place& at) {
        return machine.flash_sockets()[at.socket]->part().cells()[at.offset];
    };

    std::vector<PostMortem> reports(machine.flash_sockets().size());
    bool all_old = true;
    bool all_new = true;
    for (std::size_t i = 0; i < s.entries.size() && i < s.performed.size(); ++i) {
        if (!s.performed[i]) continue;
        const BlockDescriptor& e = s.entries[i];
        Tally tally;
        std::optional<std::size_t> socket;
        for (std::uint32_t j = 0; j < e.size; ++j) {
            const std::optional<Place> at =
                place_of(machine, (e.flash_address + j) ^ program.image.swap_mask);
            if (!at) continue;
            if (!socket) socket = at->socket;
            tally.add(now(*at), before[at->socket][at->offset], meant[at->socket][at->offset]);
        }
        if (!socket) continue;  // the entry reaches no part
        all_old = all_old && tally.old;
        all_new = all_new && tally.fresh;
        reports[*socket].blocks.push_back(
            {.entry = i, .flash = e.flash_address, .bytes = e.size, .state = tally.block_state()});
    }

    const std::optional<BootArea> boot = boot_area_of(machine);
    BlockState boot_code = BlockState::unchanged;  // kept on no part the run wrote
    if (boot) {
        Tally tally;
        for (std::uint32_t j = 0; j < boot->bytes; ++j) {
            const Place at{boot->socket, boot->part_offset + j};
            tally.add(now(at), before[at.socket][at.offset], meant[at.socket][at.offset]);
        }
        boot_code = tally.boot_state();
    }

    std::string advice = "run the same update again";
    if (boot_code == BlockState::erased || boot_code == BlockState::torn) {
        advice = "the board cannot boot from this part";
    } else if (!all_old && !all_new) {
        if (const std::optional<std::string> b = backup_advice(machine, program)) advice = *b;
    }

    std::vector<PostMortem> out;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        if (reports[k].blocks.empty()) continue;
        PostMortem& r = reports[k];
        r.socket = k;
        r.part = machine.flash_sockets()[k]->display_name();
        r.boot_area = boot;
        r.boot_code = boot_code;
        r.advice = advice;
        out.push_back(std::move(r));
    }
    return out;
}

std::string postmortem_fields(const PostMortem& report) {
    std::string fields = "\"part\":" + json_string(report.part) + ",\"blocks\":[";
    for (std::size_t i = 0; i < report.blocks.size(); ++i) {
        const BlockReport& b = report.blocks[i];
        fields += (i == 0 ? "" : ",");
        fields += "{\"entry\":" + std::to_string(b.entry) +
                  ",\"flash\":" + std::to_string(b.flash) +
                  ",\"bytes\":" + std::to_string(b.bytes) + ",\"state\":\"" +
                  block_state_name(b.state) + "\"}";
    }
    fields += "],\"boot_code\":\"" + std::string(boot_code_name(report.boot_code)) + "\"";
    fields += ",\"advice\":" + json_string(report.advice);
    if (report.boot_area) {
        fields += ",\"boot_flash\":" + std::to_string(report.boot_area->flash) +
                  ",\"boot_bytes\":" + std::to_string(report.boot_area->bytes);
    }
    return fields;
}

void print_post_mortem(std::ostream& out, const PostMortem& report) {
    out << "kerfly: post-mortem of the " << report.part
        << ": the update stopped after it began rewriting the part\n";
    for (const BlockReport& b : report.blocks) {
        out << "kerfly:   block " << b.entry << " at " << hex32(b.flash) << ", " << b.bytes
            << " bytes: " << block_state_name(b.state) << "\n";
    }
    out << "kerfly:   boot code";
    if (report.boot_area) {
        out << " at " << hex32(report.boot_area->flash) << ", " << report.boot_area->bytes
            << " bytes";
    }
    out << ": " << boot_code_name(report.boot_code) << "\n";
    out << "kerfly:   next: " << report.advice << "\n";
}

}  // namespace kerfly::app
