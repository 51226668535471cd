/*
 * Plays the device side of a USB camera at the level of its vendor requests and bulk transfers. A
 * request comes in by control or, wrapped in a packet, by bulkOut; both pass it through arrive,
 * which logs it and applies faults, and then execute, which works on the chips, memories and flags
 * in Usb3Camera. cameraStreamUpdate afterwards turns the changed registers and flags into stream
 * state and serves waiting transfers. bulkIn sends fields or bus-test bytes from that state.
 * cameraInit has to come first, since it builds the memories and hooks the handlers to the port.
 */
#include "usb/usb3_camera.h"
#include "usb/usb3_frame_timing.h"
#include "usb/usb3_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace w5sim {
namespace {

using namespace usb3;

// How a request ended. On the control endpoint these become an acknowledge, a stall and no answer.
// In the tunnel a failure is an answer packet of its own, and a silent request is acknowledged but
// gets no answer packet.
enum class Outcome { Done, Failed, Silent };

constexpr uint8_t kBusTestByte = 0xA5;

// One request in the form shared by control and tunnel. `out` points into the caller's buffer and
// is good for the duration of the call; inLength is the room for the answer when toHost is set.
struct Request {
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    std::span<const uint8_t> out;
    size_t inLength;
    bool toHost;
};

// Copies the value's bytes over what is there; v must already reach at + sizeof value, as nothing
// here grows it.
template <typename T> void put(std::vector<uint8_t>& v, size_t at, const T& value) {
    std::memcpy(v.data() + at, &value, sizeof value);
}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
uint32_t littleEndian32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
}

bool sixteenBitSensor(const Usb3Camera& c) {
    // The other framings have one-byte sensor registers. The FPGA's are 16 bits wide whatever the
    // sensor's framing.
    return c.config.sensorFraming == 0 || c.config.sensorFraming == 2;
}

// Register value as little-endian bytes, as the command-word answers carry it.
Outcome answerLittleEndian(uint16_t value, size_t n, std::vector<uint8_t>& in) {
    if (n == 0 || n > 2) return Outcome::Failed;
    in = {uint8_t(value), uint8_t(value >> 8)};
    // A one-byte answer keeps the low byte: 0x1234 goes out as 0x34.
    in.resize(n);
    return Outcome::Done;
}

// --- SPI: generic select / write / read / deselect ---------------------------------

Outcome select(Usb3Camera& c, Chip chip) {
    if (c.selected != Chip::None) return Outcome::Failed; // one chip select at a time
    c.selected = chip;
    // The frame bytes and the read position belong to one select; leftovers would be taken for the
    // next frame's address.
    c.selectedBytes.clear();
    c.selectedReadOffset = 0;
    if (chip == Chip::Flash) flashSelect(c.flash);
    return Outcome::Done;
}

// Register address and write flag from the frame bytes of the FPGA or the sensor.
bool decodeFrame(const Usb3Camera& c, Chip chip, std::span<const uint8_t> frame, unsigned& address,
                 bool& write, size_t& header) {
    if (chip == Chip::Sensor && c.config.sensorFraming == 2) {
        // Two-byte header: nine address bits spread over both bytes, and the write flag in bit 0.
        // 0x02 0x47 is a write to register 0x123.
        if (frame.size() < 2) return false;
        address = unsigned(frame[0] & 3) << 7 | frame[1] >> 1;
        write = frame[1] & 1;
        header = 2;
        return true;
    }
    if (frame.empty()) return false;
    // One-byte header: the write flag on top of seven address bits, so 0x85 writes register 5.
    address = frame[0] & 0x7F;
    write = frame[0] & 0x80;
    header = 1;
    return true;
}

uint16_t& registerOf(Usb3Camera& c, Chip chip, unsigned address) {
    // An address past the end wraps round, so a frame cannot index outside the registers.
    return chip == Chip::Fpga ? c.fpga[address % c.fpga.size()] : c.sensor[address % c.sensor.size()];
}

bool registerIs16Bit(const Usb3Camera& c, Chip chip) {
    return chip == Chip::Fpga || sixteenBitSensor(c);
}

// A register write frame: the value follows the address most significant byte first.
bool writeFrame(Usb3Camera& c, Chip chip, std::span<const uint8_t> frame) {
    unsigned address = 0;
    bool write = false;
    size_t header = 0;
    if (!decodeFrame(c, chip, frame, address, write, header) || !write) return false;
    size_t width = registerIs16Bit(c, chip) ? 2 : 1;
    // A frame with a byte too few or too many writes nothing, rather than part of a value.
    if (frame.size() != header + width) return false;
    uint16_t value = width == 2 ? uint16_t(frame[header] << 8 | frame[header + 1]) : frame[header];
    // The model may refuse the write; the stored value then stays and the trigger code is not
    // told.
    if (!modelWrite(c.model, chip == Chip::Sensor, address, value)) return false;
    // The order matters: triggerAdvance runs while the register still holds its old value, and
    // triggerRegisterWritten runs with the new one in place and is handed the old.
    if (chip == Chip::Fpga) triggerAdvance(c);
    uint16_t& stored = registerOf(c, chip, address);
    const uint16_t before = stored;
    stored = value;
    if (chip == Chip::Fpga) triggerRegisterWritten(c, address, before);
    return true;
}

