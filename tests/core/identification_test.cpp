// Model identification from the catalogue, and the identification calls on a handle.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "context_object.h"
#include "context_released.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "core/library_version.h"
#include "core/model_identification.h"
#include "platform/pal.h"
#include "w5api/za.h"

namespace {

// Checks how a serial number leads to a camera model and what the identification calls answer.
// FindModel turns a serial into a catalogue row, and that row's code leads through FindModelCode
// to the filler, sensor, bus and family. The first tests walk these tables directly, the next ones
// compare the public lookups with them, and the fixture tests repeat the questions on an opened
// virtual camera. The last test asks them of the no-device handle.
TEST(ModelCatalogue, HoldsOneModelForEveryFamilySensorAndBus) {
    std::set<w5data::Filler> families;
    std::set<w5data::Sensor> sensors;
    std::set<w5data::Bus> buses;
    for (const auto& model : w5data::kModels) {
        const w5data::ModelCodeRow* code = FindModelCode(model.code);
        ASSERT_NE(code, nullptr) << model.name;
        families.insert(code->filler);
        sensors.insert(code->sensor);
        buses.insert(code->bus);
    }
    // Sets drop duplicates, so these are counts of distinct values reached from a model: another
    // model with a known sensor leaves them as they are, while the first model with a new sensor
    // makes it 11 and needs the number changed here.
    EXPECT_EQ(families.size(), 7u);
    EXPECT_EQ(sensors.size(), 10u);
    EXPECT_EQ(buses.size(), 4u);
}

// The family numbering of every layer, as zaGetModelFamily reports it and the high-level
// interface's family table gives it: 0 za, 1 zf/zb/zj, 2 ze, 3 zd, 4 the virtual-camera entries
// of the device table, 5 zg, 6 zc.
TEST(FamilyNumbering, HoldsTheValuesOfTheFamilyTable) {
    EXPECT_EQ(FAMILY_ZA, 0);
    EXPECT_EQ(FAMILY_ZF, 1);
    EXPECT_EQ(FAMILY_ZE, 2);
    EXPECT_EQ(FAMILY_ZD, 3);
    EXPECT_EQ(FAMILY_NONE, 4);
    EXPECT_EQ(FAMILY_ZG, 5);
    EXPECT_EQ(FAMILY_ZC, 6);
}

// Every model's family value is the one the family list gives its filler (zf, zb and zj 1,
// za 0, ze 2, zd 3, zg 5; hardware initialisation stores it), and the one the family table
// gives its bus (IEEE 1394 0 or 1, USB 2.0 2, PCI Express 3, USB 3.0 5).
TEST(ModelCatalogue, EveryModelHasTheFamilyValueOfItsFillerAndBus) {
    // Rows are found by filler alone, so each filler stands here once. Its bus and family value
    // are then what every model with that filler must have: a Zg model has to give Usb30 and 5.
    const struct {
        w5data::Filler filler;
        w5data::Bus bus;
        int32_t value;
    } kFamilies[] = {
        {w5data::Filler::Zf, w5data::Bus::Ieee1394, 1}, {w5data::Filler::Zb, w5data::Bus::Ieee1394, 1},
        {w5data::Filler::Zj, w5data::Bus::Ieee1394, 1}, {w5data::Filler::Za, w5data::Bus::Ieee1394, 0},
        {w5data::Filler::Ze, w5data::Bus::Usb20, 2},    {w5data::Filler::Zd, w5data::Bus::Pcie, 3},
        {w5data::Filler::Zg, w5data::Bus::Usb30, 5},
    };
    for (const w5data::ModelRow& model : w5data::kModels) {
        const w5data::ModelCodeRow* code = FindModelCode(model.code);
        ASSERT_NE(code, nullptr) << model.name;
        // Without this flag a model whose filler has no row above would skip every comparison and
        // pass unchecked.
        bool listed = false;
        for (const auto& family : kFamilies) {
            if (family.filler != code->filler) continue;
            listed = true;
            EXPECT_EQ(code->family, family.value) << model.name;
            EXPECT_EQ(code->bus, family.bus) << model.name;
        }
        EXPECT_TRUE(listed) << model.name;
    }
}

TEST(ModelCatalogue, TheVirtualCameraIsAUsb30EV76C560Model) {
    const w5data::ModelRow* model = FindModel(kVirtualSerial);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->key, 0x51u);
    EXPECT_STREQ(model->name, ZA_VIRTUAL_CAMERA_NAME);
    const w5data::ModelCodeRow* code = FindModelCode(model->code);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->bus, w5data::Bus::Usb30);
    EXPECT_EQ(code->sensor, w5data::Sensor::EV76C560);
    EXPECT_EQ(model->code, w5data::kVirtualModelCode);
}

