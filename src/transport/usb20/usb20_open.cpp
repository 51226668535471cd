// The USB 2.0 open: listing, the shared open, the profile text of the camera's board and
// the two uploads it carries (controller firmware, FPGA bitstream).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "model_catalogue.h"
#include "platform/clock.h"
#include "platform/config_keys.h"
#include "platform/environment.h"
#include "platform/pal.h"
#include "platform/profile_text.h"
#include "platform/text_rows.h"
#include "platform/trace.h"
#include "transport/usb/bit_reversed.h"
#include "transport/usb20/usb20_device.h"
#include "transport/usb20/usb20_requests.h"

namespace {

void* const kNoRecord = INVALID_HANDLE_VALUE;

constexpr uint16_t kBareRelease = 0xA001;
constexpr uint16_t kBlankProduct = 0x8613;
constexpr uint16_t kCameraProduct = 0xA003;
constexpr uint16_t kFpgaReady = 0xDEDA;
constexpr uint16_t kI2cControl = 0xE678;
constexpr uint8_t kI2cControlWideEeprom = 0x10;
constexpr uint8_t kSfrIoa = 0x80, kSfrOed = 0xB5, kSfrIod = 0xB0;
constexpr uint16_t kIfconfig = 0xE601, kEp2FifoCfg = 0xE618;
constexpr size_t kFirmwareMax = 16384;
constexpr int kFirmwarePiece = 64;
constexpr uint32_t kBitstreamBlock = 8192;
constexpr unsigned kTimeoutMs = 1000;
constexpr DWORD kReenumerationMs = 2000;
constexpr DWORD kCountPollMs = 5;
constexpr int kCountPolls = 1000;
constexpr int kRowSize = 256;

// With the table lock held: gives the device back (when it holds one) and frees the record.
void FreeRecordLocked(Usb20Device* d) {
    CloseDevice(d->usb, d->deviceId, d->lock, kUsbKind20);
    std::free(d);
    UsbContextStopIfUnused();
}

bool AcceptedByOpen(const libusb_device_descriptor& descriptor) {
    const uint16_t v = descriptor.idVendor, p = descriptor.idProduct;
    return (v == kCypressVendorId || v == kMakerUsbVendorId || v == kPrivateVendorId) &&
           (p == kBlankProduct || p == kCameraProduct);
}

bool FirmwareRuns(uint16_t release) {
    return release != kBareRelease && (release & 1) != 0;
}

// The profile text of the board: the file of the module directory over the embedded one.
// Empty for a release that names none, null without memory.
std::unique_ptr<char[]> BoardProfile(uint16_t release) {
    int32_t status = 0;
    for (const w5data::ReleaseProfileRow& row : w5data::kUsb20Profiles) {
        if (row.release != release) continue;
        std::unique_ptr<char[]> text = ReadProfileFile(std::string(ModuleDirectory()) + row.fileName, status);
        if (text || status != 0) return text;
        return CopyResource(row.profileId, status);
    }
    return std::unique_ptr<char[]>(new (std::nothrow) char[1]{});
}

// The bulk OUT endpoint of interface 0, alternate setting 0 (the last of several); 0 for none.
int BitstreamEndpoint(Usb20Device& d) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(d.usb), &config) != LIBUSB_SUCCESS) {
        W5_TRACE(3, "LoadBit: Could not get config descriptor!!!\n");
        return -1;
    }
    int endpoint = 0;
    if (config->bNumInterfaces > 0) {
        const libusb_interface& interface = config->interface[0];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            if (alt.bAlternateSetting != 0) continue;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK &&
                    (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT)
                    endpoint = ep.bEndpointAddress;
            }
        }
    }
    libusb_free_config_descriptor(config);
    if (endpoint == 0) W5_TRACE(3, "LoadBit: Could not find endpoint!!!\n");
    return endpoint;
}

// Ports and interface of the controller set up for the FPGA's configuration; a failed
// request is only traced by the request itself.
void PreparePorts(Usb20Device& d, uint8_t variant) {
    VrWriteSFRReg(d, kSfrIoa, 0x00);
    if (variant == 1) {
        VrWriteSFRReg(d, kSfrOed, 0x50);
        VrWriteCSReg(d, kEp2FifoCfg, 0x11);
        VrWriteCSReg(d, kIfconfig, 0xD0);
        VrWriteSFRReg(d, kSfrIod, 0x10);
    } else {
        VrWriteCSReg(d, kIfconfig, 0xD3);
    }
    Sleep(1);
    VrWriteSFRReg(d, kSfrIoa, 0x08);
    Sleep(1);
    if (variant == 1) VrWriteCSReg(d, kEp2FifoCfg, 0x10);
    VrWriteCSReg(d, kIfconfig, 0xF3);
}

