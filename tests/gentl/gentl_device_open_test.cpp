// The device module on simulated USB 3.0 cameras: open with the producer's defaults, the
// stream list, the device port, close, and what an unplug or an abrupt library close leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "gentl_fixture.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/clock.h"
#include "qv/param_access.h"
#include "support/no_pcie_boards.h"
#include "support/sim_camera.h"
#include "support/wait.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace gentltest {
namespace {

// The hexadecimal digits are also the ids the tests open by: "40142" and "40245".
constexpr uint32_t kMono = 0x00040142, kColour = 0x00040245;

// Fixture with a monochrome and a colour camera, already enumerated on the USB3 interface. The
// tests drive the producer through its GenTL calls and look behind them through the device record,
// the qv and za calls and the bed.
class GenTLDevice : public GenTLSystem {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true);
        auto_bandwidth_calculation = 0; // the virtual clock would make the bus measurement fail
        mono = bed.addUsb3Camera(w5test::SimUsb3Config(kMono, "U3E5"));
        colour = bed.addUsb3Camera(w5test::SimUsb3Config(kColour, "U3C2"));
        GenTLSystem::SetUp();
        usb3 = openInterface("USB3");
        // IFOpenDevice finds a camera by its id in this list, so the enumeration has to come
        // before the first open.
        ASSERT_EQ(IFUpdateDeviceList(usb3, nullptr, 500), GC_ERR_SUCCESS);
    }
    void TearDown() override {
        // The base is torn down first, while the clock and the bandwidth setting are still as
        // SetUp made them. Both are global and would otherwise carry over into the next test.
        GenTLSystem::TearDown();
        auto_bandwidth_calculation = 1;
        w5clock::UseVirtualClock(false);
    }
    // A failed open is recorded but does not end the test, so a caller that goes on to use the
    // handle checks it for null first.
    DEV_HANDLE open(const char* id) {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(IFOpenDevice(usb3, id, DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS) << id;
        return device;
    }
    // A device handle is the address of its record. The record can still be read after DevClose,
    // because the device stays listed, but not after an enumeration has dropped the device.
    const gentl::DeviceRecord& record(DEV_HANDLE device) { return *static_cast<gentl::DeviceRecord*>(device); }
    // The low-level enumeration index of the camera with this number.
    static DWORD IndexOf(uint32_t number) {
        DWORD count = 0;
        EXPECT_EQ(zaGetNumberDevices("", &count), ZA_OK);
        for (DWORD index = 0; index < count; ++index) {
            DWORD found = 0;
            if (zaGetDevice(index, &found) == ZA_OK && found == number) return index;
        }
        // Returns one past the last index, so that a following open cannot take some other camera
        // by mistake.
        ADD_FAILURE() << "camera " << number << " not enumerated";
        return count;
    }
    // Asks the camera itself through the handle in the record, not through a GenTL port. The
    // device must be open; a failed read gives -1.
    int32_t param(DEV_HANDLE device, const char* name) {
        int32_t value = -1;
        EXPECT_EQ(qvGetParamInt(record(device).camera, name, &value), QV_OK) << name;
        return value;
    }

    w5test::NoPcieBoards noBoards;
    w5sim::UsbTestbed bed;
    int mono = -1, colour = -1;
    IF_HANDLE usb3 = nullptr;
};

