// Handle values that are not live handles of this process: every exported call that takes a
// handle answers as it does for the no-device handle, without reading behind the value (the
// AddressSanitizer build reports any read of freed or unmapped memory).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "context_object.h"
#include "core/camera_status.h"
#include "device/device_handle.h"
#include "w5api/za.h"

namespace {

// One exported call reduced to a common shape: the wrapper fills in every argument but the handle,
// and its result is converted to int32_t so that all answers can be compared alike. The name
// serves only to identify the call in a failure message.
struct Call {
    const char* name;
    std::function<int32_t(HANDLE)> call;
};

// Every exported call with a handle argument; the other arguments are valid, so only the
// handle decides the answer.
std::vector<Call> HandleCalls() {
    // The wrappers run after this function has returned, so whatever they write to has to be
    // static; automatic variables would be gone by then. The entries share these variables and
    // leave values behind in them, which does no harm because the test compares return values
    // only.
    static DWORD a, b, c, d;
    static char text[4096];
    static ZAMODE mode;
    static ZAMODEX modeEx;
    static SETMODE request{1, sizeof(SETMODE), 100, 0, 0, 0, 8, 8, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0};
    static FIELDINFO info;
    static FLD* field;
    static float fps;
    static int32_t differs;
    // The four block calls pass sizeof block as their length, so the length and the buffer stay in
    // step if this size is changed.
    static uint8_t block[64];
    return {
        {"zaUninitialize", [](HANDLE h) { return zaUninitialize(h); }},
        {"zaCheckPrivileges", [](HANDLE h) { return zaCheckPrivileges(h); }},
        {"zaGetSYSVersion", [](HANDLE h) { return zaGetSYSVersion(h, &a); }},
        {"zaGetFWVersion", [](HANDLE h) { return zaGetFWVersion(h, &a); }},
        {"zaGetModelName", [](HANDLE h) { return zaGetModelName(h, &a); }},
        {"zaGetHWN2", [](HANDLE h) { return zaGetHWN2(h, &a); }},
        {"zaGetSerialNumber", [](HANDLE h) { return zaGetSerialNumber(h, &a); }},
        {"zaGetDeviceInstancePath", [](HANDLE h) { return zaGetDeviceInstancePath(h, text, 64); }},
        {"zaGetVersion", [](HANDLE h) { return zaGetVersion(h, 2, &a); }},
        {"zaGetDeviceName", [](HANDLE h) { return zaGetDeviceName(h, text, 64); }},
        {"zaGetModelFamily", [](HANDLE h) { return zaGetModelFamily(h, &a); }},
        {"zaGetDeviceUserID", [](HANDLE h) {
             // The length goes in through a pointer to the shared variable, which other entries
             // also hand out as an output. It is therefore set again on each call; set once, it
             // could hold whatever an earlier call left there. The 64 stays well inside the 4096
             // bytes of text.
             a = 64;
             return zaGetDeviceUserID(h, text, &a);
         }},
        {"zaSetDeviceUserID", [](HANDLE h) { return zaSetDeviceUserID(h, "user"); }},
        {"zaReadReg", [](HANDLE h) { return zaReadReg(h, 0x10, &a); }},
        {"zaIsDeviceExist", [](HANDLE h) { return zaIsDeviceExist(h); }},
        {"zaInitializeHardware", [](HANDLE h) { return zaInitializeHardware(h); }},
        {"zaResetHardware", [](HANDLE h) { return zaResetHardware(h); }},
        {"zaGetModeDescriptor", [](HANDLE h) { return zaGetModeDescriptor(h, 0, &mode); }},
        {"zaGetModeDescriptorString", [](HANDLE h) { return zaGetModeDescriptorString(h, 0, text, 64); }},
        {"zaGetModeDescriptorEx", [](HANDLE h) { return zaGetModeDescriptorEx(h, 0, &modeEx); }},
        {"zaGetCurrentModeDescriptorEx", [](HANDLE h) { return zaGetCurrentModeDescriptorEx(h, &modeEx); }},
        {"zaIsCooledCamera", [](HANDLE h) { return zaIsCooledCamera(h); }},
        {"zaIsColorCamera", [](HANDLE h) { return zaIsColorCamera(h); }},
        {"zaGetModeSkipping", [](HANDLE h) { return zaGetModeSkipping(h, 0, &a, &b, &differs); }},
        {"zaSetMode", [](HANDLE h) { return zaSetMode(h, 100, 0, 0, 0, 8, 8); }},
        {"zaSetModeEx", [](HANDLE h) { return zaSetModeEx(h, &request); }},
        {"zaGetModeEx", [](HANDLE h) { return zaGetModeEx(h, &request); }},
        {"zaIsSetModeComplete", [](HANDLE h) { return zaIsSetModeComplete(h); }},
        {"zaIsReady", [](HANDLE h) { return zaIsReady(h); }},
        {"zaSetExposure", [](HANDLE h) { return zaSetExposure(h, 100); }},
        {"zaGetExposure", [](HANDLE h) { return zaGetExposure(h); }},
        {"zaGetMinExposure", [](HANDLE h) { return zaGetMinExposure(h); }},
        {"zaGetMaxExposure", [](HANDLE h) { return zaGetMaxExposure(h); }},
        {"zaSetOffsetX", [](HANDLE h) { return zaSetOffsetX(h, 0); }},
        {"zaSetOffsetY", [](HANDLE h) { return zaSetOffsetY(h, 0); }},
        {"zaSetWidth", [](HANDLE h) { return zaSetWidth(h, 8); }},
        {"zaSetHeight", [](HANDLE h) { return zaSetHeight(h, 8); }},
        {"zaGetModeTiming", [](HANDLE h) { return zaGetModeTiming(h, &a, &b, &c, &d); }},
        {"zaGetModeTimingMaximum", [](HANDLE h) { return zaGetModeTimingMaximum(h, &a, &b, &c, &d); }},
        {"zaGetPixelClock", [](HANDLE h) { return zaGetPixelClock(h); }},
        {"zaSetFPS", [](HANDLE h) { return zaSetFPS(h, 10.0f); }},
        {"zaGetFPS", [](HANDLE h) { return zaGetFPS(h, &fps); }},
        {"zaStartAcquisition", [](HANDLE h) { return zaStartAcquisition(h); }},
        {"zaStopAcquisition", [](HANDLE h) { return zaStopAcquisition(h); }},
        {"zaIsAcquisition", [](HANDLE h) { return zaIsAcquisition(h); }},
        {"zaStartBusSpeed", [](HANDLE h) { return zaStartBusSpeed(h); }},
        {"zaStopBusSpeed", [](HANDLE h) { return zaStopBusSpeed(h); }},
        {"zaGetAvailableBusSpeed", [](HANDLE h) { return zaGetAvailableBusSpeed(h, &a, &b); }},
        {"zaGetBusSpeed", [](HANDLE h) { return zaGetBusSpeed(h, &a); }},
        {"zaSetBusSpeed", [](HANDLE h) { return zaSetBusSpeed(h, 100); }},
        {"zaTuneBusSpeed", [](HANDLE h) { return zaTuneBusSpeed(h, &a, &b, 0); }},
        {"zaIsFieldReady", [](HANDLE h) { return zaIsFieldReady(h); }},
        {"zaWaitForField", [](HANDLE h) { return zaWaitForField(h, 0); }},
        {"zaGetFieldInfo", [](HANDLE h) { return zaGetFieldInfo(h, &info); }},
        {"zaWaitForFieldEx", [](HANDLE h) { return zaWaitForFieldEx(h, 0, &info); }},
        {"zaWaitForEvent", [](HANDLE h) { return zaWaitForEvent(h, 0, 0); }},
        {"zaWaitForNewMode", [](HANDLE h) { return zaWaitForNewMode(h, 0); }},
        {"zaAcquireField", [](HANDLE h) { return zaAcquireField(h, &field); }},
        {"zaResetFieldBuffersQueue", [](HANDLE h) { return zaResetFieldBuffersQueue(h); }},
        {"zaSetNumberFieldBuffers", [](HANDLE h) { return zaSetNumberFieldBuffers(h, 4); }},
        {"zaGetNumberFieldBuffers", [](HANDLE h) { return zaGetNumberFieldBuffers(h, &a); }},
        {"zaSetAcquisitionBufferSize", [](HANDLE h) { return zaSetAcquisitionBufferSize(h, 4096); }},
        {"zaGetPacketSize", [](HANDLE h) { return zaGetPacketSize(h, &a); }},
        {"zaEnableDataPacking", [](HANDLE h) { return zaEnableDataPacking(h, 1); }},
        {"za40GetFWVersion", [](HANDLE h) { return za40GetFWVersion(h, &a); }},
        {"za40GetSYSVersion", [](HANDLE h) { return za40GetSYSVersion(h, &a); }},
        {"za40GetModelName", [](HANDLE h) { return za40GetModelName(h, &a); }},
        {"za40GetHWN2", [](HANDLE h) { return za40GetHWN2(h, &a); }},
        {"za40GetSerialNumber", [](HANDLE h) { return za40GetSerialNumber(h, &a); }},
        {"za40IsDeviceExist", [](HANDLE h) { return za40IsDeviceExist(h); }},
        {"za40Uninitialize", [](HANDLE h) { return za40Uninitialize(h); }},
        {"za40ReadQlet", [](HANDLE h) { return za40ReadQlet(h, 0x4858, &a); }},
        {"za40WriteQlet", [](HANDLE h) { return za40WriteQlet(h, 0x4858, 0); }},
        {"za40ReadBlockRaw", [](HANDLE h) { return za40ReadBlockRaw(h, 0, 0, sizeof block, block); }},
        {"za40WriteBlockRaw", [](HANDLE h) { return za40WriteBlockRaw(h, 0, 0, sizeof block, block); }},
        {"za40ReadBlock", [](HANDLE h) { return za40ReadBlock(h, 0, sizeof block, block); }},
        {"za40WriteBlock", [](HANDLE h) { return za40WriteBlock(h, 0, sizeof block, block); }},
        {"StartCameraStatus", [](HANDLE h) { return StartCameraStatus(h, nullptr, 1); }},
    };
}

// A page that was mapped and is mapped no more.
void* UnmappedAddress() {
    // Mapping a page and then unmapping it gives a page-aligned address that was valid a moment
    // ago, unlike an invented number that might happen to point at something. Reading through it
    // right afterwards faults instead of returning stale bytes. If the mapping fails the result is
    // null, which the caller has to check, because null is already a separate case in its table.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* address = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) return nullptr;
    munmap(address, page);
    return address;
}

TEST(CoreStaleHandles, EveryCallAnswersAsForTheNoDeviceHandle) {
    // A handle that was opened and closed, so its memory has been freed.
    HANDLE closed = W5_NO_DEVICE;
    // This close is the camera's last one, so the context object must be gone as well. The value
    // kept in closed then has neither a handle nor a context behind it.
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &closed), ZA_OK);
    ASSERT_EQ(zaUninitialize(closed), ZA_OK);
    ASSERT_FALSE(ContextObjectExists(kVirtualSerial));

    // A record that looks like a handle (as one copied from another process would) but was
    // never handed out by this process.
    DeviceHandle lookalike{};
    // The signature matches and the record points to itself, so a check that looked only at the
    // contents would accept this object. It lies on the stack and is readable, which means a wrong
    // acceptance shows up as a different answer and not as a memory error.
    lookalike.signature = kHandleSignature;
    lookalike.record = &lookalike;

    void* unmapped = UnmappedAddress();
    ASSERT_NE(unmapped, nullptr);
    // Each value fails in its own way when it is dereferenced: closed points at freed memory,
    // unmapped at no page at all, 1 is an address no DeviceHandle can be aligned to, and lookalike
    // reads perfectly well. The what text names the case in a failure message.
    const struct {
        const char* what;
        HANDLE value;
    } values[] = {
        {"closed", closed},
        {"unmapped", unmapped},
        {"misaligned", reinterpret_cast<HANDLE>(uintptr_t{1})},
        {"null", nullptr},
        {"lookalike", &lookalike},
    };
    // The answer for W5_NO_DEVICE is taken afresh for every call, because the calls do not have to
    // agree on one code. If a call answers ZA_ERR_NO_CONTEXT there, it must give the same for the
    // closed handle, and ZA_ERR_INVALID_HANDLE would then count as a failure.
    for (const Call& call : HandleCalls()) {
        const int32_t expected = call.call(W5_NO_DEVICE);
        // Without this check, a call that ignored its handle and returned ZA_OK for everything
        // would pass the comparison below, since all its answers would be equal.
        EXPECT_TRUE(expected == ZA_ERR_INVALID_HANDLE || expected == ZA_ERR_NO_CONTEXT)
            << call.name << " answers " << expected << " for the no-device handle";
        // The list includes zaUninitialize, so this loop also closes the closed handle a second
        // time and tries to close the lookalike, which is a stack object that must never be freed.
        // A new exported call that takes a handle is covered as soon as it has an entry in
        // HandleCalls.
        for (const auto& value : values)
            EXPECT_EQ(call.call(value.value), expected) << call.name << " with a " << value.what << " handle";
    }
}

