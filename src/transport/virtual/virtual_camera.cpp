/*
 * Implements a camera without hardware behind the same transport table as real devices.
 * OpenDeviceVIRT allocates a record with a fixed serial number and model code, register reads
 * answer from it, and CloseDeviceVIRT frees it. The remaining slots do no device work and return
 * fixed results, so callers can run their usual sequence although no image data is produced.
 */
#include "transport/virtual/virtual_camera.h"

#include <cstdlib>
#include <cstring>

#include "device/device_handle.h"
#include "model_catalogue.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/za.h"

namespace {

constexpr uint32_t kVirtualPacketSize = 5200;

// Marks a failed open. It is not null, so code that tests a record must compare with this value
// too.
void* const kNoRecord = INVALID_HANDLE_VALUE;

// Folds null and the failed-open mark into null, giving the slots one test for a usable record.
const VirtualDevice* RecordOf(const DeviceHandle* h) {
    if (h->record == nullptr || h->record == kNoRecord) return nullptr;
    return static_cast<const VirtualDevice*>(h->record);
}

int32_t zaReadQletVIRT(DeviceHandle* h, uint32_t address, uint32_t* value) {
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const VirtualDevice* device = RecordOf(h);
    if (device == nullptr) return ZA_ERR_INVALID_HANDLE;
    switch (address) {
    case kRegSerialNumber:
        *value = device->serialNumber;
        return ZA_OK;
    case kRegModelCode:
        *value = device->modelCode;
        return ZA_OK;
    case kRegPacketSize:
        *value = kVirtualPacketSize;
        return ZA_OK;
    // Registers other than these three answer with a timeout, and the value is left unwritten.
    default:
        return ZA_ERR_TIMEOUT;
    }
}

// Writes are accepted and dropped; a later read does not return them.
int32_t zaWriteQletVIRT(DeviceHandle*, uint32_t, uint32_t) {
    return ZA_OK;
}
// Reports success without touching the buffer, so the caller sees whatever it held before.
int32_t zaReadBlockRawVIRT(DeviceHandle*, uint16_t, uint32_t, uint32_t, void*) {
    return ZA_OK;
}
int32_t zaWriteBlockRawVIRT(DeviceHandle*, uint16_t, uint32_t, uint32_t, void*) {
    return ZA_OK;
}

int32_t StopImageAcquisitionVIRT(DeviceHandle*, _CAMERA*) {
    W5_TRACE(1, "Exit IsochStopImageAcquisition\r\n");
    return ZA_OK;
}

int32_t StartImageAcquisitionVIRT(DeviceHandle*, _CAMERA*, uint32_t) {
    W5_TRACE(1, "Enter IsochStartImageAcquisition\r\n");
    W5_TRACE(1, "Exit IsochStartImageAcquisition\r\n");
    return ZA_OK;
}

int32_t AcquireFirstImageVIRT(DeviceHandle*, _CAMERA*) {
    W5_TRACE(1, "Exit IsochAcquireFirstImage\r\n");
    return ZA_OK;
}

// Returns at once without handing over an image.
int32_t AcquireImageVIRT(DeviceHandle*, _CAMERA*) {
    W5_TRACE(1, "Exit IsochAcquireImage\r\n");
    return ZA_OK;
}

int32_t FreeResourcesVIRT(DeviceHandle*, _CAMERA*) {
    return ZA_OK;
}
int32_t InitResourcesVIRT(DeviceHandle*, _CAMERA*, int32_t, uint32_t, uint32_t) {
    return ZA_OK;
}
// 0 means present and 1 absent, the reverse of a boolean.
int32_t IsDeviceExistVIRT(DeviceHandle* h) {
    return RecordOf(h) ? 0 : 1;
}
// Returns 1 and leaves the version output unwritten.
int32_t GetSYSVersionVIRT(DeviceHandle*, uint32_t*) {
    return 1;
}

int32_t CalculateResourcesVIRT(DeviceHandle*, _CAMERA*, uint32_t) {
    // No stream, so nothing to size.
    W5_TRACE(1, "CalculateResources : m_maxBytes=%d m_maxBufferSize=%d\n", 0, 0);
    return ZA_OK;
}

int32_t StartVideoStreamVIRT(DeviceHandle*, int32_t, _CAMERA*) {
    return ZA_OK;
}
int32_t StopVideoStreamVIRT(DeviceHandle*) {
    return ZA_OK;
}
int32_t zaReadEEPROMVIRT(DeviceHandle*, uint32_t, uint32_t, uint8_t*) {
    return ZA_OK;
}
// Ignores the timeout and returns immediately, so a loop around it is not paced by the wait.
int32_t WaitForImageIDVIRT(DeviceHandle*, _CAMERA*, uint32_t) {
    return ZA_OK;
}

} // namespace

// Only the exact virtual camera name opens; another name, null or a failed allocation gives
// kNoRecord. The caller owns the record and releases it through CloseDeviceVIRT.
void* OpenDeviceVIRT(const char* name) {
    if (name == nullptr || std::strcmp(name, ZA_VIRTUAL_CAMERA_NAME) != 0) return kNoRecord;
    auto* device = static_cast<VirtualDevice*>(std::calloc(1, sizeof(VirtualDevice)));
    if (device == nullptr) return kNoRecord;
    device->serialNumber = w5data::kVirtualSerialNumber;
    device->modelCode = w5data::kVirtualModelCode;
    W5_TRACE(1, "Exit OpenDevice Windows --> %d\r\n", 0);
    return device;
}

// The failed-open mark was never allocated and must not reach free; null may, since freeing it
// does nothing.
int32_t CloseDeviceVIRT(void* record) {
    if (record != kNoRecord) std::free(record);
    return ZA_OK;
}

// Needs a record from a successful open: unlike the register reads, it does not test for null or
// kNoRecord.
uint32_t VirtualSerialNumber(const void* record) {
    return static_cast<const VirtualDevice*>(record)->serialNumber;
}

// Unlike the USB 3.0 table, this one names no data stream switches and no EEPROM write, erase or
// size detection.
constexpr TransportTable kVirtualTable{
    .CloseDevice = CloseDeviceVIRT,
    .zaReadQlet = zaReadQletVIRT,
    .zaWriteQlet = zaWriteQletVIRT,
    .zaReadBlockRaw = zaReadBlockRawVIRT,
    .zaWriteBlockRaw = zaWriteBlockRawVIRT,
    .StopImageAcquisition = StopImageAcquisitionVIRT,
    .StartImageAcquisition = StartImageAcquisitionVIRT,
    .AcquireFirstImage = AcquireFirstImageVIRT,
    .AcquireImage = AcquireImageVIRT,
    .FreeResources = FreeResourcesVIRT,
    .InitResources = InitResourcesVIRT,
    .IsDeviceExist = IsDeviceExistVIRT,
    .GetSYSVersion = GetSYSVersionVIRT,
    .CalculateResources = CalculateResourcesVIRT,
    .StartVideoStream = StartVideoStreamVIRT,
    .StopVideoStream = StopVideoStreamVIRT,
    .zaReadEEPROM = zaReadEEPROMVIRT,
    .WaitForImage = WaitForImageIDVIRT,
};

DeviceHandle* DVIRT_InitFtbl(DeviceHandle* h) {
    h->ops = kVirtualTable;
    return h;
}