// Sends the decoded bitstream in whole blocks, the last one padded with 0xFF, every byte's
// bits reversed. False when a block did not go out whole.
bool SendBitstream(Usb20Device& d, int endpoint, uint8_t* image, uint32_t length) {
    for (uint32_t offset = 0;; offset += kBitstreamBlock) {
        uint8_t* block = image + offset;
        const bool last = length - offset < kBitstreamBlock;
        if (last) std::memset(block + (length - offset), 0xFF, kBitstreamBlock - (length - offset));
        for (uint32_t i = 0; i < kBitstreamBlock; ++i)
            block[i] = BitReversed(block[i]);
        int sent = 0;
        if (libusb_bulk_transfer(d.usb, uint8_t(endpoint), block, int(kBitstreamBlock), &sent, kTimeoutMs) !=
                LIBUSB_SUCCESS ||
            sent != int(kBitstreamBlock)) {
            W5_TRACE(3, "LoadBit: USB  writing error!!!\n");
            return false;
        }
        if (last) return true;
    }
}

// The firmware is running: the FPGA gets its bitstream unless it is configured, then the
// streaming alternate setting and the EEPROM size. False when the FPGA cannot be configured.
bool ReadyRunningCamera(Usb20Device& d, const char* text) {
    uint16_t id = 0;
    if (ze_ReadWordAx(d, 0, &id) != 0 || id != kFpgaReady) {
        const uint8_t variant = d.descriptor.bcdDevice == 5 ? 1 : 0;
        if (u2LoadBit_TXT(d, text, std::strlen(text), variant) != 0) return false;
        id = 0;
        if (ze_ReadWordAx(d, 0, &id) != 0 || id != kFpgaReady) return false;
    }
    SelectAlternate(d, StreamingAlternate(d));
    uint8_t control = 0;
    const bool wide = VrReadCSReg(d, kI2cControl, &control) == 0 && (control & kI2cControlWideEeprom);
    d.eepromSize = wide ? kLargeEepromSize : kSmallEepromSize;
    return true;
}

// Waits until the camera, gone off the bus after its firmware upload, is listed again: the
// count of USB 2.0 devices is back to what it was.
void AwaitReenumeration(int count) {
    Sleep(kReenumerationMs);
    for (int poll = 0; poll < kCountPolls && DeviceCountLocked(kUsbKind20) != count; ++poll)
        Sleep(kCountPollMs);
}

} // namespace

// Asks for the alternate setting first and changes it only when it differs.
bool SelectAlternate(Usb20Device& d, uint8_t alternate) {
    constexpr uint8_t kGetInterface = 0x0A;
    uint8_t current = 0xFF;
    const int n = libusb_control_transfer(d.usb, uint8_t(LIBUSB_ENDPOINT_IN) | uint8_t(LIBUSB_RECIPIENT_INTERFACE),
                                          kGetInterface, 0, 0, &current, 1, kTimeoutMs);
    if (n == 1 && current == alternate) return true;
    // libusb 1.0.26 keeps the handle's lock when it finds the device detached here, and the
    // close then fails on it: a camera that is gone is not asked again.
    if (n == LIBUSB_ERROR_NO_DEVICE) return false;
    return libusb_set_interface_alt_setting(d.usb, 0, alternate) == LIBUSB_SUCCESS;
}

uint8_t StreamingAlternate(const Usb20Device& d) {
    return d.largePacket ? 3 : 4;
}

bool FindSection(const char* text, size_t size, const char* marker, ProfileSection& section) {
    const char* const end = text + size;
    const char* p = text;
    char row[kRowSize];
    while (p < end && (p = static_cast<const char*>(std::memchr(p, '/', size_t(end - p)))) != nullptr) {
        const char* next = GetRow(p, row, kRowSize);
        if (next == nullptr) return false;
        p = next;
        if (std::strcmp(row, marker) != 0) continue;
        const char* raw = GetRow(next, row, kRowSize);
        if (raw == nullptr || skip_ws(row) == nullptr) continue;
        unsigned decoded = 0, rawLength = 0;
        if (std::sscanf(row, "%08X %08X", &decoded, &rawLength) != 2) return false;
        if (rawLength > size_t(end - raw)) return false;
        section = {reinterpret_cast<const uint8_t*>(raw), decoded, rawLength};
        return true;
    }
    return false;
}

int64_t DecodeSection(const uint8_t* raw, uint32_t rawLength, uint8_t* out, size_t capacity) {
    constexpr uint8_t kEscape = 0xDB, kLineFeed = 0xDC, kItself = 0xDE;
    size_t n = 0;
    for (uint32_t i = 0; i < rawLength; ++i, ++n) {
        uint8_t b = raw[i];
        if (b == kEscape) {
            if (++i == rawLength) return -1;
            if (raw[i] == kLineFeed) {
                b = 0x0A;
            } else if (raw[i] != kItself) {
                return -1;
            }
        }
        if (n == capacity) return -1;
        out[n] = b;
    }
    return int64_t(n);
}

