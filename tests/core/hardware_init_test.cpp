// Hardware initialisation: the family from the model code, the profile from the module
// directory over the embedded one, and every model code's embedded profile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "context_object.h"
#include "context_released.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "core/family_selection.h"
#include "core/hardware_init.h"
#include "families/common_mode_ops.h"
#include "platform/text_rows.h"
#include "platform/environment.h"
#include "platform/pal.h"
#include "transport/virtual/virtual_camera.h"
#include "w5api/za.h"

namespace {

std::string EmbeddedText(uint32_t id) {
    HMODULE module = nullptr;
    GetModuleHandleEx(0, nullptr, &module);
    DWORD size = SizeofResource(module, id);
    const void* data = LoadResource(module, id);
    return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

// A file in the module directory for the length of a test.
class ModuleFile {
  public:
    ModuleFile(const char* name, const std::string& content) : path_(std::string(ModuleDirectory()) + name) {
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        EXPECT_NE(file, nullptr) << path_;
        if (file == nullptr) return;
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    ~ModuleFile() { std::remove(path_.c_str()); }

  private:
    std::string path_;
};

class HardwareInit : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK); }
    void TearDown() override { EXPECT_EQ(zaUninitialize(handle), ZA_OK); }

    DeviceHandle* h() { return ToDevice(handle); }

    HANDLE handle = W5_NO_DEVICE;
};

TEST_F(HardwareInit, TheVirtualCameraGetsTheZgFamily) {
    uint32_t uses = h()->camera->useCount;
    // The virtual camera has no hardware: the zg InitHardware refuses it with 12 once the table is built.
    EXPECT_EQ(zaInitializeHardware(handle), ZA_ERR_NOT_SUPPORTED);
    ExpectContextReleased(handle, uses);
    _CAMERA* cam = h()->camera;
    EXPECT_EQ(cam->modelCode, w5data::kVirtualModelCode);
    EXPECT_EQ(cam->family, kFamilyZg);
    EXPECT_STREQ(cam->modelName, ZA_VIRTUAL_CAMERA_NAME);
    FamilyFunctionTable table = FamilyTableOf(h());
    EXPECT_EQ(table.GetModeDescriptor, com_GetModeDescriptor);
    EXPECT_EQ(table.LoadTG, nullptr);
    DWORD family = 0;
    EXPECT_EQ(zaGetModelFamily(handle, &family), ZA_OK);
    EXPECT_EQ(family, 5u);
}

TEST_F(HardwareInit, AnUnknownModelCodeGives21WithTheContextReleased) {
    static_cast<VirtualDevice*>(h()->record)->modelCode = w5data::ModelCode("ZZZZ");
    uint32_t uses = h()->camera->useCount;
    EXPECT_EQ(zaInitializeHardware(handle), ZA_ERR_UNKNOWN_HARDWARE);
    ExpectContextReleased(handle, uses);
    EXPECT_EQ(FamilyTableOf(h()).GetModeDescriptor, nullptr);
}

TEST_F(HardwareInit, AProfileFileInTheModuleDirectoryComesBeforeTheEmbeddedOne) {
    FamilyChoice choice = ChooseFamily(h(), w5data::kVirtualModelCode);
    ASSERT_NE(choice.row, nullptr);
    EXPECT_STREQ(choice.fileName, "U3E5.TM");
    EXPECT_EQ(choice.profileId, 127u);

    ProfileText embedded = LoadProfileText(choice);
    ASSERT_EQ(embedded.status, ZA_OK);
    EXPECT_EQ(std::string(embedded.text.get()), EmbeddedText(127));
    {
        // Bytes after a zero byte in the file are still read; the text ends where the file does.
        ModuleFile file("U3E5.TM", std::string("-Sensor = FILE\n\0tail", 20));
        ProfileText fromFile = LoadProfileText(choice);
        ASSERT_EQ(fromFile.status, ZA_OK);
        EXPECT_EQ(std::memcmp(fromFile.text.get(), "-Sensor = FILE\n\0tail\0", 21), 0);
    }
    {
        ModuleFile empty("U3E5.TM", "");
        ProfileText none = LoadProfileText(choice);
        ASSERT_EQ(none.status, ZA_OK);
        EXPECT_STREQ(none.text.get(), "");
    }
}

TEST(ProfileChoice, MissingResourcesAndUsb20ReleasesAreRefused) {
    FamilyChoice missing{nullptr, "NONE.TM", 132, 0, {}};
    EXPECT_EQ(LoadProfileText(missing).status, ZA_ERR_PROFILE);
    FamilyChoice unknownId{nullptr, "NONE.TM", 0, 0, {}};
    EXPECT_EQ(LoadProfileText(unknownId).status, ZA_ERR_PROFILE);
    FamilyChoice noRelease{nullptr, nullptr, 0, 0, {}};
    EXPECT_EQ(LoadProfileText(noRelease).status, ZA_ERR_NO_PROFILE_CHOSEN);
    FamilyChoice otherRelease{nullptr, nullptr, 0, 9, {}};
    ProfileText empty = LoadProfileText(otherRelease);
    EXPECT_EQ(empty.status, ZA_OK);
    EXPECT_STREQ(empty.text.get(), "");
}

// Every model code has an embedded profile that parses and derives cleanly.
TEST(EmbeddedProfiles, EveryModelCodeHasOneThatParses) {
    std::vector<uint32_t> ids;
    for (const w5data::ModelCodeRow& row : w5data::kModelCodes)
        if (row.profileId) ids.push_back(row.profileId);
    for (const w5data::ReleaseProfileRow& row : w5data::kUsb20Profiles)
        ids.push_back(row.profileId);
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        std::string text = EmbeddedText(id);
        ASSERT_FALSE(text.empty());
        auto cam = std::make_unique<_CAMERA>();
        ASSERT_EQ(com_ParseLine(cam.get(), nullptr), ZA_OK);
        char row[512];
        // The USB 2.0 profiles end with their firmware and bitstream sections; the family feeds
        // their marker rows too and ignores that they declare no pattern, and the rows of their
        // raw bytes read as comments.
        for (const char* p = GetRow(text.c_str(), row, sizeof row); p; p = GetRow(p, row, sizeof row))
            if (skip_ws(row) && std::strcmp(row, "//CYPRESS") != 0 && std::strcmp(row, "//FPGA") != 0) {
                ASSERT_EQ(com_ParseLine(cam.get(), row), ZA_OK) << row;
            }
        EXPECT_GE(cam->profile.ModeCnt, 3);
        EXPECT_EQ(com_CheckCCDparams(nullptr, cam.get(), false), ZA_OK);
        EXPECT_GT(cam->profile.Mode[0].dwCx, 0);
    }
}

} // namespace
