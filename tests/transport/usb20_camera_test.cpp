// USB 2.0 cameras through the library's enumeration and open: a blank camera gets its
// firmware at the first count and its bitstream at the first open, USB 2.0 and USB 3.0
// cameras are counted together and each opens by serial number, unplugging during the
// uploads ends the call in time.
#include <algorithm>
#include <cstring>
#include <string>

#include "device/device_handle.h"
#include "transport/usb20/usb20_transport.h"
#include "transport/usb20_fixture.h"
#include "transport/usb30_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace usb20test {
namespace {

using w5sim::Usb2Board;
using w5sim::Usb2Camera;

class EnumerationTest : public Usb20Bed {
  protected:
    // The library handles must be closed first: the bed's TearDown expects no USB use and no
    // context to remain.
    void TearDown() override {
        for (HANDLE h : handles)
            EXPECT_EQ(zaUninitialize(h), 0);
        Usb20Bed::TearDown();
    }
    // Gives null when the open is refused. A handle that opens is remembered for TearDown, so a
    // test that closes one itself must also take it off the list.
    DeviceHandle* openSerial(uint32_t serial) {
        HANDLE h = W5_NO_DEVICE;
        if (zaInitialize(nullptr, serial, &h) != ZA_OK) return nullptr;
        handles.push_back(h);
        return ToDevice(h);
    }
    // Serial numbers and transport numbers of the count, by serial number.
    std::vector<std::pair<uint32_t, uint32_t>> count() {
        DWORD n = 0;
        EXPECT_EQ(zaGetNumberDevices(nullptr, &n), 0);
        std::vector<std::pair<uint32_t, uint32_t>> listed(n);
        for (DWORD i = 0; i < n; ++i) {
            zaGetDevice(i, &listed[i].first);
            zaGetModelFamilyById(i, &listed[i].second);
        }
        // Sorting by serial number makes the expected lists independent of the order in which the
        // bus reports the cameras.
        std::sort(listed.begin(), listed.end());
        return listed;
    }
    unsigned uploads(int cam) {
        return sim(cam, [](Usb2Camera& c) { return c.firmwareUploads; });
    }
    unsigned loads(int cam) {
        return sim(cam, [](Usb2Camera& c) { return c.bitstreamLoads; });
    }
    std::vector<HANDLE> handles;
};

w5sim::Usb2CameraConfig BlankWithSerial(Usb2Board board, uint32_t serial) {
    w5sim::Usb2CameraConfig c = Blank(board);
    c.serialNumber = serial;
    return c;
}

// One count must take the blank camera through both uploads, while the ready one is listed without
// a new bitstream.
TEST_F(EnumerationTest, TheFirstCountBringsABlankCameraUpAndListsItWithTheUsb30Cameras) {
    const int blank = add(BlankWithSerial(Usb2Board::Zek3, 0x00020021));
    const int ready = add(Ready(0x00020022));
    bed.addUsb3Camera(usb30test::NewCamera());
    EXPECT_EQ(count(), (std::vector<std::pair<uint32_t, uint32_t>>{
                           {usb30test::kNewSerial, 5}, {0x00020021, 2}, {0x00020022, 2}}));
    EXPECT_EQ(uploads(blank), 1u);
    EXPECT_EQ(loads(blank), 1u); // the count's second pass opened it
    EXPECT_EQ(loads(ready), 0u);
    // Counting opens cameras but must leave none open, so the USB context is gone again.
    EXPECT_EQ(UsbContext(), nullptr);
    // Counting again uploads nothing.
    EXPECT_EQ(count().size(), 3u);
    EXPECT_EQ(uploads(blank), 1u);
    EXPECT_EQ(loads(blank), 1u);
    for (uint32_t serial : {0x00020021u, 0x00020022u, usb30test::kNewSerial}) {
        DeviceHandle* h = openSerial(serial);
        ASSERT_NE(h, nullptr) << serial;
        uint32_t read = 0;
        // Reading the serial number back through the handle's own slot shows that the open reached
        // the requested camera and not merely one of the three.
        EXPECT_EQ(h->ops.zaReadQlet(h, kRegSerialNumber, &read), ZA_OK);
        EXPECT_EQ(read, serial);
    }
}

// No count runs first, so this single open has to do both uploads itself.
TEST_F(EnumerationTest, TheFirstOpenConfiguresTheFpgaAndLaterOpensOnlySetTheInterface) {
    const int cam = add(BlankWithSerial(Usb2Board::Mt9j003, 0x00020022));
    DeviceHandle* h = openSerial(0x00020022);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(uploads(cam), 1u);
    EXPECT_EQ(loads(cam), 1u);
    EXPECT_EQ(Usb20Of(h).descriptor.bcdDevice, 7);
    uint32_t model = 0;
    EXPECT_EQ(h->ops.zaReadQlet(h, kRegModelCode, &model), ZA_OK);
    // The register's four bytes, taken in memory order, spell the model code.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&model), 4), "U2J3");
    EXPECT_EQ(zaUninitialize(h), 0);
    // The handle was closed by hand just above. Left in the list, it would be closed a second time
    // in TearDown.
    handles.clear();
    // Empties the log so that the check at the end sees the second open alone.
    clearRequests(cam);
    ASSERT_NE(openSerial(0x00020022), nullptr);
    EXPECT_EQ(loads(cam), 1u);
    auto log = requests(cam);
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](auto& r) { return r.bRequest == 0xA0 || r.bRequest == 0xB7; }));
}

