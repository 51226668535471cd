// The colour-management calls on the virtual camera: profiles from the module's ICC folder or
// the caller, the built-in sRGB output, one transform at a time, and bitmaps transformed in
// place only when they are what the workers read.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../image/cms_profiles.h"
#include "context_object.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "image/pixel_records.h"
#include "platform/environment.h"
#include "w5api/za.h"

namespace {

// The test profiles of the colour workers (sRGB, and gamma 1.8 with wide primaries), copied
// to where the calls look for them.
void PutProfile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// A bitmap as the bitmap stage leaves it: rows of `stride` pixels, every byte set.
struct Bitmap {
    std::vector<uint8_t> pixels;
    ZAGETBITMAP record{};
    Bitmap(uint32_t width, uint32_t height, uint32_t stride, uint32_t bytesPerPixel = 4)
        : pixels(size_t{stride} * height * bytesPerPixel) {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 37 + i / 7);
        record.data = pixels.data();
        record.stride = stride;
        record.rows = height;
        record.width = width;
        record.height = height;
        record.bytesPerPixel = bytesPerPixel;
    }
};

class ColourManagement : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::string(ModuleDirectory()) + "ICCProfiles/";
        std::filesystem::create_directories(folder);
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        zaInitializeHardware(handle); // names the model; the zg family has no initialisation yet
    }
    void TearDown() override {
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        std::filesystem::remove_all(folder);
    }
    CmsProfiles profiles;
    std::string folder;
    HANDLE handle = W5_NO_DEVICE;
};

TEST_F(ColourManagement, ProfilesComeFromTheCallerOrTheModuleFolder) {
    // The virtual camera's model has its profile name, but the file is not there yet.
    EXPECT_EQ(zaInitCMS(handle, nullptr, nullptr, 0, 0), ZA_ERR_INPUT_PROFILE);
    EXPECT_EQ(zaInitCMS(handle, (folder + "none.icc").c_str(), nullptr, 0, 0), ZA_ERR_INPUT_PROFILE);
    // A file that is no profile, and a profile that describes no RGB data, do not open either.
    const std::string junk = folder + "junk.icc";
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a profile at all, just some text in a file", f);
    std::fclose(f);
    EXPECT_EQ(zaInitCMS(handle, junk.c_str(), nullptr, 0, 0), ZA_ERR_INPUT_PROFILE);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    ASSERT_TRUE(cmsSaveProfileToFile(lab, (folder + "lab.icc").c_str()));
    cmsCloseProfile(lab);
    EXPECT_EQ(zaInitCMS(handle, (folder + "lab.icc").c_str(), nullptr, 0, 0), ZA_ERR_INPUT_PROFILE);
    EXPECT_EQ(zaInitCMS(handle, nullptr, (folder + "lab.icc").c_str(), 0, 0), ZA_ERR_INPUT_PROFILE)
        << "an output profile that does not serve falls back to sRGB; the input is still missing";
    EXPECT_EQ(zaInitCMS(handle, nullptr, nullptr, 4, 0), ZA_ERR_INVALID_ARGUMENT);

    PutProfile(profiles.srgb, folder + "U3E5.icc");
    EXPECT_EQ(zaInitCMS(handle, nullptr, nullptr, 3, 0), ZA_OK);
    EXPECT_EQ(zaInitCMS(handle, nullptr, nullptr, 0, 0), ZA_ERR_TRANSFORM_EXISTS);
    EXPECT_EQ(zaUninitCMS(handle), ZA_OK);
    EXPECT_EQ(zaInitCMS(handle, (folder + "U3E5.icc").c_str(), nullptr, 0, 0), ZA_OK);
    EXPECT_EQ(zaUninitCMS(handle), ZA_OK);
    EXPECT_EQ(zaUninitCMS(handle), ZA_OK);

    // A model without a profile name: no default input, but the caller's profile still serves,
    // and the call says that the model had none.
    _CAMERA* cam = ToDevice(handle)->camera;
    const uint32_t code = cam->modelCode;
    cam->modelCode = 0;
    EXPECT_EQ(zaInitCMS(handle, nullptr, nullptr, 0, 0), ZA_ERR_INPUT_PROFILE);
    EXPECT_EQ(zaInitCMS(handle, (folder + "U3E5.icc").c_str(), nullptr, 0, 0), ZA_ERR_UNKNOWN_HARDWARE);
    EXPECT_EQ(zaInitCMS(handle, (folder + "U3E5.icc").c_str(), nullptr, 0, 0), ZA_ERR_TRANSFORM_EXISTS);
    cam->modelCode = code;
    // The clean-up of the camera deletes the transform left behind.
}

TEST_F(ColourManagement, BitmapsAreTransformedInPlaceUpToTheStride) {
    PutProfile(profiles.srgb, folder + "U3E5.icc");
    Bitmap untouched(5, 3, 8);
    // Without a transform nothing happens.
    Bitmap b(5, 3, 8);
    EXPECT_EQ(zaApplyPCS(handle, &b.record), ZA_OK);
    EXPECT_EQ(b.pixels, untouched.pixels);

    // sRGB to the built-in sRGB output: the identity within one, byte 3 kept.
    ASSERT_EQ(zaInitCMS(handle, nullptr, nullptr, 0, 0), ZA_OK);
    EXPECT_EQ(zaApplyPCS(handle, &b.record), ZA_OK);
    for (size_t i = 0; i < b.pixels.size(); ++i) {
        if (i % 4 == 3)
            EXPECT_EQ(b.pixels[i], untouched.pixels[i]) << i;
        else
            EXPECT_LE(std::abs(int(b.pixels[i]) - int(untouched.pixels[i])), 1) << i;
    }

    // What the workers cannot read is refused and left alone.
    Bitmap bgr(5, 3, 8, 3), tall(5, 3, 8), wide(9, 3, 8), empty(5, 3, 8);
    tall.record.height = 4;
    empty.record.data = nullptr;
    for (Bitmap* refused : {&bgr, &tall, &wide, &empty}) {
        const std::vector<uint8_t> before = refused->pixels;
        EXPECT_EQ(zaApplyPCS(handle, &refused->record), ZA_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(refused->pixels, before);
    }
    EXPECT_EQ(zaApplyPCS(handle, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaUninitCMS(handle), ZA_OK);

    // "OUTPUT.icm" in the folder replaces the built-in output: a wide-gamut output changes
    // every saturated pixel, up to the stride and no further than the height.
    PutProfile(profiles.wide, folder + "OUTPUT.icm");
    ASSERT_EQ(zaInitCMS(handle, nullptr, nullptr, 0, 0), ZA_OK);
    Bitmap c(5, 2, 8);
    c.record.rows = 2;
    c.pixels.resize(c.pixels.size() + 4 * 8, 0xEE); // a row past the height
    c.record.data = c.pixels.data();
    const std::vector<uint8_t> before = c.pixels;
    EXPECT_EQ(zaApplyPCS(handle, &c.record), ZA_OK);
    EXPECT_NE(std::vector<uint8_t>(c.pixels.begin() + 4 * 5, c.pixels.begin() + 4 * 8),
              std::vector<uint8_t>(before.begin() + 4 * 5, before.begin() + 4 * 8));
    EXPECT_EQ(std::vector<uint8_t>(c.pixels.begin() + 4 * 16, c.pixels.end()),
              std::vector<uint8_t>(before.begin() + 4 * 16, before.end()));
}

} // namespace
