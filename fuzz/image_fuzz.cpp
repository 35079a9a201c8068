// The BIOS image: an optional line of switches, the section mark, then the image file,
// flashed on the reference machine as a dry run: the block search, the checksums, the
// acceptance against the running BIOS, the DMI strings collected and written, and the
// checks on the module's plan before the first write.
#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kerfly;
    const auto sections = fuzz::split_sections(data, size, 2);
    fuzz::fresh_disk();
    fuzz::write_disk_file("NEW.ROM", sections.back());
    sim::MachineConfig config = fuzz::reference_machine();
    if (sections.size() == 2) config.arguments = fuzz::split_words(sections[0]);
    config.arguments.push_back("NEW.ROM");
    fuzz::run_on_fresh_machine(config, true);
    return 0;
}
