// The IEEE 1394 calls an application reaches directly. Its handle is checked first: a value
// that is not a live handle gives 1, a camera another process drives 52, a camera on another
// bus 12, a missing buffer 11; then the transport's own operation runs.
#include "device/device_handle.h"
#include "transport/ieee1394/fire_transport.h"
#include "w5api/w5status.h"

namespace {

int32_t CheckFireHandle(void* handle, uint32_t length, const void* buffer) {
    if (int32_t r = CheckHandle(handle)) return r;
    if (ToDevice(handle)->kind != kKindIeee1394) return ZA_ERR_NOT_SUPPORTED;
    return length != 0 && buffer == nullptr ? ZA_ERR_INVALID_ARGUMENT : ZA_OK;
}

} // namespace

int32_t zaReadBlock1394(void* handle, uint32_t reg, uint32_t length, void* buffer) {
    if (int32_t r = CheckFireHandle(handle, length, buffer)) return r;
    return zaReadBlock1394(ToDevice(handle), reg, length, buffer);
}

int32_t zaDetectEEPROMsize1394(void* handle) {
    if (int32_t r = CheckFireHandle(handle, 0, nullptr)) return r;
    return zaDetectEEPROMsize1394(ToDevice(handle));
}

int32_t zaReadEEPROM1394(void* handle, uint32_t address, uint32_t length, uint8_t* buffer) {
    if (int32_t r = CheckFireHandle(handle, length, buffer)) return r;
    return zaReadEEPROM1394(ToDevice(handle), address, length, buffer);
}

int32_t zaWriteEEPROM1394(void* handle, uint32_t address, uint32_t length, uint8_t* data) {
    if (int32_t r = CheckFireHandle(handle, length, data)) return r;
    return zaWriteEEPROM1394(ToDevice(handle), address, length, data);
}

int32_t zaEraseEEPROM1394(void* handle, uint32_t address, uint32_t length) {
    if (int32_t r = CheckFireHandle(handle, 0, nullptr)) return r;
    return zaEraseEEPROM1394(ToDevice(handle), address, length);
}
