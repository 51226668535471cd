// Hardware initialisation: the family from the model code, the profile from the module
// directory over the embedded one, and every model code's embedded profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context_object.h"
#include "context_released.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "core/family_selection.h"
#include "core/hardware_init.h"
#include "device/mode_record.h"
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
    EXPECT_EQ(cam->family, FAMILY_ZG);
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

// The camera context of an embedded profile, parsed and derived.
std::unique_ptr<_CAMERA> ParsedProfile(uint32_t id) {
    const std::string text = EmbeddedText(id);
    EXPECT_FALSE(text.empty()) << id;
    auto cam = std::make_unique<_CAMERA>();
    EXPECT_EQ(com_ParseLine(cam.get(), nullptr), ZA_OK);
    char row[512];
    // The USB 2.0 profiles end with their firmware and bitstream sections; the family feeds
    // their marker rows too and ignores that they declare no pattern, and the rows of their
    // raw bytes read as comments.
    for (const char* p = GetRow(text.c_str(), row, sizeof row); p; p = GetRow(p, row, sizeof row))
        if (skip_ws(row) && std::strcmp(row, "//CYPRESS") != 0 && std::strcmp(row, "//FPGA") != 0) {
            EXPECT_EQ(com_ParseLine(cam.get(), row), ZA_OK) << row;
        }
    EXPECT_EQ(com_CheckCCDparams(nullptr, cam.get(), false), ZA_OK);
    return cam;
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
        const auto cam = ParsedProfile(id);
        EXPECT_GE(cam->profile.ModeCnt, 3);
        EXPECT_GT(cam->profile.Mode[0].dwCx, 0);
    }
}

// The USB 2.0 and PCI Express cameras open every field with a line of their own, the first of
// the lines the sensor reads: every mode of their profiles must read rows below its window, or
// the window's last row never arrives. For a window of H rows (every height the mode takes)
// the sensor reads N = (H + VblackT + VgapT + VgapB + VblackB + VdummyB) x skip / fields rows;
// without a window N = Vactive of the mode, less the camera's VactvStart on USB 2.0. The
// camera sends 2 x ceil(N / (2 x skip)) lines on USB 2.0, N / skip on PCI Express. Behind its
// own line the frame takes the window's last row from source line VblackT + H - 1 (the top gap
// rows are not sent), or Vorigin + H - 1 with a top gap of the mode's own (VgapT): so at least
// that many lines and one more, the camera's, must come. A raw PCI Express mode reads only
// its window: the profiles have none.
TEST(EmbeddedProfiles, EveryUsb20AndPcieModeReadsRowsBelowItsWindow) {
    for (const w5data::ModelCodeRow& row : w5data::kModelCodes) {
        if (row.family != FAMILY_ZE && row.family != FAMILY_ZD) continue;
        const bool usb20 = row.family == FAMILY_ZE;
        std::vector<uint32_t> ids = {row.profileId};
        if (usb20) {
            ids.clear();
            for (const w5data::ReleaseProfileRow& release : w5data::kUsb20Profiles)
                ids.push_back(release.profileId);
        }
        for (uint32_t id : ids) {
            const auto cam = ParsedProfile(id);
            const tCCDPARAMS& keys = cam->profile.params;
            const int32_t modes = cam->profile.ModeCnt;
            for (int32_t i = 0; i < modes; ++i) {
                const tMODE& m = cam->profile.Mode[i];
                SCOPED_TRACE(testing::Message() << "profile " << id << " mode " << i);
                const int64_t skip = std::max(m.dwSkpY, 1), fields = std::max(m.dwFields, 1);
                const bool raw = (uint32_t(m.dwRDO) & kRdoRaw) != 0;
                EXPECT_TRUE(usb20 || !raw) << "a raw PCI Express mode cannot read rows below its window";
                auto sent = [&](int64_t rows) {
                    return usb20 ? 2 * ((rows + 2 * skip - 1) / (2 * skip)) : rows / skip;
                };
                const int64_t above = m.VgapT != 0 ? m.Vorigin : m.VblackT;
                const int64_t around = m.VblackT + m.VgapT + m.VgapB + m.VblackB + m.VdummyB;
                const int64_t least = usb20 ? std::max<int64_t>(m.minCy, 2) : 2;
                for (int64_t h = least; h <= m.dwCy; h += 2)
                    ASSERT_GE(sent(((h + around) * skip + fields - 1) / fields) - 1, above + h)
                        << "window of " << h;
                const int64_t whole =
                    (m.Vactive != 0 ? m.Vactive : keys.Vactive) - (usb20 ? keys.VactvStart : 0);
                EXPECT_GE(sent(whole) - 1, above + m.dwCy) << "without a window";
            }
        }
    }
}

} // namespace
