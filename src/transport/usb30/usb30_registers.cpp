// Emulated registers and the raw address spaces, as the USB 3.0 transport answers them.
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "device/device_handle.h"
#include "model_catalogue.h"
#include "platform/trace.h"
#include "transport/usb/bit_reversed.h"
#include "transport/usb/usb_device_lock.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"
#include "transport/usb30/usb30_spi.h"
#include "transport/usb30/usb30_transport.h"
#include "w5api/w5status.h"

using namespace usb30;

namespace {

// The model code of the product that carries no device info page of its own.
constexpr uint32_t kFixedModelCode = w5data::ModelCode("U3E5");
constexpr uint32_t kFpgaVersionRegister = 1;
constexpr uint32_t kRawStatusRegister = 0xFF0024;
// The spaces are compared with address >> 20, so this one covers 0x00800000 to 0x008FFFFF.
constexpr uint32_t kRegisterPageSpace = 0x008;
constexpr uint32_t kTimingGeneratorSpace = 0x00C;
constexpr uint32_t kAfeSpace = 0x00F;
// Compared with address bits 16 to 19; together with kAfeSpace it selects 0x00FD0000 to
// 0x00FDFFFF.
constexpr uint32_t kAfeSubspace = 0xD;
constexpr uint32_t kAfeMaxBytes = 256;

int32_t ReadFpgaVersion(Usb30Device& d, uint16_t& value) {
    uint8_t bytes[2] = {0, 0};
    if (ReadSPI(d, kFpgaVersionRegister, bytes, 2, kSpiFpga, 255)) return ZA_ERR_READ;
    // Low byte first: 0x34, 0x12 gives 0x1234. On a failed read the value keeps what the caller
    // put there.
    value = uint16_t(bytes[0] | bytes[1] << 8);
    return ZA_OK;
}

// Serial and hardware numbers: the page check, then the word.
int32_t ReadInfoWord(Usb30Device& d, uint32_t offset, uint32_t& value) {
    uint32_t version = 0, size = 0;
    const int32_t page = CheckInfoPage(d, version, size);
    if (page == ZA_ERR_UNKNOWN_HARDWARE)
        W5_TRACE(3, "Device info corrupted or missing V %d S %d\n", int(version), int(size));
    if (page != ZA_OK) return page;
    // The offset is not range-checked here, unlike in Read_ZG_EEINFOPAGE_Value, so callers must
    // pass the offset of a word inside the page.
    return ReadSPI(d, kInfoPageAddress + offset, reinterpret_cast<uint8_t*>(&value), 4, kSpiFlash, 0)
               ? ZA_ERR_READ
               : ZA_OK;
}

// The value counts only with ZA_OK: some cases assign it after a failed read too, and
// zaReadQletUSB30 then drops it.
int32_t ReadRegister(Usb30Device& d, uint32_t address, uint32_t& value) {
    uint16_t fpga = 0;
    int32_t result = ZA_OK;
    switch (address) {
    case kRegVersionWord:
        result = ReadFpgaVersion(d, fpga);
        // Version 0x1234 is reported as 0x12340000.
        value = uint32_t(fpga) << 16;
        return result;
    case kRegControllerVersion:
        // Taken from the record filled at open, without a request: version 2.5 gives 0x02050000.
        value = uint32_t(d.firmwareMajor) << 24 | uint32_t(d.firmwareMinor) << 16;
        return ZA_OK;
    case kRegHardwareRevision: {
        // The field is two bytes wide, so it is read into a 16-bit local and widened, leaving the
        // upper half zero.
        uint16_t revision = 0;
        result = Read_ZG_EEINFOPAGE_Value(d, kInfoHardwareRevision, &revision, sizeof revision);
        value = revision;
        return result;
    }
    case kRegModelCode:
        if (d.fixedModel) {
            value = kFixedModelCode;
            return ZA_OK;
        }
        return Read_ZG_EEINFOPAGE_Value(d, kInfoModelCode, &value, sizeof value);
    case kRegFirmwareVersion:
        result = ReadFpgaVersion(d, fpga);
        // Spreads the two bytes over the two halves: 0x1234 becomes 0x00120034.
        value = uint32_t(fpga >> 8) << 16 | (fpga & 0xFFu);
        return result;
    case kRegSerialNumber:
        result = ReadInfoWord(d, kInfoSerialNumber, value);
        if (result == ZA_OK) W5_TRACE(1, "SN %08X\n", value);
        return result;
    case kRegHardwareNumber:
        result = ReadInfoWord(d, kInfoHardwareNumber, value);
        if (result == ZA_OK) W5_TRACE(1, "HWN %08X\n", value);
        return result;
    case kRegPacketSize:
        value = MaxPacketSize(d);
        return ZA_OK;
    default:
        return ZA_ERR_NOT_SUPPORTED;
    }
}

// The packets of one raw block write, bit-reversed, as one byte stream: whole packets go out
// together in stream writes of at most kRawPiece bytes, so a block costs a request per piece,
// not one per packet.
class PacketStream {
  public:
    // Keeps a reference, so the device must outlive the stream. Nothing is sent on destruction:
    // the user must call Flush after the last Add.
    explicit PacketStream(Usb30Device& d) : d_(d) {}
    // False once a stream write has failed.
    bool Add(std::initializer_list<uint8_t> packet) {
        // Flushing before the append keeps a packet from being split between two writes. Eighty
        // 6-byte packets fill a piece exactly; the 81st sends them first.
        if (wire_.size() + packet.size() > kRawPiece && !Flush()) return false;
        std::transform(packet.begin(), packet.end(), std::back_inserter(wire_), BitReversed);
        return true;
    }
    bool Flush() {
        // An empty buffer succeeds without a request.
        const bool ok = wire_.empty() || WriteSPI(d_, 0, wire_.data(), int(wire_.size()), kSpiRaw, 0) == 0;
        // Cleared after a failure as well, so failed bytes are not sent again by a later call.
        wire_.clear();
        return ok;
    }

