// Machine descriptions: the bytes are a TOML description read through the key table,
// and the machine is built from what it accepts, powered on and its state saved.
#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kerfly;
    const auto& disk = fuzz::fresh_disk();
    sim::MachineConfig config;
    try {
        config = sim::parse_machine_config({reinterpret_cast<const char*>(data), size},
                                           (disk / "machine.toml").string());
    } catch (const sim::ConfigError&) {
        return 0;
    }
    if (!fuzz::keeps_to_disk(config)) return 0;
    config.disk_dir = disk;
    fuzz::clamp_limits(config);
    fuzz::run_on_fresh_machine(config, false, [](Program&) {});
    return 0;
}
