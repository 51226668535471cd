// One table over every exported low-level call: the no-device handle, a handle whose
// camera another process owns, a null out-pointer and a camera whose family fills no slot.
// After every row the camera mutex is free and the use count is what it was.
#include <gtest/gtest.h>

#include <functional>

#include "context_object.h"
#include "context_released.h"
#include "core/family_exports.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/pal.h"
#include "w5api/za.h"

// Three family functions under their plain names; the means there take the handle first.
int32_t PlainSetCooling(void* h, int32_t on, float target) __asm__("zf_SetCooling");
// The asm label binds this declaration to the unmangled symbol za_RetrieveFrame, so a row can call
// it next to the C++ function of the same name from family_exports.h. The linker matches the
// symbol name alone and does not compare parameter lists, so the parameters here have to be kept
// in step with the exported function by hand.
int32_t PlainRetrieveFrame(void* h, _CAMERA* cam, ZAGETFRAME* frame) __asm__("za_RetrieveFrame");
// Unlike za_GetMeans under its C++ name, which takes only the context, this form has the handle in
// front. That is why the two rows differ for the no-device handle: the plain call expects 1, the
// C++ one sees nothing but a null context and expects 11.
int32_t PlainGetMeans(void* h, _CAMERA* cam, uint32_t x, uint32_t y, uint32_t w, uint32_t ht,
                      float* means) __asm__("za_GetMeans");