// A register read: false when the access fails.
bool readRegister(Usb3Camera& c, Chip chip, unsigned address, uint16_t& value) {
    if (!modelRead(c.model, chip == Chip::Sensor, address, registerOf(c, chip, address), value)) return false;
    // The busy bit goes into the answer; the stored register keeps what the host wrote.
    if (chip == Chip::Fpga && address == kFpgaIo && triggerBusy(c)) value |= kFpgaIoTriggerBusy;
    return true;
}

// A register write takes effect here, once the whole frame is in, and not while its bytes arrive.
// The result of writeFrame is dropped, so a malformed frame changes no register and the request
// still succeeds.
Outcome deselect(Usb3Camera& c, Chip chip) {
    // Naming a chip other than the selected one fails and leaves the open transaction as it is.
    if (c.selected != chip) return Outcome::Failed;
    c.selected = Chip::None;
    if (chip == Chip::Flash) {
        flashDeselect(c.flash);
    } else {
        writeFrame(c, chip, c.selectedBytes); // a read transaction is no write frame and changes nothing
    }
    return Outcome::Done;
}

Outcome spiWrite(Usb3Camera& c, std::span<const uint8_t> data) {
    if (c.selected == Chip::None) return Outcome::Failed;
    if (c.selected == Chip::Flash) {
        flashWrite(c.flash, data);
    } else {
        // A frame may come in several writes; they are joined until the deselect.
        c.selectedBytes.insert(c.selectedBytes.end(), data.begin(), data.end());
    }
    return Outcome::Done;
}

Outcome spiRead(Usb3Camera& c, size_t n, std::vector<uint8_t>& in) {
    if (c.selected == Chip::None) return Outcome::Failed;
    // 0xFF stands wherever no register byte is shifted out: past the register's width, and after a
    // frame that is not a valid read.
    in.assign(n, 0xFF);
    if (c.selected == Chip::Flash) {
        flashRead(c.flash, in);
        return Outcome::Done;
    }
    // FPGA and sensor shift the register out most significant byte first.
    unsigned address = 0;
    bool write = false;
    size_t header = 0;
    if (!decodeFrame(c, c.selected, c.selectedBytes, address, write, header) || write) return Outcome::Done;
    uint16_t value = 0;
    if (!readRegister(c, c.selected, address, value)) return Outcome::Failed;
    std::vector<uint8_t> wire = registerIs16Bit(c, c.selected)
                                    ? std::vector<uint8_t>{uint8_t(value >> 8), uint8_t(value)}
                                    : std::vector<uint8_t>{uint8_t(value)};
    // The position outlives the call, so a 16-bit register can be fetched a byte at a time: 0x1234
    // gives 0x12, then 0x34, then 0xFF until the next select.
    for (uint8_t& b : in) {
        if (c.selectedReadOffset < wire.size()) b = wire[c.selectedReadOffset];
        ++c.selectedReadOffset;
    }
    return Outcome::Done;
}

// --- SPI: command words ------------------------------------------------------------

bool commandBits(const Usb3Camera& c, uint32_t& word, uint32_t& bits) {
    if (!c.commandLoaded) return false;
    // The eight loaded bytes hold the command word, most significant byte first, then its length
    // in bits, least significant byte first. 00 00 00 05 08 00 00 00 is the 8-bit word 0x05, a
    // read of register 5.
    word = bigEndian32(c.loadedCommand.data());
    bits = littleEndian32(c.loadedCommand.data() + 4);
    return bits >= 1 && bits <= 32;
}

// Runs a whole chip transaction from the loaded command, so it fails while a chip is selected by
// hand. The command stays loaded and can be run again.
Outcome commandAnswer(Usb3Camera& c, Chip chip, size_t n, std::vector<uint8_t>& in) {
    uint32_t word = 0, bits = 0;
    if (c.selected != Chip::None || !commandBits(c, word, bits)) return Outcome::Failed;
    if (chip == Chip::Flash) {
        if (bits % 8) return Outcome::Failed;
        // The command sits at the low end of the word: 24 bits are the last three of its four
        // bytes.
        std::span<const uint8_t> command(c.loadedCommand.data() + 4 - bits / 8, bits / 8);
        in.assign(n, 0xFF);
        flashSelect(c.flash);
        flashWrite(c.flash, command);
        flashRead(c.flash, in);
        flashDeselect(c.flash);
        return Outcome::Done;
    }
    unsigned address = 0;
    // A set write flag fails here: registers are written by a frame request or by select, write
    // and deselect.
    if (bits == 8 && !(word & 0x80)) {
        address = word & 0x7F;
    } else if (chip == Chip::Sensor && bits == 10 && !(word & 1)) {
        // Ten bits are nine of address above a clear write flag: 0x246 reads register 0x123.
        address = (word & 0x3FF) >> 1;
    } else {
        return Outcome::Failed;
    }
    uint16_t value = 0;
    if (!readRegister(c, chip, address, value)) return Outcome::Failed;
    // The low byte goes first here, whereas spiRead gives the same register high byte first.
    return answerLittleEndian(value, n, in);
}

