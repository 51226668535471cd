#include "usb/usb3_trigger.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "usb/usb3_camera.h"
#include "usb/usb3_frame_timing.h"

namespace w5sim {
namespace {

using usb3::kFpgaAcquisition, usb3::kFpgaFreeRunning, usb3::kFpgaIo, usb3::kFpgaVideo, usb3::kFpgaVideoOn;

constexpr unsigned kRegFlavour = 98, kRegTiming = 99, kRegBurst = 102;
constexpr uint16_t kTimingPeriodic = 0x1, kTimingGated = 0x11;
constexpr uint16_t kSoftwarePulse = 0x1;
constexpr uint16_t kAcquisitionOn = 0x8000; // register 98 of the VITA1300 and CMV builds
constexpr unsigned kEv76Control = 11;       // EV76C5x0: bit 8 enables the sensor's acquisition
constexpr uint16_t kEv76Enabled = 0x100;
constexpr unsigned kVitaSequencer = 192; // VITA1300: bit 0 runs the sequencer, which starts every exposure
constexpr uint16_t kVitaRunning = 0x1;
constexpr uint16_t kOutputSource = 0x31, kOutputInverter = 0x40, kOutputLevel = 0x80, kInputInverter = 0x1000,
                   kTriggerInput = 0x2000, kTriggerInverted = 0x4000, kTriggerEdge = 0x8000;
constexpr uint16_t kSourceLevel = 0x10, kSourceReadout = 0x20, kSourceExposure = 0x30, kSourceReady = 0x01,
                   kSourceTrigger = 0x21;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kMostFramesAtOnce = 100000; // free-running frames put on the output in one go

uint64_t now(const Usb3Camera& c) {
    return streamNow(c.stream);
}

// The FPGA passes the sensor's data to the controller, and acquisition is on: the sensor
// takes triggers.
bool armed(const Usb3Camera& c) {
    return c.videoStreaming && c.fpga[kFpgaVideo] == kFpgaVideoOn && triggerArmed(c);
}

// The trigger's active time is the exposure only when both chips are set for it: the FPGA
// carries the trigger's time to the sensor's exposure pin (register 98, by the build of the FPGA)
// and the sensor takes its exposure from that pin (the VITA1300's sequencer bit 0x20 of register
// 192, the CMV sensors' register 41 bit 0, the EV76C570's register 11 bits 4 and 5). With one of
// the two alone the sensor exposes for its exposure registers from the trigger's start.
bool exposureByWidth(const Usb3Camera& c) {
    switch (c.model.chip) {
    case SensorChip::Ev76c570:
        return (c.fpga[kRegFlavour] & 0x200) && (c.sensor[11] & 0x30) == 0x30;
    case SensorChip::Vita1300:
        return (c.fpga[kRegFlavour] & 0x100) && (c.sensor[192] & 0x20);
    case SensorChip::Cmv2000:
    case SensorChip::Cmv4000:
    case SensorChip::Cmv300:
        return (c.fpga[kRegFlavour] & 0x100) && (c.sensor[41] & 1);
    default:
        return false;
    }
}

// The sensor runs on its own frame timing rather than taking each frame's start from the FPGA:
// the VITA1300 with its sequencer's slave bit (0x10 of register 192) clear, the EV76C5x0 with bit
// 2 of register 11 set. The CMV sensors always expose at the FPGA's frame requests.
bool sensorOwnTiming(const Usb3Camera& c) {
    switch (c.model.chip) {
    case SensorChip::Vita1300:
        return !(c.sensor[192] & 0x10);
    case SensorChip::Ev76c560:
    case SensorChip::Ev76c570:
        return c.sensor[kEv76Control] & 0x4;
    default:
        return false;
    }
}

// The FPGA starts the sensor's frames by itself (register 99 bit 0: at its frame period, or
// gated by the trigger with bit 4), beyond the single starts of its triggers.
bool fpgaStartsFrames(const Usb3Camera& c) {
    return c.fpga[kRegTiming] & kTimingPeriodic;
}

bool fpgaGatesFrames(const Usb3Camera& c) {
    return (c.fpga[kRegTiming] & kTimingGated) == kTimingGated;
}

// The wire as the trigger sees it: the input inverter (register 3 bit 12) acts only on the level
// the host reads back; the trigger inversion (bit 14) makes the wire's low level the active one.
bool inputSeen(const Usb3Camera& c) {
    return c.model.inputLevel != bool(c.fpga[kFpgaIo] & kInputInverter);
}

bool inputTriggerActive(const Usb3Camera& c) {
    return c.model.inputLevel != bool(c.fpga[kFpgaIo] & kTriggerInverted);
}

bool fromInput(const Usb3Camera& c) {
    return c.fpga[kFpgaIo] & kTriggerInput;
}

// A window's edges; an edge the output has passed already counts from where it stands.
void addWindow(const Usb3OutputLine& o, std::multimap<uint64_t, int>& edges, uint64_t start, uint64_t end) {
    edges.emplace(std::max(start, o.evaluatedTo), 1);
    if (end != kNever) edges.emplace(std::max(end, o.evaluatedTo), -1);
}

bool outputSignal(const Usb3Camera& c) {
    const Usb3TriggerUnit& u = c.trigger;
    const uint16_t io = c.fpga[kFpgaIo];
    bool v = false;
    switch (io & kOutputSource) {
    case kSourceLevel:
        v = io & kOutputLevel;
        break;
    case kSourceReadout:
        v = u.reading > 0;
        break;
    case kSourceExposure:
        v = u.exposing > 0;
        break;
    case kSourceReady:
        v = armed(c) && !triggerFreeRunning(c) && u.exposing == 0;
        break;
    case kSourceTrigger:
        v = fromInput(c) ? inputTriggerActive(c) : bool(c.fpga[kFpgaAcquisition] & kFpgaFreeRunning);
        break;
    default:
        break;
    }
    return v != bool(io & kOutputInverter);
}

void settleOutput(Usb3Camera& c, uint64_t at) {
    outputLineFollow(c.trigger.output, outputSignal(c), at);
}

// Free-running frames expose up to the time their field falls due and read out after it.
void addFreeRunFrames(Usb3Camera& c, uint64_t until) {
    Usb3TriggerUnit& u = c.trigger;
    const Usb3Stream& s = c.stream;
    FrameTiming t;
    if (!s.flowing || !s.acquiring || s.triggered || !frameTiming(c, t)) return;
    if (u.paceStart != s.clockStart) u.paceStart = s.clockStart, u.paceFrames = s.pacedFields;
    const uint64_t exposure = uint64_t(std::llround(t.exposureUs)),
                   readout = uint64_t(std::llround(t.readoutUs));
    for (uint64_t n = 0; n < kMostFramesAtOnce; ++n) {
        const std::optional<uint64_t> due = streamPacedDue(s, u.paceFrames + 1);
        if (!due || *due > until + exposure) return;
        addWindow(u.output, u.exposureEdges, *due - std::min(*due, exposure), *due);
        addWindow(u.output, u.readoutEdges, *due, *due + readout);
        ++u.paceFrames;
    }
}

void advanceTo(Usb3Camera& c, uint64_t until) {
    Usb3TriggerUnit& u = c.trigger;
    addFreeRunFrames(c, until);
    for (;;) {
        uint64_t at = kNever;
        if (!u.exposureEdges.empty()) at = u.exposureEdges.begin()->first;
        if (!u.readoutEdges.empty()) at = std::min(at, u.readoutEdges.begin()->first);
        if (at > until) break;
        for (auto* edges : {&u.exposureEdges, &u.readoutEdges}) {
            int& open = edges == &u.exposureEdges ? u.exposing : u.reading;
            for (auto it = edges->begin(); it != edges->end() && it->first == at; it = edges->erase(it))
                open += it->second;
        }
        settleOutput(c, at);
    }
    u.output.evaluatedTo = std::max(u.output.evaluatedTo, until);
}

// Frames exposed from `start`: `frames` of them one frame period apart, each for the registers'
// exposure; or one that exposed `widthUs` (the trigger's active time) and reads out now.
void scheduleFrames(Usb3Camera& c, uint64_t start, unsigned frames, double widthUs) {
    Usb3TriggerUnit& u = c.trigger;
    FrameTiming t;
    if (!frameTiming(c, t)) return; // no picture programmed: the sensor has nothing to read
    const double exposure = widthUs > 0 ? widthUs : t.exposureUs;
    for (unsigned k = 0; k < frames; ++k) {
        const uint64_t begin = start + uint64_t(std::llround(k * t.periodUs));
        const uint64_t end = begin + uint64_t(std::llround(exposure));
        const uint64_t due = end + uint64_t(std::llround(t.readoutUs));
        if (widthUs == 0) addWindow(u.output, u.exposureEdges, begin, end);
        addWindow(u.output, u.readoutEdges, end, due);
        c.stream.triggeredFields.push_back({begin, due, widthUs});
        u.busyUntil = std::max(u.busyUntil, end);
    }
}

// An active trigger edge (or the software pulse): the exposures it asks for.
void triggerEdge(Usb3Camera& c, uint64_t at) {
    if (!armed(c) || triggerBusy(c)) return; // a missed trigger
    const unsigned burst = c.fpga[kRegBurst] & 0xFFF;
    scheduleFrames(c, at, std::max(1u, burst), 0);
}

// The trigger's active time starts or ends an exposure.
void triggerWidth(Usb3Camera& c, bool active, uint64_t at) {
    Usb3TriggerUnit& u = c.trigger;
    if (active && !u.widthOpen && armed(c) && !triggerBusy(c)) {
        u.widthOpen = true;
        u.widthStart = at;
        addWindow(u.output, u.exposureEdges, at, kNever);
    } else if (!active && u.widthOpen) {
        u.widthOpen = false;
        u.exposureEdges.emplace(std::max(at, u.output.evaluatedTo), -1);
        scheduleFrames(c, u.widthStart, 1, double(std::max<uint64_t>(at - u.widthStart, 1)));
    }
}

} // namespace

bool triggerSensorStopped(const Usb3Camera& c) {
    switch (c.model.chip) {
    case SensorChip::Ev76c560:
    case SensorChip::Ev76c570:
        return !(c.sensor[kEv76Control] & kEv76Enabled);
    case SensorChip::Vita1300:
        return !(c.sensor[kVitaSequencer] & kVitaRunning);
    default:
        return false;
    }
}

bool triggerArmed(const Usb3Camera& c) {
    if (triggerSensorStopped(c)) return false;
    switch (c.model.chip) {
    case SensorChip::Ev76c560:
    case SensorChip::Ev76c570:
        return true;
    case SensorChip::Vita1300:
    case SensorChip::Cmv2000:
    case SensorChip::Cmv4000:
    case SensorChip::Cmv300:
        return c.fpga[kRegFlavour] & kAcquisitionOn;
    default:
        return false;
    }
}

bool triggerFreeRunning(const Usb3Camera& c) {
    if (exposureByWidth(c)) return false;
    if (c.fpga[kFpgaAcquisition] & kFpgaFreeRunning) return true;
    // A sensor on its own timing exposes frame after frame; only a gating FPGA holds them back.
    if (sensorOwnTiming(c) && !fpgaGatesFrames(c)) return true;
    return fromInput(c) && !(c.fpga[kFpgaIo] & kTriggerEdge) && inputTriggerActive(c); // level trigger
}

bool triggerStarved(const Usb3Camera& c) {
    return (c.fpga[kFpgaAcquisition] & kFpgaFreeRunning) && !exposureByWidth(c) && !sensorOwnTiming(c) &&
           !fpgaStartsFrames(c) &&
           (c.model.chip == SensorChip::Vita1300 || c.model.chip == SensorChip::Ev76c560 ||
            c.model.chip == SensorChip::Ev76c570);
}

bool triggerBusy(const Usb3Camera& c) {
    return c.model.triggerBusy || c.trigger.widthOpen || now(c) < c.trigger.busyUntil;
}

void triggerAdvance(Usb3Camera& c) {
    advanceTo(c, now(c));
}

void triggerRegisterWritten(Usb3Camera& c, unsigned address, uint16_t before) {
    const uint64_t at = now(c);
    if (address == kFpgaAcquisition) {
        const uint16_t value = c.fpga[kFpgaAcquisition];
        if (value == kSoftwarePulse) {
            if (!fromInput(c)) triggerEdge(c, at);
        } else if (exposureByWidth(c) && !fromInput(c) &&
                   bool(value & kFpgaFreeRunning) != bool(before & kFpgaFreeRunning)) {
            triggerWidth(c, value & kFpgaFreeRunning, at);
        }
    }
    settleOutput(c, at);
}

void triggerDriveInput(Usb3Camera& c, bool high) {
    triggerAdvance(c);
    const uint64_t at = now(c);
    const bool was = inputTriggerActive(c);
    c.model.inputLevel = high;
    const bool active = inputTriggerActive(c);
    c.stream.lineLevels = inputSeen(c) ? 1 : 0;
    if (fromInput(c) && active != was) {
        if (exposureByWidth(c)) {
            triggerWidth(c, active, at);
        } else if (active && (c.fpga[kFpgaIo] & kTriggerEdge)) {
            triggerEdge(c, at);
        }
    }
    settleOutput(c, at);
}

std::string triggerOutputs(Usb3Camera& c) {
    triggerAdvance(c);
    return "ok" + outputLineText(1, c.trigger.output);
}

} // namespace w5sim
