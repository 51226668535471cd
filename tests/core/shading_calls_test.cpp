// Flat-field tables from constants and from a dark and a flat frame, and the shaded frame
// update of the USB 3.0 CMOS family on the virtual camera.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "context_object.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "w5api/za.h"

namespace {

class Shading : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        (void)zaInitializeHardware(handle); // the family table; the virtual camera has no sensor
        // Without a sensor the initialisation stops before the profile: the context gets the
        // full-frame mode of its model (EV76C560, 1280 x 1024) that the profile would give.
        tMODE& mode = ToDevice(handle)->camera->profile.Mode[0];
        mode.dwCx = mode.Htotal = 1280;
        mode.dwCy = mode.Vtotal = 1024;
        ToDevice(handle)->camera->profile.ModeCnt = 1;
    }
    void TearDown() override {
        std::free(tables.offset);
        std::free(tables.gain);
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    }
    HANDLE handle = W5_NO_DEVICE;
    ZASHADING tables{};
};

// Colour group of a pixel: first or second half of an even or odd row.
int Group(int width, int row, int column) {
    return (row & 1) * 2 + (column < width / 2 ? 0 : 1);
}

struct Frames {
    int width, height;
    std::vector<uint16_t> dark, flat;
    Frames(int w, int h, uint16_t d, uint16_t f) : width(w), height(h), dark(size_t(w) * h, d), flat(size_t(w) * h, f) {}
    // Sets the flat frame's first `count` pixels of a group.
    void Brighten(int group, int count, uint16_t value) {
        for (int r = 0; r < height && count > 0; ++r)
            for (int c = 0; c < width && count > 0; ++c)
                if (Group(width, r, c) == group) {
                    flat[size_t(r) * width + c] = value;
                    --count;
                }
    }
};

TEST_F(Shading, CalculatedTablesEvenOutEachColourGroup) {
    // 64 x 32: 512 pixels a group, so the brightest half percent is 2 pixels.
    Frames f(64, 32, 10, 2000);
    f.dark[5] = 2000; // a pixel whose flat value is no brighter than its dark value
    f.dark[64 + 40] = 30;
    ASSERT_EQ(zaCalculateShading(handle, &tables, 64, 32, f.dark.data(), f.flat.data()), ZA_OK);
    ASSERT_NE(tables.offset, nullptr);
    EXPECT_EQ(tables.width, 64u);
    EXPECT_EQ(tables.height, 32u);
    // Bright level 1999 in every group; group 0's mean dark level is (511 x 10 + 2000) / 512.
    const uint32_t target0 = (1999 - 13) * 16384u, target3 = (1999 - 10) * 16384u;
    EXPECT_EQ(tables.offset[5], 2000);
    EXPECT_EQ(tables.gain[5], 32767) << "the target itself, limited";
    EXPECT_EQ(tables.gain[0], target0 / 1990);
    EXPECT_EQ(tables.offset[64 + 40], 30);
    EXPECT_EQ(tables.gain[64 + 40], target3 / 1970);
    EXPECT_EQ(tables.gain[64 + 41], target3 / 1990);
}

