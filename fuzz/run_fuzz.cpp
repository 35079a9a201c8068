// A whole run from one input, its sections: the machine description, the command line,
// PLATFORM.BIN, NEW.ROM and PART.BIN (a file a description may give a part as its
// initial contents). A section left out leaves the description's own file in place.
#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kerfly;
    const auto sections = fuzz::split_sections(data, size, 5);
    const auto& disk = fuzz::fresh_disk();
    static const char* const names[] = {"PLATFORM.BIN", "NEW.ROM", "PART.BIN"};
    for (std::size_t i = 2; i < sections.size(); ++i) {
        fuzz::write_disk_file(names[i - 2], sections[i]);
    }
    sim::MachineConfig config;
    try {
        config = sim::parse_machine_config(sections[0], (disk / "machine.toml").string());
    } catch (const sim::ConfigError&) {
        return 0;
    }
    if (!fuzz::keeps_to_disk(config)) return 0;
    config.disk_dir = disk;
    fuzz::clamp_limits(config);
    if (sections.size() > 1) config.arguments = fuzz::split_words(sections[1]);
    fuzz::run_on_fresh_machine(config, false);
    return 0;
}