int32_t u2LoadFW_TXT(Usb20Device& d, const char* text, size_t size) {
    ProfileSection s{};
    if (!FindSection(text, size, "//CYPRESS", s) || s.decoded > kFirmwareMax) return -1;
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kFirmwareMax]());
    if (!image || DecodeSection(s.raw, s.rawLength, image.get(), kFirmwareMax) != int64_t(s.decoded)) return -1;
    uint8_t hold = 1;
    if (VrReq(d, kReqRam, kCpucs, 0, &hold, 1, true)) return -1;
    for (uint32_t offset = 0; offset < s.decoded; offset += kFirmwarePiece)
        if (VrReq(d, kReqRam, uint16_t(offset), 0, image.get() + offset, kFirmwarePiece, true)) return -1;
    uint8_t run = 0;
    VrReq(d, kReqRam, kCpucs, 0, &run, 1, true);
    return 0;
}

int32_t u2LoadBit_TXT(Usb20Device& d, const char* text, size_t size, uint8_t variant) {
    const int endpoint = BitstreamEndpoint(d);
    if (endpoint <= 0) return -1;
    if (!SelectAlternate(d, 0)) {
        W5_TRACE(3, "LoadBit: Could not set interface 0!!!\n");
        return -1;
    }
    Sleep(100);
    int32_t result = -1;
    ProfileSection s{};
    if (FindSection(text, size, "//FPGA", s)) {
        const size_t capacity = size_t(s.decoded / kBitstreamBlock) * kBitstreamBlock + kBitstreamBlock;
        std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[capacity]);
        if (!image) {
            W5_TRACE(1, "LoadBit: Can't allocate memory!!!\n");
            result = -3;
        } else {
            PreparePorts(d, variant);
            if (DecodeSection(s.raw, s.rawLength, image.get(), capacity) == int64_t(s.decoded))
                result = SendBitstream(d, endpoint, image.get(), s.decoded) ? 0 : -4;
        }
    }
    // A failed load only restores the streaming setting; a good one needs it in place.
    if (result != 0) {
        SelectAlternate(d, StreamingAlternate(d));
        return result;
    }
    if (!SelectAlternate(d, StreamingAlternate(d))) {
        W5_TRACE(3, "LoadBit: Could not set interface 3!!!\n");
        return -1;
    }
    return 0;
}

uint32_t GetDeviceListUSB20(uint16_t* ids, uint32_t maximum) {
    return GetDeviceList(ids, maximum, kUsbKind20);
}

void* OpenDeviceUSB20(uint32_t deviceIdWord) {
    const auto deviceId = uint16_t(deviceIdWord);
    W5_TRACE(1, "OpenDeviceUSB20 Windows --> %d\r\n", deviceId);
    auto* d = static_cast<Usb20Device*>(GlobalAlloc(GMEM_ZEROINIT, sizeof(Usb20Device)));
    if (d == nullptr) return kNoRecord;
    auto table = LockUsbTable();
    if (!UsbContextStart()) {
        std::free(d);
        return kNoRecord;
    }
    d->largePacket = uint32_t(GetRegInt(kConfigSection, "usb20pktsize", 0, 1));
    d->usb = NoUsbHandle();
    d->deviceId = deviceId; // known before any check, so that a refused device is released again
    const int count = DeviceCountLocked(kUsbKind20);
    if (count == 0) W5_TRACE(1, "USB20: Found no devices\n");
    if (count == 0 || !OpenDevice(deviceId, &d->usb, &d->descriptor, &d->lock, d->instancePath, kUsbKind20)) {
        FreeRecordLocked(d);
        return kNoRecord;
    }
    if (!AcceptedByOpen(d->descriptor)) {
        W5_TRACE(1, "USB20: wrong vendor id or product id 0\n");
        FreeRecordLocked(d);
        return kNoRecord;
    }
    const uint16_t release = d->descriptor.bcdDevice;
    std::unique_ptr<char[]> text = BoardProfile(release);
    if (!text) {
        FreeRecordLocked(d);
        return kNoRecord;
    }
    if (FirmwareRuns(release)) {
        if (!ReadyRunningCamera(*d, text.get())) {
            FreeRecordLocked(d);
            return kNoRecord;
        }
        return d;
    }
    if (u2LoadFW_TXT(*d, text.get(), std::strlen(text.get())) != 0) {
        W5_TRACE(4, "USB20: could not upload cy bitstream\n");
        FreeRecordLocked(d);
        return kNoRecord;
    }
    text.reset();
    CloseDevice(d->usb, d->deviceId, d->lock, kUsbKind20);
    AwaitReenumeration(count);
    FreeRecordLocked(d);
    return kNoRecord;
}

int32_t CloseDeviceUSB20(void* record) {
    if (record == kNoRecord || record == nullptr) return 1;
    // Nothing may stay in flight on a device that is closed.
    UsbRingFree(static_cast<Usb20Device*>(record)->ring, nullptr);
    auto table = LockUsbTable();
    FreeRecordLocked(static_cast<Usb20Device*>(record));
    return 0;
}
