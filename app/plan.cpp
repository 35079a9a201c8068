#include "app/plan.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/host.h"
#include "console/checklist.h"
#include "flash/algorithms.h"
#include "flash/identify.h"
#include "flash/plan_walk.h"
#include "ground/error_table.h"
#include "ground/platform_module.h"
#include "ground/screen_texts.h"
#include "sim/board/cp437.h"
#include "sim/flash/flash_socket.h"
#include "sim/machine/machine.h"

namespace kerfly::app {

namespace {

constexpr std::size_t GRID_COLUMNS = 16;
constexpr std::size_t GRID_LINES = 7;
constexpr const char* HEX_DIGITS = "0123456789ABCDEF";

struct SwitchName {
    RunOptions bit;
    const char* name;
};

// In the order the usage text lists them; /R, /CZ and /MODE are told from their values.
constexpr SwitchName SWITCHES[] = {
    {OPT_A, "/A"},
    {OPT_BU, "/BU"},
    {OPT_CS, "/CS"},
    {OPT_C, "/C"},
    {OPT_EXIT, "/EXIT"},
    {OPT_I, "/I"},
    {OPT_MFG, "/MFG"},
    {OPT_NOBIOSINFO, "/NOBIOSINFO"},
    {OPT_NOB, "/NOB"},
    {OPT_N, "/N"},
    {OPT_O, "/O"},
    {OPT_PF, "/PF"},
    {OPT_PN, "/PN"},
    {OPT_P, "/P"},
    {OPT_REMOTE, "/REMOTE"},
    {OPT_RO, "/RO"},
    {OPT_SE, "/SE"},
    {OPT_S, "/S"},
    {OPT_SO_COMPAT, "/SO=COMPAT"},
    {OPT_SO_NORMAL, "/SO=NORMAL"},
    {OPT_V, "/V"},
    {OPT_X, "/X"},
    {OPT_Z, "/Z"},
};

std::string trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(' ');
    return std::string(text.substr(begin, end - begin + 1));
}

// A device row's name with the runs of blanks that pad its columns taken out.
std::string device_name(const FlashDevice& d) {
    const std::string_view raw(d.name.data(),
                               std::find(d.name.begin(), d.name.end(), '\0') - d.name.begin());
    std::string out;
    for (const char c : trimmed(raw)) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

std::string switches_in_effect(const Program& p) {
    std::string out;
    const auto add = [&](const std::string& s) { out += (out.empty() ? "" : " ") + s; };
    for (const SwitchName& s : SWITCHES) {
        if ((p.run.options & s.bit) == 0) continue;
        // /RO implies the way back to DOS, and /CZ the checksum clear.
        if (s.bit == OPT_EXIT && (p.run.options & OPT_RO)) continue;
        if (s.bit == OPT_C && p.run.zero_all_cmos) {
            add("/CZ");
            continue;
        }
        add(s.name);
    }
    if (p.run.options & OPT_R) add("/R" + std::to_string(p.run.retry_count));
    if (p.run.update_mode != '0') add(std::string("/MODE=") + p.run.update_mode);
    if (p.image.swap_mask != 0) {
        char mask[32];
        std::snprintf(mask, sizeof mask, "(address swap %X)", p.image.swap_mask);
        add(mask);
    }
    return out;
}

struct PartByte {
    sim::flash::FlashSocket* socket = nullptr;
    std::uint32_t offset = 0;
};

// The part a linear address reaches, where the board decodes it.
std::optional<PartByte> part_at(const sim::Machine& m, LinearAddress a) {
    for (const auto& s : m.flash_sockets()) {
        if (const std::optional<std::uint32_t> offset = s->offset_at(a)) {
            return PartByte{s.get(), *offset};
        }
    }
    return std::nullopt;
}

std::optional<std::uint8_t> part_byte(sim::Machine& m, LinearAddress a) {
    const std::optional<PartByte> at = part_at(m, a);
    // A real part's cells are not the simulator's to read back.
    if (!at || !at->socket->simulated()) return std::nullopt;
    return at->socket->part().cells()[at->offset];
}

// What the program step would put into the part against what it holds: the image's
// bytes, except where a SAVE before the entry keeps the part's own (they go back into
// the image), or the saved copy itself.
std::optional<std::uint64_t> changed_bytes(sim::Machine& m, const Program& p, std::size_t i) {
    const BlockPlanState& s = p.flash.plan;
    const BlockDescriptor& e = s.entries[i];
    const std::uint32_t mask = p.image.swap_mask;
    const LinearAddress source = i < s.sources.size() ? s.sources[i] : 0;
    if (source == 0) return std::nullopt;
    const SavedRegion* copy = nullptr;
    for (const SavedRegion& r : s.saved) {
        if (source >= r.slot && source - r.slot < r.length) copy = &r;
    }
    std::vector<std::uint8_t> wanted(e.size);
    if (copy == nullptr) m.firmware().peek_block(source, wanted);
    std::uint64_t changes = 0;
    for (std::uint32_t k = 0; k < e.size; ++k) {
        const LinearAddress at = e.flash_address + k;
        const std::optional<std::uint8_t> held = part_byte(m, at ^ mask);
        if (!held) return std::nullopt;
        std::optional<std::uint8_t> goes_in = wanted[k];
        if (copy != nullptr) {
            goes_in = part_byte(m, (copy->flash_start + (source - copy->slot) + k) ^ mask);
        } else {
            for (const SavedRegion& r : s.saved) {
                if (r.entry < i && at >= r.flash_start && at - r.flash_start < r.length) {
                    goes_in = held;
                }
            }
        }
        if (goes_in != held) ++changes;
    }
    return changes;
}

GridPage blank_grid_page() {
    GridPage page;
    for (std::size_t l = 0; l < GRID_LINES; ++l) {
        const ChecklistLineText& t = CHECKLIST_LINE_TEXTS[CHECKLIST_LINE_BLOCKS + l];
        page[l] = t.text;
        page[l].resize(t.length, ' ');
    }
    return page;
}

// The grid as the pass draws it: a page of 16 columns at a time, the step lines blanked
// at each page's first column, the header digit of every entry for the part.
std::vector<GridPage> grid_pages(const Program& p, const std::vector<PlannedBlock>& blocks) {
    std::vector<GridPage> pages;
    GridPage page = blank_grid_page();
    const WalkMode mode = walk_mode(p);
    if (mode == WalkMode::none) return {page};
    bool specific = false;
    bool pending = false;
    bool drawn = false;
    std::size_t done = 0;
    for (std::size_t i = 0; i < p.flash.plan.entries.size(); ++i) {
        const BlockDescriptor& e = p.flash.plan.entries[i];
        const std::size_t column = (mode == WalkMode::compat ? i : done) % GRID_COLUMNS;
        const std::size_t at = BLOCK_GRID_POSITION + column;
        if (column == 0) {
            if (drawn) pages.push_back(page);
            drawn = false;
            for (std::size_t l = 1; l < GRID_LINES; ++l) {
                for (std::size_t c = 0; c < GRID_COLUMNS; ++c) {
                    page[l][BLOCK_GRID_POSITION + c] = static_cast<char>(MARK_PENDING);
                }
            }
        }
        const EntryChoice choice =
            choose_entry(p.flash, mode, e, p.flash.maker_id, p.flash.part_id, specific, pending);
        if (choice.shown) page[0][at] = HEX_DIGITS[column];
        if (!choice.performed) continue;
        if (e.attributes & BLOCK_SAVE) pending = true;
        if (e.attributes & BLOCK_RESTORE) pending = false;
        ++done;
        // A block the board takes over leaves its column as it was.
        if (blocks[i].taken_by_board) continue;
        const BlockSteps& steps = blocks[i].steps;
        const bool marks[] = {steps.save,  steps.restore, steps.zero,
                              steps.erase, steps.program, steps.verify};
        for (std::size_t l = 1; l < GRID_LINES; ++l) {
            page[l][at] = static_cast<char>(marks[l - 1] ? MARK_DONE : MARK_SKIPPED);
        }
        drawn = true;
    }
    pages.push_back(page);
    return pages;
}

std::string ending_of(const sim::RunEnd& end) {
    switch (end.how) {
        case sim::RunEnd::How::exit:
            return "returns to DOS with exit code " + std::to_string(end.code);
        case sim::RunEnd::How::reset:
            return "restarts the machine";
        case sim::RunEnd::How::halt:
            return "halts the machine";
        case sim::RunEnd::How::time_limit:
            return "reaches the virtual-time limit";
        case sim::RunEnd::How::fault:
            return "crashes the machine (" + end.message + ")";
        case sim::RunEnd::How::power_loss:
            return "loses the power";
        case sim::RunEnd::How::signal:
            return "is stopped by a signal (" + end.message + ")";
        case sim::RunEnd::How::returned:
            break;
    }
    return "returns without ending the machine";
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return text;
}

std::string range(std::uint64_t begin, std::uint64_t size) {
    return hex(begin) + "-" + hex(begin + size - 1);
}

std::string steps_text(const PlannedBlock& b) {
    if (!b.performed) return "passed over";
    if (b.taken_by_board) return "taken over by the board";
    std::string out;
    const auto add = [&](bool on, const char* name) {
        if (on) out += (out.empty() ? "" : " ") + std::string(name);
    };
    add(b.steps.save, "save");
    add(b.steps.restore, "restore");
    add(b.steps.zero, "zero");
    add(b.steps.erase, b.whole_part_erase ? "erase(whole part)" : "erase");
    add(b.steps.program, "program");
    add(b.steps.verify, "verify");
    return out.empty() ? "-" : out;
}

std::string utf8(const std::string& cp437) {
    std::string out;
    for (const char c : cp437) out += sim::cp437_to_utf8(static_cast<std::uint8_t>(c));
    return out;
}

std::string padded(std::string text, std::size_t width) {
    // Widths count characters; every text here is ASCII.
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

}  // namespace

void PlanWatch::flash_command(std::uint64_t, const sim::FlashCommand& c) {
    const std::string key = std::string(c.part) + " " + std::string(c.command);
    const auto it = std::find_if(commands.begin(), commands.end(),
                                 [&](const auto& entry) { return entry.first == key; });
    if (it == commands.end()) {
        commands.emplace_back(key, 1);
    } else {
        ++it->second;
    }
}

void PlanWatch::cmos_write(std::uint64_t, std::uint8_t, std::uint8_t) {
    ++cmos_writes;
}

void prepare_dry_run(sim::MachineConfig& config) {
    config.disk_scratch = true;
}

void prepare_dry_run(Program& program) {
    program.run.plan_only = true;
}

Plan read_plan(sim::Machine& m, Program& p, const sim::RunEnd& end, int status,
               const PlanWatch& watch) {
    Plan plan;
    plan.machine = m.config().name;
    if (p.platform.loaded) {
        const PlatformModule module = read_platform_module(p);
        plan.module =
            "\"" + trimmed(module.description) + "\" (PLATFORM.BIN version " + module.version + ")";
    }
    if (const FlashDevice* d = usable_device(p.flash, p.flash.device_index)) {
        plan.identified = true;
        plan.part = device_name(*d);
        plan.maker_id = d->maker_id;
        plan.part_id = d->part_id;
        plan.size_kb = d->size_kb;
    }
    plan.image =
        p.run.update_mode == '1' ? "the part's own contents (/MODE=1)" : p.run.rom_file_name;
    // The image's size counts once it passed every check.
    if (p.run.plan_ready) plan.image_size = p.image.rom_image.size;
    plan.switches = switches_in_effect(p);
    for (const std::string& a : m.config().arguments) {
        plan.command_line += (plan.command_line.empty() ? "" : " ") + a;
    }

    const BlockPlanState& s = p.flash.plan;
    plan.decided = s.performed.size() == s.entries.size() && s.devices.size() == s.entries.size();
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const BlockDescriptor& e = s.entries[i];
        PlannedBlock b;
        b.entry = i;
        b.flash_address = e.flash_address;
        b.size = e.size;
        b.image_offset = e.image_offset;
        if (const std::optional<PartByte> at = part_at(m, e.flash_address ^ p.image.swap_mask)) {
            b.part_offset = at->offset;
            b.socket = at->socket->display_name();
        }
        if (plan.decided) {
            b.performed = s.performed[i];
            // An entry passed over is named by the part it is for.
            const std::int16_t named = e.maker_id == 0 && e.part_id == 0
                                           ? std::int16_t{-1}
                                           : find_device(p.flash, e.maker_id, e.part_id);
            if (const FlashDevice* d = usable_device(p.flash, b.performed ? s.devices[i] : named)) {
                b.part = device_name(*d);
                b.steps = block_steps(p, e.attributes, *d);
                b.whole_part_erase =
                    b.steps.erase && erases_whole_part(algorithm_table[d->algorithm]);
            } else if (!b.performed) {
                char ids[32];
                std::snprintf(ids, sizeof ids, "%02Xh/%02Xh", e.maker_id, e.part_id);
                b.part = e.maker_id == 0 && e.part_id == 0 ? "any part" : ids;
            }
        }
        b.taken_by_board = i < s.taken_by_board.size() && s.taken_by_board[i];
        if (p.run.plan_ready && b.performed && !b.taken_by_board && b.steps.program) {
            const LinearAddress source = s.sources[i];
            b.from_saved_copy = source >= p.image.rom_image.base + p.image.rom_image.size;
            b.changes = changed_bytes(m, p, i);
        }
        plan.blocks.push_back(b);
    }

    plan.would_update = p.run.plan_ready && end.how == sim::RunEnd::How::halt;
    plan.status = plan.would_update ? 0 : status;
    if (!plan.would_update) {
        plan.error = p.run.fatal_error_number;
        if (plan.error != 0) {
            const std::string& override_text = p.run.fatal.override_text;
            const char* text = error_table_text(plan.error);
            plan.why = !override_text.empty() ? override_text : text != nullptr ? text : "";
        }
        plan.ending = ending_of(end);
    }
    // The grid is drawn only on the status screen, which is up by now if ever.
    if (p.run.plan_ready && (p.run.state & RS_SCREEN)) plan.grid = grid_pages(p, plan.blocks);
    plan.part_commands = watch.commands;
    plan.cmos_writes = watch.cmos_writes;
    return plan;
}

Plan dry_run(sim::MachineConfig config) {
    prepare_dry_run(config);
    sim::Machine machine(std::move(config));
    Program program(machine);
    prepare_dry_run(program);
    PlanWatch watch;
    machine.set_events(&watch);
    const sim::RunEnd end = sim::run_program(machine, program, program_entry);
    machine.set_events(nullptr);
    return read_plan(machine, program, end, exit_status(end, program), watch);
}

std::string plan_text(const Plan& plan) {
    std::ostringstream out;
    out << "Dry run: the update stopped before its first write to the part; nothing was "
           "written.\n";
    out << "Machine:   " << plan.machine << "\n";
    out << "Module:    " << (plan.module.empty() ? "(not loaded)" : plan.module) << "\n";
    out << "Part:      ";
    if (plan.identified) {
        char ids[64];
        std::snprintf(ids, sizeof ids, " (maker %02Xh, part %02Xh, %u KB)", plan.maker_id,
                      plan.part_id, plan.size_kb);
        out << plan.part << ids << "\n";
    } else {
        out << "(not identified)\n";
    }
    out << "Image:     " << (plan.image.empty() ? "(none)" : plan.image);
    if (plan.image_size != 0) out << ", " << plan.image_size << " bytes";
    out << "\n";
    out << "Switches:  " << (plan.switches.empty() ? "(none)" : plan.switches)
        << " (command line: " << (plan.command_line.empty() ? "none" : plan.command_line) << ")\n";

    if (!plan.blocks.empty()) {
        std::size_t steps_width = 0;
        for (const PlannedBlock& b : plan.blocks) {
            steps_width = std::max(steps_width, steps_text(b).size() + 2);
        }
        out << "\nPlan, " << plan.blocks.size()
            << (plan.blocks.size() == 1 ? " entry:\n" : " entries:\n");
        out << "entry  " << padded("steps", steps_width) << padded("part", 20)
            << padded("flash", 19) << padded("part offsets", 15) << padded("image", 15)
            << "changes\n";
        for (const PlannedBlock& b : plan.blocks) {
            std::string entry = std::to_string(b.entry);
            out << std::string(5 - std::min<std::size_t>(entry.size(), 5), ' ') << entry << "  ";
            out << padded(plan.decided ? steps_text(b) : "(not settled)", steps_width);
            out << padded(b.part.empty() ? "-" : b.part, 20);
            out << padded(b.size == 0 ? "-" : range(b.flash_address, b.size), 19);
            out << padded(b.part_offset && b.size != 0 ? range(*b.part_offset, b.size) : "-", 15);
            std::string image = "-";
            if (b.performed && !b.taken_by_board && b.steps.program) {
                image = b.from_saved_copy ? "saved copy" : range(b.image_offset, b.size);
            }
            out << padded(image, 15);
            out << (b.changes ? std::to_string(*b.changes) : std::string("-")) << "\n";
        }
    }

    out << "\nVerdict:   ";
    if (plan.would_update) {
        out << "would update\n";
    } else if (plan.error != 0) {
        out << "would end with error " << plan.error << ": " << plan.why << "; the run "
            << plan.ending << " (exit status " << plan.status << ")\n";
    } else {
        out << "would not update: the run " << plan.ending << " (exit status " << plan.status
            << ")\n";
    }

    if (plan.would_update && plan.grid.empty()) out << "\nGrid: none (the status screen is off)\n";
    for (std::size_t i = 0; i < plan.grid.size(); ++i) {
        out << "\nGrid";
        if (plan.grid.size() > 1) {
            out << ", page " << i + 1 << " of " << plan.grid.size();
        }
        out << ":\n";
        for (const std::string& line : plan.grid[i]) {
            std::string shown = utf8(line);
            shown.erase(shown.find_last_not_of(' ') + 1);
            out << shown << "\n";
        }
    }

    out << "\nPart commands: ";
    if (plan.part_commands.empty()) out << "none";
    for (std::size_t i = 0; i < plan.part_commands.size(); ++i) {
        out << (i == 0 ? "" : ", ") << plan.part_commands[i].first << " x"
            << plan.part_commands[i].second;
    }
    out << "\nCMOS writes: "
        << (plan.cmos_writes == 0 ? std::string("none") : std::to_string(plan.cmos_writes)) << "\n";
    return out.str();
}

}  // namespace kerfly::app
