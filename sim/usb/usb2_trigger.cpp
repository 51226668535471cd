/*
 * Works out when the simulated USB 2.0 sensor exposes and what its four output lines do meanwhile.
 * A software trigger or an input edge ends in trigger, which queues the exposure twice: in
 * waiting, until usb2FieldMayStart hands it to the stream, and in exposures, until the output
 * lines have run past it. A free-running sensor gets its exposure from usb2FieldMayStart itself.
 * The lines are brought up to date lazily by settleOutputs, so it has to run before an exposure is
 * added or a register changes.
 */
#include "usb/usb2_trigger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "usb/usb2_camera.h"
#include "usb/usb2_scene.h"
#include "usb/usb2_stream.h"

namespace w5sim {
namespace {

using namespace usb2;

constexpr uint16_t kFreeRun = 0x01, kSoftware = 0x02, kFallingEdge = 0x08, kBusy = 0x10;
constexpr uint16_t kStrobeTriggered = 0x02, kStrobeDelayed = 0x04, kStrobeRowCounted = 0x89;
constexpr uint8_t kMt9p031ReadMode1 = 30, kMt9p031TriggerPin = 48;
constexpr uint16_t kSnapshot = 0x0100, kTriggerPinOn = 0x1;
constexpr uint16_t kMt9j003GlobalReset = 0x315E, kMt9j003Pins = 0x3026;
constexpr uint16_t kGlobalResetTrigger = 0x20, kTriggerPinOutput = 0x200;
constexpr unsigned kTriggerInput = 2, kTriggerInputToo = 4;
enum : unsigned {
    kOutputLow = 0,
    kOutputHigh = 1,
    kStrobe = 3,
    kStrobeInverted = 5,
    kExposure = 6,
    kExposureInverted = 7
};
constexpr uint16_t kRisingEdgeMarker = 0xBEBE, kFallingEdgeMarker = 0xBABA;
constexpr double kRowClockMHz = 48;
constexpr unsigned kRowsBeforeExposure = 8;

unsigned portCode(const Usb2Camera& c, unsigned port) {
    // Ports count from 0 here: with 0x6312 in the register, port 0 has code 2 and port 3 code 6.
    return (c.fpga[kFpgaPortCodes] >> (4 * port)) & 0xF;
}

uint16_t sensorRegister(const Usb2Camera& c, uint16_t address) {
    const auto at = c.sensor.find(address);
    // A register missing from the map reads as 0, so its trigger bits count as clear.
    return at == c.sensor.end() ? 0 : at->second;
}

// The MT9P031 waits for frame starts in its snapshot read mode (register 30 bit 8) and takes
// them from its trigger pin when register 48 bit 0 is set; either alone leaves it waiting for
// starts that never reach it.
bool mt9p031Snapshot(const Usb2Camera& c) {
    return sensorRegister(c, kMt9p031ReadMode1) & kSnapshot;
}

bool mt9p031PinOn(const Usb2Camera& c) {
    return sensorRegister(c, kMt9p031TriggerPin) & kTriggerPinOn;
}

bool sensorWaits(const Usb2Camera& c) {
    if (c.config.board == Usb2Board::Mt9j003)
        return (sensorRegister(c, kMt9j003GlobalReset) & kGlobalResetTrigger) &&
               !(sensorRegister(c, kMt9j003Pins) & kTriggerPinOutput);
    return mt9p031Snapshot(c) || mt9p031PinOn(c);
}

// A trigger reaches a waiting sensor.
bool sensorTakesTriggers(const Usb2Camera& c) {
    if (c.config.board == Usb2Board::Mt9j003) return sensorWaits(c);
    return mt9p031Snapshot(c) && mt9p031PinOn(c);
}

// The board sends triggers to the sensor (rather than running it free).
bool boardTriggers(const Usb2Camera& c) {
    return !(c.fpga[kFpgaTrigger] & kFreeRun);
}

uint64_t exposureMicros(const Usb2Camera& c) {
    Usb2Picture p;
    // Registers that describe no picture give an exposure of no length, which ends as it starts.
    return usb2Picture(c, p) ? uint64_t(std::llround(std::max(p.exposureUs, 0.0))) : 0;
}

double rowMicros(const Usb2Camera& c) {
    // A register value of 480 is a row of 10 us.
    return c.fpga[kFpgaRowTime] / kRowClockMHz;
}

uint64_t delayMicros(const Usb2Camera& c) {
    if (!(c.fpga[kFpgaStrobe] & kStrobeDelayed)) return 0;
    return uint64_t(std::llround(double(c.fpga[kFpgaTriggerDelay]) * rowMicros(c)));
}

// The strobe's window of an exposure, by the strobe set-up in force when it starts.
void setStrobe(const Usb2Camera& c, Usb2Exposure& e, bool triggered) {
    const uint16_t code = c.fpga[kFpgaStrobe];
    e.strobeStart = e.strobeEnd = 0;
    if (code == 0 || bool(code & kStrobeTriggered) != triggered) return;
    // Bits 0, 3 and 7 together count the strobe's rows (register 20); a part of them is no
    // strobe set-up the board knows.
    if ((code & kStrobeRowCounted) != 0 && (code & kStrobeRowCounted) != kStrobeRowCounted) return;
    const unsigned row = c.fpga[kFpgaStrobeRow] & 0xFFF;
    // The strobe row counts from 8 rows before the exposure: at 10 us a row, row 8 opens the
    // strobe with the exposure, row 20 opens it 120 us later and row 0 80 us earlier. A row past
    // the exposure's end leaves strobeStart at or after strobeEnd, which outputLevel takes as no
    // strobe.
    const double late = (double(row) - kRowsBeforeExposure) * rowMicros(c);
    e.strobeStart = uint64_t(std::max(0.0, double(e.start) + late));
    e.strobeEnd = e.end;
}

// The output line of a port at time t, from the exposures the lines have not passed.
bool outputLevel(const Usb2Camera& c, unsigned port, uint64_t t) {
    // The start belongs to the interval and the end does not, so settling a line at an edge's own
    // time already gives the level after it.
    const bool exposing = std::any_of(c.io.exposures.begin(), c.io.exposures.end(),
                                      [t](const Usb2Exposure& e) { return e.start <= t && t < e.end; });
    const bool strobe = std::any_of(c.io.exposures.begin(), c.io.exposures.end(), [t](const Usb2Exposure& e) {
        return e.strobeStart <= t && t < e.strobeEnd;
    });
    switch (portCode(c, port)) {
    case kOutputHigh:
        return true;
    case kStrobe:
        return strobe;
    case kStrobeInverted:
        return !strobe;
    case kExposure:
        return exposing;
    case kExposureInverted:
        return !exposing;
    default:
        return false;
    }
}

void settleAt(Usb2Camera& c, uint64_t t) {
    for (unsigned port = 0; port < kUsb2Ports; ++port) {
        outputLineFollow(c.io.outputs[port], outputLevel(c, port, t), t);
    }
}

// Runs the output lines through every exposure edge up to `now`, then drops the exposures
// they have passed.
void settleOutputs(Usb2Camera& c, uint64_t now) {
    Usb2Io& io = c.io;
    // Looking at the level at `now` alone would lose pulses that came and went since the last
    // call. Exposure and strobe edges can interleave, so they are sorted before the lines follow
    // them.
    std::vector<uint64_t> edges;
    for (const Usb2Exposure& e : io.exposures)
        for (uint64_t t : {e.start, e.end, e.strobeStart, e.strobeEnd})
            if (t >= io.outputsAt && t <= now) edges.push_back(t);
    std::sort(edges.begin(), edges.end());
    for (uint64_t t : edges)
        settleAt(c, t);
    settleAt(c, now);
    io.outputsAt = std::max(io.outputsAt, now);
    // A strobe closes with its exposure, so no edge is left to run through once the end has
    // passed.
    std::erase_if(io.exposures, [&](const Usb2Exposure& e) { return e.end <= io.outputsAt; });
}

// The lines are settled up to `now`, which the exposure does not start before.
void addExposure(Usb2Camera& c, const Usb2Exposure& e, uint64_t now) {
    // Settling first keeps the new exposure from changing the levels of time already gone by.
    settleOutputs(c, now);
    c.io.exposures.push_back(e);
    c.io.last = e;
}

void trigger(Usb2Camera& c, uint16_t marker) {
    Usb2Io& io = c.io;
    const uint64_t now = usb2Now();
    // busyUntil covers the delay as well as the exposure. A trigger within it is counted as missed
    // and not kept for later, so waiting exposures end in the order they were queued.
    if (now < io.busyUntil) {
        ++io.missed;
        return;
    }
    ++io.triggers;
    Usb2Exposure e;
    e.start = now + delayMicros(c);
    e.end = e.start + exposureMicros(c);
    e.marker = marker;
    e.trigger = now;
    setStrobe(c, e, true);
    io.busyUntil = e.end;
    io.waiting.push_back(e);
    addExposure(c, e, now);
    // The new exposure may set the next field's due time, so the pacer has to look again.
    if (c.scheduleChanged) c.scheduleChanged(c.pacer);
}

} // namespace

uint64_t usb2Now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

bool usb2Triggered(const Usb2Camera& c) {
    return sensorWaits(c);
}

uint16_t usb2FpgaRead(Usb2Camera& c, unsigned reg) {
    // The busy bit is worked out on reading and is not stored in the register.
    if (reg == kFpgaTrigger) return uint16_t(c.fpga[reg] | (usb2Now() < c.io.busyUntil ? kBusy : 0));
    if (reg == kFpgaInputLevels) {
        uint16_t levels = 0;
        for (unsigned n = 0; n < kUsb2Ports; ++n)
            levels = uint16_t(levels | (c.io.inputs[n] ? 1u << n : 0u));
        return levels;
    }
    return c.fpga[reg];
}

void usb2FpgaWrite(Usb2Camera& c, unsigned reg, uint16_t value) {
    // The time up to now belongs to the old register values. The second call, below, applies the
    // new ones, so a changed port code shows on its line at once.
    settleOutputs(c, usb2Now());
    const uint16_t before = c.fpga[reg];
    c.fpga[reg] = value;
    // The exposures list is left alone, so the output lines still finish pulses begun under the
    // old source.
    if (reg == kFpgaTrigger && value != before) c.io.waiting.clear(); // a new source: held exposures go
    // The register must go back to 0 before it can trigger again: writing 1 twice triggers once.
    if (reg == kFpgaSoftwareTrigger && before == 0 && value == 1 && sensorTakesTriggers(c) && boardTriggers(c) &&
        (c.fpga[kFpgaTrigger] & kSoftware) != 0)
        trigger(c, 0);
    settleOutputs(c, usb2Now());
}

void usb2DriveInput(Usb2Camera& c, unsigned line, bool high) {
    if (line < 1 || line > kUsb2Ports || c.io.inputs[line - 1] == high) return;
    // The level is stored before the trigger checks, so the input-level register follows the wire
    // even on a port that triggers nothing.
    c.io.inputs[line - 1] = high;
    const unsigned code = portCode(c, line - 1);
    const uint16_t source = c.fpga[kFpgaTrigger];
    if ((code != kTriggerInput && code != kTriggerInputToo) || !sensorTakesTriggers(c) || !boardTriggers(c) ||
        (source & kSoftware) != 0)
        return;
    const bool falling = (source & kFallingEdge) != 0;
    // A rising edge counts while the falling-edge bit is clear, a falling one while it is set.
    if (high != falling) trigger(c, high ? kRisingEdgeMarker : kFallingEdgeMarker);
}

std::string usb2OutputsText(Usb2Camera& c) {
    settleOutputs(c, usb2Now());
    std::string text;
    for (unsigned n = 0; n < kUsb2Ports; ++n)
        text += outputLineText(n + 1, c.io.outputs[n]);
    return text;
}

bool usb2FieldMayStart(Usb2Camera& c, uint64_t now, std::optional<Usb2Exposure>& exposure) {
    exposure.reset();
    if (!usb2Triggered(c)) {
        // In free run the optional stays empty: the exposure begun here goes to the output lines
        // and io.last, not to waiting.
        Usb2Exposure e{now, now + exposureMicros(c)};
        e.trigger = now;
        setStrobe(c, e, false);
        addExposure(c, e, now);
        return true;
    }
    // A triggered field leaves after its exposure has ended, and the oldest exposure is at the
    // front.
    if (c.io.waiting.empty() || c.io.waiting.front().end > now) return false;
    exposure = c.io.waiting.front();
    c.io.waiting.pop_front();
    return true;
}

std::optional<std::chrono::steady_clock::time_point> usb2NextDue(const Usb2Camera& c) {
    if (!usb2Triggered(c) || c.io.waiting.empty() || c.stream.inField) return std::nullopt;
    const uint64_t due = c.io.waiting.front().end;
    // usb2Now counts from the steady clock's epoch, so its microseconds turn back into a time
    // point without an offset.
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(due));
}

void usb2StampField(Usb2Camera& c, const Usb2Exposure& e, std::span<uint8_t> header) {
    // An exposure begun before the stream came on gets time 0 instead of wrapping below zero.
    usb2SetFieldStart(header, e.start - std::min(e.start, c.stream.switchOn), e.marker);
}

} // namespace w5sim