TEST(CoreStaleHandles, ALiveHandleStaysUsableWhileAnotherOfTheSameCameraIsClosedTwice) {
    HANDLE first = W5_NO_DEVICE, second = W5_NO_DEVICE;
    // Both opens name the same camera and serial, so the two handles are two uses of one camera
    // context, which has to outlast the first close.
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &first), ZA_OK);
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &second), ZA_OK);
    ASSERT_EQ(zaUninitialize(first), ZA_OK);
    // The repeated close must be refused without touching the shared context. Were it counted as
    // another close, two closes would have used up both opens and the context could vanish while
    // second still needs it.
    EXPECT_EQ(zaUninitialize(first), ZA_ERR_INVALID_HANDLE);
    // Serial starts at 0 and name starts empty, so the comparisons succeed only if the calls
    // through second really filled them in.
    DWORD serial = 0;
    EXPECT_EQ(zaGetSerialNumber(second, &serial), ZA_OK);
    EXPECT_EQ(serial, kVirtualSerial);
    char name[32] = "";
    EXPECT_EQ(zaGetDeviceName(second, name, sizeof name), ZA_OK);
    EXPECT_STREQ(name, ZA_VIRTUAL_CAMERA_NAME);
    // Only this close is the last one. The context object disappearing now shows that the refused
    // close left the count of uses right in the other direction too, with no use left over to keep
    // the object alive.
    EXPECT_EQ(zaUninitialize(second), ZA_OK);
    EXPECT_FALSE(ContextObjectExists(kVirtualSerial));
}

} // namespace
