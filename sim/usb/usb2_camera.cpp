/*
 * Answers the USB transfers of a simulated camera out of one Usb2Camera, whose controller, FPGA,
 * sensor, EEPROM and stream state the callbacks share. usb2CameraInit must succeed first;
 * usb2NewPort then hooks control, bulkOut and bulkIn to a port. A blank camera takes RAM writes
 * until its CPU is released over the right image, and only then do the vendor requests and bulk
 * endpoints work. A PROG pulse followed by the right bitstream configures the FPGA, and writing 0
 * to its two hold registers starts the video. Each request that reaches firmwareRequest is
 * followed by usb2StreamUpdate, which serves waiting video transfers.
 */
#include "usb/usb2_camera.h"

#include "usb/usb2_scene.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#ifndef W5_SIM_PROFILE_DIR
#error "W5_SIM_PROFILE_DIR names the folder of the profile texts"
#endif

namespace w5sim {
namespace {

using namespace usb2;

struct Board {
    uint16_t blankRelease;
    const char* profile;
};

// usb2Release adds 1 to the blank release once the firmware runs, so Zek1 shows 2 and then 3. A
// value outside the enum gets the same entry as Zek3.
Board boardOf(Usb2Board b) {
    switch (b) {
    case Usb2Board::Zek1:
        return {2, "ZEK1.TM"};
    case Usb2Board::Mt9j003:
        return {6, "ZE_MT9J003.TM"};
    case Usb2Board::Zek3:
        break;
    }
    return {4, "ZEK3.TM"};
}

// One image of the profile text: "//NAME", a row with the decoded and the raw length in
// hex, then the raw bytes, where DB DC stands for 0A and DB DE for DB.
bool readImage(const std::string& text, const std::string& name, std::vector<uint8_t>& image) {
    // The line end belongs to the marker, so a longer name that starts the same way does not
    // match.
    const std::string marker = "//" + name + "\r\n";
    size_t at = text.find(marker);
    if (at == std::string::npos) return false;
    at += marker.size();
    unsigned decoded = 0, raw = 0;
    if (std::sscanf(text.c_str() + at, "%8x %8x", &decoded, &raw) != 2) return false;
    size_t start = text.find("\r\n", at);
    // A text that ends before its raw bytes do is refused here, which keeps the loop below inside
    // the text.
    if (start == std::string::npos || text.size() - (start + 2) < raw) return false;
    image.clear();
    for (size_t i = start + 2, end = start + 2 + raw; i < end; ++i) {
        uint8_t b = uint8_t(text[i]);
        // Raw 41 DB DC DB DE (length 5) gives 41 0A DB (length 3). A DB that is the last raw byte
        // has no partner and is kept as it is.
        if (b == 0xDB && i + 1 < end) b = uint8_t(text[++i]) == 0xDC ? 0x0A : 0xDB;
        image.push_back(b);
    }
    return image.size() == decoded;
}

// Bit i moves to bit 7 - i: 0x2C (0010 1100) becomes 0x34 (0011 0100).
uint8_t mirrored(uint8_t b) {
    uint8_t m = 0;
    for (int i = 0; i < 8; ++i)
        m = uint8_t(m | ((b >> i) & 1) << (7 - i));
    return m;
}

uint32_t eepromSize(const Usb2Camera& c) {
    return c.config.largeEeprom ? 16384 : 2048;
}

// The FPGA comes up from its configuration with its identity and version registers.
void fpgaConfigured(Usb2Camera& c) {
    c.fpga.fill(0);
    c.fpga[kFpgaId] = kFpgaReady;
    c.fpga[kFpgaVersionHigh] = c.config.fpgaVersionHigh;
    c.fpga[kFpgaVersionLow] = c.config.fpgaVersionLow;
    // With the holds at 1, usb2StreamUpdate takes the video as switched off until the host has
    // written 0 to both.
    c.fpga[kFpgaVideoHoldA] = c.fpga[kFpgaVideoHoldB] = 1;
    c.fpga[kFpgaTrigger] = 1; // free run
    c.io.waiting.clear();
}

// The CPU leaves reset: it runs the camera firmware only when RAM holds all of it.
void cpuReleased(Usb2Camera& c) {
    const size_t n = c.firmware.size();
    // Comparing the contents alone would let a partial second upload pass on bytes left in RAM by
    // the first, so every byte must also have been written since the last release.
    bool whole = std::all_of(c.ramWritten.begin(), c.ramWritten.begin() + long(n), [](bool w) { return w; });
    std::fill(c.ramWritten.begin(), c.ramWritten.end(), false);
    if (!whole || !std::equal(c.firmware.begin(), c.firmware.end(), c.ram.begin())) {
        ++c.firmwareRejected;
        return;
    }
    ++c.firmwareUploads;
    // Set before the callbacks, because descriptors() takes release, vendor and product from it
    // when the next port is made.
    c.firmwareRunning = true;
    if (c.config.comesBack) {
        c.reenumerate(c.owner, c);
    } else {
        c.unplug(c.owner, c);
    }
}

Reply ramWrite(Usb2Camera& c, uint16_t address, std::span<const uint8_t> out) {
    if (address == kCpucs) {
        if (out.size() != 1) return Reply::Stall;
        const bool hold = out[0] & 1;
        // Only a release that follows a hold counts as a start; writing 0 to a CPU that already
        // runs does nothing.
        if (c.cpuHeld && !hold) {
            c.cpuHeld = false;
            cpuReleased(c);
        }
        c.cpuHeld = hold;
        return Reply::Ack;
    }
    if (!c.cpuHeld) return Reply::Stall; // code is loaded only into a halted CPU
    // Bytes past the end of RAM are dropped, yet the write is acknowledged: 64 bytes at 0x3FF0
    // store 16.
    for (size_t i = 0; i < out.size() && address + i < kRamSize; ++i) {
        c.ram[address + i] = out[i];
        c.ramWritten[address + i] = true;
    }
    return Reply::Ack;
}

// Port A bit 3 drives the FPGA's PROG line: low clears the FPGA, the rising edge starts
// its configuration.
void sfrWrite(Usb2Camera& c, uint8_t address, uint8_t value) {
    constexpr uint8_t kIoa = 0x80, kProg = 0x08;
    // The old level must be read before the store, since the edge matters: 0x00 and then 0x08
    // clears the FPGA and opens a configuration, while 0x08 over 0x08 changes nothing.
    const bool wasHigh = c.sfr[kIoa] & kProg;
    c.sfr[address] = value;
    if (address != kIoa) return;
    if (!(value & kProg)) {
        c.fpga.fill(0);
        c.configuring = false;
    } else if (!wasHigh) {
        c.configuring = true;
        c.received.clear();
    }
}

// The sensor's registers that the picture reads, as the chip comes up: its whole array, the
// least exposure and gain 1.
void sensorPowerOn(Usb2Camera& c) {
    if (c.config.board == Usb2Board::Mt9j003) {
        // Gain 0x1040 is 0x40 / 64 = 1 with no doubling stage and digital gain 1. One row of 1648
        // clocks is the exposure. The PLL registers are left out and read 0, so the scene code
        // falls back to the 120 MHz input clock: 1648 / 120 is about 13.7 microseconds.
        c.sensor = {{0x0344, 0},      {0x0346, 0},      {0x0348, 3855},   {0x034A, 2763},
                    {0x034C, 3856},   {0x034E, 2764},   {0x3040, 0x41},   {0x300C, 1648},
                    {0x3012, 1},      {0x3014, 0},      {0x305E, 0x1040}, {0x301E, 168}};
    } else {
        c.sensor = {{1, 0}, {2, 0}, {3, 1943}, {4, 2591}, {5, 0}, {8, 0}, {9, 1}, {16, 0x50}, {30, 0x4006}, {53, 8}};
    }
}

uint8_t sensorAddress(const Usb2Camera& c) {
    return c.config.board == Usb2Board::Mt9j003 ? kMt9j003 : kMt9p031;
}

// The sensor's register address of a read: the MT9J003's comes byte-swapped in wIndex.
Reply sensorRead(Usb2Camera& c, const SetupPacket& s, std::vector<uint8_t>& in) {
    const bool wide = sensorAddress(c) == kMt9j003;
    if (s.wValue != sensorAddress(c) || s.bRequest != (wide ? kReqI2cRead16 : kReqI2cRead) || s.wLength != 2)
        return Reply::Stall;
    // Register 0x3040 arrives as wIndex 0x4030 and is swapped back here.
    const uint16_t reg = wide ? uint16_t(s.wIndex << 8 | s.wIndex >> 8) : uint16_t(s.wIndex & 0xFF);
    // A register that was neither set at power-on nor written reads 0, and the lookup adds it to
    // the map.
    const uint16_t v = c.sensor[reg];
    in = {uint8_t(v >> 8), uint8_t(v)};
    return Reply::Ack;
}

Reply sensorWrite(Usb2Camera& c, std::span<const uint8_t> out) {
    // The header is the register address. Exactly one 16-bit value must follow it, so a burst over
    // several registers is refused.
    const size_t header = sensorAddress(c) == kMt9j003 ? 2 : 1;
    if (out.size() != header + 2) return Reply::Stall;
    const uint16_t reg = header == 2 ? uint16_t(out[0] << 8 | out[1]) : out[0];
    const uint16_t v = uint16_t(out[header] << 8 | out[header + 1]);
    c.sensor[reg] = v;
    c.sensorWrites.emplace_back(reg, v);
    return Reply::Ack;
}

// I2C: the small EEPROM answers at eight device addresses, one for each 256-byte block (the
// firmware also takes the block from the register word's high byte), the large one at one
// address with a 16-bit address sent high byte first.
bool smallEepromDevice(const Usb2Camera& c, uint16_t device) {
    // Address 0x51 is the small EEPROM's second block as well as the large EEPROM's only address;
    // the configured size decides which of them answers.
    return !c.config.largeEeprom && device >= kEeprom8 && device < kEeprom8 + 8;
}
// Device 0x52 is block 2, which starts at 0x200.
uint32_t smallEepromBlock(uint16_t device) {
    return uint32_t(device - kEeprom8) << 8;
}

Reply i2cRead(Usb2Camera& c, const SetupPacket& s, std::vector<uint8_t>& in) {
    uint32_t at = 0;
    if (s.wValue == sensorAddress(c)) return sensorRead(c, s, in);
    if (s.wValue == kThermometer && s.bRequest == kReqI2cRead) {
        in = {c.temperature};
        return Reply::Ack;
    }
    if (smallEepromDevice(c, s.wValue) && s.bRequest == kReqI2cRead) {
        at = smallEepromBlock(s.wValue) + s.wIndex;
    } else if (s.wValue == kEeprom16 && s.bRequest == kReqI2cRead16 && c.config.largeEeprom) {
        // Address 0x1234 arrives as wIndex 0x3412.
        at = uint32_t(s.wIndex & 0xFF) << 8 | s.wIndex >> 8; // the wire's bytes in their order
    } else {
        return Reply::Stall; // nobody acknowledges
    }
    // A read runs on across block borders and wraps at the end: four bytes from 0x7FE of the small
    // EEPROM come from 0x7FE, 0x7FF, 0 and 1.
    in.resize(s.wLength);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = c.eeprom[(at + i) % eepromSize(c)];
    return Reply::Ack;
}

Reply i2cWrite(Usb2Camera& c, const SetupPacket& s, std::span<const uint8_t> out) {
    size_t header = 0;
    uint32_t at = 0;
    if (s.wValue == sensorAddress(c)) return sensorWrite(c, out);
    if (smallEepromDevice(c, s.wValue) && !out.empty()) {
        header = 1;
        // Device 0x50 with wIndex 0x0300 and first byte 0x10 writes from 0x310.
        at = smallEepromBlock(s.wValue) + ((s.wIndex & 0x700u) | out[0]);
    } else if (s.wValue == kEeprom16 && c.config.largeEeprom && out.size() >= 2) {
        header = 2;
        at = uint32_t(out[0]) << 8 | out[1];
    } else {
        return Reply::Stall;
    }
    // Data that holds nothing but the address stores nothing and is still acknowledged.
    for (size_t i = header; i < out.size(); ++i)
        c.eeprom[(at + i - header) % eepromSize(c)] = out[i];
    return Reply::Ack;
}

Reply firmwareRequest(Usb2Camera& c, const SetupPacket& s, std::span<const uint8_t> out,
                      std::vector<uint8_t>& in) {
    switch (s.bRequest) {
    case kReqFpgaWrite:
        // Register numbers wrap at 64, so the array index stays in range for any wValue.
        usb2FpgaWrite(c, s.wValue % kFpgaRegisters, s.wIndex);
        // The link starts to carry a bus test with the first transfer the host submits.
        if (s.wValue % kFpgaRegisters == kFpgaBusPattern) c.busTestLink = {};
        // Each start of a bus test uses up one of the tests ordered for a busy link. At 0 the
        // counter stays there and the test gets the full rate.
        if (s.wValue % kFpgaRegisters == kFpgaBusPattern && s.wIndex == 1) {
            c.busyBusTest = c.busyBusTests > 0;
            c.busyBusTests -= c.busyBusTest ? 1 : 0;
        }
        return Reply::Ack;
    case kReqFpgaRead: {
        uint16_t v = usb2FpgaRead(c, s.wValue % kFpgaRegisters);
        in = {uint8_t(v), uint8_t(v >> 8)};
        return Reply::Ack;
    }
    case kReqCsWrite:
        c.csRegisters[s.wValue] = uint8_t(s.wIndex);
        return Reply::Ack;
    case kReqCsRead:
        in = {c.csRegisters[s.wValue]};
        return Reply::Ack;
    case kReqSfrWrite:
        sfrWrite(c, uint8_t(s.wValue), uint8_t(s.wIndex));
        return Reply::Ack;
    case kReqSfrRead:
        in = {c.sfr[s.wValue & 0xFF]};
        return Reply::Ack;
    case kReqIdWrite:
        if (out.size() != 4) return Reply::Stall;
        // The top byte is widened before its shift, because as an int it could reach the sign bit.
        c.masterIds[s.wValue & 0xFF] = uint32_t(out[0]) | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24;
        return Reply::Ack;
    case kReqIdRead: {
        uint32_t v = c.masterIds[s.wValue & 0xFF];
        in = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return Reply::Ack;
    }
    case kReqI2cRead:
    case kReqI2cRead16:
        return i2cRead(c, s, in);
    case kReqI2cWrite:
        return i2cWrite(c, s, out);
    default:
        return Reply::Stall;
    }
}

Reply control(void* self, const SetupPacket& s, std::span<const uint8_t> out, std::vector<uint8_t>& in) {
    Usb2Camera& c = *static_cast<Usb2Camera*>(self);
    constexpr uint8_t kTypeMask = 0x60, kVendor = 0x40, kRecipientMask = 0x1F;
    if ((s.bmRequestType & kTypeMask) != kVendor || (s.bmRequestType & kRecipientMask) != 0)
        return Reply::Stall;
    const bool toHost = s.bmRequestType & 0x80;
    // Recorded before the faults and the checks below, so requests that are refused or left
    // unanswered are in the list too.
    c.requests.push_back({s.bRequest, s.wValue, s.wIndex, toHost ? s.wLength : uint16_t(out.size()), toHost, false});
    switch (takeFault(c.faults, s.bRequest)) {
    case FaultHit::Unplug:
        c.unplug(c.owner, c);
        return Reply::NoAnswer;
    case FaultHit::Failed:
        return Reply::Stall;
    case FaultHit::Silent:
        return Reply::NoAnswer;
    case FaultHit::None:
        break;
    }
    // RAM writes are handled before the firmware check, so they reach ramWrite in either state.
    // There is no reading back.
    if (s.bRequest == kReqRam) return toHost ? Reply::Stall : ramWrite(c, s.wValue, out);
    if (!c.firmwareRunning) return Reply::Stall; // the boot loader knows nothing else
    const Reply reply = firmwareRequest(c, s, out, in);
    // Any of these requests may have changed what the video depends on, so the hold registers are
    // looked at again and waiting transfers get another try.
    if (!c.unplugged) usb2StreamUpdate(c);
    return reply;
}

// The bitstream: the FPGA takes every byte's bits in the opposite order and is configured
// once the whole image has arrived; the clocks after it (0xFF) change nothing.
Reply bulkOut(void* self, uint8_t endpoint, std::span<const uint8_t> data) {
    Usb2Camera& c = *static_cast<Usb2Camera*>(self);
    // This matches descriptors(), where only alternate setting 0 has the bitstream endpoint.
    if (endpoint != kEpBitstream || !c.firmwareRunning || c.ports.back().alternate != 0) return Reply::Stall;
    // With a count of 2, two blocks pass and the third unplugs the camera without being stored.
    // The counter then stands at -1, so this happens once.
    if (c.unplugAfterBlocks >= 0 && c.unplugAfterBlocks-- == 0) {
        c.unplug(c.owner, c);
        return Reply::NoAnswer;
    }
    const size_t before = c.received.size();
    c.received.insert(c.received.end(), data.begin(), data.end());
    const size_t n = c.bitstream.size();
    // The image is judged once, by the transfer that brings the total to n: for 20000 bytes in
    // blocks of 8192, the third. After a mismatch the FPGA stays unconfigured until another PROG
    // pulse empties the received bytes.
    if (c.configuring && before < n && c.received.size() >= n) {
        c.configuring = false;
        bool same = true;
        for (size_t i = 0; i < n && same; ++i)
            same = mirrored(c.received[i]) == c.bitstream[i];
        if (same) {
            ++c.bitstreamLoads;
            fpgaConfigured(c);
        }
    }
    return Reply::Ack;
}

uint32_t packetSize(const Usb2Camera& c) {
    return c.ports.back().alternate == kAltLargePackets ? 1024 : 512;
}

// Video data goes out only in a streaming alternate setting, and only in whole packets but
// the last of a field.
Reply bulkIn(void* self, uint8_t endpoint, size_t room, std::span<const uint8_t>& data) {
    Usb2Camera& c = *static_cast<Usb2Camera*>(self);
    if (endpoint != kEpVideo || !c.firmwareRunning || c.ports.back().alternate == 0) return Reply::NoAnswer;
    // The buffer only grows. The answer is a span into it, so its bytes hold only until the next
    // video transfer.
    if (c.answer.size() < room) c.answer.resize(room);
    const std::span<uint8_t> buffer(c.answer.data(), room);
    size_t length = 0;
    if (c.fpga[kFpgaBusPattern] == 1) {
        usb2FillBusPattern(c.busPattern, packetSize(c), buffer);
        // Room for 1500 bytes carries 1024 in 512-byte packets; room for less than one packet gets
        // no answer.
        length = buffer.size() / packetSize(c) * packetSize(c);
        if (length == 0) return Reply::NoAnswer;
        // A host measures the link, not itself.
        bulkLinkCarry(c.busTestLink, length, c.busyBusTest ? kBusyBulkMbps : kHighSpeedBulkMbps);
        data = buffer.first(length);
        return Reply::Ack;
    }
    // Taken anew for each transfer, since the host can change the alternate setting in between.
    c.stream.packetSize = packetSize(c);
    // In a trigger mode a field waits for its exposure.
    std::optional<Usb2Exposure> exposure;
    // New sensor registers take effect only between fields, so the format cannot change in the
    // middle of one.
    if (!c.stream.inField) {
        usb2SceneApply(c);
        if (c.stream.flowing && c.stream.acquiring && !usb2FieldMayStart(c, usb2Now(), exposure))
            return Reply::NoAnswer;
    }
    const StreamStep step = streamFill(c.stream, uint8_t(c.fpga[kFpgaModeSlot]), buffer, length);
    if (step == StreamStep::Unplug) c.unplug(c.owner, c);
    // The exposure is known only in the transfer that starts a field. By then streamFill has
    // filled the outgoing bytes, so both they and the stream's block are stamped.
    if (exposure && step == StreamStep::Data) {
        usb2StampField(c, *exposure, std::span<uint8_t>(c.stream.block));
        usb2StampField(c, *exposure, buffer.first(length));
    }
    data = buffer.first(length);
    return streamStepReply(step);
}

// The ids and the release depend on whether the firmware runs, so the bytes are right only for the
// stay on the bus they are built for.
std::vector<uint8_t> descriptors(const Usb2Camera& c) {
    const uint16_t release = usb2Release(c), vendor = usb2Vendor(c), product = usb2Product(c);
    std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, uint8_t(vendor), uint8_t(vendor >> 8),
                              uint8_t(product), uint8_t(product >> 8), uint8_t(release), uint8_t(release >> 8),
                              0, 0, 0, 1};
    // Alternate setting 0 carries the bitstream endpoint, the others the video endpoint.
    std::vector<uint8_t> interfaces;
    for (uint8_t alt = 0; alt < kAltSettings; ++alt) {
        std::vector<uint8_t> i = {9, 4, 0, alt, 1, 0xFF, 0, 0, 0,
                                  7, 5, alt == 0 ? kEpBitstream : kEpVideo, 2, 0x00, 0x02, 0};
        interfaces.insert(interfaces.end(), i.begin(), i.end());
    }
    // Each alternate setting adds 9 + 7 bytes, so the total is 9 + 5 * 16 = 89, sent low byte
    // first.
    const uint16_t total = uint16_t(9 + interfaces.size());
    std::vector<uint8_t> config = {9, 2, uint8_t(total), uint8_t(total >> 8), 1, 1, 0, 0x80, 250};
    d.insert(d.end(), config.begin(), config.end());
    d.insert(d.end(), interfaces.begin(), interfaces.end());
    return d;
}

} // namespace

