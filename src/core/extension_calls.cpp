// Extension, factory information, time stamp, temperature and bad-pixel calls: thin frames
// around the family's slots.
#include <cstring>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/set_mode_lock.h"
#include "w5api/za.h"

namespace {

constexpr const char* kEmpty = "Empty";
using FT = FamilyFunctionTable;

// Extensions change words a mode load reads (data bits, flips, HDR, borders): the setter waits
// for a load in progress on the camera status thread under the set-mode lock, as the mode
// setters do (10 when the lock stays busy).
template <class Slot, class Value>
int32_t SetExtension(HANDLE handle, Slot FT::*slot, uint32_t id, Value value) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& c) {
        const Slot set = c.Family().*slot;
        if (set == nullptr) return kCheckedCall.missingSlot;
        const SetModeLock lock(c.h);
        if (!lock.held()) return int32_t(ZA_ERR_TIMEOUT);
        return set(c.h, c.cam, id, value);
    });
}

} // namespace

int32_t zaSetExtention(HANDLE handle, ZA_EXTENSION id, DWORD value) {
    return SetExtension(handle, &FT::SetExtention, uint32_t(id), value);
}

int32_t zaGetExtention(HANDLE handle, ZA_EXTENSION id, DWORD* value) {
    return SlotCall(handle, kUncheckedCall, value != nullptr, &FT::GetExtention, uint32_t(id), value);
}

int32_t zaSetExtentionDouble(HANDLE handle, ZA_EXTENSION id, double value) {
    return SetExtension(handle, &FT::SetExtentionDouble, uint32_t(id), value);
}

int32_t zaGetExtentionDouble(HANDLE handle, ZA_EXTENSION id, double* value) {
    return SlotCall(handle, kUncheckedCall, value != nullptr, &FT::GetExtentionDouble, uint32_t(id), value);
}

int32_t zaGetFactoryInfo(HANDLE handle, char* text1, char* text2, char* text3, char* text4, DWORD* number) {
    if (text1 == nullptr || text2 == nullptr || text3 == nullptr || text4 == nullptr || number == nullptr)
        return ZA_ERR_INVALID_ARGUMENT;
    // What a family that fails or has nothing to tell leaves behind.
    for (char* text : {text1, text2, text3, text4})
        std::strcpy(text, kEmpty);
    *number = 0;
    return SlotCall(handle, kUncheckedCall, &FT::GetFactoryInfo, text1, text2, text3, text4, number);
}

int32_t zaGetTimestamp(HANDLE handle, DWORD* seconds, DWORD* microseconds) {
    return SlotCall(handle, kUncheckedCall, seconds && microseconds, &FT::GetTimestamp, seconds,
                    microseconds);
}

int32_t zaSetCooling(HANDLE handle, int32_t on, float target) {
    return SlotCall(handle, kCheckedCall, &FT::SetCooling, on, target);
}

int32_t zaGetTemperature(HANDLE handle, DWORD* value) {
    return SlotCall(handle, kUncheckedCall, value != nullptr, &FT::GetTemperature, value);
}

int32_t zaGetTemperatureEx(HANDLE handle, float* housing, float* chip) {
    return SlotCall(handle, kUncheckedCall, housing && chip, &FT::GetTemperatureEx, housing, chip);
}

int32_t zaCalibrateTemperature(HANDLE handle, float a, float b) {
    return SlotCall(handle, kCheckedCall, &FT::CalibrateTemperature, a, b);
}

int32_t zaCalibrateTemperature2P(HANDLE handle, float a, float b) {
    return SlotCall(handle, kCheckedCall, &FT::CalibrateTemperature2P, a, b);
}

int32_t zaCorrectBadPixels(HANDLE handle, BADPIXELSTATISTICS* list) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& c) {
        // Every frame update corrects already: a second pass would move corrected pixels again.
        if (c.cam->doBPC) return int32_t(ZA_ERR_NOT_SUPPORTED);
        return CallSlot(c, kCheckedCall, c.Family().CorrectBadPixels, list);
    });
}

int32_t zaGetMaxBPLSize(HANDLE handle, DWORD* entries) {
    return InFrame(handle, kUncheckedCall, entries != nullptr, [&](const CallContext& c) {
        const FamilyFunctionTable& family = c.Family();
        if (family.GetMaxBPLSize == nullptr) return kUncheckedCall.missingSlot;
        *entries = uint32_t(family.GetMaxBPLSize(c.h));
        return int32_t(ZA_OK);
    });
}