Outcome rawRead(Usb3Camera& c, size_t n, std::vector<uint8_t>& in) {
    // The FPGA's serial stream sends bits in the opposite order.
    uint8_t b = c.rawStatus, reversed = 0;
    for (int i = 0; i < 8; ++i)
        reversed |= uint8_t(((b >> i) & 1) << (7 - i));
    // The status byte is repeated over the requested length; a status of 0x06 reads as 0x60.
    in.assign(n, reversed);
    return Outcome::Done;
}

// --- I2C -----------------------------------------------------------------------------

Outcome i2c(Usb3Camera& c, const Request& r, std::vector<uint8_t>& in) {
    // wValue carries the device address in its high byte and the number of memory-address bytes in
    // its low one; wIndex is the address inside the device.
    uint8_t device = uint8_t(r.wValue >> 8);
    unsigned addressBytes = r.wValue & 0xFF;
    if (device == kI2cEeprom) {
        if (addressBytes != 2) return Outcome::Failed;
        uint32_t at = r.wIndex % kEepromSize;
        if (r.toHost) {
            in.resize(r.inLength);
            // Unlike a write, a read runs on across pages and wraps at the end of the EEPROM.
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = c.eeprom[(at + i) % kEepromSize];
        } else {
            // A page write wraps inside its page.
            uint32_t page = at - at % kEepromPage;
            // Four bytes written from two before a page's end put the last two at the start of
            // that same page.
            for (size_t i = 0; i < r.out.size(); ++i)
                c.eeprom[page + (at + i) % kEepromPage] = r.out[i];
        }
        return Outcome::Done;
    }
    if (device == kI2cTemperature) {
        if (!r.toHost) return Outcome::Done; // configuration writes change nothing here
        if (r.wIndex != 0) return Outcome::Failed;
        // Steps of 1/16 degree, shifted up by four bits: 25 degrees is 400 steps, 0x1900, sent as
        // 0x19 0x00. Below zero the value is two's complement, so -0.5 gives 0xFF80.
        uint16_t raw = uint16_t(int(std::lround(c.config.temperature / 0.0625)) << 4);
        in = {uint8_t(raw >> 8), uint8_t(raw)};
        in.resize(std::min<size_t>(r.inLength, 2));
        return Outcome::Done;
    }
    return Outcome::Failed; // nobody acknowledges the address
}

// --- Microcontrollers -------------------------------------------------------------------

std::vector<uint8_t>* mcuMemory(Usb3Camera& c, uint32_t address, uint32_t& offset) {
    // Null tells the caller that the address lies outside the target's memory or that no target
    // was entered; the offset has no meaning then.
    if (c.mcuTarget == McuTarget::C2) {
        offset = address;
        return address < c.c2Memory.size() ? &c.c2Memory : nullptr;
    }
    if (c.mcuTarget == McuTarget::Stm32) {
        // Below the base this subtraction wraps to a large value, which is why the return also
        // tests the address against the base.
        offset = address - kStmFlashBase;
        return address >= kStmFlashBase && offset < c.stmMemory.size() ? &c.stmMemory : nullptr;
    }
    return nullptr;
}

// STM32F4 sector holding an offset: four of 16 KB, one of 64 KB, then 128 KB each.
void stmSector(uint32_t offset, uint32_t& start, uint32_t& size) {
    // Offset 0x5000 lies in the sector from 0x4000, 0x12345 in the 64 KB one at 0x10000 and
    // 0x45000 in the 128 KB one at 0x40000.
    if (offset < 0x10000) {
        start = offset & ~0x3FFFu;
        size = 0x4000;
    } else if (offset < 0x20000) {
        start = 0x10000;
        size = 0x10000;
    } else {
        start = offset & ~0x1FFFFu;
        size = 0x20000;
    }
}

