// The raw frame block calls on the virtual camera, which stands in for a real USB 3.0 camera
// while its playback flag is off: a field recorded into a block, its mode state played back
// into the playback camera, and the block the playback camera's field gives when recorded
// again, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "context_object.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/family_table.h"
#include "w5api/za.h"

namespace {

constexpr int32_t kHfield = 24, kVfield = 6;
constexpr DWORD kDataBytes = 2 * kHfield * kVfield;
constexpr DWORD kBlockBytes = 132 + kDataBytes;

class RawBlockCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        zaInitializeHardware(handle); // the zg family; it has no initialisation of its own yet
        ASSERT_EQ(cam()->family, FAMILY_ZG);
        cam()->profile.params.Hfield = kHfield;
        cam()->profile.params.Vfield = kVfield;
        // A field as the acquisition leaves it: a block with the header in front of the data.
        block.assign(sizeof(FLD) + 64 + kDataBytes, 0);
        FLD& f = current();
        f = FLD{};
        f.allocSize = static_cast<int32_t>(block.size());
        f.data = reinterpret_cast<uint16_t*>(block.data() + sizeof(FLD) + 63);
        for (DWORD i = 0; i < kDataBytes; ++i)
            reinterpret_cast<uint8_t*>(f.data)[i] = static_cast<uint8_t>(i * 7 + 3);
        auto* words = reinterpret_cast<uint32_t*>(&f.xmode);
        for (size_t i = 0; i < sizeof f.xmode / 4; ++i)
            words[i] = static_cast<uint32_t>(0x5000 + i);
        Playback(false);
    }
    void TearDown() override {
        current() = FLD{};
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    }
    _CAMERA* cam() { return ToDevice(handle)->camera; }
    FLD& current() { return ToDevice(handle)->link->runtime->field.current; }
    void Playback(bool on) { cam()->virtualCamera = on ? 1 : 0; }

    HANDLE handle = W5_NO_DEVICE;
    std::vector<uint8_t> block;
};

TEST_F(RawBlockCalls, RecordedFieldPlaysBackBitForBit) {
    _RAWMETADATA* recorded = nullptr;
    ASSERT_EQ(zaRetrieveRaw(handle, 0, &recorded, nullptr), ZA_OK);
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->signature, ZA_RAW_SIGNATURE);
    EXPECT_EQ(recorded->allocated, 1u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(recorded) + 132, current().data, kDataBytes), 0);

    // The playback camera takes the recorded mode state over whatever its field had.
    const tXMODE original = current().xmode;
    Playback(true);
    current().xmode = tXMODE{};
    _RAWMETADATA* untouched = nullptr;
    EXPECT_EQ(zaRetrieveRaw(handle, 0, &untouched, nullptr), ZA_OK) << "no recording from the playback camera";
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(zaSetRawData(handle, recorded), ZA_OK);
    // Recorded again, the played-back field gives the same block, header and data.
    Playback(false);
    std::vector<uint8_t> again(kBlockBytes, 0xEE);
    auto* caller = reinterpret_cast<_RAWMETADATA*>(again.data());
    DWORD size = kBlockBytes;
    ASSERT_EQ(zaRetrieveRaw(handle, 0, &caller, &size), ZA_OK);
    EXPECT_EQ(caller->allocated, 0u);
    caller->allocated = 1; // the one word that tells the owners apart
    EXPECT_EQ(std::memcmp(again.data(), recorded, kBlockBytes), 0);
    caller->allocated = 0;
    EXPECT_EQ(current().xmode.windowWidth, original.windowWidth);
    EXPECT_EQ(current().xmode.mode.Htotal, original.mode.Htotal);
    EXPECT_EQ(zaReleaseRaw(recorded), ZA_OK);
    EXPECT_EQ(zaReleaseRaw(caller), ZA_OK) << "the caller's block is not freed";
}

TEST_F(RawBlockCalls, BlocksTooSmallWrongCamerasAndForeignHeadersAreLeftAlone) {
    std::vector<uint8_t> mine(kBlockBytes, 0xEE);
    const std::vector<uint8_t> before = mine;
    auto* caller = reinterpret_cast<_RAWMETADATA*>(mine.data());
    DWORD size = kBlockBytes - 1;
    EXPECT_EQ(zaRetrieveRaw(handle, 0, &caller, &size), ZA_OK);
    EXPECT_EQ(zaRetrieveRaw(handle, 0, &caller, nullptr), ZA_OK);
    EXPECT_EQ(mine, before);
    EXPECT_EQ(size, kBlockBytes - 1);
    EXPECT_EQ(zaRetrieveRaw(handle, 0, nullptr, &size), ZA_ERR_INVALID_ARGUMENT);

    // A field larger than its block holds is not copied past the block.
    cam()->profile.params.Vfield = kVfield + 1;
    _RAWMETADATA* none = nullptr;
    EXPECT_EQ(zaRetrieveRaw(handle, 0, &none, nullptr), ZA_OK);
    EXPECT_EQ(none, nullptr);
    cam()->profile.params.Vfield = kVfield;
    // Waiting for a field while not acquiring records nothing.
    EXPECT_EQ(zaRetrieveRaw(handle, 5, &none, nullptr), ZA_OK);
    EXPECT_EQ(none, nullptr);

    size = kBlockBytes;
    ASSERT_EQ(zaRetrieveRaw(handle, 0, &caller, &size), ZA_OK);
    EXPECT_EQ(zaSetRawData(handle, caller), ZA_ERR_NOT_SUPPORTED) << "a real camera plays nothing back";
    Playback(true);
    EXPECT_EQ(zaSetRawData(handle, nullptr), ZA_ERR_NO_FRAME);
    const tXMODE kept = current().xmode;
    caller->headerSize = 100;
    EXPECT_EQ(zaSetRawData(handle, caller), ZA_ERR_INVALID_ARGUMENT);
    caller->headerSize = 132;
    caller->version = 2;
    EXPECT_EQ(zaSetRawData(handle, caller), ZA_ERR_INVALID_ARGUMENT);
    caller->signature ^= 1;
    EXPECT_EQ(zaSetRawData(handle, caller), ZA_ERR_RAW_SIGNATURE);
    EXPECT_EQ(zaReleaseRaw(caller), ZA_ERR_RAW_SIGNATURE);
    EXPECT_EQ(std::memcmp(&current().xmode, &kept, sizeof kept), 0);
    EXPECT_EQ(zaReleaseRaw(nullptr), ZA_ERR_NO_FRAME);
}

} // namespace