namespace {

// Used in two ways: as an expected value it makes Check leave the case out, and the two
// uninitialise rows return it instead of closing a live handle. It has to stay outside the range
// of real results, because a row that expected a real result of this value would be skipped
// without a word.
constexpr int32_t kSkip = -1000; // the case does not apply to the call
// Own compares against this value before it follows a handle, since there is no device object
// behind it.
const HANDLE kNone = W5_NO_DEVICE;

using Call = std::function<int32_t(HANDLE)>;

// One call with its expected results, filled by position in kRows. The three numbers have the same
// type, so two swapped ones still compile; read them as no device, not owner, empty family. The
// zaReadReg row, for example, expects 20, 52 and 12, and then 11 for its null pointer.
struct Row {
    // Goes into the trace of every case, so a failure shows the call as well as the case that
    // Check was given.
    const char* name;
    // Each run gets the handle under test as its parameter, so one lambda serves the no-device,
    // not-owner and empty-family cases. A nullptr in the table becomes an empty std::function,
    // which Check tests for before calling.
    Call call;        // with valid arguments; null for calls without a handle
    // Mostly 1 or 20, depending on the call. The means functions that take only a context expect
    // 11, and za_StartCameraStatus expects 0.
    int32_t noDevice; // handle -1
    // Where this equals the empty-family value, the answer does not change with the owner:
    // zaGetModelName expects 0 in both columns, zaGetModeDescriptor 12 in both. Rows with 52 here
    // and something else in the next column pin down that ownership is checked.
    int32_t notOwner; // another live process owns the camera
    // Not 12 throughout: a call can succeed without a slot (zaSetGain expects 0) or report a state
    // of its own (zaIsFieldReady expects 45).
    int32_t empty;    // the camera's family fills no slot
    // Runs on a camera owned here whose family is still empty. In a row that expects 12 for the
    // empty family, the 11 therefore also shows that the pointer is checked before the slot is
    // looked up. Input pointers count too, as in zaSetLUT. Where null is an accepted argument, as
    // in zaCorrectBadPixels, it is passed by the normal call and this stays null.
    Call nullOut;     // with a null out-pointer (expects 11); null when the call has none
};

// The variables from here on are the arguments of the rows. They sit at namespace scope so that
// the lambdas can use them without captures. The table checks results and not what is written
// here, so rows may overwrite each other's values and pass &d several times in one call. A row
// that needs a certain input sets it first, as zaGetDeviceUserID does with d = 64.
DWORD d;
float f;
// The calls that take a length are told 32 or 64, well inside the 256 bytes; a row that passes a
// larger one must stay within this size. zf_ParseProfileFFS gets the same buffer as its input.
char text[256];
ZAMODE mode;
ZAMODEX modex;
// Has to be an argument the calls accept, so that the results come from the handle, the owner or
// the family. The second field carries the structure's own size. For zaSetModeEx the empty family
// gives 11, the same number as the null pointer.
SETMODE setmode{1, sizeof(SETMODE), 100, 0, 0, 0, 8, 8, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0};
int32_t flag;
// The block transfers pass sizeof block as their length, so the length follows the array if its
// size changes. The address also serves as the foreign context in
// FamilyFunctionsTakeOnlyTheHandlesOwnContext.
uint8_t block[16];
// Filled by position like setmode, again with the structure's own size in the second field. Both
// zaGetFieldInfo and zaWaitForFieldEx use it.
FIELDINFO fieldInfo{4, uint16_t(sizeof(FIELDINFO)), 0, 0, 0, 0, 0, 0, 0, 0.0f, 0};
// Receives a pointer in the zaAcquireField row. That row expects 9 from the camera with an empty
// family, so no field is handed out that would have to be given back.
FLD* field;
uint16_t code16;
double real;
// Static storage, so it starts out as all zeros, as do the bitmap, options and frame structures
// below.
LUT lut;
ZATRIGGER trigger{0, 1, 0, 0};
// One buffer for each of the four texts of the factory info calls, whose parameters carry no
// lengths. Separate buffers also let the null case replace a single one, the third in
// zaGetFactoryInfo, while the others stay valid.
char texts[4][256];
// Target of the means calls, which ask for a region 16 wide and 2 high at the origin.
float means[4];
ZAGETBITMAP bitmap;
ZAGETBITMAPOPT options;
ZAGETFRAME frame;
ZAGETFRAMEEX frameEx;

// The handle's own camera context, as a caller of a family function passes it.
_CAMERA* Own(HANDLE h) {
    // The no-device handle must not be followed, so it yields a null context. A function that
    // takes handle and context then gets both invalid and is expected to answer for the handle (1
    // for za_RetrieveFrame), while one that takes the context alone can only refuse the null (11
    // for zf_GetMeans).
    return h == kNone ? nullptr : ToDevice(h)->camera;
}

// clang-format off
const Row kRows[] = {
    // Enumeration and the device table: no handle.
    {"zaGetNumberDevices", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return zaGetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, nullptr); }},
    {"zaGetNumberDevicesWithoutEnumeration", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return zaGetNumberDevicesWithoutEnumeration(nullptr, nullptr); }},
    {"zaInitialize", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, nullptr); }},
    {"zaGetDevice", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return zaGetDevice(0, nullptr); }},
    {"zaGetModelFamilyById", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return zaGetModelFamilyById(0, nullptr); }},
    {"zaGetDLLVersion", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return zaGetDLLVersion(nullptr); }},
    {"zaGetDeviceNameBySerialNumber", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return zaGetDeviceNameBySerialNumber(kVirtualSerial, nullptr, 32); }},
    {"zaUninitialize", [](HANDLE h) { return h == kNone ? zaUninitialize(h) : kSkip; }, 1, kSkip, kSkip, nullptr},
    // Ownership and identification.
    {"zaCheckPrivileges", [](HANDLE h) { return zaCheckPrivileges(h); }, 1, 52, 0, nullptr},
    {"zaGetSYSVersion", [](HANDLE h) { return zaGetSYSVersion(h, &d); }, 1, 1, 1, [](HANDLE h) { return zaGetSYSVersion(h, nullptr); }},
    {"zaGetFWVersion", [](HANDLE h) { return zaGetFWVersion(h, &d); }, 1, 10, 10, [](HANDLE h) { return zaGetFWVersion(h, nullptr); }},
    {"zaGetModelName", [](HANDLE h) { return zaGetModelName(h, &d); }, 1, 0, 0, [](HANDLE h) { return zaGetModelName(h, nullptr); }},
    {"zaGetHWN2", [](HANDLE h) { return zaGetHWN2(h, &d); }, 1, 10, 10, [](HANDLE h) { return zaGetHWN2(h, nullptr); }},
    {"zaGetSerialNumber", [](HANDLE h) { return zaGetSerialNumber(h, &d); }, 1, 0, 0, [](HANDLE h) { return zaGetSerialNumber(h, nullptr); }},
    {"zaGetDeviceInstancePath", [](HANDLE h) { return zaGetDeviceInstancePath(h, text, 64); }, 1, 0, 0, [](HANDLE h) { return zaGetDeviceInstancePath(h, nullptr, 64); }},
    {"zaGetVersion", [](HANDLE h) { return zaGetVersion(h, 0, &d); }, 20, 0, 0, [](HANDLE h) { return zaGetVersion(h, 0, nullptr); }},
    {"zaGetDeviceName", [](HANDLE h) { return zaGetDeviceName(h, text, 32); }, 1, 0, 0, [](HANDLE h) { return zaGetDeviceName(h, nullptr, 32); }},
    {"zaGetModelFamily", [](HANDLE h) { return zaGetModelFamily(h, &d); }, 1, 0, 0, [](HANDLE h) { return zaGetModelFamily(h, nullptr); }},
    {"zaGetDeviceUserID", [](HANDLE h) { d = 64; return zaGetDeviceUserID(h, text, &d); }, 1, 52, 12, [](HANDLE h) { return zaGetDeviceUserID(h, text, nullptr); }},
    {"zaSetDeviceUserID", [](HANDLE h) { return zaSetDeviceUserID(h, "id"); }, 1, 52, 12, [](HANDLE h) { return zaSetDeviceUserID(h, nullptr); }},
    {"zaReadReg", [](HANDLE h) { return zaReadReg(h, 0x10, &d); }, 20, 52, 12, [](HANDLE h) { return zaReadReg(h, 0x10, nullptr); }},
    {"zaIsDeviceExist", [](HANDLE h) { return zaIsDeviceExist(h); }, 1, 0, 0, nullptr},
    // Modes, exposure and geometry.
    {"zaResetHardware", [](HANDLE h) { return zaResetHardware(h); }, 1, 52, 12, nullptr},
    {"zaGetModeDescriptor", [](HANDLE h) { return zaGetModeDescriptor(h, 0, &mode); }, 20, 12, 12, [](HANDLE h) { return zaGetModeDescriptor(h, 0, nullptr); }},
    {"zaGetModeDescriptorString", [](HANDLE h) { return zaGetModeDescriptorString(h, 0, text, 64); }, 20, 12, 12, [](HANDLE h) { return zaGetModeDescriptorString(h, 0, nullptr, 64); }},
    {"zaGetModeDescriptorEx", [](HANDLE h) { return zaGetModeDescriptorEx(h, 0, &modex); }, 20, 12, 12, [](HANDLE h) { return zaGetModeDescriptorEx(h, 0, nullptr); }},
    {"zaGetCurrentModeDescriptorEx", [](HANDLE h) { return zaGetCurrentModeDescriptorEx(h, &modex); }, 20, 12, 12, [](HANDLE h) { return zaGetCurrentModeDescriptorEx(h, nullptr); }},
    {"zaIsCooledCamera", [](HANDLE h) { return zaIsCooledCamera(h); }, 20, 0, 0, nullptr},
    {"zaIsColorCamera", [](HANDLE h) { return zaIsColorCamera(h); }, 20, 0, 0, nullptr},
    {"zaGetModeSkipping", [](HANDLE h) { return zaGetModeSkipping(h, 0, &d, &d, &flag); }, 20, 12, 12, [](HANDLE h) { return zaGetModeSkipping(h, 0, nullptr, &d, &flag); }},
    {"zaSetMode", [](HANDLE h) { return zaSetMode(h, 100, 0, 0, 0, 8, 8); }, 1, 52, 11, nullptr},
    {"zaSetModeEx", [](HANDLE h) { return zaSetModeEx(h, &setmode); }, 1, 52, 11, [](HANDLE h) { return zaSetModeEx(h, nullptr); }},
    {"zaGetModeEx", [](HANDLE h) { return zaGetModeEx(h, &setmode); }, 20, 52, 12, [](HANDLE h) { return zaGetModeEx(h, nullptr); }},
    {"zaIsSetModeComplete", [](HANDLE h) { return zaIsSetModeComplete(h); }, 20, 52, 1, nullptr},
    {"zaIsReady", [](HANDLE h) { return zaIsReady(h); }, 20, 52, 1, nullptr},
    {"zaSetExposure", [](HANDLE h) { return zaSetExposure(h, 100); }, 1, 52, 12, nullptr},
    {"zaSetOffsetX", [](HANDLE h) { return zaSetOffsetX(h, 0); }, 1, 52, 12, nullptr},
    {"zaSetOffsetY", [](HANDLE h) { return zaSetOffsetY(h, 0); }, 1, 52, 12, nullptr},
    {"zaSetWidth", [](HANDLE h) { return zaSetWidth(h, 8); }, 1, 52, 12, nullptr},
    {"zaSetHeight", [](HANDLE h) { return zaSetHeight(h, 8); }, 1, 52, 12, nullptr},
    {"zaGetExposure", [](HANDLE h) { return zaGetExposure(h); }, 20, 0, 0, nullptr},
    {"zaGetMinExposure", [](HANDLE h) { return zaGetMinExposure(h); }, 20, 0, 0, nullptr},
    {"zaGetMaxExposure", [](HANDLE h) { return zaGetMaxExposure(h); }, 20, 0, 0, nullptr},
    {"zaGetModeTiming", [](HANDLE h) { return zaGetModeTiming(h, &d, &d, &d, &d); }, 20, 52, 0, [](HANDLE h) { return zaGetModeTiming(h, &d, &d, &d, nullptr); }},
    {"zaGetModeTimingMaximum", [](HANDLE h) { return zaGetModeTimingMaximum(h, &d, &d, &d, &d); }, 20, 52, 0, [](HANDLE h) { return zaGetModeTimingMaximum(h, nullptr, &d, &d, &d); }},
    {"zaGetPixelClock", [](HANDLE h) { return zaGetPixelClock(h); }, 20, 52, 0, nullptr},
    {"zaSetFPS", [](HANDLE h) { return zaSetFPS(h, 10.0f); }, 1, 52, 12, nullptr},
    {"zaGetFPS", [](HANDLE h) { return zaGetFPS(h, &f); }, 20, 52, 0, [](HANDLE h) { return zaGetFPS(h, nullptr); }},
    // Acquisition, bus speed and the field queue.
    {"zaStartAcquisition", [](HANDLE h) { return zaStartAcquisition(h); }, 1, 52, 12, nullptr},
    {"zaStopAcquisition", [](HANDLE h) { return zaStopAcquisition(h); }, 1, 52, 0, nullptr},
    {"zaIsAcquisition", [](HANDLE h) { return zaIsAcquisition(h); }, 20, 0, 0, nullptr},
    {"zaStartBusSpeed", [](HANDLE h) { return zaStartBusSpeed(h); }, 1, 52, 12, nullptr},
    {"zaStopBusSpeed", [](HANDLE h) { return zaStopBusSpeed(h); }, 1, 52, 0, nullptr},
    {"zaGetAvailableBusSpeed", [](HANDLE h) { return zaGetAvailableBusSpeed(h, &d, &d); }, 20, 52, 0, [](HANDLE h) { return zaGetAvailableBusSpeed(h, &d, nullptr); }},
    {"zaGetBusSpeed", [](HANDLE h) { return zaGetBusSpeed(h, &d); }, 20, 52, 0, [](HANDLE h) { return zaGetBusSpeed(h, nullptr); }},
    {"zaSetBusSpeed", [](HANDLE h) { return zaSetBusSpeed(h, 400); }, 1, 52, 0, nullptr},
    {"zaTuneBusSpeed", [](HANDLE h) { return zaTuneBusSpeed(h, &d, &d, 10); }, 1, 52, 0, [](HANDLE h) { return zaTuneBusSpeed(h, nullptr, &d, 10); }},
    {"zaIsFieldReady", [](HANDLE h) { return zaIsFieldReady(h); }, 1, 52, 45, nullptr},
    {"zaWaitForField", [](HANDLE h) { return zaWaitForField(h, 0); }, 1, 52, 45, nullptr},
    {"zaGetFieldInfo", [](HANDLE h) { return zaGetFieldInfo(h, &fieldInfo); }, 1, 52, 45, [](HANDLE h) { return zaGetFieldInfo(h, nullptr); }},
    {"zaWaitForFieldEx", [](HANDLE h) { return zaWaitForFieldEx(h, 0, &fieldInfo); }, 1, 52, 45, [](HANDLE h) { return zaWaitForFieldEx(h, 0, nullptr); }},
    {"zaWaitForEvent", [](HANDLE h) { return zaWaitForEvent(h, 0, 0); }, 1, 52, 43, nullptr},
    {"zaWaitForNewMode", [](HANDLE h) { return zaWaitForNewMode(h, 0); }, 1, 52, 9, nullptr},
    {"zaAcquireField", [](HANDLE h) { return zaAcquireField(h, &field); }, 1, 52, 9, [](HANDLE h) { return zaAcquireField(h, nullptr); }},
    {"zaResetFieldBuffersQueue", [](HANDLE h) { return zaResetFieldBuffersQueue(h); }, 1, 52, 0, nullptr},
    {"zaSetNumberFieldBuffers", [](HANDLE h) { return zaSetNumberFieldBuffers(h, 4); }, 1, 52, 0, nullptr},
    {"zaGetNumberFieldBuffers", [](HANDLE h) { return zaGetNumberFieldBuffers(h, &d); }, 1, 52, 0, [](HANDLE h) { return zaGetNumberFieldBuffers(h, nullptr); }},
    {"zaSetAcquisitionBufferSize", [](HANDLE h) { return zaSetAcquisitionBufferSize(h, 4096); }, 1, 52, 12, nullptr},
    {"zaGetPacketSize", [](HANDLE h) { return zaGetPacketSize(h, &d); }, 20, 52, 0, [](HANDLE h) { return zaGetPacketSize(h, nullptr); }},
    {"zaEnableDataPacking", [](HANDLE h) { return zaEnableDataPacking(h, 1); }, 1, 52, 0, nullptr},
    // Single raw pixels of the current frame: the plain call makes no handle check of its own,
    // so the no-device handle finds no context (20); both hold the camera, which exists only in
    // its owner (52).
    {"zaGetRawPixel", [](HANDLE h) { return zaGetRawPixel(h, 0, 0, &code16); }, 20, 52, 12, [](HANDLE h) { return zaGetRawPixel(h, 0, 0, nullptr); }},
    {"zaGetRawPixelEx", [](HANDLE h) { return zaGetRawPixelEx(h, 0, 0, &code16); }, 1, 52, 12, [](HANDLE h) { return zaGetRawPixelEx(h, 0, 0, nullptr); }},
    // Gain, trigger, I/O, extensions, temperatures and bad pixels.
    {"zaSetGain", [](HANDLE h) { return zaSetGain(h, 5); }, 1, 52, 0, nullptr},
    {"zaGetGain", [](HANDLE h) { return zaGetGain(h, &code16); }, 20, 0, 0, [](HANDLE h) { return zaGetGain(h, nullptr); }},
    {"zaGetGainInfo", [](HANDLE h) { return zaGetGainInfo(h, &f, &f, &d, &d); }, 20, 12, 12, [](HANDLE h) { return zaGetGainInfo(h, &f, &f, &d, nullptr); }},
    {"zaSetGainVal", [](HANDLE h) { return zaSetGainVal(h, 3.0f); }, 1, 52, 0, nullptr},
    {"zaSetGainAsync", [](HANDLE h) { return zaSetGainAsync(h, 3.0f); }, 1, 52, 12, nullptr},
    {"zaGetGainVal", [](HANDLE h) { return zaGetGainVal(h, &f); }, 1, 52, 0, [](HANDLE h) { return zaGetGainVal(h, nullptr); }},
    {"zaSetTrigger", [](HANDLE h) { return zaSetTrigger(h, 1, 0); }, 1, 52, 0, nullptr},
    {"zaSetTriggerEx", [](HANDLE h) { return zaSetTriggerEx(h, &trigger); }, 1, 52, 0, [](HANDLE h) { return zaSetTriggerEx(h, nullptr); }},
    {"zaGetTrigger", [](HANDLE h) { return zaGetTrigger(h, &d, &d); }, 20, 0, 0, [](HANDLE h) { return zaGetTrigger(h, nullptr, &d); }},
    {"zaSetSWTriggerValue", [](HANDLE h) { return zaSetSWTriggerValue(h, 1); }, 20, 12, 12, nullptr},
    {"zaPingTrigger", [](HANDLE h) { return zaPingTrigger(h); }, 1, 52, 12, nullptr},
    {"zaSetGPIO", [](HANDLE h) { return zaSetGPIO(h, 1, 3); }, 1, 52, 12, nullptr},
    {"zaGetGPIO", [](HANDLE h) { return zaGetGPIO(h, 1, &d, &d); }, 20, 12, 12, [](HANDLE h) { return zaGetGPIO(h, 1, nullptr, nullptr); }},
    {"zaSetLED", [](HANDLE h) { return zaSetLED(h, 0, 1); }, 20, 12, 12, nullptr},
    {"zaSetFlashMode", [](HANDLE h) { return zaSetFlashMode(h, 1); }, 1, 52, 0, nullptr},
    {"zaGetFlashMode", [](HANDLE h) { return zaGetFlashMode(h, &d); }, 20, 0, 0, [](HANDLE h) { return zaGetFlashMode(h, nullptr); }},
    {"zaSetLUT", [](HANDLE h) { return zaSetLUT(h, &lut); }, 1, 52, 12, [](HANDLE h) { return zaSetLUT(h, nullptr); }},
    {"zaResetCamera", [](HANDLE h) { return zaResetCamera(h); }, 1, 52, 12, nullptr},
    {"zaSetExtention", [](HANDLE h) { return zaSetExtention(h, ZA_EXT_HDR, 1); }, 1, 52, 12, nullptr},
    {"zaGetExtention", [](HANDLE h) { return zaGetExtention(h, ZA_EXT_HDR, &d); }, 20, 12, 12, [](HANDLE h) { return zaGetExtention(h, ZA_EXT_HDR, nullptr); }},
    {"zaSetExtentionDouble", [](HANDLE h) { return zaSetExtentionDouble(h, ZA_EXT_CALIB_FLOAT_0, 1.0); }, 1, 52, 12, nullptr},
    {"zaGetExtentionDouble", [](HANDLE h) { return zaGetExtentionDouble(h, ZA_EXT_CALIB_FLOAT_0, &real); }, 20, 12, 12, [](HANDLE h) { return zaGetExtentionDouble(h, ZA_EXT_CALIB_FLOAT_0, nullptr); }},
    {"zaGetFactoryInfo", [](HANDLE h) { return zaGetFactoryInfo(h, texts[0], texts[1], texts[2], texts[3], &d); }, 20, 12, 12, [](HANDLE h) { return zaGetFactoryInfo(h, texts[0], texts[1], nullptr, texts[3], &d); }},
    {"zaGetTimestamp", [](HANDLE h) { return zaGetTimestamp(h, &d, &d); }, 20, 12, 12, [](HANDLE h) { return zaGetTimestamp(h, &d, nullptr); }},
    {"zaSetCooling", [](HANDLE h) { return zaSetCooling(h, 1, -10.0f); }, 1, 52, 12, nullptr},
    {"zaGetTemperature", [](HANDLE h) { return zaGetTemperature(h, &d); }, 20, 12, 12, [](HANDLE h) { return zaGetTemperature(h, nullptr); }},
    {"zaGetTemperatureEx", [](HANDLE h) { return zaGetTemperatureEx(h, &f, &f); }, 20, 12, 12, [](HANDLE h) { return zaGetTemperatureEx(h, nullptr, &f); }},
    {"zaCalibrateTemperature", [](HANDLE h) { return zaCalibrateTemperature(h, 1.0f, 2.0f); }, 1, 52, 12, nullptr},
    {"zaCalibrateTemperature2P", [](HANDLE h) { return zaCalibrateTemperature2P(h, 1.0f, 2.0f); }, 1, 52, 12, nullptr},
    {"zaCorrectBadPixels", [](HANDLE h) { return zaCorrectBadPixels(h, nullptr); }, 1, 52, 12, nullptr},
    {"zaGetMaxBPLSize", [](HANDLE h) { return zaGetMaxBPLSize(h, &d); }, 20, 12, 12, [](HANDLE h) { return zaGetMaxBPLSize(h, nullptr); }},
    // The za40 set: forwarders and transport pass-throughs.
    {"za40GetNumberDevices", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return za40GetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, nullptr); }},
    {"za40GetDevice", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return za40GetDevice(0, nullptr); }},
    {"za40GetDLLVersion", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return za40GetDLLVersion(nullptr); }},
    {"za40Initialize", nullptr, kSkip, kSkip, kSkip, [](HANDLE) { return za40Initialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, nullptr); }},
    {"za40Uninitialize", [](HANDLE h) { return h == kNone ? za40Uninitialize(h) : kSkip; }, 1, kSkip, kSkip, nullptr},
    {"za40GetFWVersion", [](HANDLE h) { return za40GetFWVersion(h, &d); }, 1, 10, 10, [](HANDLE h) { return za40GetFWVersion(h, nullptr); }},
    {"za40GetSYSVersion", [](HANDLE h) { return za40GetSYSVersion(h, &d); }, 1, 1, 1, [](HANDLE h) { return za40GetSYSVersion(h, nullptr); }},
    {"za40GetModelName", [](HANDLE h) { return za40GetModelName(h, &d); }, 1, 0, 0, [](HANDLE h) { return za40GetModelName(h, nullptr); }},
    {"za40GetHWN2", [](HANDLE h) { return za40GetHWN2(h, &d); }, 1, 10, 10, [](HANDLE h) { return za40GetHWN2(h, nullptr); }},
    {"za40GetSerialNumber", [](HANDLE h) { return za40GetSerialNumber(h, &d); }, 1, 0, 0, [](HANDLE h) { return za40GetSerialNumber(h, nullptr); }},
    {"za40IsDeviceExist", [](HANDLE h) { return za40IsDeviceExist(h); }, 1, 0, 0, nullptr},
    {"za40ReadQlet", [](HANDLE h) { return za40ReadQlet(h, 0x4858, &d); }, 1, 0, 0, [](HANDLE h) { return za40ReadQlet(h, 0x4858, nullptr); }},
    {"za40WriteQlet", [](HANDLE h) { return za40WriteQlet(h, 0x100, 1); }, 1, 0, 0, nullptr},
    {"za40ReadBlockRaw", [](HANDLE h) { return za40ReadBlockRaw(h, 0xFFFF, 0, sizeof block, block); }, 1, 0, 0, nullptr},
    {"za40WriteBlockRaw", [](HANDLE h) { return za40WriteBlockRaw(h, 0xFFFF, 0, sizeof block, block); }, 1, 0, 0, nullptr},
    {"za40ReadBlock", [](HANDLE h) { return za40ReadBlock(h, 0, sizeof block, block); }, 1, 12, 12, nullptr},
    {"za40WriteBlock", [](HANDLE h) { return za40WriteBlock(h, 0, sizeof block, block); }, 1, 12, 12, nullptr},
    // The family functions an application calls itself, under their C++ names: checked as the
    // za calls of their slots, and run only where the camera's family keeps them.
    {"zf_AFE_Write", [](HANDLE h) { return zf_AFE_Write(h, nullptr, block); }, 1, 52, 12, [](HANDLE h) { return zf_AFE_Write(h, nullptr, nullptr); }},
    {"zf_afeInit", [](HANDLE h) { return zf_afeInit(h, Own(h)); }, 1, 52, 12, nullptr},
    {"zf_SetCooling", [](HANDLE h) { return zf_SetCooling(h, 1, 5.0f); }, 1, 52, 12, nullptr},
    {"zf_GetTemperature", [](HANDLE h) { return zf_GetTemperature(h, &d); }, 1, 52, 12, [](HANDLE h) { return zf_GetTemperature(h, nullptr); }},
    {"zf_GetTemperatureEx", [](HANDLE h) { return zf_GetTemperatureEx(h, &f, &f); }, 1, 52, 12, [](HANDLE h) { return zf_GetTemperatureEx(h, &f, nullptr); }},
    {"zf_CalibrateTemperature", [](HANDLE h) { return zf_CalibrateTemperature(h, 1, 2); }, 1, 52, 12, nullptr},
    {"zf_CalibrateTemperature2P", [](HANDLE h) { return zf_CalibrateTemperature2P(h, 1, 2); }, 1, 52, 12, nullptr},
    {"zf_GetFactoryInfo", [](HANDLE h) { return zf_GetFactoryInfo(h, texts[0], texts[1], texts[2], texts[3], &d); }, 1, 52, 12, [](HANDLE h) { return zf_GetFactoryInfo(h, texts[0], texts[1], texts[2], texts[3], nullptr); }},
    {"zf_ParseProfileFFS", [](HANDLE h) { return zf_ParseProfileFFS(h, text); }, 1, 52, 12, [](HANDLE h) { return zf_ParseProfileFFS(h, nullptr); }},
    {"zf_ProcessFrame", [](HANDLE h) { return zf_ProcessFrame(h, Own(h)); }, 1, 52, 12, nullptr},
    {"zf_RetrieveBitmapDn", [](HANDLE h) { return zf_RetrieveBitmapDn(h, Own(h), &bitmap, &options, nullptr); }, 1, 52, 12, [](HANDLE h) { return zf_RetrieveBitmapDn(h, Own(h), nullptr, &options, nullptr); }},
    {"zf_GetRawPixel", [](HANDLE h) { return zf_GetRawPixel(h, Own(h), 0, 0, &code16); }, 1, 52, 12, [](HANDLE h) { return zf_GetRawPixel(h, Own(h), 0, 0, nullptr); }},
    {"zf_GetRawPixelEx", [](HANDLE h) { return zf_GetRawPixelEx(h, Own(h), 0, 0, &code16); }, 1, 52, 12, [](HANDLE h) { return zf_GetRawPixelEx(h, Own(h), 0, 0, nullptr); }},
    // The means name their camera by its context alone: without a handle there is none (11).
    {"zf_GetMeans", [](HANDLE h) { return zf_GetMeans(Own(h), 0, 0, 16, 2, means); }, 11, 52, 12, [](HANDLE h) { return zf_GetMeans(Own(h), 0, 0, 16, 2, nullptr); }},
    {"zb_GetTemperatureEx", [](HANDLE h) { return zb_GetTemperatureEx(h, &f, &f); }, 1, 52, 12, [](HANDLE h) { return zb_GetTemperatureEx(h, nullptr, &f); }},
    {"zg_ParseProfileNFFS", [](HANDLE h) { return zg_ParseProfileNFFS(h, nullptr); }, 1, 52, 12, nullptr},
    {"com_RetrieveBitmapAdv", [](HANDLE h) { return com_RetrieveBitmapAdv(h, Own(h), &bitmap, &options); }, 1, 52, 12, [](HANDLE h) { return com_RetrieveBitmapAdv(h, Own(h), &bitmap, nullptr); }},
    {"ze_ProcessFrame", [](HANDLE h) { return ze_ProcessFrame(h, Own(h)); }, 1, 52, 12, nullptr},
    {"za_IsFrameComplete", [](HANDLE h) { return za_IsFrameComplete(h, Own(h)); }, 1, 52, 12, nullptr},
    {"za_RetrieveFrame", [](HANDLE h) { return za_RetrieveFrame(h, Own(h), &frame); }, 1, 52, 12, [](HANDLE h) { return za_RetrieveFrame(h, Own(h), nullptr); }},
    {"za_RetrieveFrameEx", [](HANDLE h) { return za_RetrieveFrameEx(h, Own(h), &frameEx); }, 1, 52, 12, [](HANDLE h) { return za_RetrieveFrameEx(h, Own(h), nullptr); }},
    {"za_RetrieveFrameBayerEx", [](HANDLE h) { return za_RetrieveFrameBayerEx(h, Own(h), &frameEx); }, 1, 52, 12, [](HANDLE h) { return za_RetrieveFrameBayerEx(h, Own(h), nullptr); }},
    {"za_RetrieveFramePlaneEx", [](HANDLE h) { return za_RetrieveFramePlaneEx(h, Own(h), &frameEx, 0); }, 1, 52, 12, [](HANDLE h) { return za_RetrieveFramePlaneEx(h, Own(h), nullptr, 0); }},
    {"za_GetRawPixel", [](HANDLE h) { return za_GetRawPixel(h, Own(h), 0, 0, &code16); }, 1, 52, 12, [](HANDLE h) { return za_GetRawPixel(h, Own(h), 0, 0, nullptr); }},
    {"za_GetRawPixelEx", [](HANDLE h) { return za_GetRawPixelEx(h, Own(h), 0, 0, &code16); }, 1, 52, 12, [](HANDLE h) { return za_GetRawPixelEx(h, Own(h), 0, 0, nullptr); }},
    {"za_GetMeans", [](HANDLE h) { return za_GetMeans(Own(h), 0, 0, 16, 2, means); }, 11, 52, 12, [](HANDLE h) { return za_GetMeans(Own(h), 0, 0, 16, 2, nullptr); }},
    {"za_ProcessFrame", [](HANDLE h) { return za_ProcessFrame(h, Own(h)); }, 1, 52, 12, nullptr},
    {"za_RetrieveBitmapAdv", [](HANDLE h) { return za_RetrieveBitmapAdv(h, Own(h), &bitmap, &options); }, 1, 52, 12, [](HANDLE h) { return za_RetrieveBitmapAdv(h, Own(h), nullptr, &options); }},
    {"za_StartCameraStatus", [](HANDLE h) { return za_StartCameraStatus(h, Own(h), 1); }, 0, 0, 0, nullptr},
    // The same calls under the plain names that callers linked against.
    {"zf_SetCooling, plain", [](HANDLE h) { return PlainSetCooling(h, 1, 5.0f); }, 1, 52, 12, nullptr},
    {"za_RetrieveFrame, plain", [](HANDLE h) { return PlainRetrieveFrame(h, Own(h), &frame); }, 1, 52, 12, [](HANDLE h) { return PlainRetrieveFrame(h, Own(h), nullptr); }},
    {"za_GetMeans, plain", [](HANDLE h) { return PlainGetMeans(h, Own(h), 0, 0, 16, 2, means); }, 1, 52, 12, [](HANDLE h) { return PlainGetMeans(h, Own(h), 0, 0, 16, 2, nullptr); }},
    // Last: it gives the camera its family.
    {"zaInitializeHardware", [](HANDLE h) { return zaInitializeHardware(h); }, 1, 52, 12, nullptr},
};
// clang-format on