// One serial with the answers expected for it. known chooses between comparing with the catalogue
// row and checking what a failed lookup leaves behind.
struct SerialCase {
    uint32_t serial;
    int32_t identify; // zaIdentifyDevice
    int32_t name;     // zaGetDeviceNameBySerialNumber with a 32-byte buffer
    bool known;
};

TEST(ModelIdentification, TheThreeLookupsAgree) {
    const SerialCase cases[] = {
        {0x00040043, ZA_OK, ZA_OK, true},
        {0x7FF40043, ZA_OK, ZA_OK, true}, // differs only outside 0x000F00FF
        {0x00000051, ZA_OK, ZA_OK, true},
        {0x00000099, ZA_ERR_UNKNOWN_HARDWARE, ZA_ERR_UNKNOWN_HARDWARE, false},
        {0x00100043, ZA_ERR_UNKNOWN_HARDWARE, ZA_ERR_UNKNOWN_HARDWARE, false}, // bit 20 is the camera's own
    };
    for (const SerialCase& c : cases) {
        SCOPED_TRACE(c.serial);
        // No camera is opened here: identification works on a bare context that has been given
        // nothing but a serial and two flags.
        auto cam = std::make_unique<_CAMERA>();
        cam->deviceId = c.serial;
        // Both flags start at 1 so that a write shows: a known model must replace colorFlag with
        // its own value, and an unknown serial must clear both although the call fails.
        cam->colorFlag = cam->cooledFlag = 1;
        EXPECT_EQ(zaIdentifyDevice(cam.get()), c.identify);
        // The marker text shows that a refused lookup leaves the caller's buffer alone.
        char name[32] = "unchanged";
        EXPECT_EQ(zaGetDeviceNameBySerialNumber(c.serial, name, sizeof name), c.name);
        // The mask keeps the bits that select a model: 0x7FF40043 becomes 0x00040043, the first
        // case, while 0x00100043 becomes 0x43, which has no model.
        const w5data::ModelRow* model = FindModel(c.serial & 0x000F00FF);
        // The row is read only for a known serial; an unknown one has the model ID 0.
        EXPECT_EQ(zaGetModelIDFromSn(c.serial), c.known ? model->modelId : 0u);
        if (c.known) {
            EXPECT_STREQ(name, model->name);
            EXPECT_STREQ(cam->modelName, model->name);
            EXPECT_EQ(cam->modelId, model->modelId);
            EXPECT_EQ(cam->colorFlag, uint32_t{model->color});
        } else {
            EXPECT_STREQ(name, "unchanged");
            EXPECT_EQ(cam->colorFlag, 0u);
            EXPECT_EQ(cam->cooledFlag, 0u);
        }
    }
    EXPECT_EQ(zaGetModelIDFromSn(0x00040042), zaGetModelIDFromSn(0x00040043)); // variants of one model
}

TEST(ModelIdentification, TheNameNeedsA32ByteBuffer) {
    char name[32];
    EXPECT_EQ(zaGetDeviceNameBySerialNumber(kVirtualSerial, name, 31), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaGetDeviceNameBySerialNumber(kVirtualSerial, nullptr, 32), ZA_ERR_INVALID_ARGUMENT);
    // 0x99 is an unknown serial, yet the answer is the argument error: the buffer size is checked
    // before the serial is looked up.
    EXPECT_EQ(zaGetDeviceNameBySerialNumber(0x99, name, 31), ZA_ERR_INVALID_ARGUMENT);
}

// Opens the virtual camera anew for each test and closes it afterwards. gtest runs TearDown even
// when SetUp fails, so handle starts with a defined value.
class OpenVirtualCamera : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK); }
    void TearDown() override { EXPECT_EQ(zaUninitialize(handle), ZA_OK); }
    HANDLE handle = W5_NO_DEVICE;
};