TEST_F(Shading, FlatFramesOutsideTheUsefulRange) {
    struct Case {
        const char* name;
        int width, height;
        std::function<void(Frames&)> change;
        int32_t result;
    };
    const Case cases[] = {
        {"brightest pixels of group 0 at 5000", 64, 32, [](Frames& f) { f.Brighten(0, 3, 5000); },
         ZA_ERR_SHADING_HIGH},
        {"only one pixel at 5000: below the half percent", 64, 32, [](Frames& f) { f.Brighten(0, 1, 5000); },
         ZA_OK},
        {"group 3 lit at 200", 64, 32, [](Frames& f) { f.Brighten(3, 512, 200); }, ZA_ERR_SHADING_LOW},
        {"too bright wins over too dark", 64, 32,
         [](Frames& f) {
             f.Brighten(1, 3, 4500);
             f.Brighten(2, 512, 100);
         },
         ZA_ERR_SHADING_HIGH},
        {"2 x 2: no pixel to leave out, level 65535", 2, 2, [](Frames&) {}, ZA_ERR_SHADING_HIGH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frames f(c.width, c.height, 10, 2000);
        c.change(f);
        EXPECT_EQ(zaCalculateShading(handle, &tables, c.width, c.height, f.dark.data(), f.flat.data()), c.result);
        EXPECT_NE(tables.gain, nullptr) << "the tables stay allocated";
    }
    Frames f(4, 4, 0, 0);
    EXPECT_EQ(zaCalculateShading(handle, nullptr, 4, 4, f.dark.data(), f.flat.data()), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaCalculateShading(handle, &tables, 4, 4, nullptr, f.flat.data()), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaCalculateShading(W5_NO_DEVICE, &tables, 4, 4, f.dark.data(), f.flat.data()),
              ZA_ERR_INVALID_HANDLE);
}

TEST_F(Shading, ConstantTablesAndTheShadedUpdate) {
    EXPECT_EQ(zaInitializeShading(handle, nullptr, 640, 480, 0, 0x4000), ZA_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(zaInitializeShading(handle, &tables, 64, 4, 7, 9), ZA_OK);
    ASSERT_EQ(zaInitializeShading(handle, &tables, 640, 480, 0, 0x4000), ZA_OK) << "the old tables go";
    EXPECT_EQ(tables.offset[640 * 480 - 1], 0);
    EXPECT_EQ(tables.gain[640 * 480 - 1], 0x4000);

    // A 640 x 480 window of 12-bit samples: gain 1.0 and offset 0 leave each sample plus 16.
    std::vector<uint16_t> samples(640 * 480);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t((i * 7) % 4096);
    FLD field{};
    field.data = samples.data();
    field.flags = 12;
    field.xmode.mode.dwFields = field.xmode.mode.dwBinX = field.xmode.mode.swBinX = 1;
    field.xmode.mode.dwRDO = 1;
    field.xmode.windowWidth = 640;
    field.xmode.windowHeight = field.xmode.totalLines = 480;
    ASSERT_EQ(zaUpdateFrameShading(handle, &field, &tables), ZA_OK);
    ZAGETFRAME frame{};
    ASSERT_EQ(zaRetrieveFrame(handle, &frame), ZA_OK);
    const auto* got = static_cast<const uint16_t*>(frame.data);
    for (size_t r = 0; r < 480; ++r)
        for (size_t c = 0; c < 640; ++c) {
            const uint16_t v = samples[r * 640 + c];
            ASSERT_EQ(got[r * 640 + (c & 1) * 320 + c / 2], std::min(v + 16, 4095)) << r << ", " << c;
        }

    // Tables for a smaller frame never reach the update.
    ASSERT_EQ(zaInitializeShading(handle, &tables, 64, 4, 0, 0x4000), ZA_OK);
    EXPECT_EQ(zaUpdateFrameShading(handle, &field, &tables), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaUpdateFrameShading(handle, &field, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(Shading, TablesAreBoundByTheLargestFrameTheCamerasModesGive) {
    struct Case {
        DWORD width, height;
        int32_t result;
    };
    for (const Case c : {Case{1280, 1024, ZA_OK}, Case{1282, 1024, ZA_ERR_INVALID_ARGUMENT},
                         Case{1280, 1026, ZA_ERR_INVALID_ARGUMENT}, Case{65535, 65535, ZA_ERR_INVALID_ARGUMENT},
                         Case{0xFFFFFFFF, 2, ZA_ERR_INVALID_ARGUMENT}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(zaInitializeShading(handle, &tables, c.width, c.height, 0, 0x4000), c.result);
        EXPECT_EQ(tables.gain != nullptr, c.result == ZA_OK);
        std::vector<uint16_t> frame(4, 0);
        if (c.result != ZA_OK) {
            EXPECT_EQ(zaCalculateShading(handle, &tables, c.width, c.height, frame.data(), frame.data()), c.result)
                << "refused before a pixel is read";
        }
    }
    // A mode's raw variant behind the modes counts as well.
    tMODE& raw = ToDevice(handle)->camera->profile.Mode[1];
    raw.dwCx = 2048;
    raw.dwCy = 1030;
    EXPECT_EQ(zaInitializeShading(handle, &tables, 2048, 1030, 0, 0x4000), ZA_OK);
    // A camera without modes (its hardware not initialised) has no frame to correct.
    ToDevice(handle)->camera->profile.ModeCnt = 0;
    EXPECT_EQ(zaInitializeShading(handle, &tables, 64, 4, 0, 0x4000), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tables.offset, nullptr);
}

} // namespace