class Conformance : public ::testing::Test {
  protected:
    // Opens the virtual camera but does not call zaInitializeHardware. That call would give the
    // camera its family, and the empty-family column holds only as long as no slot is filled.
    void SetUp() override {
        DWORD count = 0;
        // Asserted, as is the opening below, because the test bodies follow the handle at once and
        // have nothing to work on without an open camera.
        ASSERT_EQ(zaGetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, &count), ZA_OK);
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
    }
    // The one close of this handle: the uninitialise rows skip it, so it is still open after the
    // whole table. A success here also shows that the calls left the camera in a state that can be
    // closed.
    void TearDown() override { EXPECT_EQ(zaUninitialize(handle), ZA_OK); }

    // Runs one case of a row. The call gets the handle in on, but the use count and the mutex are
    // looked at through the fixture's own handle, since the no-device handle has no context to
    // look at. A call that is refused must leave the open camera alone as well.
    void Check(const char* what, const Call& call, HANDLE on, int32_t expected) {
        // Covers both ways a case can be absent: no call at all, as for the enumeration rows, and
        // an expected kSkip. For zaUninitialize the second keeps the live handle from reaching the
        // call.
        if (!call || expected == kSkip) return;
        SCOPED_TRACE(what);
        // Read anew before each call and not once for the table, so a call that keeps a use is
        // reported in its own case and does not make every later one fail too.
        uint32_t uses = ToDevice(handle)->camera->useCount;
        // An expectation and not an assertion: after a wrong result the release check below still
        // runs, and the table goes on to the next case.
        EXPECT_EQ(call(on), expected);
        ExpectContextReleased(handle, uses);
    }

    // Holds the no-device value until SetUp has opened the camera. Both tests of this fixture work
    // on it, each with a camera opened for that test alone.
    HANDLE handle = W5_NO_DEVICE;
};

