// PLATFORM.BIN: the bytes are the module on the reference machine's drive C:, and the
// whole update runs with it: loading, the checks, the device rows merged, the block
// table, and the board code it carries under the instruction budget, through the
// flashing itself.
#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kerfly;
    fuzz::fresh_disk();
    fuzz::write_disk_file("PLATFORM.BIN", {reinterpret_cast<const char*>(data), size});
    fuzz::run_on_fresh_machine(fuzz::reference_machine(), true);
    return 0;
}