// Programming is a small state machine. Entering picks the target and opens programming,
// kReqLoadCommand supplies the address, and erase, write and read work there until the reset
// request closes it. Apart from entering and the reset, requests outside programming fail.
Outcome mcu(Usb3Camera& c, const Request& r, std::vector<uint8_t>& in) {
    if (r.bRequest == kReqMcuEnter) {
        // The direction picks the chip: a request to the host enters the C2 target, one from the
        // host the STM32.
        c.mcuTarget = r.toHost ? McuTarget::C2 : McuTarget::Stm32;
        c.mcuProgramming = true;
        if (r.toHost) in.assign(std::min<size_t>(r.inLength, 1), 0);
        return Outcome::Done;
    }
    if (r.bRequest == kReqStmResetStart) {
        ++c.stmResets;
        c.mcuProgramming = false;
        return Outcome::Done;
    }
    if (!c.mcuProgramming) return Outcome::Failed;
    uint32_t offset = 0;
    if (r.bRequest == kReqStmGlobalErase) {
        // The global erase needs no address, so the target is checked here and not by mcuMemory.
        if (c.mcuTarget != McuTarget::Stm32) return Outcome::Failed;
        std::fill(c.stmMemory.begin(), c.stmMemory.end(), 0xFF);
        return Outcome::Done;
    }
    std::vector<uint8_t>* memory = mcuMemory(c, c.mcuAddress, offset);
    if (!memory) return Outcome::Failed;
    if (r.bRequest == kReqMcuErase) {
        // An erase takes the whole sector the address falls in, including what lies before the
        // address. The STM32's sectors differ in size, so stmSector replaces the C2 figures.
        uint32_t start = offset - offset % kC2SectorSize, size = kC2SectorSize;
        if (c.mcuTarget == McuTarget::Stm32) stmSector(offset, start, size);
        // A last sector that would reach past the memory is cut at its end.
        std::fill_n(memory->begin() + start, std::min<size_t>(size, memory->size() - start), 0xFF);
        return Outcome::Done;
    }
    size_t n = r.bRequest == kReqMcuWrite ? r.out.size() : r.inLength;
    // A block crossing the end fails whole: nothing is copied and the address does not move.
    if (offset + n > memory->size()) return Outcome::Failed;
    if (r.bRequest == kReqMcuWrite) {
        // Bits that are already 0 stay 0 until an erase: writing 0xF0 over 0x3C leaves 0x30.
        for (size_t i = 0; i < n; ++i)
            (*memory)[offset + i] &= r.out[i]; // flash: programming clears bits
    } else {
        in.assign(memory->begin() + offset, memory->begin() + offset + n);
    }
    // The address moves on, so the next write or read continues where this one ended without a new
    // load.
    c.mcuAddress += uint32_t(n);
    return Outcome::Done;
}

// --- Controller ----------------------------------------------------------------------------

Outcome execute(Usb3Camera& c, const Request& r, std::vector<uint8_t>& in) {
    switch (r.bRequest) {
    case kReqInit:
        ++c.initRequests;
        return Outcome::Done;
    case kReqReady:
        // The poll counter goes up with each poll run here, so with readyAfterPolls at 2 the
        // answers are 0, 0 and then 1.
        in.assign(std::min<size_t>(r.inLength, 1), c.readyPolls++ < c.config.readyAfterPolls ? 0 : 1);
        return Outcome::Done;
    case kReqVersion:
        in = {c.config.firmwareMinor, c.config.firmwareMajor};
        in.resize(std::min<size_t>(r.inLength, 2));
        return Outcome::Done;
    case kReqI2cWrite:
    case kReqI2cRead:
        // The direction has to agree with the request code, because i2c goes by the direction
        // alone.
        if (r.toHost != (r.bRequest == kReqI2cRead)) return Outcome::Failed;
        return i2c(c, r, in);
    case kReqStreamStart:
    case kReqStreamStop:
        // Sets just the flag; the stream follows when the caller goes on to cameraStreamUpdate.
        c.videoStreaming = r.bRequest == kReqStreamStart;
        return Outcome::Done;
    case kReqDataStreamStart:
    case kReqDataStreamStop:
        c.dataStreaming = r.bRequest == kReqDataStreamStart;
        c.busTestLink = {}; // the link starts with the first transfer the host submits
        if (c.dataStreaming) {
            // A start uses up one of the busy tests still asked for. The flag then holds until the
            // next start and picks the link rate in busTestCarried.
            c.busyBusTest = c.busyBusTests > 0;
            c.busyBusTests -= c.busyBusTest ? 1 : 0;
        }
        return Outcome::Done;
    case kReqCameraReset:
        ++c.cameraResets;
        return Outcome::Done;
    case kReqFlashSelect:
        return select(c, Chip::Flash);
    case kReqFpgaSelect:
        return select(c, Chip::Fpga);
    case kReqSensorSelect:
        return select(c, Chip::Sensor);
    case kReqFlashDeselect:
        return deselect(c, Chip::Flash);
    case kReqFpgaDeselect:
        return deselect(c, Chip::Fpga);
    case kReqSensorDeselect:
        return deselect(c, Chip::Sensor);
    case kReqSpiWrite:
        return spiWrite(c, r.out);
    case kReqSpiRead:
        return spiRead(c, r.inLength, in);
    case kReqLoadCommand:
        if (r.out.size() != 8) return Outcome::Failed;
        // The first four bytes serve two uses: high byte first as the command word, low byte first
        // as the microcontroller address. 00 00 00 08 is the address 0x08000000.
        std::copy(r.out.begin(), r.out.end(), c.loadedCommand.begin());
        c.commandLoaded = true;
        c.mcuAddress = littleEndian32(c.loadedCommand.data());
        return Outcome::Done;
    case kReqSensorAnswer:
        return commandAnswer(c, Chip::Sensor, r.inLength, in);
    case kReqFlashAnswer:
        return commandAnswer(c, Chip::Flash, r.inLength, in);
    case kReqFpgaAnswer:
        return commandAnswer(c, Chip::Fpga, r.inLength, in);
    case kReqSensorFrame:
        // A complete register write in one request, whichever chip is selected. Unlike on
        // deselect, a bad frame makes the request fail.
        return writeFrame(c, Chip::Sensor, r.out) ? Outcome::Done : Outcome::Failed;
    case kReqFpgaFrame:
        return writeFrame(c, Chip::Fpga, r.out) ? Outcome::Done : Outcome::Failed;
    case kReqRawRead:
        return rawRead(c, r.inLength, in);
    case kReqRawWrite:
        c.rawStreamWritten.insert(c.rawStreamWritten.end(), r.out.begin(), r.out.end());
        return Outcome::Done;
    case kReqMcuEnter:
    case kReqMcuWrite:
    case kReqMcuRead:
    case kReqStmGlobalErase:
    case kReqMcuErase:
    case kReqStmResetStart:
        return mcu(c, r, in);
    default:
        return Outcome::Failed;
    }
}