// Takes the whole table in order on one open camera, so what a call changes stays in place for the
// rows after it. The row order therefore matters: zaInitializeHardware must stay last, because
// every row after it would meet a camera with a family where its empty column expects none.
TEST_F(Conformance, EveryCallAnswersTheFrameCases) {
    // Borrowed from the handle and valid for the whole loop, as no row closes it.
    DeviceHandle* h = ToDevice(handle);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Comes first and needs no preparation. For zaReadReg the four cases below then give 20,
        // 52, 11 and 12 in this order.
        Check("no device", row.call, kNone, row.noDevice);
        // No second process is needed: the ownership field alone makes the calls treat the camera
        // as held by another one.
        h->ownership = kOwnedElsewhere;
        Check("not owner", row.call, handle, row.notOwner);
        // Has to be set back before the next two cases. Otherwise a call that checks the owner
        // could answer 52 where 11 or the empty-family value is expected, and the wrong state
        // would carry over into the following rows and the close.
        h->ownership = kOwnedHere;
        Check("null out-pointer", row.nullOut, handle, ZA_ERR_INVALID_ARGUMENT);
        // The same call with the same arguments as in the not-owner case, so only the ownership
        // differs between the two results. As the last of the four it also ensures that in the
        // last row the family is filled in only after everything else has run.
        Check("empty family", row.call, handle, row.empty);
    }
}

