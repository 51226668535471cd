/*
 * Passes commands for one camera on to the process-wide FireBus and answers them in text. The
 * object keeps only the port number; armed faults live in the bus, so "ok" means a fault was
 * armed, not that it has hit.
 */
#include "ieee1394/fire_controlled_camera.h"

#include "ieee1394/fire_bus.h"
#include "controlled_camera.h"
#include "output_line.h"

namespace w5sim {

std::string FireControlledCamera::unplug() {
    FireBus::instance().unplug(port_);
    return "ok";
}

std::string FireControlledCamera::replug() {
    FireBus::instance().replug(port_);
    return "ok";
}

// The halt lasts until the host starts transmission again.
std::string FireControlledCamera::stallStream(unsigned afterTransfers) {
    FireBus::instance().haltStream(port_, afterTransfers);
    return "ok";
}

// The host's receive buffer overflows: the bus loses a packet.
std::string FireControlledCamera::overflowStream(unsigned afterTransfers) {
    FireBus::instance().dropPackets(port_, 1, afterTransfers);
    return "ok";
}

std::string FireControlledCamera::failRequest(unsigned nth) {
    // nth counts from 1 but the bus takes the number to let through first: 3 becomes 2. Zero acts
    // as 1, as the unsigned subtraction would wrap.
    FireBus::instance().failTransactions(port_, FireOp::Any, 1, nth > 0 ? nth - 1 : 0);
    return "ok";
}

std::string FireControlledCamera::pendingFaults() {
    const FireBus::Pending p = FireBus::instance().pendingFaults(port_);
    return pendingText(p.halt, p.drop, p.fail);
}

std::string FireControlledCamera::driveInput(unsigned line, bool high) {
    return FireBus::instance().driveInput(port_, line, high) ? "ok" : "error: no input line " + std::to_string(line);
}

std::string FireControlledCamera::readOutputs() {
    const std::optional<OutputLine> line = FireBus::instance().outputLine(port_);
    return line ? "ok" + outputLineText(1, *line) : kNotOnThisCamera;
}

} // namespace w5sim