// Logs the request and applies the faults asked for; Done means "run it".
Outcome arrive(Usb3Camera& c, const Request& r, bool tunnel) {
    // Logged ahead of the faults, so a request that is made to fail or go unanswered is in the
    // list too.
    c.requests.push_back(
        {r.bRequest, r.wValue, r.wIndex, uint16_t(r.toHost ? r.inLength : r.out.size()), r.toHost, tunnel});
    switch (takeFault(c.faults, r.bRequest)) {
    case FaultHit::Unplug:
        // Silent alone does not tell an unplugged camera from a lost answer, so the callers look
        // at c.unplugged as well.
        c.unplug(c.owner, c);
        return Outcome::Silent;
    case FaultHit::Failed:
        return Outcome::Failed;
    case FaultHit::Silent:
        return Outcome::Silent;
    case FaultHit::None:
        break;
    }
    return Outcome::Done;
}

Reply control(void* self, const SetupPacket& s, std::span<const uint8_t> out, std::vector<uint8_t>& in) {
    Usb3Camera& c = *static_cast<Usb3Camera*>(self);
    constexpr uint8_t kTypeMask = 0x60, kVendor = 0x40, kRecipientMask = 0x1F;
    // Vendor requests to the device itself pass; standard and class requests, and those to an
    // interface or endpoint, stall and are not logged.
    if ((s.bmRequestType & kTypeMask) != kVendor || (s.bmRequestType & kRecipientMask) != 0)
        return Reply::Stall;
    Request r{s.bRequest, s.wValue, s.wIndex, out, s.wLength, bool(s.bmRequestType & 0x80)};
    Outcome o = arrive(c, r, false);
    if (o == Outcome::Done) o = execute(c, r, in);
    // Runs even when the request failed or went unanswered, but not once the camera is unplugged.
    if (!c.unplugged) cameraStreamUpdate(c);
    return o == Outcome::Done ? Reply::Ack : o == Outcome::Failed ? Reply::Stall : Reply::NoAnswer;
}

void answer(Usb3Camera& c, uint16_t status, uint16_t length, uint16_t id, std::span<const uint8_t> data) {
    // The header and the data behind it go out as one packet. The length is a parameter of its own
    // because a pending answer puts milliseconds there and has no data.
    std::vector<uint8_t> packet(sizeof(TunnelAnswer) + data.size());
    TunnelAnswer a{kTunnelMagic, status, kTunnelTag, length, id};
    put(packet, 0, a);
    std::copy(data.begin(), data.end(), packet.begin() + sizeof a);
    portQueueIn(c.port, kEpTunnelIn, std::move(packet));
}

bool tunnelFirmware(const Usb3CameraConfig& cfg) {
    // Version 2.7 is the first with the tunnel: 2.10 and 3.0 have it, 2.6 does not.
    return cfg.firmwareMajor > 2 || (cfg.firmwareMajor == 2 && cfg.firmwareMinor >= 7);
}

