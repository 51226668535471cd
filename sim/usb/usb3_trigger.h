// The trigger and I/O unit of the simulated USB 3.0 camera's FPGA, from the device side: when
// the sensor exposes (free run, software trigger, the isolated input's edges or level), and what
// the one output line shows.
//
// FPGA register 4, acquisition: bit 1 runs the sensor (free run, or the software trigger level);
// a write of 1 is a software trigger pulse. Register 3: bit 13 takes triggers from the input,
// bit 14 makes its low level the active one, bit 15 triggers on the active edge (else the level
// counts); bit 8 reads 1 while the sensor exposes for a trigger (busy), bit 11 is the input's
// level as the host reads it, which bit 12 inverts (the trigger itself never sees bit 12).
// Register 98 bit 8 (VITA1300 and CMV sensors) or bit 9 (EV76C570) together with the sensor's
// own external-exposure setting: the trigger's active time is the exposure. Register 102:
// frames per trigger (0 counts as 1); register 99 bit 0 with 100/101: the FPGA starts frames
// itself, at a fixed frame period in 10 ns ticks, or (bits 0 and 4) while the trigger lets it.
//
// The sensor's own trigger programming counts as well: a VITA1300 whose sequencer is not in
// slave mode (register 192 bit 4) or an EV76C5x0 with bit 2 of register 11 set runs on its own
// frame timing, which only a gating FPGA (register 99 bits 0 and 4) holds back; a sensor in
// slave mode that the FPGA runs free gets no frame starts unless register 99 bit 0 is set.
//
// So, by the trigger selector the sensor layer programs: 0 one exposure per trigger; 1 (4 on
// the EV76C570) the exposure lasts while the trigger is active; 2 a burst of register 102
// frames per trigger; 3 frames run while the trigger is active.
//
// The output (register 3 bits 0, 4, 5 the source, bit 6 inverts): source 1 the level of bit 7,
// 2 the readout of a frame, 3 the exposure (strobe), 4 ready for a trigger, 5 the trigger input
// as the camera sees it (active high).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "output_line.h"

namespace w5sim {

struct Usb3Camera;

struct Usb3OutputLine : OutputLine {
    uint64_t evaluatedTo = 0; // the line is known up to this time (stream clock)
};

struct Usb3TriggerUnit {
    // Exposure and readout windows on the stream clock: +1 where one starts, -1 where it ends.
    std::multimap<uint64_t, int> exposureEdges, readoutEdges;
    int exposing = 0, reading = 0; // windows open at the output's evaluation time
    uint64_t busyUntil = 0;        // the sensor exposes for a trigger until then
    bool widthOpen = false;        // an exposure that the trigger's end closes
    uint64_t widthStart = 0;
    // Free-running frames whose windows are on the edges already: the stream's pace start they
    // count from, and how many.
    uint64_t paceStart = 0, paceFrames = 0;
    Usb3OutputLine output;
};

// The host wrote FPGA register `address` (`before` its value before); acts on it.
void triggerRegisterWritten(Usb3Camera& camera, unsigned address, uint16_t before);
// The input wire changes level.
void triggerDriveInput(Usb3Camera& camera, bool high);
// The sensor's own acquisition is off, so it gives no frames at all, free or triggered: the
// VITA1300's sequencer stands (register 192 bit 0 clear), the EV76C5x0's acquisition is off
// (register 11 bit 8 clear).
bool triggerSensorStopped(const Usb3Camera& camera);
// Acquisition is on and takes triggers (VITA1300 and CMV: FPGA register 98 bit 15; the sensor
// not stopped).
bool triggerArmed(const Usb3Camera& camera);
// Whether the sensor runs free now (rather than waiting for triggers).
bool triggerFreeRunning(const Usb3Camera& camera);
// The FPGA runs free, but the sensor waits for frame starts that nothing gives: no frames.
bool triggerStarved(const Usb3Camera& camera);
// Busy: a software trigger now would not be taken.
bool triggerBusy(const Usb3Camera& camera);
// Brings the output line up to now; call before the camera's registers or stream switches change.
void triggerAdvance(Usb3Camera& camera);
// simcam's answer for the output line: "ok 1:LEVEL:PULSES:WIDTH".
std::string triggerOutputs(Usb3Camera& camera);

} // namespace w5sim
