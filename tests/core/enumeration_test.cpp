// Counting, opening and closing cameras in one process, on the virtual camera.
#include <gtest/gtest.h>

#include <cstring>

#include "context_object.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "model_catalogue.h"
#include "w5api/za.h"
#include "core/camera_context_calls.h"
#include "transport/transport_calls.h"

namespace {

// Tests open cameras through Open(), which records each handle, and TearDown closes what is left,
// also after a failed ASSERT has ended the test early. A handle closed behind the fixture's back
// would be closed a second time there.
class VirtualCamera : public ::testing::Test {
  protected:
    void TearDown() override {
        for (HANDLE h : handles) {
            EXPECT_EQ(zaUninitialize(h), ZA_OK);
        }
    }
    HANDLE Open(DWORD serial = kVirtualSerial) {
        HANDLE h = nullptr;
        // A non-fatal check: after a failed open the handle is still recorded and returned, so the
        // close in TearDown is likely to report a second failure.
        EXPECT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, serial, &h), ZA_OK);
        handles.push_back(h);
        return h;
    }
    void Close(HANDLE h) {
        EXPECT_EQ(zaUninitialize(h), ZA_OK);
        // Takes the handle off the list, or TearDown would close it again.
        std::erase(handles, h);
    }
    std::vector<HANDLE> handles;
};

TEST(Enumeration, CountingWithTheVirtualNameListsTheVirtualCameraOnly) {
    // Starts at a value no count here gives, so the 1 below must come from the call.
    DWORD count = 99;
    ASSERT_EQ(zaGetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, &count), ZA_OK);
    ASSERT_EQ(count, 1u);
    DWORD id = 0, transport = 0;
    EXPECT_EQ(zaGetDevice(0, &id), ZA_OK);
    EXPECT_EQ(id, kVirtualSerial);
    EXPECT_EQ(zaGetModelFamilyById(0, &transport), ZA_OK);
    EXPECT_EQ(transport, 4u);
    char path[ZA_MAX_PATH];
    EXPECT_EQ(zaGetDeviceInstancePathById(0, path, sizeof path), ZA_OK);
    // The serial number is printed as eight hexadecimal digits: 81 is 5 * 16 + 1, hence 00000051.
    EXPECT_STREQ(path, "Virtual camera SN:00000051");
    // One more than the largest length accepted; the call has to refuse it by the number, as the
    // buffer is a byte shorter than claimed.
    EXPECT_EQ(zaGetDeviceInstancePathById(0, path, ZA_MAX_PATH + 1), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaGetDeviceUserIDById(0, path, sizeof path), ZA_OK);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(zaGetDevice(1, &id), ZA_ERR_INVALID_HANDLE);
    // Takes the result of the count above instead of counting again. The null name therefore does
    // no harm here, while zaGetNumberDevices with a null name finds nothing.
    EXPECT_EQ(zaGetNumberDevicesWithoutEnumeration(nullptr, &count), ZA_OK);
    EXPECT_EQ(count, 1u);
}

