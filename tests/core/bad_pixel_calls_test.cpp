// The bad-pixel list calls on the virtual camera: a list text into the camera's list with its
// correction pixels and the camera words it sets, hostile texts that leave the list in force,
// the caller's copies, release and the save through a family that has no flash here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "context_object.h"
#include "core/family_selection.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "image/bad_pixel_list.h"
#include "platform/clock.h"
#include "w5api/za.h"

namespace {

int32_t ModeZero(DeviceHandle*, _CAMERA*, SETMODE* request) {
    request->mode = 0;
    return ZA_OK;
}

class BadPixelCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true);
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_ERR_NOT_SUPPORTED); // the zg table, without its InitHardware
        _CAMERA& cam = *ToDevice(handle)->camera;
        cam.profile.ModeCnt = 1;
        cam.profile.Mode[0].dwCx = 64;
        cam.profile.Mode[0].dwCy = 48;
        cam.profile.Mode[0].dwBinX = cam.profile.Mode[0].dwBinY = 1;
        FamilyTableOf(ToDevice(handle));
        ToDevice(handle)->link->runtime->family.GetModeEx = ModeZero;
    }
    void TearDown() override {
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        w5clock::UseVirtualClock(false);
    }
    _CAMERA& cam() { return *ToDevice(handle)->camera; }
    BADPIXELSTATISTICS& own() {
        BADPIXELSTATISTICS* list = nullptr;
        EXPECT_EQ(zaGetBadPixelsList(handle, &list), ZA_OK);
        return *list;
    }

    HANDLE handle = W5_NO_DEVICE;
};

constexpr const char* kGoodList = "#Pixel correction list\n"
                                  "#Camera chip EV76C560\n"
                                  "Serial Number 00001234\n"
                                  "Active area\n"
                                  "DoBPCauto 1\n"
                                  "POINTS total : 2\n"
                                  "Dark Point at 10, 10\n"
                                  "Bright Point at 11, 10\n";

TEST_F(BadPixelCalls, ATextBecomesTheCameraListWithItsCorrectionPixels) {
    ASSERT_EQ(zaParseBadPixelsList(handle, kGoodList, nullptr, 0), ZA_OK);
    const BADPIXELSTATISTICS& list = own();
    ASSERT_EQ(list.entry_count, 3u);
    EXPECT_EQ(list.points_total, 2u);
    EXPECT_STREQ(list.serial, "00001234");
    EXPECT_EQ(cam().badPixels.activeArea, 1u);
    EXPECT_EQ(cam().doBPC, 1u);
    // Two neighbours exclude each other: (10, 10) is corrected from left, below and above.
    const BADPIXEL& first = list.entries[0];
    ASSERT_EQ(first.n, 3u);
    EXPECT_EQ(std::vector<int32_t>(first.dx, first.dx + 3), (std::vector<int32_t>{-1, 0, 0}));
    EXPECT_EQ(std::vector<int32_t>(first.dy, first.dy + 3), (std::vector<int32_t>{0, 1, -1}));

    // The caller's own list: filled, the camera's untouched, released by the caller.
    BADPIXELSTATISTICS mine{};
    ASSERT_EQ(zaParseBadPixelsList(handle, "# a\n# b\n# c\n# d\nPOINTS total : 1\nDark Point at 1, 2\n", &mine, 1), ZA_OK);
    EXPECT_EQ(mine.entry_count, 2u);
    EXPECT_EQ(mine.color, 1u);
    EXPECT_EQ(own().entry_count, 3u);
    EXPECT_EQ(zaReleaseBadPixelsList(handle, &mine), ZA_OK);
    EXPECT_EQ(mine.entries, nullptr);
    EXPECT_EQ(mine.entry_count, 2u); // totals stay

    // A null text: only the stop entry.
    ASSERT_EQ(zaParseBadPixelsList(handle, nullptr, nullptr, 0), ZA_OK);
    EXPECT_EQ(own().entry_count, 1u);
    EXPECT_EQ(own().entries[0].flags, uint32_t(BP_STOP));
    EXPECT_EQ(cam().badPixels.activeArea, 0u);
}

