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
constexpr bool kChecked = true;
constexpr bool kUnchecked = false;
using FT = FamilyFunctionTable;

// Extensions change words a mode load reads (data bits, flips, HDR, borders): the setter waits
// for a load in progress on the camera status thread under the set-mode lock, as the mode
// setters do (10 when the lock stays busy).
template <class Slot, class Value> int32_t SetExtension(HANDLE handle, Slot FT::*slot, uint32_t id, Value value) {
    return InFrame(handle, kChecked, ContextForm::NonLocking, [&](const CallContext& c) {
        const Slot set = c.Family().*slot;
        if (set == nullptr) return int32_t(ZA_ERR_NOT_SUPPORTED);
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
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return SlotFrame(handle, kUnchecked, &FT::GetExtention, uint32_t(id), value);
}

int32_t zaSetExtentionDouble(HANDLE handle, ZA_EXTENSION id, double value) {
    return SetExtension(handle, &FT::SetExtentionDouble, uint32_t(id), value);
}

int32_t zaGetExtentionDouble(HANDLE handle, ZA_EXTENSION id, double* value) {
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return SlotFrame(handle, kUnchecked, &FT::GetExtentionDouble, uint32_t(id), value);
}

int32_t zaGetFactoryInfo(HANDLE handle, char* text1, char* text2, char* text3, char* text4, DWORD* number) {
    if (text1 == nullptr || text2 == nullptr || text3 == nullptr || text4 == nullptr || number == nullptr)
        return ZA_ERR_INVALID_ARGUMENT;
    // What a family that fails or has nothing to tell leaves behind.
    for (char* text : {text1, text2, text3, text4}) std::strcpy(text, kEmpty);
    *number = 0;
    return HandleSlotFrame(handle, kUnchecked, &FT::GetFactoryInfo, text1, text2, text3, text4, number);
}

int32_t zaGetTimestamp(HANDLE handle, DWORD* seconds, DWORD* microseconds) {
    if (seconds == nullptr || microseconds == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return SlotFrame(handle, kUnchecked, &FT::GetTimestamp, seconds, microseconds);
}

int32_t zaSetCooling(HANDLE handle, int32_t on, float target) {
    return HandleSlotFrame(handle, kChecked, &FT::SetCooling, on, target);
}

int32_t zaGetTemperature(HANDLE handle, DWORD* value) {
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return HandleSlotFrame(handle, kUnchecked, &FT::GetTemperature, value);
}

int32_t zaGetTemperatureEx(HANDLE handle, float* housing, float* chip) {
    if (housing == nullptr || chip == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return HandleSlotFrame(handle, kUnchecked, &FT::GetTemperatureEx, housing, chip);
}

int32_t zaCalibrateTemperature(HANDLE handle, float a, float b) {
    return HandleSlotFrame(handle, kChecked, &FT::CalibrateTemperature, a, b);
}

int32_t zaCalibrateTemperature2P(HANDLE handle, float a, float b) {
    return HandleSlotFrame(handle, kChecked, &FT::CalibrateTemperature2P, a, b);
}

int32_t zaCorrectBadPixels(HANDLE handle, BADPIXELSTATISTICS* list) {
    return InFrame(handle, kChecked, ContextForm::NonLocking, [&](const CallContext& c) {
        // Every frame update corrects already: a second pass would move corrected pixels again.
        if (c.cam->doBPC) return int32_t(ZA_ERR_NOT_SUPPORTED);
        return CallSlot(c.Family().CorrectBadPixels, ZA_ERR_NOT_SUPPORTED, c.h, list);
    });
}

int32_t zaGetMaxBPLSize(HANDLE handle, DWORD* entries) {
    if (entries == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return InFrame(handle, kUnchecked, ContextForm::NonLocking, [&](const CallContext& c) {
        const FamilyFunctionTable& family = c.Family();
        if (family.GetMaxBPLSize == nullptr) return int32_t(ZA_ERR_NOT_SUPPORTED);
        *entries = uint32_t(family.GetMaxBPLSize(c.h));
        return int32_t(ZA_OK);
    });
}
