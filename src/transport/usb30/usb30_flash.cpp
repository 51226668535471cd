// The flash slots of the transport table, the flash descriptor and the device info page.
#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "platform/trace.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_spi.h"
#include "transport/usb30/usb30_transport.h"
#include "w5api/w5status.h"

using namespace usb30;

namespace {

// The descriptor's volume must lie inside a flash that three address bytes reach.
bool ValidDescriptor(const FlashDescriptor& f) {
    // The sum is taken in 64 bits because two 32-bit fields could wrap: 0xFFFFFFFF + 2 would come
    // out as 1 and pass. A flashSize equal to the limit, 0x1000000, is still accepted, as its last
    // byte is at 0xFFFFFF.
    return f.version == 1 && f.size == sizeof f && f.flashSize != 0 && f.flashSize <= kFlashAddressLimit &&
           uint64_t(f.reservedSize) + f.volumeSize <= f.flashSize;
}

} // namespace

int32_t zaReadEEPROMUSB30(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer) {
    // ReadSPI takes an int, so a larger length would turn negative in the cast below.
    if (length > INT32_MAX) return ZA_ERR_READ;
    return ReadSPI(Usb30Of(h), address, buffer, int(length), kSpiFlash, 0) ? ZA_ERR_READ : ZA_OK;
}

int32_t zaWriteEEPROMUSB30(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* data) {
    if (length > INT32_MAX) return ZA_ERR_WRITE;
    return WriteSPI(Usb30Of(h), address, data, int(length), kSpiFlash, 0) ? ZA_ERR_WRITE : ZA_OK;
}

// Erases the one 64 KB sector that holds the address; the length is ignored. Address 0x123456
// gives sector 0x12, which starts at 0x120000.
int32_t zaEraseEEPROMUSB30(DeviceHandle* h, uint32_t address, uint32_t) {
    // Keeps the sector number within a byte: without this check 0x1000000 would be cut to sector
    // 0.
    if (address >= kFlashAddressLimit) return ZA_ERR_WRITE;
    return SectorEraseSPI(Usb30Of(h), uint8_t(address >> 16)) ? ZA_ERR_WRITE : ZA_OK;
}

int32_t zaDetectEEPROMsizeUSB30(DeviceHandle* h) {
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    FlashDescriptor f{};
    int32_t result = ZA_ERR_READ;
    // The read must succeed before the check means anything. The layout is written only after
    // both, so a failed detection leaves the previous values in place.
    if (ReadSPI(Usb30Of(h), kFlashDescriptorAddress, reinterpret_cast<uint8_t*>(&f), sizeof f, kSpiFlash,
                0) == 0 &&
        ValidDescriptor(f)) {
        FlashLayout& layout = cam->flash;
        layout.flashSize = f.flashSize;
        layout.sectorSize = kFlashSectorSize;
        layout.reservedSize = f.reservedSize;
        layout.volume1Size = f.volumeSize;
        // The descriptor describes a single volume, so the second one is recorded as empty.
        layout.volume2Start = 0;
        layout.volume2Size = 0;
        layout.lowestWritableAddress = 0;
        layout.mirrorTestAddress = f.mirrorTestAddress;
        layout.factoryInfoAddress = f.factoryInfoAddress;
        layout.secondFactoryAddress = f.factoryInfoAddress;
        result = ZA_OK;
    }
    return result;
}

// Version and size are neighbours at offsets 0 and 4, so one 8-byte read fetches both. They are
// handed out even when the page is rejected, which lets callers trace them, but stay untouched
// when the read fails.
int32_t CheckInfoPage(Usb30Device& d, uint32_t& version, uint32_t& size) {
    uint32_t header[2] = {0, 0};
    if (ReadSPI(d, kInfoPageAddress + kInfoVersion, reinterpret_cast<uint8_t*>(header), sizeof header,
                kSpiFlash, 0))
        return ZA_ERR_READ; // a camera that does not answer is not one with a damaged page
    version = header[0];
    size = header[1];
    return (version == 1 || version == 2) && size == kInfoPageSize ? ZA_OK : ZA_ERR_UNKNOWN_HARDWARE;
}

int32_t Read_ZG_EEINFOPAGE_Value(Usb30Device& d, uint32_t offset, void* buffer, int length) {
    // Testing the offset first keeps the subtraction from wrapping. Offset 286 leaves 18 bytes of
    // the 304, so a length of 18 passes and 19 is refused.
    if (length < 0 || offset > kInfoPageSize || uint32_t(length) > kInfoPageSize - offset)
        return ZA_ERR_INVALID_ARGUMENT;
    uint32_t version = 0, size = 0;
    const int32_t page = CheckInfoPage(d, version, size);
    if (page == ZA_ERR_UNKNOWN_HARDWARE)
        W5_TRACE(3, "Read_ZG_InfoData device info corrupted or missing V %d S %d\n", int(version), int(size));
    if (page != ZA_OK) return page;
    if (ReadSPI(d, kInfoPageAddress + offset, static_cast<uint8_t*>(buffer), length, kSpiFlash, 0))
        return ZA_ERR_READ;
    W5_TRACE(1, "Read_ZG_InfoData Value read from offset x%x\n", offset);
    return ZA_OK;
}
