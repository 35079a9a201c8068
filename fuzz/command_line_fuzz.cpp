// The command line and response files: the first section is the line as typed at the
// DOS prompt, the next ones are A.RSP, B.RSP and C.RSP on drive C:.
#include "fuzz/support/fuzz_machine.h"
#include "run/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kerfly;
    const auto sections = fuzz::split_sections(data, size, 4);
    fuzz::fresh_disk();
    static const char* const names[] = {"A.RSP", "B.RSP", "C.RSP"};
    for (std::size_t i = 1; i < sections.size(); ++i) {
        fuzz::write_disk_file(names[i - 1], sections[i]);
    }
    sim::MachineConfig config = fuzz::reference_machine();
    config.arguments = fuzz::split_words(sections[0]);
    fuzz::run_on_fresh_machine(config, true, [](Program& p) { parse_command_line(p); });
    return 0;
}
