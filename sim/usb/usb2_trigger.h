// The USB 2.0 board's trigger and its four I/O ports, as its FPGA runs them.
//
// - FPGA register 8, written: where exposures come from. Bit 0: the sensor runs free. Otherwise
//   bit 1: a software trigger, the rising edge of FPGA register 2 (written 1 after 0); else an
//   edge of an input line whose port is a trigger input, the rising one, or with bit 3 the
//   falling one. Read, register 8 answers that value with bit 4 set while the board is busy: from
//   a trigger to the end of its exposure, when a trigger is not taken (it is missed).
// - The sensor decides whether it waits for the board's triggers, by its own trigger
//   programming: the MT9P031 in snapshot mode (read mode 1, register 30, bit 8); the MT9J003 with
//   its global-reset trigger on (register 0x315E bit 5) and its trigger pin an input (register
//   0x3026 bit 9 clear). A waiting sensor whose board runs free gets no trigger and no frame; a
//   sensor that does not wait runs free whatever the board is set to.
// - FPGA register 17, the strobe set-up: 0 no strobe; bit 1 the strobe follows triggered
//   exposures, else those of free-running frames; bit 2 the board waits the delay of FPGA
//   register 19 in rows of FPGA register 18 (the row time in 1/48 us) between a trigger and its
//   exposure (no delay without it). FPGA register 20: the row, counted from the sensor's frame
//   start, at which the strobe opens; the frame starts 8 rows (those read ahead of the window)
//   before the exposure. The strobe closes with the exposure.
// - An exposure starts at its trigger plus that delay and lasts the exposure the sensor
//   registers give; its field follows it, stamped with the exposure's start, marked 0xBEBE
//   (0xBABA) when a rising (falling) input edge triggered it. In free run each field's start
//   begins the next one's exposure.
// - FPGA register 6 holds a 4-bit code for each port n (bits 4(n-1)..4(n-1)+3): input codes 2
//   and 4 make the port's input line the trigger input, 8 an input that triggers nothing; an
//   output code drives its output line: 0 low, 1 high, 3 the strobe, 6 the exposure itself, 5
//   and 7 those two inverted. An input port's output line and the codes 9 to 14 stay low.
// - FPGA register 16 reads the input lines' levels, line n in bit n-1.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "output_line.h"

namespace w5sim {

struct Usb2Camera;

inline constexpr unsigned kUsb2Ports = 4;

struct Usb2Exposure {
    uint64_t start = 0, end = 0;             // steady clock, microseconds
    uint64_t strobeStart = 0, strobeEnd = 0; // the strobe's window; empty: none
    uint16_t marker = 0;                     // the field's header marker; 0: the ordinary one
    uint64_t trigger = 0;                    // when its trigger came (free run: its start)
};

struct Usb2Io {
    std::array<bool, kUsb2Ports> inputs{};
    uint64_t busyUntil = 0;
    std::deque<Usb2Exposure> waiting;   // exposures whose fields have not started
    std::deque<Usb2Exposure> exposures; // exposures the output lines have not passed yet
    std::array<OutputLine, kUsb2Ports> outputs{};
    uint64_t outputsAt = 0; // the output lines are settled up to this time
    uint64_t triggers = 0, missed = 0;
    Usb2Exposure last; // the newest exposure
};

uint64_t usb2Now();
// The sensor waits for the board's triggers.
bool usb2Triggered(const Usb2Camera& camera);
// FPGA register access as the host sees it (lock held).
uint16_t usb2FpgaRead(Usb2Camera& camera, unsigned reg);
void usb2FpgaWrite(Usb2Camera& camera, unsigned reg, uint16_t value);
// A wire drives input line `line` (from 1) to a level.
void usb2DriveInput(Usb2Camera& camera, unsigned line, bool high);
// The output lines now: " LINE:LEVEL:PULSES:WIDTH" for each.
std::string usb2OutputsText(Usb2Camera& camera);

// The stream: whether a field may start now, and when one falls due. In a trigger mode the field
// of the oldest exposure that has ended starts, `exposure` names it; in free run any field
// may, and its start begins the next exposure.
bool usb2FieldMayStart(Usb2Camera& camera, uint64_t now, std::optional<Usb2Exposure>& exposure);
// When the oldest ended exposure's field falls due on the steady clock (perhaps already); none
// in free run or while a field goes out.
std::optional<std::chrono::steady_clock::time_point> usb2NextDue(const Usb2Camera& camera);
// Writes the exposure's start and marker into a field's header.
void usb2StampField(Usb2Camera& camera, const Usb2Exposure& exposure, std::span<uint8_t> header);

} // namespace w5sim
