#include "app/program_entry.h"

#include <string_view>

#include "machine/data_layout.h"
#include "machine/memory.h"
#include "machine/services.h"

namespace kerfly::app {

namespace {

void print(Hardware& hw, std::string_view text) {
    const std::uint16_t ds = hw.data_segment();
    hw.write_block(linear_of(ds, FIRST_FREE_DATA_OFFSET),
                   {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    Registers r;
    r.ax = 0x4000;
    r.bx = 1;
    r.cx = static_cast<std::uint16_t>(text.size());
    r.ds = ds;
    r.dx = FIRST_FREE_DATA_OFFSET;
    hw.interrupt(0x21, r);
}

}  // namespace

// Until the update sequence is built in, the machine is brought up and handed back:
// the mode switches and services run for real, and the exit code says nothing was
// flashed.
void program_entry(Program& p) {
    set_critical_error_handler(p, true);
    enter_flat_mode(p);
    leave_flat_mode(p);
    set_critical_error_handler(p, false);
    print(p.hw, "KERFLY: machine ready; the update sequence is not built in yet.\r\n");
    dos_exit(p.hw, 1);
}

}  // namespace kerfly::app
