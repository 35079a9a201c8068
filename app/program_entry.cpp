#include "app/program_entry.h"

#include "run/run_sequence.h"

namespace kerfly::app {

// The utility's main routine takes its command line from the machine.
void program_entry(Program& p) {
    run_flash_update(p);
}

}  // namespace kerfly::app
