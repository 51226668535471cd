// Bad input from the caller or the host reaches no memory or wait it should not: short
// mode records, null buffers of the raw calls, profile "files" that are no regular files,
// and a camera that went away before its hardware initialisation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "context_object.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "core/family_selection.h"
#include "core/hardware_init.h"
#include "platform/environment.h"
#include "transport/virtual/virtual_camera.h"
#include "w5api/za.h"

namespace {

class CoreBadInput : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK); }
    void TearDown() override { EXPECT_EQ(zaUninitialize(handle), ZA_OK); }

    HANDLE handle = W5_NO_DEVICE;
};

// The record is allocated exactly as large as it says it is: a read past its size shows
// in the sanitizer build.
TEST_F(CoreBadInput, AModeRecordShorterThanItsFixedFieldsIsRefusedUnread) {
    for (uint16_t size : {0, 4, 47}) {
        auto* request = static_cast<SETMODE*>(std::calloc(1, size < 4 ? 4 : size));
        ASSERT_NE(request, nullptr);
        request->version = 1;
        request->size = size;
        EXPECT_EQ(zaSetModeEx(handle, request), ZA_ERR_INVALID_ARGUMENT) << size;
        std::free(request);
    }
}

TEST_F(CoreBadInput, RawRegisterAndBlockCallsRefuseANullBuffer) {
    EXPECT_EQ(za40ReadQlet(handle, 0x4858, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(za40ReadBlockRaw(handle, 0, 0, 16, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(za40WriteBlockRaw(handle, 0, 0, 16, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(za40ReadBlock(handle, 0, 16, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(za40WriteBlock(handle, 0, 16, nullptr), ZA_ERR_INVALID_ARGUMENT);
    DWORD serial = 0;
    EXPECT_EQ(za40ReadQlet(handle, 0x4858, &serial), ZA_OK);
    EXPECT_EQ(serial, kVirtualSerial);
}

// A directory or a FIFO under the profile's name is no profile: the embedded one is used,
// and nothing blocks on the FIFO.
TEST_F(CoreBadInput, AProfileNameThatIsNoRegularFileFallsBackToTheEmbeddedProfile) {
    FamilyChoice choice = ChooseFamily(ToDevice(handle), w5data::kVirtualModelCode);
    ASSERT_NE(choice.fileName, nullptr);
    ProfileText embedded = LoadProfileText(choice);
    ASSERT_EQ(embedded.status, ZA_OK);
    const std::string path = std::string(ModuleDirectory()) + choice.fileName;

    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ProfileText fromDirectory = LoadProfileText(choice);
    EXPECT_EQ(fromDirectory.status, ZA_OK);
    EXPECT_STREQ(fromDirectory.text.get(), embedded.text.get());
    rmdir(path.c_str());

    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ProfileText fromFifo = LoadProfileText(choice);
    EXPECT_EQ(fromFifo.status, ZA_OK);
    EXPECT_STREQ(fromFifo.text.get(), embedded.text.get());
    unlink(path.c_str());
}

TEST_F(CoreBadInput, AProfileFileBeyondItsBoundIsRefused) {
    FamilyChoice choice = ChooseFamily(ToDevice(handle), w5data::kVirtualModelCode);
    const std::string path = std::string(ModuleDirectory()) + choice.fileName;
    ASSERT_EQ(truncate(path.c_str(), 0), -1); // not there yet
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_EQ(truncate(path.c_str(), off_t(64) << 20), 0); // sparse: no disk space used
    EXPECT_EQ(LoadProfileText(choice).status, ZA_ERR_PROFILE);
    unlink(path.c_str());
}

// Unplugged between open and initialisation: the presence check's answer, not "unknown hardware".
TEST_F(CoreBadInput, ACameraGoneBeforeInitialisationAnswersThatItIsGone) {
    DeviceHandle* h = ToDevice(handle);
    static_cast<VirtualDevice*>(h->record)->modelCode = w5data::ModelCode("ZZZZ");
    EXPECT_EQ(zaInitializeHardware(handle), ZA_ERR_UNKNOWN_HARDWARE); // present: truly unknown
    h->ops.IsDeviceExist = [](DeviceHandle*) { return int32_t{1}; };
    EXPECT_EQ(zaInitializeHardware(handle), ZA_ERR_INVALID_HANDLE);
}

} // namespace