// A bare controller shows 0xA001 while blank and 5 once it runs, which is Zek3's 4 plus 1.
uint16_t usb2Release(const Usb2Camera& c) {
    if (c.config.bare && !c.firmwareRunning) return kBareRelease;
    // A bare FX2 runs the firmware of the board whose profile gave it.
    return uint16_t(boardOf(c.config.bare ? Usb2Board::Zek3 : c.config.board).blankRelease + (c.firmwareRunning ? 1 : 0));
}

uint16_t usb2Vendor(const Usb2Camera& c) {
    return c.firmwareRunning ? c.config.vendorId : kCypressVendorId;
}

uint16_t usb2Product(const Usb2Camera& c) {
    return c.firmwareRunning ? kCameraProductId : kBlankProductId;
}

UsbdevfsPort& usb2NewPort(Usb2Camera& c) {
    // Adding to a deque leaves references to its elements valid, so earlier ports can still be in
    // use.
    UsbdevfsPort& p = c.ports.emplace_back();
    p.descriptors = descriptors(c);
    p.endpoints = {kEpBitstream, kEpVideo};
    p.altSettings = kAltSettings;
    // The port keeps the camera's address, so the camera must neither move nor go away while a
    // port can call back.
    p.ops = {&c, control, bulkOut, bulkIn, nullptr, nullptr};
    return p;
}

