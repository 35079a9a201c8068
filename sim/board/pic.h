// The two 8259A interrupt controllers, as far as a polled program sees them: command
// ports 0x20/0xA0 and the mask registers at 0x21/0xA1.
//
// Each accepts the ICW1-ICW4 initialisation sequence (ICW1 clears the mask, selects
// IRR for reading and drops special mask mode, as the 8259A data sheet says), OCW1 mask
// writes, OCW2 EOI and rotation commands and OCW3 (read IRR/ISR, poll, special mask).
// No device of this machine raises an interrupt line, so IRR and ISR stay 0 and a poll
// reads "no request"; an EOI clears ISR bits that are never set.
//
// Power-on state is the one a DOS machine has after POST: master vectors at 0x08,
// slave at 0x70, cascade on IR2; master mask 0xB8 (timer, keyboard, cascade and floppy
// open), slave mask 0x8F (mouse, coprocessor and primary IDE open).
#pragma once

#include <array>
#include <cstdint>

#include "sim/machine/io_ports.h"

namespace kerfly::sim {

class Pic {
  public:
    // Ports 0x20-0x21 (master) and 0xA0-0xA1 (slave).
    void install_ports(IoPorts& ports);
    std::uint8_t read(std::uint16_t port);
    void write(std::uint16_t port, std::uint8_t value);

    std::uint8_t master_mask() const;
    std::uint8_t slave_mask() const;
    // ICW2: the vector of IR0.
    std::uint8_t vector_base(bool slave) const;

  private:
    enum class Expect : std::uint8_t { ocw, icw2, icw3, icw4 };

    struct Controller {
        std::uint8_t mask = 0;
        std::uint8_t irr = 0;
        std::uint8_t isr = 0;
        std::uint8_t vector_base = 0;
        std::uint8_t icw1 = 0;
        std::uint8_t icw3 = 0;
        std::uint8_t icw4 = 0;
        std::uint8_t lowest_priority = 7;
        Expect expect = Expect::ocw;
        bool read_isr = false;
        bool poll = false;
        bool special_mask = false;
        bool rotate_on_auto_eoi = false;
    };

    static void write_command(Controller& c, std::uint8_t value);
    static void write_data(Controller& c, std::uint8_t value);
    static std::uint8_t read_command(Controller& c);

    std::array<Controller, 2> controllers_{
        Controller{.mask = 0xB8, .vector_base = 0x08, .icw1 = 0x11, .icw3 = 0x04, .icw4 = 0x01},
        Controller{.mask = 0x8F, .vector_base = 0x70, .icw1 = 0x11, .icw3 = 0x02, .icw4 = 0x01},
    };
};

}  // namespace kerfly::sim
