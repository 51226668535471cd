/*
 * Turns commands from the control channel into changes on the test bed's cameras and answers them
 * with text, "error: ..." for a refused one. Each object holds only the test bed and a camera
 * index, and passes its work on under that index. Faults are armed here, and pendingFaults reads
 * back which ones still are. A replug adds a new camera to the test bed, so the stored index moves
 * on to that one.
 */
#include "usb/usb_controlled_camera.h"

#include <optional>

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
    // `nth` counts from 1 and the stored count from 0: a 3 is stored as 2.
    bed_.failAfterRequests(camera_, nth - 1);
    return "ok";
}

std::string Usb3ControlledCamera::pendingFaults() {
    return bed_.withCamera(camera_, [](Usb3Camera& c) {
        // The stream holds one fault at a time, so an overflow armed after a stall replaces it and
        // at most one of the two stream flags is set.
        const auto& f = c.stream.fault;
        return pendingText(f && f->kind == StreamFault::Stall, f && f->kind == StreamFault::Overflow,
                           c.faults.failAfter >= 0);
    });
}

std::string Usb3ControlledCamera::driveInput(unsigned line, bool high) {
    if (line != 1) return "error: no input line " + std::to_string(line);
    return bed_.withCamera(camera_, [&](Usb3Camera& c) {
        triggerDriveInput(c, high);
        // An unplugged camera still takes the new input level, but its stream is left alone.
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

// A camera plugged in again comes back with the settings it was made with; nothing written to
// it before survives.
std::string Usb2ControlledCamera::replug() {
    // The config is copied out because addUsb2Camera takes the test bed's lock itself; no value
    // means the camera is still plugged in.
    const std::optional<Usb2CameraConfig> config = bed_.withUsb2Camera(
        camera_, [](Usb2Camera& c) { return c.unplugged ? std::optional(c.config) : std::nullopt; });
    if (!config) return "error: the camera is plugged in";
    const int plugged = bed_.addUsb2Camera(*config);
    // A refused config leaves the old index in place, with its camera still unplugged.
    if (plugged < 0) return "error: the camera cannot come back";
    camera_ = plugged;
    return "ok";
}

std::string Usb2ControlledCamera::stallStream(unsigned afterTransfers) {
    bed_.withUsb2Camera(camera_, [&](Usb2Camera& c) {
        c.stream.fault = Usb3Stream::Fault{StreamFault::Stall, afterTransfers};
    });
    return "ok";
}

std::string Usb2ControlledCamera::overflowStream(unsigned afterTransfers) {
    bed_.withUsb2Camera(camera_, [&](Usb2Camera& c) {
        c.stream.fault = Usb3Stream::Fault{StreamFault::Overflow, afterTransfers};
    });
    return "ok";
}

std::string Usb2ControlledCamera::failRequest(unsigned nth) {
    // Widened before the subtraction, so that 0 becomes -1, which pendingFaults reads as no fault
    // armed.
    bed_.withUsb2Camera(camera_, [&](Usb2Camera& c) { c.faults.failAfter = long(nth) - 1; });
    return "ok";
}

std::string Usb2ControlledCamera::pendingFaults() {
    return bed_.withUsb2Camera(camera_, [](Usb2Camera& c) {
        const auto& f = c.stream.fault;
        return pendingText(f && f->kind == StreamFault::Stall, f && f->kind == StreamFault::Overflow,
                           c.faults.failAfter >= 0);
    });
}

std::string Usb2ControlledCamera::driveInput(unsigned line, bool high) {
    if (line < 1 || line > kUsb2Ports) return "error: no input line " + std::to_string(line);
    const uint64_t at = bed_.withUsb2Camera(camera_, [&](Usb2Camera& c) {
        usb2DriveInput(c, line, high);
        return usb2Now();
    });
    return "ok " + std::to_string(at);
}

std::string Usb2ControlledCamera::readOutputs() {
    return "ok" + bed_.withUsb2Camera(camera_, [](Usb2Camera& c) { return usb2OutputsText(c); });
}

} // namespace w5sim