// A family function given a camera context other than its handle's refuses it before reading
// it: the pointer here is no context at all.
TEST_F(Conformance, FamilyFunctionsTakeOnlyTheHandlesOwnContext) {
    // Only the address matters: it is not null and differs from the context behind the handle.
    _CAMERA* stranger = reinterpret_cast<_CAMERA*>(block);
    // With its own context and this empty family the same call answers 12 in the table. The 11
    // here therefore shows that the context is checked before the family's slot.
    EXPECT_EQ(za_RetrieveFrame(handle, stranger, &frame), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(com_RetrieveBitmapAdv(handle, stranger, &bitmap, &options), ZA_ERR_INVALID_ARGUMENT);
    // There is no handle to compare with here, so the function has to recognise from the pointer
    // alone that it is not the context of an open camera.
    EXPECT_EQ(zf_GetMeans(stranger, 0, 0, 16, 2, means), ZA_ERR_INVALID_ARGUMENT);
    // The null context is refused with the same 11 as a foreign one, even though a valid camera is
    // open in this test.
    EXPECT_EQ(za_GetMeans(nullptr, 0, 0, 16, 2, means), ZA_ERR_INVALID_ARGUMENT);
}

// Runs without a fixture, so no camera is open. The answer is 12 even for the no-device handle,
// where working calls report 1 or 20: these functions do not get as far as judging the handle.
TEST(Compatibility, RetiredCallsAnswer12AndTouchNothing) {
    using Stub = int32_t (*)(...);
    // All entries share one type, a function whose parameter list is only an ellipsis, so a single
    // array can hold them and the loop can call them alike. The za40 calls that still do work are
    // not listed here; they have rows in kRows.
    const Stub stubs[] = {za40BusReset,
                          za40StartImageAcquisition,
                          za40StartImageShooting,
                          za40AcquireImage,
                          za40AcquireFirstImage,
                          za40IsImageReady,
                          za40WaitForImage,
                          za40GetLastTimeStamp,
                          za40StartImageStreaming,
                          za40GetStreamingChunkSize,
                          za40StartImageCapture,
                          za40CaptureImage,
                          za40GetModeCount,
                          za40SetMode,
                          za40SetModeEx,
                          za40GetMode,
                          za40SetExposure,
                          za40GetExposure,
                          za40SetTemperature,
                          za40GetTemperature,
                          za40GetCurrTemp,
                          za40SetOffset,
                          za40GetOffset,
                          za40SetGain,
                          za40GetGain,
                          za40SetSerialNumber,
                          za40GetModeExtension,
                          za40GetModeShooting,
                          za40EnableTrigger,
                          za40SetTrigger,
                          za40GetTrigger,
                          za40PingTrigger,
                          za40IsBufferOK,
                          za40GetResolution,
                          za40StopImageCapture,
                          za40StopImageStreaming,
                          za40StopImageAcquisition};
    for (Stub stub : stubs) {
        // A recognisable value, set again for each stub, so that a write through the pointer shows
        // up and is charged to the stub that made it.
        DWORD chunk = 0xABCD;
        // Every stub gets the same two arguments, whatever its name suggests it would take. The
        // variadic type accepts them without a matching signature.
        EXPECT_EQ(stub(W5_NO_DEVICE, &chunk), ZA_ERR_NOT_SUPPORTED);
        EXPECT_EQ(chunk, 0xABCDu);
    }
}

// Compares each forwarder with its target in the result and in the value written. Neither call
// takes a handle, so no camera has to be opened.
TEST(Compatibility, ForwardersAnswerAsTheirTargets) {
    DWORD a = 0, b = 0;
    // The two calls are arguments of one expectation and may run in either order. Each writes to
    // its own variable, so the order does not affect the comparison.
    EXPECT_EQ(za40GetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, &a),
              zaGetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, &b));
    // A separate statement, because a and b are filled only while the expectation above evaluates
    // its arguments. Comparing the result codes alone would miss a forwarder that succeeds with
    // another count.
    EXPECT_EQ(a, b);
    EXPECT_EQ(za40GetDLLVersion(&a), zaGetDLLVersion(&b));
    // Here a and b hold the version values, which replaced the counts from the first pair of
    // calls.
    EXPECT_EQ(a, b);
}

} // namespace