TEST(Enumeration, WithoutTheVirtualNameNothingIsFound) {
    // Another case or a trailing blank does not match either. The cast gives the list one element
    // type, which a bare nullptr beside string literals would not.
    for (const char* name : {static_cast<const char*>(nullptr), "", "vk041xt-r5", "VK041XT-R5 "}) {
        DWORD count = 99, id = 0;
        ASSERT_EQ(zaGetNumberDevices(name, &count), ZA_OK);
        EXPECT_EQ(count, 0u);
        // Finding nothing is a success with count 0, and index 0 is then refused, so no entry of
        // an earlier count stays readable.
        EXPECT_EQ(zaGetDevice(0, &id), ZA_ERR_INVALID_HANDLE);
    }
    EXPECT_EQ(zaGetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(VirtualCamera, OpenIdentifiesTheCameraAndTheContextLivesUntilTheLastClose) {
    EXPECT_FALSE(ContextObjectExists(kVirtualSerial));
    HANDLE first = Open();
    ASSERT_NE(first, W5_NO_DEVICE);
    EXPECT_TRUE(ContextObjectExists(kVirtualSerial));

    DWORD value = 0;
    EXPECT_EQ(zaGetSerialNumber(first, &value), ZA_OK);
    EXPECT_EQ(value, kVirtualSerial);
    EXPECT_EQ(zaGetFWVersion(first, &value), ZA_ERR_TIMEOUT); // the virtual camera has no firmware register
    EXPECT_EQ(zaGetModelName(first, &value), ZA_OK);
    EXPECT_EQ(value, w5data::kVirtualModelCode);
    EXPECT_EQ(zaCheckPrivileges(first), ZA_OK);

    // A second handle shares the context; closing one keeps it.
    HANDLE second = Open();
    // Both handles must point at one context at the same address. The open count goes from 2 to 1
    // at the first close, and the second close removes the context, so cam must not be used after
    // that.
    _CAMERA* cam = ToDevice(first)->camera;
    EXPECT_EQ(ToDevice(second)->camera, cam);
    EXPECT_EQ(cam->openCount, 2u);
    EXPECT_EQ(cam->virtualCamera, 1u);
    Close(first);
    EXPECT_TRUE(ContextObjectExists(kVirtualSerial));
    EXPECT_NE(FindDevLink(kVirtualSerial), nullptr);
    Close(second);
    EXPECT_FALSE(ContextObjectExists(kVirtualSerial));
    // The last close has two things to undo: the named shared-memory object and this process's own
    // link to the device.
    EXPECT_EQ(FindDevLink(kVirtualSerial), nullptr);
}

TEST(Open, AnAbsentSerialNumberGives56AndNoHandle) {
    HANDLE h = nullptr;
    EXPECT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, 82, &h), ZA_ERR_NOT_FOUND);
    EXPECT_EQ(h, W5_NO_DEVICE);
    // Cleared so that the result of the first failed open cannot pass for that of the second.
    h = nullptr;
    // The right serial number is not enough: the virtual camera is found only under its name.
    EXPECT_EQ(zaInitialize("other", kVirtualSerial, &h), ZA_ERR_NOT_FOUND);
    EXPECT_EQ(h, W5_NO_DEVICE);
    EXPECT_FALSE(ContextObjectExists(82));
    EXPECT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

TEST(Close, RefusesTheNoDeviceHandleAndADamagedOne) {
    EXPECT_EQ(zaUninitialize(W5_NO_DEVICE), ZA_ERR_INVALID_HANDLE);
    // A real address with zeroed contents, so the close has to detect it from what the record
    // holds, not from the pointer value.
    DeviceHandle damaged{};
    EXPECT_EQ(zaUninitialize(&damaged), ZA_ERR_INVALID_HANDLE);
}

TEST_F(VirtualCamera, TheVirtualHandleHasNoSensorOperationsAndOnlyItsTransportSlots) {
    DeviceHandle* h = ToDevice(Open());
    const SensorOps none{};
    // Compares the whole table with a zeroed one, so a slot added to SensorOps later is covered
    // too.
    EXPECT_EQ(std::memcmp(&h->sensorOps, &none, sizeof none), 0);
    EXPECT_EQ(h->transportLock, nullptr);
    EXPECT_EQ(h->kind, kKindVirtual);
    // The slots have different function types; the cast to void* lets one loop check them.
    for (auto slot : {(void*)h->ops.zaReadBlock, (void*)h->ops.zaWriteBlock, (void*)h->ops.StartDataStream,
                      (void*)h->ops.StopDataStream, (void*)h->ops.zaWriteEEPROM, (void*)h->ops.zaEraseEEPROM,
                      (void*)h->ops.zaDetectEEPROMsize, (void*)h->ops.ReleaseAllocatedMemory})
        EXPECT_EQ(slot, nullptr);
    DWORD value = 0;
    EXPECT_EQ(TransportReadQlet(h, kRegPacketSize, &value), ZA_OK);
    EXPECT_EQ(value, 5200u);
    EXPECT_EQ(TransportReadQlet(h, kRegSerialNumber, nullptr), ZA_ERR_INVALID_ARGUMENT);
    // Here 0 means the camera is present; Unplugged in the close tests returns 1 for one that is
    // gone.
    EXPECT_EQ(zaIsDeviceExist(h), 0);
}

} // namespace
