// The device list of an interface on simulated USB 3.0 cameras: what the enumeration lists,
// and that after an unplug the count and the indexes of IFGetDeviceID describe one list.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gentl_fixture.h"
#include "platform/clock.h"
#include "support/no_pcie_boards.h"
#include "support/sim_camera.h"
#include "support/wait.h"
#include "usb/usb_testbed.h"

namespace gentltest {
namespace {

// Three cameras of different models, told apart by the bits that number the camera.
constexpr uint32_t kMono = 0x00040142, kColour = 0x00040245, kOther = 0x00040346;

// Fixture with three simulated USB 3.0 cameras behind the producer. The members are built before
// SetUp runs and destroyed after TearDown has ended, so the bed and its cameras are there for the
// whole life of the library under test.
class GenTLDeviceList : public GenTLSystem {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true); // the probes of the enumeration sleep
        // The handles are kept in the order kMono, kColour, kOther; the unplug test maps an id
        // back to its camera by that order.
        cameras.push_back(bed.addUsb3Camera(w5test::SimUsb3Config(kMono, "U3E5")));
        cameras.push_back(bed.addUsb3Camera(w5test::SimUsb3Config(kColour, "U3C2")));
        cameras.push_back(bed.addUsb3Camera(w5test::SimUsb3Config(kOther, "U3C4")));
        // The base set-up comes last, so the cameras are already on the bed when it runs.
        GenTLSystem::SetUp();
    }
    void TearDown() override {
        // The reverse of SetUp: the base is torn down while the virtual clock still runs, and only
        // then is the real clock put back for later tests.
        GenTLSystem::TearDown();
        w5clock::UseVirtualClock(false);
    }

    // The listed ids by IFGetDeviceID index, for as many indexes as IFGetNumDevices counts.
    std::vector<std::string> listed(IF_HANDLE iface) {
        // Stays 0 if the call fails, so the loop below then asks for no index and the caller gets
        // an empty list.
        uint32_t count = 0;
        EXPECT_EQ(IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < count; ++i)
            ids.push_back(TextOf([&](char* t, size_t* s) { return IFGetDeviceID(iface, i, t, s); }));
        return ids;
    }
    // For the commands that answer a text. The reported data type is dropped here; the access
    // status, a number, is read directly in its test.
    std::string deviceText(IF_HANDLE iface, const std::string& id, DEVICE_INFO_CMD cmd) {
        return TextOf([&](char* t, size_t* s) {
            INFO_DATATYPE type = 0;
            return IFGetDeviceInfo(iface, id.c_str(), cmd, &type, t, s);
        });
    }
    // Enumerates until the list holds `count` devices (the bed reports an unplug on its own
    // thread); the change flag of the enumeration that got there.
    bool8_t updateUntil(IF_HANDLE iface, size_t count) {
        // Neither 0 nor 1, so a returned 2 means that no enumeration reported a change.
        bool8_t changed = 2;
        EXPECT_TRUE(w5test::WaitUntil([&] {
            bool8_t c = 0;
            EXPECT_EQ(IFUpdateDeviceList(iface, &c, 500), GC_ERR_SUCCESS);
            // Only a set flag is kept: a later pass that finds nothing new does not wipe out the
            // change an earlier pass reported.
            if (c) changed = c;
            return listed(iface).size() == count;
        }));
        return changed;
    }

    w5test::NoPcieBoards noBoards;
    w5sim::UsbTestbed bed;
    std::vector<int> cameras;
};

