// The family functions an application calls itself. Each is checked and framed as the za call
// of its slot: a live handle of this process (1) whose camera no other process owns (52), the
// pointers it writes through (11), the handle's own camera context where one is passed (11), and
// a camera whose family keeps this very function in the slot (12 on any other). A function that
// takes the context alone is framed through a handle of this process on that camera. Frame and
// bitmap functions run under the camera lock, as their za calls do.
#include "core/family_exports.h"

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "families/bitmap_retrieval.h"
#include "families/za/za_bitmap.h"
#include "families/za/za_frame.h"
#include "families/za/za_stream.h"
#include "families/zb/zb_cooler.h"
#include "families/ze/ze_frame.h"
#include "families/zf/zf_bitmap.h"
#include "families/zf/zf_cooler.h"
#include "families/zf/zf_frame.h"
#include "families/zf/zf_init.h"
#include "families/zf/zf_profile.h"
#include "families/zf/zf_slots.h"
#include "families/zg/zg_extensions.h"

namespace {

using FT = FamilyFunctionTable;

template <class... Pointers> bool AllSet(Pointers*... p) {
    return ((p != nullptr) && ...);
}

// The function type of a family slot.
template <class Member> struct SlotType;
template <class Function> struct SlotType<Function FT::*> { using type = Function; };
template <auto Member> using SlotOf = typename SlotType<decltype(Member)>::type;

// The function of the family slot `Member`, framed as the za call of that slot under policy:
// the policy's answer for an empty slot also when the camera's family keeps another function
// there. The slot's type says whether it takes the camera context after the handle.
template <auto Member, class... Args>
int32_t OwnSlotCall(const CallContext& c, const CallPolicy& policy, SlotOf<Member> function, Args... args) {
    return CallSlot(c, policy, c.Family().*Member == function ? function : nullptr, args...);
}

// A function of the family slot `Member` that takes the handle alone.
template <auto Member, class... Args>
int32_t SlotEntry(void* handle, const CallPolicy& policy, bool arguments, SlotOf<Member> function,
                  Args... args) {
    return InFrame(handle, policy, arguments,
                   [&](const CallContext& c) { return OwnSlotCall<Member>(c, policy, function, args...); });
}

// A function of the family slot `Member` that takes the handle and the camera context, which
// must be the handle's own (11).
template <auto Member, class... Args>
int32_t FrameEntry(void* handle, const _CAMERA* cam, const CallPolicy& policy, bool arguments,
                   SlotOf<Member> function, Args... args) {
    return InFrame(handle, policy, arguments, [&](const CallContext& c) {
        if (cam != c.cam) return int32_t(ZA_ERR_INVALID_ARGUMENT);
        return OwnSlotCall<Member>(c, policy, function, args...);
    });
}

// A function of the family slot `Member` that names its camera by the context alone: framed as
// the call of a handle of this process on that camera (11 when this process has none).
template <auto Member, class... Args>
int32_t CameraEntry(_CAMERA* cam, const CallPolicy& policy, bool arguments, SlotOf<Member> function,
                    Args... args) {
    DeviceHandle* h = LiveHandleOf(cam);
    if (h == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return FrameEntry<Member>(h, cam, policy, arguments, function, args...);
}

// The AFE calls of the cooled CCD cameras (zf, zb and zj), which no family slot holds, answer
// as for an empty slot on a camera of another family.
bool IsCcdAfeCamera(const CallContext& c) {
    return c.cam->family == FAMILY_ZF;
}

} // namespace

int32_t zf_AFE_Write(void* h, _CAMERA* cam, const uint8_t* word) {
    return InFrame(h, kCheckedCall, word != nullptr, [&](const CallContext& c) {
        return IsCcdAfeCamera(c) ? zf_AFE_Write(c.h, cam, word) : kCheckedCall.missingSlot;
    });
}

int32_t zf_afeInit(void* h, _CAMERA* cam) {
    return InFrame(h, kCheckedCall, [&](const CallContext& c) {
        if (!IsCcdAfeCamera(c)) return kCheckedCall.missingSlot;
        return cam == c.cam ? zf_afeInit(c.h, c.cam) : int32_t(ZA_ERR_INVALID_ARGUMENT);
    });
}

int32_t zf_SetCooling(void* h, int32_t on, float target) {
    return SlotEntry<&FT::SetCooling>(h, kCheckedCall, true, zf_SetCooling, on, target);
}

int32_t zf_GetTemperature(void* h, uint32_t* value) {
    return SlotEntry<&FT::GetTemperature>(h, kCheckedCall, AllSet(value), zf_GetTemperature, value);
}

int32_t zf_GetTemperatureEx(void* h, float* housing, float* chip) {
    return SlotEntry<&FT::GetTemperatureEx>(h, kCheckedCall, AllSet(housing, chip), zf_GetTemperatureEx,
                                            housing, chip);
}

int32_t zf_CalibrateTemperature(void* h, float a, float b) {
    return SlotEntry<&FT::CalibrateTemperature>(h, kCheckedCall, true, zf_CalibrateTemperature, a, b);
}

int32_t zf_CalibrateTemperature2P(void* h, float a, float b) {
    return SlotEntry<&FT::CalibrateTemperature2P>(h, kCheckedCall, true, zf_CalibrateTemperature2P, a, b);
}

int32_t zf_GetFactoryInfo(void* h, char* text1, char* text2, char* text3, char* text4, uint32_t* number) {
    return SlotEntry<&FT::GetFactoryInfo>(h, kCheckedCall, AllSet(text1, text2, text3, text4, number),
                                          zf_GetFactoryInfo, text1, text2, text3, text4, number);
}

int32_t zf_ParseProfileFFS(void* h, char* text) {
    return SlotEntry<&FT::ParseProfileFFS>(h, kCheckedCall, AllSet(text), zf_ParseProfileFFS, text);
}

int32_t zf_ProcessFrame(void* h, _CAMERA* cam) {
    return FrameEntry<&FT::ProcessFrame>(h, cam, kFrameCall, true, zf_ProcessFrame);
}

int32_t zf_RetrieveBitmapDn(void* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options,
                            NOISE_PARAMS* noise) {
    return FrameEntry<&FT::RetrieveBitmapDn>(h, cam, kFrameCall, AllSet(bitmap, options), zf_RetrieveBitmapDn,
                                             bitmap, options, noise);
}

int32_t zf_GetRawPixel(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value) {
    return FrameEntry<&FT::GetRawPixel>(h, cam, kFrameCall, AllSet(value), zf_GetRawPixel, x, y, value);
}

int32_t zf_GetRawPixelEx(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value) {
    return FrameEntry<&FT::GetRawPixelEx>(h, cam, kFrameCall, AllSet(value), zf_GetRawPixelEx, x, y, value);
}

int32_t zf_GetMeans(_CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height, float* means) {
    return CameraEntry<&FT::GetMeans>(cam, kFrameCall, AllSet(means), zf_GetMeans, x, y, width, height,
                                      means);
}

int32_t zb_GetTemperatureEx(void* h, float* housing, float* chip) {
    return SlotEntry<&FT::GetTemperatureEx>(h, kCheckedCall, AllSet(housing, chip), zb_GetTemperatureEx,
                                            housing, chip);
}

int32_t zg_ParseProfileNFFS(void* h, char* text) {
    // The text is not read.
    return SlotEntry<&FT::ParseProfileNFFS>(h, kCheckedCall, true, zg_ParseProfileNFFS, text);
}

int32_t com_RetrieveBitmapAdv(void* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options) {
    return FrameEntry<&FT::RetrieveBitmapAdv>(h, cam, kFrameCall, AllSet(bitmap, options),
                                              com_RetrieveBitmapAdv, bitmap, options);
}

int32_t ze_ProcessFrame(void* h, _CAMERA* cam) {
    return FrameEntry<&FT::ProcessFrame>(h, cam, kFrameCall, true, ze_ProcessFrame);
}

int32_t za_IsFrameComplete(void* h, _CAMERA* cam) {
    return FrameEntry<&FT::IsFrameComplete>(h, cam, kFrameCall, true, za_IsFrameComplete);
}

int32_t za_RetrieveFrame(void* h, _CAMERA* cam, ZAGETFRAME* frame) {
    return FrameEntry<&FT::RetrieveFrame>(h, cam, kFrameCall, AllSet(frame), za_RetrieveFrame, frame);
}

int32_t za_RetrieveFrameEx(void* h, _CAMERA* cam, ZAGETFRAMEEX* frame) {
    return FrameEntry<&FT::RetrieveFrameEx>(h, cam, kFrameCall, AllSet(frame), za_RetrieveFrameEx, frame);
}

int32_t za_RetrieveFrameBayerEx(void* h, _CAMERA* cam, ZAGETFRAMEEX* frame) {
    return FrameEntry<&FT::RetrieveFrameBayerEx>(h, cam, kFrameCall, AllSet(frame), za_RetrieveFrameBayerEx,
                                                 frame);
}

int32_t za_RetrieveFramePlaneEx(void* h, _CAMERA* cam, ZAGETFRAMEEX* frame, uint32_t plane) {
    return FrameEntry<&FT::RetrieveFramePlaneEx>(h, cam, kFrameCall, AllSet(frame), za_RetrieveFramePlaneEx,
                                                 frame, plane);
}

int32_t za_GetRawPixel(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value) {
    return FrameEntry<&FT::GetRawPixel>(h, cam, kFrameCall, AllSet(value), za_GetRawPixel, x, y, value);
}

int32_t za_GetRawPixelEx(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value) {
    return FrameEntry<&FT::GetRawPixelEx>(h, cam, kFrameCall, AllSet(value), za_GetRawPixelEx, x, y, value);
}

int32_t za_GetMeans(_CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height, float* means) {
    return CameraEntry<&FT::GetMeans>(cam, kFrameCall, AllSet(means), za_GetMeans, x, y, width, height,
                                      means);
}

int32_t za_ProcessFrame(void* h, _CAMERA* cam) {
    return FrameEntry<&FT::ProcessFrame>(h, cam, kFrameCall, true, za_ProcessFrame);
}

int32_t za_RetrieveBitmapAdv(void* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options) {
    return FrameEntry<&FT::RetrieveBitmapAdv>(h, cam, kFrameCall, AllSet(bitmap, options),
                                              za_RetrieveBitmapAdv, bitmap, options);
}

// Reads nothing and starts nothing: the za status work runs on the common status thread.
int32_t za_StartCameraStatus(void* h, _CAMERA* cam, int32_t start) {
    return za_StartCameraStatus(static_cast<DeviceHandle*>(h), cam, start);
}

W5API_PLAIN_NAME(int32_t, zf_AFE_Write, (void* h, _CAMERA* cam, const uint8_t* word), (h, cam, word))
W5API_PLAIN_NAME(int32_t, zf_afeInit, (void* h, _CAMERA* cam), (h, cam))
W5API_PLAIN_NAME(int32_t, zf_SetCooling, (void* h, int32_t on, float target), (h, on, target))
W5API_PLAIN_NAME(int32_t, zf_GetTemperature, (void* h, uint32_t* value), (h, value))
W5API_PLAIN_NAME(int32_t, zf_GetTemperatureEx, (void* h, float* housing, float* chip), (h, housing, chip))
W5API_PLAIN_NAME(int32_t, zf_CalibrateTemperature, (void* h, float a, float b), (h, a, b))
W5API_PLAIN_NAME(int32_t, zf_CalibrateTemperature2P, (void* h, float a, float b), (h, a, b))
W5API_PLAIN_NAME(int32_t, zf_GetFactoryInfo, (void* h, char* t1, char* t2, char* t3, char* t4, uint32_t* n),
                 (h, t1, t2, t3, t4, n))
W5API_PLAIN_NAME(int32_t, zf_ParseProfileFFS, (void* h, char* text), (h, text))
W5API_PLAIN_NAME(int32_t, zf_ProcessFrame, (void* h, _CAMERA* cam), (h, cam))
W5API_PLAIN_NAME(int32_t, zf_RetrieveBitmapDn,
                 (void* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options, NOISE_PARAMS* noise),
                 (h, cam, bitmap, options, noise))
W5API_PLAIN_NAME(int32_t, zf_GetRawPixel, (void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* v),
                 (h, cam, x, y, v))
W5API_PLAIN_NAME(int32_t, zf_GetRawPixelEx, (void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* v),
                 (h, cam, x, y, v))
// The plain names of the means keep the parameters they were first exported with: the handle,
// then the context.
W5API_EXPORT int32_t zf_GetMeans_PlainName(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint32_t w,
                                           uint32_t ht, float* means) __asm__("zf_GetMeans");
int32_t zf_GetMeans_PlainName(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint32_t w, uint32_t ht,
                              float* means) {
    return FrameEntry<&FT::GetMeans>(h, cam, kFrameCall, AllSet(means), zf_GetMeans, x, y, w, ht, means);
}
W5API_PLAIN_NAME(int32_t, zb_GetTemperatureEx, (void* h, float* housing, float* chip), (h, housing, chip))
W5API_PLAIN_NAME(int32_t, zg_ParseProfileNFFS, (void* h, char* text), (h, text))
W5API_PLAIN_NAME(int32_t, com_RetrieveBitmapAdv,
                 (void* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options),
                 (h, cam, bitmap, options))
W5API_PLAIN_NAME(int32_t, ze_ProcessFrame, (void* h, _CAMERA* cam), (h, cam))
W5API_PLAIN_NAME(int32_t, za_IsFrameComplete, (void* h, _CAMERA* cam), (h, cam))
W5API_PLAIN_NAME(int32_t, za_RetrieveFrame, (void* h, _CAMERA* cam, ZAGETFRAME* frame), (h, cam, frame))
W5API_PLAIN_NAME(int32_t, za_RetrieveFrameEx, (void* h, _CAMERA* cam, ZAGETFRAMEEX* frame), (h, cam, frame))
W5API_PLAIN_NAME(int32_t, za_RetrieveFrameBayerEx, (void* h, _CAMERA* cam, ZAGETFRAMEEX* frame),
                 (h, cam, frame))
W5API_PLAIN_NAME(int32_t, za_RetrieveFramePlaneEx,
                 (void* h, _CAMERA* cam, ZAGETFRAMEEX* frame, uint32_t plane), (h, cam, frame, plane))
W5API_PLAIN_NAME(int32_t, za_GetRawPixel, (void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* v),
                 (h, cam, x, y, v))
W5API_PLAIN_NAME(int32_t, za_GetRawPixelEx, (void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* v),
                 (h, cam, x, y, v))
W5API_EXPORT int32_t za_GetMeans_PlainName(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint32_t w,
                                           uint32_t ht, float* means) __asm__("za_GetMeans");
int32_t za_GetMeans_PlainName(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint32_t w, uint32_t ht,
                              float* means) {
    return FrameEntry<&FT::GetMeans>(h, cam, kFrameCall, AllSet(means), za_GetMeans, x, y, w, ht, means);
}
W5API_PLAIN_NAME(int32_t, za_ProcessFrame, (void* h, _CAMERA* cam), (h, cam))
W5API_PLAIN_NAME(int32_t, za_RetrieveBitmapAdv,
                 (void* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options),
                 (h, cam, bitmap, options))
W5API_PLAIN_NAME(int32_t, za_StartCameraStatus, (void* h, _CAMERA* cam, int32_t start), (h, cam, start))
