/*
 * Turns flash, FPGA register, sensor register and raw-stream accesses into vendor requests.
 * ReadSPI and WriteSPI check the buffer, take the device's transport lock and branch on the access
 * type; the helpers below them send with the lock argument false because the lock is already held.
 * Flash and 7-bit register reads have two paths: firmware that FirmwareUpTo26 accepts gets select,
 * write, read and deselect requests, while other firmware gets a loaded command word and then an
 * answer request. Flash programs and erases share FlashWriteCommand, which surrounds a command
 * with write enable, status polling and write disable.
 */
#include "transport/usb30/usb30_spi.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/pal.h"
#include "transport/usb/usb_device_lock.h"
#include "transport/usb30/flash_write_sequence.h"
#include "transport/usb30/usb30_device.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"

using namespace usb30;

namespace {

// Largest flash read per command: 256 bytes when bulkCommands is set, otherwise 64.
constexpr size_t kTunnelFlashPiece = 256;
constexpr size_t kControlFlashPiece = 64;
constexpr size_t kProgramPiece = 64;
// Status reads allowed for one page program; FlashProgram asks for no pause between them.
constexpr unsigned kProgramPolls = 300;
// A 64 KB sector erase takes up to about 3 s: polls 10 ms apart for at least 4 s.
constexpr unsigned kErasePolls = 400;
constexpr DWORD kErasePollPauseMs = 10;
// A chip erase of a 16 MB flash takes up to about 3 minutes: polls for at least 4 minutes.
constexpr unsigned kChipErasePolls = 24000;
constexpr uint8_t kFpgaSensorGate = 0x60;
// Top bit of a 7-bit register frame's first byte. The address fills the other seven bits, so a
// write to register 0x60 starts with 0xE0.
constexpr uint8_t kWriteFlag = 0x80;

enum class Chip { Flash, Fpga, Sensor };

struct ChipSelect {
    uint8_t on;
    uint8_t off;
};
// The sensor is handled by the default branch, so a new Chip value needs its own case or it would
// select the sensor.
constexpr ChipSelect SelectOf(Chip chip) {
    switch (chip) {
    case Chip::Flash:
        return {kFlashSelect, kFlashDeselect};
    case Chip::Fpga:
        return {kFpgaSelect, kFpgaDeselect};
    default:
        return {kSensorSelect, kSensorDeselect};
    }
}

// The cast is needed because u3VrReq takes one non-const pointer for both directions; here the
// data goes from host to device. The caller must hold the transport lock.
int Out(Usb30Device& d, uint8_t request, std::span<const uint8_t> bytes) {
    return u3VrReq(d, request, 0, 0, const_cast<uint8_t*>(bytes.data()), int(bytes.size()), true, false);
}
int Out(Usb30Device& d, uint8_t request, std::initializer_list<uint8_t> bytes) {
    return Out(d, request, std::span<const uint8_t>(bytes.begin(), bytes.size()));
}
int Bare(Usb30Device& d, uint8_t request) {
    return u3VrReq(d, request, 0, 0, nullptr, 0, true, false);
}
int In(Usb30Device& d, uint8_t request, uint8_t* buffer, size_t length) {
    return u3VrReq(d, request, 0, 0, buffer, int(length), false, false);
}

// Select, write, read (when asked), deselect; the chip is deselected also after a failure.
int Transaction(Usb30Device& d, Chip chip, std::span<const uint8_t> write, uint8_t* read = nullptr,
                size_t readLength = 0) {
    const ChipSelect cs = SelectOf(chip);
    // The chain stops at the first failure, so nothing is written to a chip whose select failed
    // and nothing is read after a failed write.
    bool failed = Bare(d, cs.on) != 0 || Out(d, kSpiWrite, write) != 0 ||
                  (readLength > 0 && In(d, kSpiRead, read, readLength) != 0);
    // Uses |= so that the deselect runs whatever happened before; a failed deselect alone also
    // fails the transaction.
    failed |= Bare(d, cs.off) != 0;
    return failed ? 1 : 0;
}
int Transaction(Usb30Device& d, Chip chip, std::initializer_list<uint8_t> write, uint8_t* read = nullptr,
                size_t readLength = 0) {
    return Transaction(d, chip, std::span<const uint8_t>(write.begin(), write.size()), read, readLength);
}

// Loads a command of `bits` bits, right-aligned in four bytes, for the answer requests.
int LoadCommand(Usb30Device& d, std::array<uint8_t, 4> command, uint32_t bits) {
    return Out(d, kLoadCommand,
               {command[0], command[1], command[2], command[3], uint8_t(bits), uint8_t(bits >> 8),
                uint8_t(bits >> 16), uint8_t(bits >> 24)});
}

// A register read by command word: the command, then `length` answer bytes.
int CommandRead(Usb30Device& d, std::array<uint8_t, 4> command, uint32_t bits, uint8_t answer,
                uint8_t* buffer, size_t length) {
    return LoadCommand(d, command, bits) != 0 || In(d, answer, buffer, length) != 0 ? 1 : 0;
}

// Compares the length with the room left instead of adding it to the address, so a huge length
// cannot wrap past the check. An address at the limit is refused even for length 0.
bool InFlash(uint32_t address, size_t length) {
    return address < kFlashAddressLimit && length <= kFlashAddressLimit - address;
}

// The address goes out high byte first: 0x012345 becomes 01 23 45 after the command byte. Bits
// above 23 would be lost, so callers check InFlash first.
std::array<uint8_t, 4> FlashCommandBytes(uint8_t command, uint32_t address) {
    return {command, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
}

// Each piece carries its own command and address, so pieces are independent reads. 600 bytes take
// 256 + 256 + 88 through the tunnel, or nine pieces of 64 and one of 24 otherwise. Length 0
// succeeds without a request; after a failure the buffer keeps the pieces already read.
int FlashRead(Usb30Device& d, uint32_t address, uint8_t* buffer, size_t length) {
    if (!InFlash(address, length)) return 1;
    const size_t piece = d.bulkCommands ? kTunnelFlashPiece : kControlFlashPiece;
    while (length > 0) {
        const size_t n = std::min(piece, length);
        const auto command = FlashCommandBytes(kFlashRead, address);
        int failed = FirmwareUpTo26(d) ? Transaction(d, Chip::Flash, command, buffer, n)
                                       : CommandRead(d, command, 32, kFlashAnswer, buffer, n);
        if (failed) return 1;
        address += uint32_t(n);
        buffer += n;
        length -= n;
    }
    return 0;
}

// Old firmware shifts a 16-bit register out high byte first.
int GenericRegisterRead(Usb30Device& d, Chip chip, uint8_t address, uint8_t* buffer, size_t width) {
    std::array<uint8_t, 2> wire{};
    if (Transaction(d, chip, {address}, wire.data(), width)) return 1;
    if (width == 2) std::swap(wire[0], wire[1]);
    std::copy_n(wire.begin(), width, buffer);
    return 0;
}

int FpgaRead(Usb30Device& d, uint32_t address, uint8_t* buffer, int length) {
    if (address >= 128 || length != 2) return 1;
    if (FirmwareUpTo26(d)) return GenericRegisterRead(d, Chip::Fpga, uint8_t(address), buffer, 2);
    // The address is below 128, so the top bit of the 8-bit command stays clear, which marks a
    // read; writes set it through kWriteFlag.
    return CommandRead(d, {0, 0, 0, uint8_t(address)}, 8, kFpgaAnswer, buffer, 2);
}

int SensorRead(Usb30Device& d, uint32_t address, uint8_t* buffer, int length, int framing) {
    if (framing == kFraming9x16) {
        if (address >= 512 || length < 2) return 1;
        // Ten bits: nine of address, then a 0 for read. Register 0x1A3 gives 3 in the upper byte
        // and 0x23 << 1 = 0x46 in the lower. This framing uses the command word whatever the
        // firmware.
        return CommandRead(d, {0, 0, uint8_t((address >> 7) & 3), uint8_t((address & 0x7F) << 1)}, 10,
                           kSensorAnswer, buffer, 2);
    }
    size_t width = 0;
    if (framing == kFraming7x16) width = 2;
    if (framing == kFraming7x8 || framing == kFraming7x8Small) width = 1;
    // An unknown framing sends nothing, leaves the buffer as it was and reports success.
    if (width == 0) return 0;
    if (address >= 128 || size_t(length) < width) return 1;
    if (FirmwareUpTo26(d)) return GenericRegisterRead(d, Chip::Sensor, uint8_t(address), buffer, width);
    return CommandRead(d, {0, 0, 0, uint8_t(address)}, 8, kSensorAnswer, buffer, width);
}

int StatusRead(Usb30Device& d, uint8_t* status) {
    return Transaction(d, Chip::Flash, {kFlashReadStatus}, status, 1);
}

// Write enable, the command, the wait for its end, write disable.
int FlashWriteCommand(Usb30Device& d, std::span<const uint8_t> command, unsigned maxReads, DWORD pauseMs) {
    return FlashWriteSequence([&](std::span<const uint8_t> bytes) { return Transaction(d, Chip::Flash, bytes); },
                              [&](uint8_t& status) { return StatusRead(d, &status); }, command, maxReads,
                              pauseMs);
}

// A page program wraps inside its 256-byte page: pieces never cross a page boundary.
int FlashProgram(Usb30Device& d, uint32_t address, const uint8_t* data, size_t length) {
    if (!InFlash(address, length)) return 1;
    std::vector<uint8_t> command;
    while (length > 0) {
        const size_t n = std::min({kProgramPiece, length, size_t(kFlashPageSize - address % kFlashPageSize)});
        const auto header = FlashCommandBytes(kFlashPageProgram, address);
        command.assign(header.begin(), header.end());
        command.insert(command.end(), data, data + n);
        if (FlashWriteCommand(d, command, kProgramPolls, 0)) return 1;
        address += uint32_t(n);
        data += n;
        length -= n;
    }
    return 0;
}

// Pads short register data with zero, so the single byte 0x34 is written to a 16-bit register as
// 0x0034.
uint8_t ByteAt(const uint8_t* data, int length, int i) {
    return i < length ? data[i] : 0;
}

// Values arrive low byte first and leave high byte first: 34 12 for FPGA register 5 is framed as
// 85 12 34. More than two bytes is an error for the FPGA, while the sensor framings ignore the
// surplus.
int RegisterWrite(Usb30Device& d, uint32_t address, const uint8_t* data, int length, int type, int framing) {
    const uint8_t b0 = ByteAt(data, length, 0), b1 = ByteAt(data, length, 1);
    if (type == kSpiFpga) {
        if (address >= 128 || length > 2) return 1;
        return Out(d, kFpgaFrame, {uint8_t(kWriteFlag | address), b1, b0});
    }
    switch (framing) {
    case kFraming7x16:
        if (address >= 128) return 1;
        return Out(d, kSensorFrame, {uint8_t(kWriteFlag | address), b1, b0});
    case kFraming7x8:
    case kFraming7x8Small:
        if (address >= 128) return 1;
        return Out(d, kSensorFrame, {uint8_t(kWriteFlag | address), b0});
    case kFraming9x16:
        if (address >= 512) return 1;
        // Same split as the 9-bit read, but the last address bit is followed by a 1 for write:
        // register 0x1A3 starts with 03 47.
        return Out(d, kSensorFrame,
                   {uint8_t((address >> 7) & 3), uint8_t(((address & 0x7F) << 1) | 1), b1, b0});
    default:
        return 0;
    }
}

// Null is accepted only with length 0. Refusing negative lengths here is what lets the callers
// cast to size_t without wrapping.
bool ValidBuffer(const void* buffer, int length) {
    return length >= 0 && (length == 0 || buffer != nullptr);
}

} // namespace

// Parameter checks come before the lock, so a bad buffer never waits for it. The lock object lives
// until return and covers every piece of a long flash read.
int ReadSPI(Usb30Device& d, uint32_t address, uint8_t* buffer, int length, int type, int framing) {
    if (!ValidBuffer(buffer, length)) return 1;
    UsbDeviceLock lock(d.lock, true);
    if (lock.failed()) return 1;
    switch (type) {
    case kSpiFlash:
        return FlashRead(d, address, buffer, size_t(length));
    case kSpiFpga:
        return FpgaRead(d, address, buffer, length);
    case kSpiSensor:
        return SensorRead(d, address, buffer, length, framing);
    case kSpiRaw:
        return In(d, kRawRead, buffer, size_t(length));
    default:
        return 0;
    }
}

int WriteSPI(Usb30Device& d, uint32_t address, const uint8_t* data, int length, int type, int framing) {
    if (!ValidBuffer(data, length)) return 1;
    UsbDeviceLock lock(d.lock, true);
    if (lock.failed()) return 1;
    switch (type) {
    case kSpiFlash:
        return FlashProgram(d, address, data, size_t(length));
    case kSpiFpga:
    case kSpiSensor:
        return RegisterWrite(d, address, data, length, type, framing);
    case kSpiRaw:
        return Out(d, kRawWrite, std::span<const uint8_t>(data, size_t(length)));
    default:
        return 0;
    }
}

// Sensor writes need the gate register cleared first; other access types go straight to WriteSPI.
// No lock is taken here because WriteSPI takes it itself.
int WriteSPIDevice(Usb30Device& d, uint32_t address, const uint8_t* data, int length, int type, int framing) {
    if (type == kSpiSensor) {
        // The sensor write is not sent through a gate that failed to open.
        const uint8_t zero[2] = {0, 0};
        if (WriteSPI(d, kFpgaSensorGate, zero, 2, kSpiFpga, 0) != 0) return 1;
    }
    return WriteSPI(d, address, data, length, type, framing);
}

int ReadSPISR(Usb30Device& d, uint8_t* status) {
    if (status == nullptr) return 1;
    return StatusRead(d, status);
}

namespace {

// Holds the transport lock through the whole wait, so during a chip erase other users of the lock
// can be kept out for minutes.
int Erase(Usb30Device& d, std::span<const uint8_t> command, unsigned maxPolls) {
    UsbDeviceLock lock(d.lock, true);
    if (lock.failed()) return 1;
    return FlashWriteCommand(d, command, maxPolls, kErasePollPauseMs);
}

} // namespace

int EndSPITransactions(Usb30Device& d) {
    UsbDeviceLock lock(d.lock, true);
    if (lock.failed()) return 1;
    // A chip that nobody selected refuses its deselect: that is no failure here.
    for (Chip chip : {Chip::Flash, Chip::Fpga, Chip::Sensor})
        (void)Bare(d, SelectOf(chip).off);
    // Starts as busy so that the loop reads the real status at least once. The deselects must come
    // before it: a chip still selected would take the status command as more bytes of the old one.
    uint8_t status = kFlashWriteInProgress;
    for (unsigned i = 0; i < kErasePolls && (status & kFlashWriteInProgress); ++i) {
        if (StatusRead(d, &status) != 0) return 1;
        if (status & kFlashWriteInProgress) Sleep(kErasePollPauseMs);
    }
    return Transaction(d, Chip::Flash, {kFlashWriteDisable});
}

// The sector number is the top address byte: 0x12 erases from 0x120000 to 0x12FFFF.
int SectorEraseSPI(Usb30Device& d, uint8_t sector) {
    const uint8_t command[] = {kFlashSectorErase, sector, 0, 0};
    return Erase(d, command, kErasePolls);
}

int BulkEraseSPI(Usb30Device& d) {
    const uint8_t command[] = {kFlashChipErase};
    return Erase(d, command, kChipErasePolls);
}
