// The za40 compatibility set: forwarders to their current calls, raw register and block
// access through the transport table, and stubs that answer 12.
#include "device/device_handle.h"
#include "w5api/za.h"

namespace {

// The transport slot of a handle, through which the pass-throughs go without a context.
// An invalid handle (the no-device value included) is refused before its table is read.
template <class Slot, class... Args>
int32_t PassThrough(HANDLE handle, Slot TransportTable::*slot, Args... args) {
    // ToDevice is a plain cast, so null and -1 reach the check unharmed. Only validity is tested
    // here, not ownership as in CheckHandle: a handle marked kOwnedElsewhere still goes through to
    // its transport.
    DeviceHandle* h = ToDevice(handle);
    if (!IsValidHandle(h)) return ZA_ERR_INVALID_HANDLE;
    // The member pointer picks the entry from this handle's own table, so one template serves
    // slots of differing signatures and each handle uses the functions of its own transport.
    Slot function = h->ops.*slot;
    // An empty slot means the transport lacks the operation. Otherwise the handle goes first, the
    // arguments follow in the caller's order, and the transport's result is returned unchanged.
    return function ? function(h, args...) : ZA_ERR_NOT_SUPPORTED;
}

// The pass-throughs that read or write caller memory refuse a null pointer before the
// transport would follow it.
template <class Slot, class... Args>
int32_t PassThroughTo(const void* memory, HANDLE handle, Slot TransportTable::*slot, Args... args) {
    // Tested before the handle, so a null pointer together with a closed handle gives
    // ZA_ERR_INVALID_ARGUMENT, not ZA_ERR_INVALID_HANDLE. The length plays no part: null is
    // refused even for a length of 0.
    if (memory == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return PassThrough(handle, slot, args...);
}

} // namespace

// Like the forwarders below down to za40Uninitialize, it checks nothing itself: arguments and
// result pass through unchanged, so the error codes are those of the current call.
int32_t za40GetNumberDevices(const char* name, DWORD* count) {
    return zaGetNumberDevices(name, count);
}
int32_t za40GetDevice(DWORD index, DWORD* deviceId) {
    return zaGetDevice(index, deviceId);
}
int32_t za40GetDLLVersion(DWORD* version) {
    return zaGetDLLVersion(version);
}
int32_t za40GetFWVersion(HANDLE handle, DWORD* version) {
    return zaGetFWVersion(handle, version);
}
int32_t za40GetSYSVersion(HANDLE handle, DWORD* version) {
    return zaGetSYSVersion(handle, version);
}
int32_t za40GetModelName(HANDLE handle, DWORD* modelCode) {
    return zaGetModelName(handle, modelCode);
}
int32_t za40GetHWN2(HANDLE handle, DWORD* hardwareNumber) {
    return zaGetHWN2(handle, hardwareNumber);
}
int32_t za40GetSerialNumber(HANDLE handle, DWORD* serialNumber) {
    return zaGetSerialNumber(handle, serialNumber);
}
int32_t za40IsDeviceExist(HANDLE handle) {
    return zaIsDeviceExist(handle);
}
int32_t za40Initialize(const char* name, DWORD deviceId, HANDLE* handle) {
    return zaInitialize(name, deviceId, handle);
}
int32_t za40Uninitialize(HANDLE handle) {
    return zaUninitialize(handle);
}

// The pointer is given twice: first for the null check, then as the transport's last argument.
int32_t za40ReadQlet(HANDLE handle, DWORD address, DWORD* value) {
    return PassThroughTo(value, handle, &TransportTable::zaReadQlet, address, value);
}
// The value travels by value, so there is no caller memory to check and PassThrough is called
// directly.
int32_t za40WriteQlet(HANDLE handle, DWORD address, DWORD value) {
    return PassThrough(handle, &TransportTable::zaWriteQlet, address, value);
}
// The transport takes the high address part as 16 bits, so the upper half of addressHigh is
// dropped: 0x00012345 arrives as 0x2345. The low address and the length go on in full.
int32_t za40ReadBlockRaw(HANDLE handle, DWORD addressHigh, DWORD address, DWORD length, void* buffer) {
    return PassThroughTo(buffer, handle, &TransportTable::zaReadBlockRaw, uint16_t(addressHigh), address, length,
                         buffer);
}
int32_t za40WriteBlockRaw(HANDLE handle, DWORD addressHigh, DWORD address, DWORD length, void* data) {
    return PassThroughTo(data, handle, &TransportTable::zaWriteBlockRaw, uint16_t(addressHigh), address, length,
                         data);
}
// Unlike the raw form, this one has no high address part and uses a transport slot of its own.
int32_t za40ReadBlock(HANDLE handle, DWORD address, DWORD length, void* buffer) {
    return PassThroughTo(buffer, handle, &TransportTable::zaReadBlock, address, length, buffer);
}
int32_t za40WriteBlock(HANDLE handle, DWORD address, DWORD length, void* data) {
    return PassThroughTo(data, handle, &TransportTable::zaWriteBlock, address, length, data);
}

// The bare ellipsis accepts whatever arguments an old caller passes. None is read, so output
// variables keep their former contents and even an invalid handle gets ZA_ERR_NOT_SUPPORTED.
#define ZA40_STUB(name)                                                                                      \
    int32_t name(...) {                                                                                      \
        return ZA_ERR_NOT_SUPPORTED;                                                                         \
    }
ZA40_STUB(za40BusReset)
ZA40_STUB(za40StartImageAcquisition)
ZA40_STUB(za40StartImageShooting)
ZA40_STUB(za40AcquireImage)
ZA40_STUB(za40AcquireFirstImage)
ZA40_STUB(za40IsImageReady)
ZA40_STUB(za40WaitForImage)
ZA40_STUB(za40GetLastTimeStamp)
ZA40_STUB(za40StartImageStreaming)
ZA40_STUB(za40GetStreamingChunkSize)
ZA40_STUB(za40StartImageCapture)
ZA40_STUB(za40CaptureImage)
ZA40_STUB(za40GetModeCount)
ZA40_STUB(za40SetMode)
ZA40_STUB(za40SetModeEx)
ZA40_STUB(za40GetMode)
ZA40_STUB(za40SetExposure)
ZA40_STUB(za40GetExposure)
ZA40_STUB(za40SetTemperature)
ZA40_STUB(za40GetTemperature)
ZA40_STUB(za40GetCurrTemp)
ZA40_STUB(za40SetOffset)
ZA40_STUB(za40GetOffset)
ZA40_STUB(za40SetGain)
ZA40_STUB(za40GetGain)
ZA40_STUB(za40SetSerialNumber)
ZA40_STUB(za40GetModeExtension)
ZA40_STUB(za40GetModeShooting)
ZA40_STUB(za40EnableTrigger)
ZA40_STUB(za40SetTrigger)
ZA40_STUB(za40GetTrigger)
ZA40_STUB(za40PingTrigger)
ZA40_STUB(za40IsBufferOK)
ZA40_STUB(za40GetResolution)
ZA40_STUB(za40StopImageCapture)
ZA40_STUB(za40StopImageStreaming)
ZA40_STUB(za40StopImageAcquisition)
#undef ZA40_STUB