TEST_F(GenTLDevice, OpensWithTheProducersDefaults) {
    struct Case {
        const char* id;
        int32_t format, mosaic;
    };
    // The defaults depend on the sensor: the monochrome camera starts in QV_MONO8, the colour
    // camera in QV_RAW8 with another mosaic setting.
    for (const Case& c : {Case{"40142", QV_MONO8, 1}, Case{"40245", QV_RAW8, 2}}) {
        SCOPED_TRACE(c.id);
        DEV_HANDLE device = open(c.id);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(gentl::GetModuleType(device), gentl::ModuleType::Device);
        const gentl::DeviceRecord& r = record(device);
        EXPECT_NE(r.camera, gentl::kNoCamera);
        EXPECT_EQ(r.open, 1);
        EXPECT_EQ(param(device, "imgdataformat"), c.format);
        EXPECT_EQ(param(device, "acq_timing_mode"), 1) << "a USB 3.0 camera";
        // The camera rounds the exposure to whole lines, so the value read back may be off by up
        // to 20.
        EXPECT_NEAR(param(device, "exposure"), 1000, 20) << "1000 microseconds in whole sensor lines";
        EXPECT_EQ(r.mosaic, c.mosaic);
        EXPECT_EQ(r.imageTimeoutMs, 1000);
        // The record keeps the largest width the camera allows, not the width set at the moment.
        EXPECT_EQ(r.sensorWidth, param(device, "width:max"));
        EXPECT_GT(r.sensorWidth, 0);
        char name[256] = {};
        ASSERT_EQ(qvGetParamString(r.camera, "device_name", name, sizeof name), QV_OK);
        INFO_DATATYPE type = 0;
        // The expected model comes from the camera's own device_name parameter, so both ways of
        // asking must agree.
        EXPECT_EQ(TextOf([&](char* t, size_t* s) { return DevGetInfo(device, DEVICE_INFO_MODEL, &type, t, s); }), name);
        EXPECT_EQ(TextOf([&](char* t, size_t* s) { return DevGetInfo(device, DEVICE_INFO_ID, &type, t, s); }), c.id);
    }
}

