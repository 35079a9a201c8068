#include "sim/machine/runner.h"

#include <exception>

namespace kerfly::sim {

const char* how_name(RunEnd::How how) {
    switch (how) {
        case RunEnd::How::exit: return "exit";
        case RunEnd::How::reset: return "reset";
        case RunEnd::How::halt: return "halt";
        case RunEnd::How::time_limit: return "time-limit";
        case RunEnd::How::fault: return "fault";
        case RunEnd::How::returned: return "returned";
        case RunEnd::How::power_loss: return "power-loss";
    }
    return "fault";
}

namespace {

RunEnd::How run_end_how(MachineStop::How how) {
    switch (how) {
        case MachineStop::How::exit: return RunEnd::How::exit;
        case MachineStop::How::reset: return RunEnd::How::reset;
        case MachineStop::How::halt: return RunEnd::How::halt;
        case MachineStop::How::time_limit: return RunEnd::How::time_limit;
        case MachineStop::How::fault: return RunEnd::How::fault;
        case MachineStop::How::power_loss: return RunEnd::How::power_loss;
    }
    return RunEnd::How::fault;
}

}  // namespace

RunEnd run_program(Machine& machine, Program& program,
                   const std::function<void(Program&)>& body) {
    RunEnd end;
    try {
        body(program);
        end.how = RunEnd::How::returned;
        end.message = "program returned without ending the machine";
    } catch (const MachineStop& stop) {
        end.how = run_end_how(stop.how);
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
