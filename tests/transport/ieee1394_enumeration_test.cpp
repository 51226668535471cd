// IEEE 1394 cameras in counting and open, beside a simulated USB 3.0 camera.
#include <cstring>

#include "transport/ieee1394_fixture.h"
#include "usb/usb_testbed.h"
#include "w5api/w5status.h"

using namespace firetest;

namespace {

using EnumerationTest = FireBed;

TEST_F(EnumerationTest, CountingListsThe1394CamerasBesideUsbAndOpensThemBySerialNumber) {
    w5sim::UsbTestbed bed;
    w5sim::Usb3CameraConfig usb;
    usb.serialNumber = 2700;
    usb.firmwareMinor = 7;
    bed.addUsb3Camera(usb);
    // The empty port comes first on the cleared bus, so cameras 77 and 78 get /dev/fw1 and
    // /dev/fw2; it adds nothing to the count of three.
    Bus().addEmptyPort();
    addCamera(77);
    addCamera(78);

    DWORD count = 0;
    ASSERT_EQ(zaGetNumberDevices(nullptr, &count), 0);
    ASSERT_EQ(count, 3u);
    struct Entry {
        DWORD id, transport;
        const char* path;
    };
    // The 1394 cameras are expected ahead of the USB one, although that was added first; a null
    // path is not compared.
    const Entry expected[] = {{77, 1, "/dev/fw1"}, {78, 1, "/dev/fw2"}, {2700, 5, nullptr}};
    for (DWORD i = 0; i < 3; ++i) {
        DWORD id = 0, transport = 0;
        char path[4096] = "";
        EXPECT_EQ(zaGetDevice(i, &id), 0);
        EXPECT_EQ(zaGetModelFamilyById(i, &transport), 0);
        EXPECT_EQ(zaGetDeviceInstancePathById(i, path, sizeof path), 0);
        EXPECT_EQ(id, expected[i].id);
        EXPECT_EQ(transport, expected[i].transport);
        if (expected[i].path) {
            EXPECT_STREQ(path, expected[i].path);
        }
    }
    // Counting leaves no port set up.
    EXPECT_EQ(FireLoopHandle(1), nullptr);

    // The fixture keeps this handle and closes it in TearDown.
    DeviceHandle* h = open(78);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, 1);
    DWORD serial = 0, model = 0;
    EXPECT_EQ(zaGetSerialNumber(h, &serial), 0);
    EXPECT_EQ(serial, 78u);
    EXPECT_EQ(zaGetModelName(h, &model), 0);
    // The model code is four characters packed into the DWORD without a terminator, hence the
    // comparison of raw bytes.
    EXPECT_EQ(std::memcmp(&model, "F1ZF", 4), 0);
    uint32_t version = 0;
    EXPECT_EQ(GetSYSVersion1394(h, &version), 0);
    EXPECT_GE(version >> 24, 2u); // libraw1394 2.x passes the open's version gate

    // No camera has serial 79. The call is made directly because open() would turn the status into
    // a null pointer.
    HANDLE none = W5_NO_DEVICE;
    EXPECT_EQ(zaInitialize(nullptr, 79, &none), ZA_ERR_NOT_FOUND);
    EXPECT_EQ(none, W5_NO_DEVICE);
}

} // namespace