TEST_F(OpenVirtualCamera, IdentificationCallsAnswer) {
    char text[ZA_MAX_PATH];
    EXPECT_EQ(zaGetDeviceName(handle, text, 32), ZA_OK);
    EXPECT_STREQ(text, ZA_VIRTUAL_CAMERA_NAME);
    EXPECT_EQ(zaGetDeviceName(handle, text, 31), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaGetDeviceInstancePath(handle, text, sizeof text), ZA_OK);
    EXPECT_STREQ(text, "Virtual camera SN:00000051");
    // The path call also has an upper limit: ZA_MAX_PATH itself is accepted above, one more is
    // refused.
    EXPECT_EQ(zaGetDeviceInstancePath(handle, text, ZA_MAX_PATH + 1), ZA_ERR_INVALID_ARGUMENT);

    DWORD value = 7;
    EXPECT_EQ(zaGetVersion(handle, 0, &value), ZA_OK);
    EXPECT_EQ(value, kLibraryVersionWord);
    // Set again because the call before wrote the library version: selector 7 must answer ZA_OK
    // and leave the value untouched.
    value = 7;
    EXPECT_EQ(zaGetVersion(handle, 7, &value), ZA_OK);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(zaGetVersion(handle, 1, &value), 1); // the virtual camera has no driver version
    EXPECT_EQ(zaGetSYSVersion(handle, &value), 1);
    EXPECT_EQ(zaGetModelFamily(handle, &value), ZA_OK);
    EXPECT_EQ(zaGetHWN2(handle, &value), ZA_ERR_TIMEOUT);

    DWORD dll = 0;
    EXPECT_EQ(zaGetDLLVersion(&dll), ZA_OK);
    // The major version is the top byte of the word: 0x05000000 would give 5.
    EXPECT_EQ(dll >> 24, kLibraryVersionMajor);
    EXPECT_EQ(zaGetDLLVersion(nullptr), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(OpenVirtualCamera, ALockingCallWithoutItsFamilySlotGives12AndReleasesTheContext) {
    DeviceHandle* h = ToDevice(handle);
    // Taken before the calls, as the baseline for the release check at the end; a call that
    // returned early and kept its hold on the context would leave the count changed.
    uint32_t uses = h->camera->useCount;
    DWORD value = 0, length = 0;
    char text[64];
    EXPECT_EQ(zaReadReg(handle, 0x10, &value), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(zaGetDeviceUserID(handle, text, &length), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(zaSetDeviceUserID(handle, "id"), ZA_ERR_NOT_SUPPORTED);
    // A null result pointer is reported ahead of the missing slot, so the same register read now
    // gives the argument error.
    EXPECT_EQ(zaReadReg(handle, 0x10, nullptr), ZA_ERR_INVALID_ARGUMENT);
    ExpectContextReleased(handle, uses);
}

TEST(IdentificationCalls, TheNoDeviceHandleIsRefused) {
    const HANDLE none = W5_NO_DEVICE;
    DWORD value = 0, length = 4;
    char text[64];
    EXPECT_EQ(zaGetSerialNumber(none, &value), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaGetFWVersion(none, &value), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaGetModelName(none, &value), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaGetHWN2(none, &value), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaGetSYSVersion(none, &value), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaGetDeviceInstancePath(none, text, sizeof text), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaGetDeviceName(none, text, sizeof text), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaGetModelFamily(none, &value), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaGetDeviceUserID(none, text, &length), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaSetDeviceUserID(none, "id"), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaIsDeviceExist(none), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(zaCheckPrivileges(none), ZA_ERR_INVALID_HANDLE);
    // These two calls answer with the missing context instead of the invalid handle, so a caller
    // that looks for a bad handle has to expect both codes.
    EXPECT_EQ(zaGetVersion(none, 0, &value), ZA_ERR_NO_CONTEXT);
    EXPECT_EQ(zaReadReg(none, 0, &value), ZA_ERR_NO_CONTEXT);
    // With both the handle and the pointer bad, the pointer is reported.
    EXPECT_EQ(zaGetSerialNumber(none, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

} // namespace
