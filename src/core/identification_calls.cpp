// Which camera a handle holds: versions, model, serial and hardware numbers, instance path,
// user id, a raw register and presence. The register reads go through the handle's own
// transport and need no camera context, so they answer on any process's handle.
#include <cstring>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "core/family_selection.h"
#include "core/library_version.h"
#include "w5api/za.h"
#include "transport/transport_calls.h"

namespace {

// An emulated register of a valid handle.
int32_t ReadRegister(HANDLE handle, uint32_t address, DWORD* out) {
    // The null check comes before the handle check, so a call with both wrong reports the argument
    // error.
    if (out == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    DeviceHandle* h = ToDevice(handle);
    // Only the handle is checked and no call frame is entered. zaInitializeHardware depends on
    // this: it reads the model code from inside its own frame, before a family is chosen.
    if (!IsValidHandle(h)) return ZA_ERR_INVALID_HANDLE;
    return TransportReadQlet(h, address, out);
}

// Expects a non-null out, which zaGetVersion has checked. The family decides whether a number
// comes from a register, from its function table or not at all. FAMILY_ZE, for instance, reads the
// firmware register for type 2, is refused for type 3 and reads the version word register for type
// 4.
int32_t VersionByType(DeviceHandle* h, _CAMERA* cam, uint32_t type, DWORD* out) {
    int32_t family = cam->family;
    switch (type) {
    case 0:
        *out = kLibraryVersionWord;
        return ZA_OK;
    case 1:
        return h->ops.GetSYSVersion ? h->ops.GetSYSVersion(h, out) : ZA_ERR_NOT_SUPPORTED;
    case 2:
        if (family == FAMILY_ZA) return ZA_ERR_NOT_SUPPORTED;
        // The conditional picks the register, not the call: FAMILY_ZF and FAMILY_ZE get the number
        // zaGetFWVersion reads, the remaining families their controller version.
        return TransportReadQlet(
            h, family == FAMILY_ZF || family == FAMILY_ZE ? kRegFirmwareVersion : kRegControllerVersion, out);
    case 3:
        if (family == FAMILY_ZA || family == FAMILY_ZF || family == FAMILY_ZE) return ZA_ERR_NOT_SUPPORTED;
        return TransportReadQlet(h, kRegSecondFirmwareVersion, out);
    case 4:
        // FAMILY_ZA, refused for types 2 and 3, does get an answer attempt here, through its table
        // instead of a register.
        if (family == FAMILY_ZA || family == FAMILY_ZF) {
            return CallSlot(FamilyTableOf(h).GetExtention, ZA_ERR_NOT_SUPPORTED, h, cam, ZA_EXT_FW_REGISTER,
                            out);
        }
        return TransportReadQlet(h, kRegVersionWord, out);
    default:
        return ZA_OK;
    }
}

} // namespace

// Needs no handle, so it works before a camera is opened. Major 2, minor 1, build 5 would give
// 0x02010005.
int32_t zaGetDLLVersion(DWORD* version) {
    if (version == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *version = kLibraryVersionWord;
    return ZA_OK;
}

int32_t zaGetSYSVersion(HANDLE handle, DWORD* version) {
    if (version == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    DeviceHandle* h = ToDevice(handle);
    if (!IsValidHandle(h)) return ZA_ERR_INVALID_HANDLE;
    return h->ops.GetSYSVersion ? h->ops.GetSYSVersion(h, version) : ZA_ERR_NOT_SUPPORTED;
}

int32_t zaGetFWVersion(HANDLE handle, DWORD* version) {
    return ReadRegister(handle, kRegFirmwareVersion, version);
}
// Must stay independent of the family, because zaInitializeHardware uses this code to choose it.
int32_t zaGetModelName(HANDLE handle, DWORD* modelCode) {
    return ReadRegister(handle, kRegModelCode, modelCode);
}
int32_t zaGetHWN2(HANDLE handle, DWORD* number) {
    return ReadRegister(handle, kRegHardwareNumber, number);
}
int32_t zaGetSerialNumber(HANDLE handle, DWORD* serial) {
    return ReadRegister(handle, kRegSerialNumber, serial);
}

int32_t zaGetDeviceInstancePath(HANDLE handle, char* buffer, DWORD length) {
    // The limit is inclusive, and a length of 0 passes and copies nothing.
    if (buffer == nullptr || length > ZA_MAX_PATH) return ZA_ERR_INVALID_ARGUMENT;
    DeviceHandle* h = ToDevice(handle);
    if (!IsValidHandle(h)) return ZA_ERR_INVALID_HANDLE;
    // Copies exactly length bytes however long the path is, so the buffer needs room for all of
    // them.
    std::memcpy(buffer, h->instancePath, length);
    return ZA_OK;
}

int32_t zaGetVersion(HANDLE handle, DWORD type, DWORD* version) {
    return InFrame(handle, kUncheckedCall, version != nullptr,
                   [&](const CallContext& ctx) { return VersionByType(ctx.h, ctx.cam, type, version); });
}

int32_t zaGetDeviceName(HANDLE handle, char* buffer, DWORD size) {
    if (!IsValidHandle(ToDevice(handle))) return ZA_ERR_INVALID_HANDLE;
    return InFrame(handle, kUncheckedCall, [&](const CallContext& ctx) {
        // The handle's own serial number: the context's copy is blank while a new owner sets it up.
        return zaGetDeviceNameBySerialNumber(ctx.h->deviceId, buffer, size);
    });
}

// Reports what zaInitializeHardware stored. It sets FAMILY_ZA before choosing, so that value also
// remains when no family matched the model.
int32_t zaGetModelFamily(HANDLE handle, DWORD* family) {
    if (family == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    if (!IsValidHandle(ToDevice(handle))) return ZA_ERR_INVALID_HANDLE;
    return InFrame(handle, kUncheckedCall, [&](const CallContext& ctx) {
        *family = static_cast<DWORD>(ctx.cam->family);
        return int32_t(ZA_OK);
    });
}

int32_t zaGetDeviceUserID(HANDLE handle, char* buffer, DWORD* length) {
    if (buffer == nullptr || length == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    if (!IsValidHandle(ToDevice(handle))) return ZA_ERR_INVALID_HANDLE;
    return SlotCall(handle, kUncheckedLockingCall, &FamilyFunctionTable::GetDeviceUserID, buffer, length);
}

int32_t zaSetDeviceUserID(HANDLE handle, const char* text) {
    if (text == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    if (!IsValidHandle(ToDevice(handle))) return ZA_ERR_INVALID_HANDLE;
    return SlotCall(handle, kUncheckedLockingCall, &FamilyFunctionTable::SetDeviceUserID, text);
}

// Unlike ReadRegister, this goes through the family's table, so it needs the context and a family
// that fills the slot.
int32_t zaReadReg(HANDLE handle, DWORD address, DWORD* value) {
    return SlotCall(handle, kUncheckedLockingCall, value != nullptr, &FamilyFunctionTable::ReadReg, address,
                    value);
}

int32_t zaIsDeviceExist(HANDLE handle) {
    DeviceHandle* h = ToDevice(handle);
    if (!IsValidHandle(h)) return ZA_ERR_INVALID_HANDLE;
    // The not-supported answer matters to zaInitializeHardware: it keeps its own error on that
    // code, but lets other presence failures replace it.
    return h->ops.IsDeviceExist ? h->ops.IsDeviceExist(h) : ZA_ERR_NOT_SUPPORTED;
}
