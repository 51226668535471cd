#include "usb/usb_controlled_camera.h"

namespace w5sim {

std::string Usb3ControlledCamera::unplug() {
    bed_.unplug(camera_);
    return "ok";
}

std::string Usb3ControlledCamera::replug() {
    const int plugged = bed_.replug(camera_);
    if (plugged < 0) return "error: the camera is plugged in";
    camera_ = plugged;
    return "ok";
}

std::string Usb3ControlledCamera::stallStream(unsigned afterTransfers) {
    bed_.failStream(camera_, StreamFault::Stall, afterTransfers);
    return "ok";
}

std::string Usb3ControlledCamera::overflowStream(unsigned afterTransfers) {
    bed_.failStream(camera_, StreamFault::Overflow, afterTransfers);
    return "ok";
}

std::string Usb3ControlledCamera::failRequest(unsigned nth) {
    bed_.failAfterRequests(camera_, nth - 1);
    return "ok";
}

std::string Usb3ControlledCamera::driveInput(unsigned line, bool high) {
    if (line != 1) return "error: no input line " + std::to_string(line);
    return bed_.withCamera(camera_, [&](Usb3Camera& c) {
        triggerDriveInput(c, high);
        if (!c.unplugged) cameraStreamUpdate(c);
        return std::string("ok");
    });
}

std::string Usb3ControlledCamera::readOutputs() {
    return bed_.withCamera(camera_, [](Usb3Camera& c) { return triggerOutputs(c); });
}

std::string Usb2ControlledCamera::unplug() {
    bed_.unplugUsb2(camera_);
    return "ok";
}

} // namespace w5sim
