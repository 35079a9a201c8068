#include "sim/machine/runner.h"

#include <exception>

namespace kerfly::sim {

RunEnd run_program(Machine& machine, Program& program, const std::function<void(Program&)>& body) {
    RunEnd end;
    try {
        body(program);
        end.how = RunEnd::How::returned;
        end.message = "program returned without ending the machine";
    } catch (const MachineStop& stop) {
        end.how = stop.how;
        end.code = stop.code;
        end.message = stop.message;
    } catch (const std::exception& e) {
        end.how = RunEnd::How::fault;
        end.message = std::string("simulator failure: ") + e.what();
    }
    end.t_ns = machine.now();
    machine.power_off();
    return end;
}

}  // namespace kerfly::sim