  private:
    // Within every request's data limit (the high-speed tunnel's 502 bytes).
    static constexpr size_t kRawPiece = 480;
    Usb30Device& d_;
    std::vector<uint8_t> wire_;
};

// Pads a last, incomplete group with zeros; with length 0 the data pointer is never touched and
// may be null.
uint8_t ByteAt(const uint8_t* data, uint32_t length, uint32_t i) {
    return i < length ? data[i] : 0;
}

} // namespace

int32_t zaReadQletUSB30(DeviceHandle* h, uint32_t address, uint32_t* value) {
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    uint32_t read = 0;
    int32_t result = ReadRegister(Usb30Of(h), address, read);
    if (result == ZA_OK) *value = read;
    W5_TRACE(1, "zaReadQletUSB30  %08X\n", unsigned(result));
    return result;
}

// Accepts every write and sends nothing to the camera.
int32_t zaWriteQletUSB30(DeviceHandle*, uint32_t address, uint32_t value) {
    W5_TRACE(1, "zaWriteQletUSB20(%d,%d)\n", int(address), int(value));
    return ZA_OK;
}

int32_t zaReadBlockRawUSB30(DeviceHandle* h, uint16_t, uint32_t address, uint32_t length, void* buffer) {
    // Only this one register is read, and only one byte is stored however long the buffer is.
    // Every path returns ZA_OK, so the buffer's content is the only sign of whether a status
    // arrived.
    if (address != kRawStatusRegister || length == 0 || buffer == nullptr) return ZA_OK;
    Usb30Device& d = Usb30Of(h);
    uint8_t command[8] = {0x22, 0, 0, 0, 1, 0, 0, 0}; // u32 0x22, u32 1
    uint8_t status = 0;
    // The command load and the read are one sequence: no other request may come between.
    UsbDeviceLock lock(d.lock, true);
    if (lock.failed()) return ZA_OK;
    // The lock argument is false because the lock is already held.
    if (u3VrReq(d, kLoadCommand, 0, 0, command, sizeof command, true, false) == 0 &&
        ReadSPI(d, 0, &status, 1, kSpiRaw, 0) == 0)
        *static_cast<uint8_t*>(buffer) = BitReversed(status);
    return ZA_OK;
}

// The address selects the packet format: bits from 20 up give the space, the bits from 16 the
// page, the low 16 the register. An address in no known space sends nothing and returns ZA_OK.
int32_t zaWriteBlockRawUSB30(DeviceHandle* h, uint16_t, uint32_t address, uint32_t length, void* data) {
    if (length > 0 && data == nullptr) return ZA_ERR_WRITE;
    Usb30Device& d = Usb30Of(h);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t space = address >> 20;
    const auto page = uint8_t((address >> 16) & 0x1F);
    auto a = uint16_t(address);
    PacketStream stream(d);
    if (space == kRegisterPageSpace) {
        // One packet per byte. Address 0x00831234 with value 0x56 gives 00 12 00 34 06 56 before
        // bit reversal, 06 being page 3 shifted left. The register address wraps at 16 bits
        // without changing the page.
        for (uint32_t i = 0; i < length; ++i, ++a)
            if (!stream.Add({0, uint8_t(a >> 8), 0, uint8_t(a), uint8_t(page << 1), bytes[i]})) return ZA_ERR_WRITE;
    } else if (space == kTimingGeneratorSpace) {
        // Groups of d0, d1, flags and an unused byte; at least one group.
        const uint32_t groups = std::max<uint32_t>(1, length / 4 + (length % 4 != 0));
        // Length 5 makes two groups, the second padded with zeros; length 0 makes one group of
        // zeros. Each group holds two data bytes, hence the step of 2 in the address.
        for (uint32_t g = 0; g < groups; ++g, a = uint16_t(a + 2)) {
            const uint8_t d0 = ByteAt(bytes, length, 4 * g), d1 = ByteAt(bytes, length, 4 * g + 1);
            const uint8_t flags = ByteAt(bytes, length, 4 * g + 2);
            const uint8_t s = uint8_t(page | (flags & 1));
            const uint8_t c0 = uint8_t(s << 1);
            // Flag bit 1 decides the lowest page bit for d1, while bit 0 can only set it for d0.
            // With page 2, flags 1 gives c0 = 6 and c1 = 4, and flags 2 gives c0 = 4 and c1 = 6.
            const uint8_t c1 = uint8_t((flags & 2 ? s | 1 : s & ~1) << 1);
            if (!stream.Add({0, uint8_t(a >> 8), 0, uint8_t(a), c0, d0, c1, d1})) return ZA_ERR_WRITE;
        }
    } else if (space == kAfeSpace && ((address >> 16) & 0xF) == kAfeSubspace) {
        // Bytes beyond the first 256 are not sent.
        const uint32_t n = std::min(length, kAfeMaxBytes);
        for (uint32_t i = 0; i < n; ++i) {
            // The last byte is marked by adding 1 to the address field: three bytes at address 4
            // go out with 8, 8 and 10.
            const uint32_t last = i + 1 == n ? 1 : 0;
            if (!stream.Add({uint8_t(((address & 0x1F) + last) << 1), bytes[i]})) return ZA_ERR_WRITE;
        }
    }
    // Sends what is still buffered, which for a short block is all of it. When this fails, earlier
    // pieces have already been sent.
    if (!stream.Flush()) return ZA_ERR_WRITE;
    return ZA_OK;
}