Reply bulkOut(void* self, uint8_t endpoint, std::span<const uint8_t> data) {
    Usb3Camera& c = *static_cast<Usb3Camera*>(self);
    if (endpoint != kEpTunnelOut || !tunnelFirmware(c.config)) return Reply::Stall;
    if (data.size() < sizeof(TunnelCommand)) return Reply::Ack; // too short to answer
    TunnelCommand cmd;
    std::memcpy(&cmd, data.data(), sizeof cmd);
    size_t limit = c.config.superSpeed ? 1014 : 502;
    // For a pure read wLength is the number of bytes wanted and no data follows the command.
    // Otherwise it counts the data behind the command, which must end exactly where the transfer
    // does.
    size_t outBytes = cmd.direction == kToHost ? 0 : cmd.wLength;
    bool valid = cmd.magic == kTunnelMagic && cmd.zero == 0 && cmd.tag == kTunnelTag &&
                 cmd.length == cmd.wLength + kTunnelRequestBlock && cmd.direction <= kBoth &&
                 cmd.bRequest <= 0xFF && cmd.wLength <= limit && data.size() == sizeof cmd + outBytes;
    // A malformed command is answered as failed under the id it gave. It does not stall the
    // endpoint and does not reach the request log.
    if (!valid) {
        answer(c, kAnswerFailed, 0, cmd.id, {});
        return Reply::Ack;
    }
    // An answer has to fit one packet. In a command with data both ways wLength is spent on the
    // outgoing part, so the answer may take what the packet leaves beside its header.
    size_t room = (c.config.superSpeed ? 1024 : 512) - sizeof(TunnelAnswer);
    Request r{uint8_t(cmd.bRequest),
              cmd.wValue,
              cmd.wIndex,
              data.subspan(sizeof cmd, outBytes),
              cmd.direction == kToHost ? cmd.wLength
              : cmd.direction == kBoth ? room
                                       : 0,
              cmd.direction != kToDevice};
    std::vector<uint8_t> in;
    Outcome o = arrive(c, r, true);
    if (o == Outcome::Done) o = execute(c, r, in);
    // The bulk transfer itself arrived and is acknowledged; the silence lies in the missing answer
    // packet.
    if (o == Outcome::Silent || c.unplugged) return Reply::Ack;
    cameraStreamUpdate(c);
    // Pending answers go ahead of the final one under the same id. The count runs down to 0, so
    // they are spent on this command.
    for (; c.pendingAnswers > 0; --c.pendingAnswers)
        answer(c, kAnswerPending, c.pendingMilliseconds, cmd.id, {});
    if (o == Outcome::Failed) {
        answer(c, kAnswerFailed, 0, cmd.id, {});
    } else {
        answer(c, kAnswerDone, uint16_t(in.size()), cmd.id, in);
    }
    return Reply::Ack;
}

// A field paced on the steady clock may now fall due at another time.
void scheduleChanged(Usb3Camera& c) {
    const StreamPace pace = c.stream.pace;
    // Other paces do not follow the clock, and without a callback there is no pacer to wake.
    if ((pace == StreamPace::RealTime || pace == StreamPace::CameraClock) && c.streamScheduleChanged)
        c.streamScheduleChanged(c.pacer);
}

// The bus test: while the data stream runs without fields, the controller fills every transfer
// at link rate.
bool busTest(const Usb3Camera& c, uint8_t endpoint) {
    // The test goes by flowing, not acquiring: an open video path on which no field may start is
    // still no bus test.
    return endpoint == kEpStream && c.dataStreaming && !c.stream.flowing;
}

// A bus-test transfer of `room` bytes completes once the link has had the time to carry it, as
// a host controller carries the transfers queued on it however late the host is to take them:
// true when it has (the bytes count as carried), false before, with the moment it will have in
// busTestDue. A camera without a pacer to answer later carries it here, holding the test bed as
// the busy link holds the bus.
bool busTestCarried(Usb3Camera& c, size_t room) {
    // A busy test's rate goes before the one the camera's own speed would give.
    const double mbps = c.busyBusTest         ? kBusyBulkMbps
                        : c.config.superSpeed ? kSuperSpeedBulkMbps
                                              : kHighSpeedBulkMbps;
    if (!c.streamScheduleChanged) {
        bulkLinkCarry(c.busTestLink, room, mbps);
        return true;
    }
    const auto due = bulkLinkDue(c.busTestLink, room, mbps);
    if (std::chrono::steady_clock::now() < due) {
        c.busTestDue = due;
        return false;
    }
    // Added once the transfer is due, so asking again before then does not add its bytes twice.
    c.busTestLink.bytes += room;
    return true;
}

// The camera's pacer answers a stream on the camera's own clock and the bus test's transfers
// the link is still carrying; it is woken here.
bool servedByPacer(void* self, uint8_t endpoint) {
    Usb3Camera& c = *static_cast<Usb3Camera*>(self);
    const StreamPace pace = c.stream.pace;
    // A running bus test is enough whatever the stream's pace; without one the pace must be one of
    // the two clocked ones.
    if (endpoint != kEpStream || !c.streamScheduleChanged ||
        (!busTest(c, endpoint) && pace != StreamPace::RealTime && pace != StreamPace::CameraClock))
        return false;
    c.streamScheduleChanged(c.pacer);
    return true;
}

// A bus-test transfer submitted to an idle endpoint: its length is all the host measures.
Reply bulkInLength(void* self, uint8_t endpoint, size_t room, size_t& length) {
    Usb3Camera& c = *static_cast<Usb3Camera*>(self);
    // Fields get no answer here, since a length alone would lose their contents; bulkIn delivers
    // them.
    if (!busTest(c, endpoint) || !busTestCarried(c, room)) return Reply::NoAnswer;
    length = room;
    return Reply::Ack;
}

