// PCI Express boards in counting and open, beside a simulated USB 3.0 camera.
#include <cstring>

#include "model_catalogue.h"
#include "pcie_fixture.h"
#include "usb/usb_testbed.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace {

// Counts cameras and opens them by serial number with one simulated USB camera and several boards
// attached at once. Board fills in the two record fields that the checks tell boards apart by. The
// test attaches everything first, then compares each listed entry, and last opens a served, an
// unserved and an absent serial number.
class PcieEnumerationTest : public PcieTest {
  protected:
    w5sim::PcieBoardConfig Board(uint32_t model, uint32_t serial) {
        w5sim::PcieBoardConfig c;
        c.info.modelCode = model;
        c.info.serialNumber = serial;
        return c;
    }
};

TEST_F(PcieEnumerationTest, CountingListsTheBoardsBesideUsbAndOpensThemBySerialNumber) {
    // Close also takes h out of handles, so TearDown does not close it again; h still points at
    // the closed handle and must not be used below.
    Close(h); // the fixture's handle: counting and open make their own
    w5sim::UsbTestbed bed;
    w5sim::Usb3CameraConfig usb;
    usb.serialNumber = 2700;
    usb.firmwareMinor = 7;
    bed.addUsb3Camera(usb);
    w5sim::pcieAttach(0, Board(w5data::ModelCode("PXP5"), 0x120345));
    w5sim::PcieBoardConfig blank;
    blank.infoRecord = false; // no record: no serial number, not listed
    w5sim::pcieAttach(2, blank);
    w5sim::pcieAttach(3, Board(w5data::ModelCode("PXE5"), 0x222));
    w5sim::pcieAttach(5, Board(w5data::ModelCode("ABCD"), 0x333)); // a model no sensor driver serves

    DWORD count = 0;
    ASSERT_EQ(zaGetNumberDevices(nullptr, &count), 0);
    ASSERT_EQ(count, 4u);
    struct Entry {
        DWORD id, transport;
        const char* path;
    };
    // The index is the place in the listing, not the minor: the board without a record at minor 2
    // is skipped, so index 2 is /dev/tolb3. A null path is not compared.
    const Entry expected[] = {
        {2700, 5, nullptr}, {0x120345, 3, "/dev/tolb0"}, {0x222, 3, "/dev/tolb3"}, {0x333, 3, "/dev/tolb5"}};
    for (DWORD i = 0; i < 4; ++i) {
        DWORD id = 0, transport = 0;
        char path[4096] = "";
        EXPECT_EQ(zaGetDevice(i, &id), 0);
        EXPECT_EQ(zaGetModelFamilyById(i, &transport), 0);
        EXPECT_EQ(zaGetDeviceInstancePathById(i, path, sizeof path), 0);
        EXPECT_EQ(id, expected[i].id) << i;
        EXPECT_EQ(transport, expected[i].transport) << i;
        if (expected[i].path) {
            EXPECT_STREQ(path, expected[i].path);
        }
    }

    HANDLE handle = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(nullptr, 0x222, &handle), 0);
    auto* opened = ToDevice(handle);
    EXPECT_EQ(opened->kind, kKindPcie);
    DWORD model = 0;
    EXPECT_EQ(zaGetModelName(handle, &model), 0);
    EXPECT_EQ(model, w5data::ModelCode("PXE5"));
    EXPECT_EQ(zaUninitialize(handle), 0);

    HANDLE unknown = W5_NO_DEVICE;
    // Being listed is not enough to open: 0x333 was counted above, while 0x444 belongs to no
    // device, hence the different errors.
    EXPECT_EQ(zaInitialize(nullptr, 0x333, &unknown), ZA_ERR_UNKNOWN_HARDWARE);
    EXPECT_EQ(unknown, W5_NO_DEVICE);
    EXPECT_EQ(zaInitialize(nullptr, 0x444, &unknown), ZA_ERR_NOT_FOUND);
}

} // namespace