void usb2StreamUpdate(Usb2Camera& c) {
    const bool on = c.fpga[kFpgaVideoHoldA] == 0 && c.fpga[kFpgaVideoHoldB] == 0;
    // The stream is told only of a change, so repeated calls with the same registers do not switch
    // it again.
    if (on != c.stream.flowing) streamSwitches(c.stream, on, on);
    if (!c.ports.empty()) portServeIn(c.ports.back(), kEpVideo);
}

bool usb2CameraInit(Usb2Camera& c, const Usb2CameraConfig& config) {
    // Stored first, because eepromSize and sensorPowerOn read the camera's own copy.
    c.config = config;
    c.stream.encoder = config.scrambled ? usb2EncodeScrambled : usb2EncodePlain;
    c.stream.restamp = usb2Restamp;
    const Usb2Board board = config.bare ? Usb2Board::Zek3 : config.board;
    std::string path = config.profile.empty() ? std::string(W5_SIM_PROFILE_DIR "/") + boardOf(board).profile
                                              : config.profile;
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened gives an empty text and fails here as a missing section. The
    // firmware must fit into RAM, since cpuReleased compares that many bytes of it. On failure the
    // camera is left partly set up.
    if (!readImage(text, "CYPRESS", c.firmware) || !readImage(text, "FPGA", c.bitstream) ||
        c.firmware.size() > kRamSize)
        return false;
    c.firmwareRunning = config.firmwareRunning;
    c.ram.assign(kRamSize, 0);
    c.ramWritten.assign(kRamSize, false);
    c.eeprom.assign(eepromSize(c), 0xFF);
    // The serial number lies low byte first at offset 8: 0x00020021 is stored as 21 00 02 00.
    for (unsigned i = 0; i < 4; ++i)
        c.eeprom[kSerialOffset + i] = uint8_t(config.serialNumber >> (8 * i));
    c.csRegisters[kI2cControl] = config.largeEeprom ? kI2cControl16BitEeprom : 0;
    c.sfr[0x80] = 0x08; // PROG high: the FPGA keeps what it has
    if (config.fpgaConfigured) fpgaConfigured(c);
    sensorPowerOn(c);
    return true;
}

} // namespace w5sim