TEST_F(GenTLDeviceList, ListsTheCamerasOfItsInterfaceWithTheirIdentity) {
    IF_HANDLE usb3 = openInterface("USB3");
    IF_HANDLE iidc = openInterface("IIDC");
    // Starts at 2 so that the 0 expected below must have been written by the call.
    bool8_t changed = 2;
    ASSERT_EQ(IFUpdateDeviceList(iidc, &changed, 500), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0) << "no IEEE 1394 camera";
    EXPECT_TRUE(listed(iidc).empty());

    ASSERT_EQ(IFUpdateDeviceList(usb3, &changed, 500), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    const std::vector<std::string> ids = listed(usb3);
    // Compared as sets, since the order of the first enumeration is not promised. An id is the
    // camera number in hexadecimal without leading zeros: 0x00040142 is listed as "40142".
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"40142", "40245", "40346"}));

    struct Expected {
        const char* id;
        const char* model;
        const char* displayName;
    };
    // The display name is built from the other texts: vendor, ". ", model, then the id in
    // brackets.
    for (const Expected& e : {Expected{"40142", "W5-U3-E5M", "VORNA GmbH. W5-U3-E5M (40142)"},
                              Expected{"40245", "W5-U3-C2C", "VORNA GmbH. W5-U3-C2C (40245)"}}) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(deviceText(usb3, e.id, DEVICE_INFO_ID), e.id);
        EXPECT_EQ(deviceText(usb3, e.id, DEVICE_INFO_VENDOR), "VORNA GmbH");
        EXPECT_EQ(deviceText(usb3, e.id, DEVICE_INFO_MODEL), e.model);
        EXPECT_EQ(deviceText(usb3, e.id, DEVICE_INFO_TLTYPE), "USB3");
        EXPECT_EQ(deviceText(usb3, e.id, DEVICE_INFO_DISPLAYNAME), e.displayName);
    }

    // The access status is a 4-byte number.
    INFO_DATATYPE type = 0;
    size_t size = 0;
    // A null buffer asks for the type and the size only.
    ASSERT_EQ(IFGetDeviceInfo(usb3, "40142", DEVICE_INFO_ACCESS_STATUS, &type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(size, 4u);
    // The fill pattern shows afterwards which bytes a call has written.
    unsigned char status[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // One byte less than the number needs: the call must refuse and not write a part of it.
    size = 3;
    EXPECT_EQ(IFGetDeviceInfo(usb3, "40142", DEVICE_INFO_ACCESS_STATUS, &type, status, &size), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(status[0], 0xEE);
    size = sizeof status;
    ASSERT_EQ(IFGetDeviceInfo(usb3, "40142", DEVICE_INFO_ACCESS_STATUS, &type, status, &size), GC_ERR_SUCCESS);
    // Puts the four bytes together with the lowest first, as a little-endian number.
    EXPECT_EQ(status[0] | status[1] << 8 | status[2] << 16 | status[3] << 24, DEVICE_ACCESS_STATUS_READWRITE);
    EXPECT_EQ(status[4], 0xEE) << "four bytes only";
    EXPECT_EQ(IFGetDeviceInfo(usb3, "40142", 6, &type, status, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(type, INFO_DATATYPE_UNKNOWN);
    size = 16;
    // The beginning of a listed id is not enough; the whole id must match.
    EXPECT_EQ(IFGetDeviceInfo(usb3, "4014", DEVICE_INFO_ID, &type, status, &size), GC_ERR_INVALID_ID);

    // Enumerating again changes nothing.
    ASSERT_EQ(IFUpdateDeviceList(usb3, &changed, 500), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);
    // The same ids in the same order, so indexes a consumer holds stay good over an enumeration
    // without changes.
    EXPECT_EQ(listed(usb3), ids);
}

TEST_F(GenTLDeviceList, AnUnpluggedCameraLeavesAPackedList) {
    IF_HANDLE usb3 = openInterface("USB3");
    // The change flag is optional: null is accepted.
    ASSERT_EQ(IFUpdateDeviceList(usb3, nullptr, 500), GC_ERR_SUCCESS);
    const std::vector<std::string> before = listed(usb3);
    ASSERT_EQ(before.size(), 3u);

    // Pull the camera listed in the middle.
    const std::string middle = before[1];
    // Which camera stands in the middle is not assumed; its id leads back to the bed's handle, for
    // example "40245" to cameras[1].
    const int camera = middle == "40142" ? cameras[0] : middle == "40245" ? cameras[1] : cameras[2];
    bed.unplug(camera);
    EXPECT_EQ(updateUntil(usb3, 2), 1);
    const std::vector<std::string> after = listed(usb3);
    // The gap is closed: the camera that was at index 2 is now at index 1, and index 2 no longer
    // exists.
    EXPECT_EQ(after, (std::vector<std::string>{before[0], before[2]})) << "the others keep their order";
    char text[32] = "untouched";
    size_t size = sizeof text;
    EXPECT_EQ(IFGetDeviceID(usb3, 2, text, &size), GC_ERR_INVALID_PARAMETER) << "no index beyond the count";
    EXPECT_EQ(size, 0u);
    EXPECT_STREQ(text, "untouched");
    INFO_DATATYPE type = 0;
    // The refused call above set the size to 0, so it is given again.
    size = sizeof text;
    EXPECT_EQ(IFGetDeviceInfo(usb3, middle.c_str(), DEVICE_INFO_ID, &type, text, &size), GC_ERR_INVALID_ID);
    // An index cut down to eight bits would turn 256 into 0 and find the first camera.
    EXPECT_EQ(IFGetDeviceID(usb3, 256, text, &size), GC_ERR_INVALID_PARAMETER);

    // Plugged in again, it joins at the end.
    bed.replug(camera);
    EXPECT_EQ(updateUntil(usb3, 3), 1);
    // A returning camera does not get its old index 1 back; it is now at index 2.
    EXPECT_EQ(listed(usb3), (std::vector<std::string>{before[0], before[2], middle}));
}

TEST_F(GenTLDeviceList, InterfaceRegistersSelectAListedDevice) {
    IF_HANDLE usb3 = openInterface("USB3");
    ASSERT_EQ(IFUpdateDeviceList(usb3, nullptr, 500), GC_ERR_SUCCESS);
    const std::vector<std::string> ids = listed(usb3);
    ASSERT_EQ(ids.size(), 3u);
    auto readInt = [&](uint64_t address) {
        // A value the registers read here do not hold, so a read that wrote nothing shows up in
        // the comparison.
        int32_t value = -1;
        size_t size = sizeof value;
        EXPECT_EQ(GCReadPort(usb3, address, &value, &size), GC_ERR_SUCCESS);
        return value;
    };
    auto readText = [&](uint64_t address) {
        char text[64] = {};
        size_t size = sizeof text;
        EXPECT_EQ(GCReadPort(usb3, address, text, &size), GC_ERR_SUCCESS);
        return std::string(text);
    };
    // Three listed devices give the selectors 0 to 2.
    EXPECT_EQ(readInt(0xD0), 2) << "the largest selector";
    int32_t selector = 2;
    size_t size = sizeof selector;
    // The selector must be written first: the registers read below describe whichever device it
    // points at.
    ASSERT_EQ(GCWritePort(usb3, 0x48, &selector, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(readInt(0x48), 2);
    EXPECT_EQ(readText(0x4C), ids[2]);
    EXPECT_EQ(readText(0x8C), "VORNA GmbH");
    // The expected model follows from the id, as the list's order is not fixed.
    EXPECT_EQ(readText(0xAC), ids[2] == "40142" ? "W5-U3-E5M" : ids[2] == "40245" ? "W5-U3-C2C" : "W5-U3-C4M");
    EXPECT_EQ(readInt(0x40), 3) << "the selected device's interface";
}

} // namespace
} // namespace gentltest