// A camera whose serial number cannot be read is not listed (never as serial number 0).
TEST_F(EnumerationTest, ACameraThatCannotGiveItsSerialNumberIsNotListed) {
    const int cam = add(Ready(0x00020021));
    add(Ready(0x00020022));
    // The fault is armed on one camera only; the other must still be listed, so one bad camera
    // does not end the count.
    sim(cam, [](Usb2Camera& c) { c.faults.byCode.push_back({0xB1, 1, false}); });
    EXPECT_EQ(count(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x00020022, 2}}));
}

TEST_F(EnumerationTest, UnplugDuringAnUploadEndsTheOpenWithinTheTimeOut) {
    const int firmware = add(BlankWithSerial(Usb2Board::Zek1, 0x00020021));
    sim(firmware, [](Usb2Camera& c) { c.faults.unplugAfter = 10; });
    w5sim::Usb2CameraConfig unconfigured = Ready(0x00020022);
    // Only the FPGA is left blank, so this camera is pulled in the bitstream upload, while the one
    // above goes in the firmware upload.
    unconfigured.fpgaConfigured = false;
    const int bitstream = add(unconfigured);
    sim(bitstream, [](Usb2Camera& c) { c.unplugAfterBlocks = 1; });
    const uint64_t start = w5clock::MonotonicMs();
    HANDLE h = nullptr;
    EXPECT_EQ(zaInitialize(nullptr, 0x00020021, &h), ZA_ERR_NOT_FOUND);
    EXPECT_EQ(zaInitialize(nullptr, 0x00020022, &h), ZA_ERR_NOT_FOUND);
    EXPECT_EQ(h, W5_NO_DEVICE);
    // The budget covers both opens: 8000 ms each, 16000 ms together, measured on the virtual clock
    // that the bed switches on.
    EXPECT_LT(w5clock::MonotonicMs() - start, 2u * (2000 + 5000 + 1000));
    EXPECT_TRUE(sim(firmware, [](Usb2Camera& c) { return c.unplugged; }));
    EXPECT_TRUE(sim(bitstream, [](Usb2Camera& c) { return c.unplugged; }));
    // Both cameras were pulled, so a later count must not list leftovers of the failed opens.
    EXPECT_TRUE(count().empty());
}

} // namespace
} // namespace usb20test