TEST_F(BadPixelCalls, HostileTextsLeaveTheListInForce) {
    std::string columns = "# a\n# b\n# c\n# d\nCOLUMNS total : 30000\n";
    for (int i = 0; i < 30000; ++i) columns += "Column at " + std::to_string(i) + "\n";
    std::string longLine = "# a\n# b\n# c\n" + std::string(10000, 'Z') + "\n";
    const struct {
        const char* name;
        std::string text;
        int32_t status;
    } cases[] = {
        {"a point with one number", "# a\n# b\n# c\n# d\nPOINTS total : 1\nBright Point at 5\n", 30},
        {"three header lines, then something else", "# a\n# b\n# c\nhello\n", 30},
        {"a coordinate beyond 32 bits", "# a\n# b\n# c\n# d\nPOINTS total : 1\nDark Point at 99999999999, 1\n", 30},
        {"a header token missing", "Serial Number\n", 30},
        {"a cluster section without its cluster line", "# a\n# b\n# c\n# d\nCLUSTERS total : 1\n3 4\n", 30},
        {"more column pixels than a list holds", columns, 31},
        {"a line longer than a row, cut and then unknown", longLine, 30},
    };
    ASSERT_EQ(zaParseBadPixelsList(handle, kGoodList, nullptr, 0), ZA_OK);
    const BADPIXEL* entries = own().entries;
    for (const auto& c : cases) {
        EXPECT_EQ(zaParseBadPixelsList(handle, c.text.c_str(), nullptr, 0), c.status) << c.name;
        EXPECT_EQ(own().entries, entries) << c.name;
        EXPECT_EQ(own().entry_count, 3u) << c.name;
        EXPECT_EQ(cam().badPixels.activeArea, 1u) << c.name;
    }
    // Accepted, though odd: negative coordinates wrap outside every frame; a huge total ends
    // with the text.
    for (const char* odd : {"# a\n# b\n# c\n# d\nPOINTS total : 1\nDark Point at -5, -7\n",
                            "# a\n# b\n# c\n# d\nPOINTS total : -1\nDark Point at 1, 1\n"})
        EXPECT_EQ(zaParseBadPixelsList(handle, odd, nullptr, 1), ZA_OK) << odd;
}

TEST_F(BadPixelCalls, TheCameraKeepsACopyOfASetList) {
    std::vector<BADPIXEL> entries = {BADPIXEL{BP_DARK | BP_CORRECT, 4, 4, 0, {}, {}}, BADPIXEL{BP_STOP, 0, 0, 0, {}, {}}};
    BADPIXELSTATISTICS mine{};
    mine.points_total = 1;
    mine.entry_count = 2;
    mine.entries = entries.data();
    ASSERT_EQ(zaSetBadPixelsList(handle, &mine), ZA_OK);
    entries[0].x = 40;
    ASSERT_NE(own().entries, entries.data());
    EXPECT_EQ(own().entries[0].x, 4u);
    ASSERT_EQ(zaEvaluateCorrectionPixels(handle, nullptr, 0), ZA_OK);
    EXPECT_EQ(own().entries[0].n, 4u);

    EXPECT_EQ(zaReleaseBadPixelsList(handle, nullptr), ZA_OK);
    EXPECT_EQ(own().entries, nullptr);
    EXPECT_EQ(own().points_total, 1u);
    mine.entry_count = 1u << 30; // more than any list holds: the camera keeps no entries
    EXPECT_EQ(zaSetBadPixelsList(handle, &mine), ZA_OK);
    EXPECT_EQ(own().entries, nullptr);
    EXPECT_EQ(zaSetBadPixelsList(handle, nullptr), ZA_OK);
    EXPECT_EQ(own().entries, nullptr);
}

TEST_F(BadPixelCalls, BadHandlesAndAFamilyWithoutFlash) {
    // The virtual camera's family saves to the flash file system, which it does not have.
    EXPECT_EQ(zaSaveBadPixelsList(handle), ZA_ERR_FLASH_FS);
    EXPECT_EQ(zaGetBadPixelsList(handle, nullptr), ZA_ERR_INVALID_ARGUMENT);
    for (HANDLE bad : {W5_NO_DEVICE, HANDLE(nullptr)}) {
        EXPECT_EQ(zaParseBadPixelsList(bad, kGoodList, nullptr, 0), ZA_ERR_INVALID_HANDLE);
        EXPECT_EQ(zaReleaseBadPixelsList(bad, nullptr), ZA_ERR_INVALID_HANDLE);
        EXPECT_EQ(zaSaveBadPixelsList(bad), ZA_ERR_INVALID_HANDLE);
        EXPECT_EQ(zaEvaluateCorrectionPixels(bad, nullptr, 0), ZA_ERR_INVALID_HANDLE);
    }
}

} // namespace