Reply bulkIn(void* self, uint8_t endpoint, size_t room, std::span<const uint8_t>& data) {
    Usb3Camera& c = *static_cast<Usb3Camera*>(self);
    if (endpoint != kEpStream) return Reply::NoAnswer;
    if (busTest(c, endpoint)) {
        if (!busTestCarried(c, room)) return Reply::NoAnswer;
        // The buffer grows to the largest transfer asked for and is then reused. The caller gets a
        // view into it, so it must outlive the transfer.
        if (c.busTestBytes.size() < room) c.busTestBytes.assign(room, kBusTestByte);
        data = std::span<const uint8_t>(c.busTestBytes).first(room);
        return Reply::Ack;
    }
    // The scene is renewed between fields and not within one, so a field does not mix two register
    // set-ups.
    if (!c.stream.inField) {
        // A frame that the trigger's active time exposed shows that exposure.
        const bool width = c.stream.triggered && !c.stream.triggeredFields.empty();
        sceneApply(c, width ? c.stream.triggeredFields.front().exposureUs : 0);
    }
    StreamStep step = streamNext(c.stream, uint8_t(c.fpga[kFpgaModeSlot] >> 8), room, data);
    // Anything but waiting has moved the stream on, so the pacer needs the next due time.
    if (step != StreamStep::Wait) scheduleChanged(c);
    if (step == StreamStep::Unplug && c.unplug) c.unplug(c.owner, c);
    return streamStepReply(step);
}

void writeFlashLayout(Usb3Camera& c) {
    const Usb3CameraConfig& cfg = c.config;
    // The descriptor says where the file system lies, so both are written from the same
    // configuration values or left out together.
    if (cfg.flashDescriptor) {
        FlashDescriptor d{};
        d.version = 1;
        d.size = sizeof d;
        d.flashSize = uint32_t(c.flash.memory.size());
        d.factoryInfoAddress = cfg.factoryInfoAddress;
        d.mirrorTestAddress = cfg.mirrorTestAddress;
        d.reservedSize = cfg.fileSystemStart;
        d.volumeSize = cfg.fileSystemSize;
        put(c.flash.memory, kFlashDescriptorAddress, d);
        // The camera keeps its bad-pixel list in its file system.
        const std::vector<FactoryFile> files = {
            {"bad_pixel_list.txt", FactoryBadPixelList(cfg.modelCode, cfg.serialNumber)}};
        WriteFactoryVolume(c.flash.memory, cfg.fileSystemStart, cfg.fileSystemSize, kSectorSize,
                           cfg.fileSystem, files);
    }
    if (cfg.infoPageVersion != 0) {
        InfoPage p;
        // Bytes that are not set below stay 0xFF, as in erased flash.
        std::memset(&p, 0xFF, sizeof p);
        p.version = cfg.infoPageVersion;
        p.size = sizeof p;
        // Cleared before the copy, so a code of fewer than four characters ends in zero bytes; a
        // longer one is cut to four.
        p.modelCode = 0;
        std::memcpy(&p.modelCode, cfg.modelCode.data(), std::min<size_t>(4, cfg.modelCode.size()));
        p.serialNumber = cfg.serialNumber;
        p.hardwareNumber = cfg.hardwareNumber;
        p.hardwareRevision = cfg.hardwareRevision;
        put(c.flash.memory, kInfoPageAddress, p);
    }
}

void writeUserId(Usb3Camera& c) {
    // Without a user id the EEPROM keeps its 0xFF bytes there and holds no record magic.
    if (c.config.userId.empty()) return;
    UserIdRecord rec{};
    rec.magic = kUserIdMagic;
    rec.version = 1;
    rec.size = sizeof rec;
    // An id longer than the field is cut and has no closing zero; a shorter one is followed by the
    // zeros of rec{}.
    std::memcpy(rec.text, c.config.userId.data(), std::min(sizeof rec.text, c.config.userId.size()));
    put(c.eeprom, kUserIdAddress, rec);
}

} // namespace

void cameraInit(Usb3Camera& c, const Usb3CameraConfig& config) {
    c.config = config;
    c.model.chip = sensorChipOf(config.modelCode);
    c.model.colour = config.colour;
    // A chip with a framing of its own overrides the configured one; a negative result leaves the
    // configuration as it is.
    if (int framing = sensorFramingOf(c.model.chip); framing >= 0) c.config.sensorFraming = framing;
    // The flash must reach past the info page whatever size was asked for, because put does not
    // grow it. The size is then rounded up to whole sectors.
    uint32_t size = std::max<uint32_t>(config.flashSize, 2 * kInfoPageAddress);
    flashInit(c.flash, (size + kSectorSize - 1) / kSectorSize * kSectorSize);
    c.eeprom.assign(kEepromSize, 0xFF);
    c.c2Memory.assign(kC2MemorySize, 0xFF);
    c.stmMemory.assign(kStmFlashSize, 0xFF);
    // Both writers need flash and EEPROM at their full size, so they come after the memories are
    // set up.
    writeFlashLayout(c);
    writeUserId(c);
    c.port.descriptors = cameraDescriptors(config);
    c.port.endpoints = cameraEndpoints();
    c.port.ops = cameraOps(c);
}

std::vector<uint8_t> cameraEndpoints() {
    // The same list feeds the descriptors and the port, so the endpoints the host reads about are
    // those the port is given.
    return {kEpStream, kEpTunnelOut, kEpTunnelIn};
}