TEST_F(GenTLDevice, StreamListAndDevicePort) {
    DEV_HANDLE device = open("40142");
    uint32_t streams = 0;
    ASSERT_EQ(DevGetNumDataStreams(device, &streams), GC_ERR_SUCCESS);
    EXPECT_EQ(streams, 1u);
    char id[16];
    memset(id, 'x', sizeof id);
    size_t size = 7;
    // "Stream1" has seven characters and needs eight bytes with its terminating zero, so 7 is one
    // too few.
    EXPECT_EQ(DevGetDataStreamID(device, 0, id, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(id[0], 'x');
    // Exactly enough: seven characters and the zero.
    size = 8;
    ASSERT_EQ(DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Stream1");
    size = 0;
    // With a null buffer the given size does not matter, even 0; the call answers the size needed.
    ASSERT_EQ(DevGetDataStreamID(device, 0, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    // There is one stream, so index 0 is the only one.
    EXPECT_EQ(DevGetDataStreamID(device, 1, id, &size), GC_ERR_INVALID_PARAMETER);

    // The device port: its identity and registers.
    INFO_DATATYPE type = 0;
    EXPECT_EQ(TextOf([&](char* t, size_t* s) { return GCGetPortInfo(device, PORT_INFO_MODULE, &type, t, s); }),
              "Device");
    const std::string url =
        TextOf([&](char* t, size_t* s) { return GCGetPortURLInfo(device, 0, URL_INFO_URL, &type, t, s); });
    // A test for the beginning of the text; what follows the semicolon is not checked.
    EXPECT_EQ(url.rfind("local:kellmarn_GenTL_Device.xml;", 0), 0u) << url;
    // The addresses on this port are keys, not byte offsets: address 0 gives the whole id and
    // address 1 the whole vendor name, though the id alone is longer than one byte.
    auto readText = [&](uint64_t address) {
        char text[64] = {};
        size_t n = sizeof text;
        EXPECT_EQ(GCReadPort(device, address, text, &n), GC_ERR_SUCCESS);
        return std::string(text);
    };
    EXPECT_EQ(readText(0), "40142");
    EXPECT_EQ(readText(1), "VORNA GmbH");
    EXPECT_EQ(readText(3), "USB3");
    EXPECT_EQ(readText(5), "Stream1");
    int32_t selector = 1;
    size = sizeof selector;
    ASSERT_EQ(GCWritePort(device, 4, &selector, &size), GC_ERR_SUCCESS);
    // Overwritten before the read, so the 1 expected below must come from the register and not
    // from the variable.
    selector = -1;
    size = sizeof selector;
    ASSERT_EQ(GCReadPort(device, 4, &selector, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(selector, 1);
}

TEST_F(GenTLDevice, ClosedOnceAndOpenedAgain) {
    DEV_HANDLE device = open("40142");
    DEV_HANDLE again = nullptr;
    // Refused even though the access asked for is the same; the first handle stays valid and is
    // closed below.
    EXPECT_EQ(IFOpenDevice(usb3, "40142", DEVICE_ACCESS_CONTROL, &again), GC_ERR_RESOURCE_IN_USE)
        << "a second open would lose the first camera handle";
    // An id that was never enumerated. After both refusals the output handle is still null.
    EXPECT_EQ(IFOpenDevice(usb3, "40143", DEVICE_ACCESS_CONTROL, &again), GC_ERR_INVALID_ID);
    EXPECT_EQ(again, nullptr);
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    // DevClose gives the camera back but keeps the record, so its fields can be read here and show
    // the closed state.
    EXPECT_EQ(record(device).camera, gentl::kNoCamera);
    EXPECT_EQ(record(device).open, 0);
    EXPECT_EQ(DevClose(device), GC_ERR_INVALID_HANDLE) << "already closed";
    uint32_t streams = 0;
    // A closed device is still a known module, so this call answers "not initialized", while a
    // second DevClose and a port read answer "invalid handle".
    EXPECT_EQ(DevGetNumDataStreams(device, &streams), GC_ERR_NOT_INITIALIZED);
    int32_t word = 0;
    size_t size = sizeof word;
    EXPECT_EQ(GCReadPort(device, 4, &word, &size), GC_ERR_INVALID_HANDLE) << "a closed device has no port";
    EXPECT_EQ(gentl::GetModuleType(device), gentl::ModuleType::Device) << "it stays listed";
    // The camera was really closed: the high-level interface opens it as a first open.
    HANDLE camera = W5_NO_DEVICE;
    ASSERT_EQ(qvOpenDevice(IndexOf(kMono), &camera), QV_OK);
    // A count of 1 says that no open of the producer was left over.
    EXPECT_EQ(ToDevice(camera)->camera->qv.open_count, 1u);
    // Has to be closed before the producer opens the camera again, or the open count checked
    // further down would not be 1.
    EXPECT_EQ(qvCloseDevice(camera), QV_OK);

    // The same address as before, so a consumer's old handle is valid again after the reopening.
    EXPECT_EQ(open("40142"), device) << "the listed record opens again";
    EXPECT_NE(record(device).camera, gentl::kNoCamera);
    EXPECT_EQ(param(device, "imgdataformat"), QV_MONO8) << "with the defaults";
    EXPECT_EQ(ToDevice(record(device).camera)->camera->qv.open_count, 1u);
    ASSERT_EQ(DevGetNumDataStreams(device, &streams), GC_ERR_SUCCESS);
    DS_HANDLE stream = nullptr;
    EXPECT_EQ(DevOpenDataStream(device, "Stream1", &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    // The stream was never closed by the test; DevClose has to do it, or the handle would still be
    // known as a stream.
    EXPECT_EQ(gentl::GetModuleType(stream), gentl::ModuleType::None) << "the close closed its stream";
}

// An open that fails part way leaves nothing open: the consumer got no handle to close, and a
// camera left open would answer every later open of the device "in use". Each row fails one
// request of the open, counted back from the last one of a good open; the open's last requests
// are the producer's defaults (exposure, acquisition timing mode, image format), before them
// come the camera's own open's. Whatever fails, the camera is free afterwards and opens again.
TEST_F(GenTLDevice, AnOpenThatFailsLeavesTheCameraClosed) {
    // The requests of a good open; counted after a close, as every open below comes after one.
    ASSERT_EQ(DevClose(open("40142")), GC_ERR_SUCCESS);
    // Empties the bed's record, so that the count below covers this one open.
    bed.clearRequests(mono);
    DEV_HANDLE device = open("40142");
    // Taken before DevClose, whose own requests would otherwise be counted as part of the open.
    const size_t count = bed.requests(mono).size();
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    // The largest step back below is 120. The count must be greater, because the unsigned
    // subtraction would wrap around on a shorter open.
    ASSERT_GT(count, 120u);

    bool failedAfterTheCameraOpened = false;
    for (size_t back : {1, 2, 3, 5, 10, 20, 40, 60, 80, 100, 120}) {
        SCOPED_TRACE("request " + std::to_string(count + 1 - back) + " of " + std::to_string(count));
        // Lets count - back requests pass and fails the next. If a good open took 200 requests, a
        // back of 5 would let 195 through and fail the 196th.
        bed.failAfterRequests(mono, unsigned(count - back));
        // The lines written to stderr tell which step failed; they are searched below.
        testing::internal::CaptureStderr();
        device = nullptr;
        const GC_ERROR status = IFOpenDevice(usb3, "40142", DEVICE_ACCESS_CONTROL, &device);
        const std::string lines = testing::internal::GetCapturedStderr();
        if (status == GC_ERR_SUCCESS) {
            // A failed request whose answer the open does without.
            ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
            // Closed and skipped: nothing failed from the consumer's view, so there is nothing to
            // check in this row.
            continue;
        }
        EXPECT_EQ(status, GC_ERR_ERROR);
        // The producer sets its defaults with qvSetParamInt, after the camera's own open has
        // succeeded. A line that names it marks a failure in which an open camera had to be closed
        // again.
        if (lines.find("qvSetParamInt") != std::string::npos) failedAfterTheCameraOpened = true;
        // Asks the bed directly, before the next open could hide a claim that was left behind.
        EXPECT_FALSE(bed.claimed(mono));
        device = open("40142");
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(param(device, "imgdataformat"), QV_MONO8) << "with the defaults";
        // Each row must end with the camera closed, since the request count holds for an open that
        // follows a close.
        ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    }
    // Guards the test itself: if the open's requests were reordered, the rows could all fail
    // earlier and miss the case of a camera already open.
    EXPECT_TRUE(failedAfterTheCameraOpened) << "no row failed one of the producer's defaults";
}

TEST_F(GenTLDevice, AnUnpluggedOpenCameraIsClosedAndDropped) {
    DEV_HANDLE device = open("40245");
    ASSERT_NE(device, nullptr);
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, "Stream1", &stream), GC_ERR_SUCCESS);
    bed.unplug(colour);
    // The unplug takes effect on the bed's own thread, so the list is enumerated again until one
    // device is left.
    ASSERT_TRUE(w5test::WaitUntil([&] {
        EXPECT_EQ(IFUpdateDeviceList(usb3, nullptr, 500), GC_ERR_SUCCESS);
        uint32_t count = 0;
        IFGetNumDevices(usb3, &count);
        return count == 1;
    }));
    // Unlike DevClose, which keeps the device listed, dropping it ends both handles: neither is
    // known as a module any more, and a late DevClose is refused.
    EXPECT_EQ(gentl::GetModuleType(device), gentl::ModuleType::None);
    EXPECT_EQ(gentl::GetModuleType(stream), gentl::ModuleType::None);
    EXPECT_EQ(DevClose(device), GC_ERR_INVALID_HANDLE);
    // The count and the indexes describe one list: the camera left listed is at index 0.
    char id[16] = {};
    size_t size = sizeof id;
    ASSERT_EQ(IFGetDeviceID(usb3, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "40142");
    size = sizeof id;
    EXPECT_EQ(IFGetDeviceID(usb3, 1, id, &size), GC_ERR_INVALID_PARAMETER);

    // Plugged in again, it opens as a first open: the dropped device's open was closed.
    bed.replug(colour);
    ASSERT_TRUE(w5test::WaitUntil([&] {
        EXPECT_EQ(IFUpdateDeviceList(usb3, nullptr, 500), GC_ERR_SUCCESS);
        uint32_t count = 0;
        IFGetNumDevices(usb3, &count);
        return count == 2;
    }));
    HANDLE camera = W5_NO_DEVICE;
    // The index is looked up by camera number, so the test does not depend on where the replugged
    // camera comes in the low-level enumeration.
    ASSERT_EQ(qvOpenDevice(IndexOf(kColour), &camera), QV_OK);
    EXPECT_EQ(ToDevice(camera)->camera->qv.open_count, 1u);
    // Frees the camera for the producer, which opens it again below.
    EXPECT_EQ(qvCloseDevice(camera), QV_OK);
    // Both cameras are open at the same time from here on; the unplug of one has not harmed the
    // other.
    DEV_HANDLE other = open("40142");
    EXPECT_NE(other, nullptr);
    EXPECT_NE(open("40245"), nullptr);
}

TEST_F(GenTLDevice, ClosingTheLibraryClosesOpenCameras) {
    // The handles are dropped on purpose: only GCCloseLib is left to close these two devices.
    open("40142");
    open("40245");
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // The cameras are free again: the high-level interface opens each as a first open.
    for (DWORD index = 0; index < 2; ++index) {
        HANDLE camera = W5_NO_DEVICE;
        // The two indexes cover both cameras, so it does not matter which of them comes first.
        ASSERT_EQ(qvOpenDevice(index, &camera), QV_OK) << index;
        EXPECT_EQ(ToDevice(camera)->camera->qv.open_count, 1u) << index;
        EXPECT_EQ(qvCloseDevice(camera), QV_OK);
    }
    // The library is initialised again before the fixture's TearDown runs.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
}

TEST_F(GenTLDevice, NegativeTableOfTheDeviceModule) {
    DEV_HANDLE device = open("40142");
    // Readable memory that is no module of the producer. It is all zero, so a write through the
    // wrong handle would show in the check below.
    int foreign[32] = {};
    INFO_DATATYPE type = 0;
    char text[64];
    size_t size = sizeof text;
    uint32_t count = 0;
    void* out = nullptr;
    // Each row wraps one call so that only the handle varies; std::function lets the rows capture
    // the shared output variables.
    struct Case {
        const char* call;
        std::function<GC_ERROR(void*)> run;
    };
    const Case cases[] = {
        {"DevClose", [](void* h) { return DevClose(h); }},
        {"DevGetInfo", [&](void* h) { return DevGetInfo(h, 0, &type, text, &size); }},
        {"DevGetNumDataStreams", [&](void* h) { return DevGetNumDataStreams(h, &count); }},
        {"DevGetDataStreamID", [&](void* h) { return DevGetDataStreamID(h, 0, text, &size); }},
        {"DevGetPort", [&](void* h) { return DevGetPort(h, &out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Null, foreign memory, and two live handles of other module types: a handle must be known
        // and also be a device.
        for (void* wrong : {static_cast<void*>(nullptr), static_cast<void*>(foreign), usb3, system}) {
            // Given again for each call, as a refused call may have changed it.
            size = sizeof text;
            EXPECT_EQ(c.run(wrong), GC_ERR_INVALID_HANDLE);
        }
    }
    // The refused DevGetPort calls have written no port handle.
    EXPECT_EQ(out, nullptr);
    for (int word : foreign) EXPECT_EQ(word, 0);
    // The check works the other way too: IFOpenDevice takes neither a system nor a device in place
    // of an interface.
    EXPECT_EQ(IFOpenDevice(system, "40142", DEVICE_ACCESS_CONTROL, &out), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(IFOpenDevice(device, "40142", DEVICE_ACCESS_CONTROL, &out), GC_ERR_INVALID_HANDLE);
    // Here a null output pointer is answered with "invalid handle", unlike the three calls below,
    // which answer "invalid parameter".
    EXPECT_EQ(DevGetPort(device, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DevGetInfo(device, 0, nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DevGetNumDataStreams(device, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DevGetDataStreamID(device, 0, text, nullptr), GC_ERR_INVALID_PARAMETER);
    GC_ERROR code = 0;
    size = sizeof text;
    ASSERT_EQ(GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    // The three refusals after DevGetPort returned GC_ERR_INVALID_PARAMETER, yet the last error is
    // still the one from DevGetPort: those calls return their code without recording it.
    EXPECT_EQ(code, GC_ERR_INVALID_HANDLE) << "DevGetPort records its refusal";
}

} // namespace
} // namespace gentltest
