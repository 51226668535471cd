// A za camera (interline CCD on IEEE 1394) on the simulated bus, from the camera's side: its
// control register starts and stops the timing generator, every AFE word is kept in order, the
// timing-generator window holds two program banks and the pattern RAM in 16-bit units, and
// while the timing generator runs the isochronous packets carry the fields of a scene, each
// stamped with the bank whose program is in force. A program that ends in a wait loop sends a
// frame only after a trigger, which the control register's trigger bits take: the trigger unit
// on and its gate open, then from the source they choose, a software pulse of the control
// register or an edge of the programmed polarity on the camera's trigger input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ieee1394/ccd_light.h"

namespace w5sim {

// What the camera reads out per field: lines of lineLength pixels (its Htotal), linesPerField
// of them, fields per frame (field f carries the frame lines f mod fields, every fields-th).
// With light (setLight) the camera sends the lines its program reads with the send flag, from
// where the program's sweeps left the vertical register; topLines of a field's lines lie above
// the picture.
struct ZaCameraModel {
    uint32_t lineLength = 1408;
    uint32_t linesPerField = 520;
    uint32_t fields = 2;
    uint32_t topLines = 0;
    // The camera keeps its timing generator's time (with light, setLight): after its program
    // starts, field k leaves no sooner than charge transfer fields + k of the program's play (the
    // second frame's, the first one the program sends), by the camera's clock; otherwise fields
    // leave as the bus asks for packets.
    bool keepsTime = false;
};

// The 12-bit value of a frame pixel.
using ZaScene = std::function<uint16_t(uint32_t line, uint32_t column)>;
// The same under the gain code the AFE's register 1 holds (0 until one is written).
using ZaGainScene = std::function<uint16_t(uint32_t line, uint32_t column, uint32_t gainCode)>;

namespace zacam {
inline constexpr uint32_t kPacketBytes = 4640; // the camera's isochronous packet
inline constexpr uint32_t kHeaderBytes = 32;   // 8 header bytes, 24 unused
inline constexpr uint32_t kPixelsPerPacket = (kPacketBytes - kHeaderBytes) * 2 / 3;
inline constexpr uint32_t kControl = 0x48C0;   // 1 stops the timing generator
inline constexpr uint32_t kAfe = 0x48C4;
inline constexpr uint32_t kAfeGainRegister = 1; // AFE word bits 0-7: the register; 8-31: its value
inline constexpr uint32_t kTgWindow = 0x5000;  // 16-bit units up to kTgWindowEnd
inline constexpr uint32_t kTgWindowEnd = 0x6000;
inline constexpr uint32_t kBankEntries = 64;
inline constexpr uint8_t kBankFlag = 0x80; // packet flags: the program of bank 1 made it
// Control register bits beside the stop value: a program's wait loop is left on a trigger only
// with both the trigger unit on and its gate open; the source is the software pulse or the
// trigger input, whose edge the polarity bit chooses.
inline constexpr uint32_t kTriggerUnit = 0x04;
inline constexpr uint32_t kTriggerGate = 0x08;
inline constexpr uint32_t kRisingEdge = 0x10;     // the input's rising edge, else its falling one
inline constexpr uint32_t kSoftwareSource = 0x20; // the software pulse, else the input
inline constexpr uint32_t kSoftTrigger = 0x40;    // setting it is the software pulse
// Transition flags of a program entry (word 2 bits 10-15, for the entry that follows).
inline constexpr uint32_t kTransmit = 0x1000; // the lines the next entry reads go to the bus
} // namespace zacam

class ZaCamera {
  public:
    // Takes over the camera of the port: its write decoding and its packets, until the bus
    // forgets the port (this view of it may go before).
    ZaCamera(int port, const ZaCameraModel& model, ZaScene scene);
    ZaCamera(int port, const ZaCameraModel& model, ZaGainScene scene);
    ~ZaCamera();
    ZaCamera(const ZaCamera&) = delete;
    ZaCamera& operator=(const ZaCamera&) = delete;

    std::vector<uint32_t> afeWords() const;
    uint32_t control() const;
    bool running() const;
    // The program in force waits in its wait loop for a trigger.
    bool waiting() const;
    // Triggers that started the waiting program again.
    uint64_t triggersTaken() const;
    int bankInForce() const; // 0 or 1
    // Bytes of the timing-generator window from a unit (16-bit) address on.
    std::vector<uint8_t> tgMemory(uint32_t unit, uint32_t bytes) const;
    // Fields begun so far and packets per field.
    uint64_t fieldsStarted() const;
    uint32_t packetsPerField() const;
    // The level on the camera's trigger input.
    void setTriggerInput(bool level);
    // From now on each frame's light follows the exposure of the program in force (the
    // interline format of sim/tg/tg_run.h; ccd_light.h): the camera knows its patterns.
    void setLight(CcdLight light);
    double exposure() const; // seconds, of the program in force; 0 without light

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace w5sim