std::vector<uint8_t> cameraDescriptors(const Usb3CameraConfig& cfg) {
    bool ss = cfg.superSpeed;
    uint16_t bcdUsb = ss ? 0x0300 : 0x0210;
    // Firmware 2.7 shows as device release 0x0207.
    uint16_t bcdDevice = uint16_t(cfg.firmwareMajor << 8 | cfg.firmwareMinor);
    // The device descriptor comes first, with the configuration set behind it. Its packet-size
    // byte is an exponent at SuperSpeed (9 for 512 bytes) and a plain 64 otherwise.
    std::vector<uint8_t> d = {18,
                              1,
                              uint8_t(bcdUsb),
                              uint8_t(bcdUsb >> 8),
                              0,
                              0,
                              0,
                              uint8_t(ss ? 9 : 64),
                              uint8_t(cfg.vendorId),
                              uint8_t(cfg.vendorId >> 8),
                              uint8_t(cfg.productId),
                              uint8_t(cfg.productId >> 8),
                              uint8_t(bcdDevice),
                              uint8_t(bcdDevice >> 8),
                              0,
                              0,
                              0,
                              1};
    uint16_t packet = ss ? 1024 : 512;
    std::vector<uint8_t> endpoints;
    for (uint8_t ep : cameraEndpoints()) {
        std::vector<uint8_t> e = {7, 5, ep, 2, uint8_t(packet), uint8_t(packet >> 8), 0};
        endpoints.insert(endpoints.end(), e.begin(), e.end());
        if (ss) {
            // At SuperSpeed a companion descriptor must stand right behind its endpoint. The burst
            // field counts from zero, so 15 lets the stream send 16 packets a burst.
            uint8_t burst = ep == kEpStream ? 15 : 0;
            std::vector<uint8_t> companion = {6, 0x30, burst, 0, 0, 0};
            endpoints.insert(endpoints.end(), companion.begin(), companion.end());
        }
    }
    std::vector<uint8_t> interface = {9, 4, 0, 0, uint8_t(cameraEndpoints().size()), 0xFF, 0, 0, 0};
    // The total spans configuration, interface and endpoints but not the device descriptor: 9 + 9
    // + 3 x 7 = 39 bytes at high speed, 9 + 9 + 3 x 13 = 57 at SuperSpeed.
    uint16_t total = uint16_t(9 + interface.size() + endpoints.size());
    // The last byte is the current the device may draw, in units of 8 mA at SuperSpeed (112: 896
    // mA) and of 2 mA otherwise (250: 500 mA).
    std::vector<uint8_t> config = {9, 2, uint8_t(total), uint8_t(total >> 8),    1,
                                   1, 0, 0x80,           uint8_t(ss ? 112 : 250)};
    d.insert(d.end(), config.begin(), config.end());
    d.insert(d.end(), interface.begin(), interface.end());
    d.insert(d.end(), endpoints.begin(), endpoints.end());
    return d;
}

UsbDeviceOps cameraOps(Usb3Camera& camera) {
    // The table holds the camera's address, so the camera must not move while a port uses it.
    return {&camera, control, bulkOut, bulkIn, bulkInLength, servedByPacer};
}

void cameraStreamUpdate(Usb3Camera& c) {
    // The switches come first, so a waiting transfer is served from the state the last request has
    // set.
    cameraStreamSwitches(c);
    portServeIn(c.port, kEpStream);
}

bool cameraBusTesting(const Usb3Camera& c) {
    return busTest(c, kEpStream);
}

void cameraStreamSwitches(Usb3Camera& c) {
    // The period is renewed ahead of the switches, so a stream that starts below already runs at
    // the new one. triggerAdvance goes first, while the stream still holds the old period.
    if (const uint64_t period = framePeriodMicros(c); period != c.stream.periodMicros) {
        triggerAdvance(c);
        streamSetCameraPeriod(c.stream, period);
        scheduleChanged(c);
    }
    // Fields start while the FPGA passes data: running free, or as triggers ask for them.
    const bool flowing = c.videoStreaming && c.fpga[kFpgaVideo] == kFpgaVideoOn;
    const bool triggered = !triggerFreeRunning(c);
    // flowing says the data path is open, acquiring that new fields may start as well. A stopped,
    // starved or blank sensor or an unarmed trigger ends acquiring but leaves flowing set, and so
    // does not turn the endpoint over to the bus test.
    const bool acquiring = flowing && !triggerSensorStopped(c) && (!triggered || triggerArmed(c)) &&
                           !triggerStarved(c) && !sceneBlank(c);
    // While the three flags hold, the stream's switches are left alone, so a request that changes
    // nothing here does not disturb a running stream.
    if (flowing != c.stream.flowing || acquiring != c.stream.acquiring || triggered != c.stream.triggered) {
        triggerAdvance(c);
        // The frame under way when the sensor stops running free is one it was exposing before
        // this change: one a starved sensor never had.
        streamSetTriggered(c.stream, triggered);
        streamSwitches(c.stream, acquiring, flowing);
        scheduleChanged(c);
    } else if (triggered && !c.stream.triggeredFields.empty()) {
        scheduleChanged(c); // a trigger may have asked for a field
    }
}

} // namespace w5sim
