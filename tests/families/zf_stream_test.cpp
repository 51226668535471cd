// The zf worker on a simulated 1394 camera: once a mode is loaded into its timing generator,
// the camera sends fields of its CCD scene, packed, on the isochronous channel the transport
// programmed; the field ring, the frame and the bitmap must hold that scene.
#include <algorithm>
#include <cstring>
#include <vector>

#include "families/family_runtime.h"
#include "families/zf/zf_modes.h"
#include "ieee1394/ccd_scene.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za_field.h"
#include "zf_scalar_bitmap.h"
#include "zf_golden_camera.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x40003;
constexpr uint32_t kPacket = 1040;       // 1024 bytes of payload
constexpr uint32_t kPacketsPerBlock = 10; // one transfer block; the receive ring holds ten
constexpr uint32_t kBits = 12;
constexpr DWORD kWaitMs = 5000;

class ZfStreamTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(addAndOpen(kSerial, port, h, cam, kPacket));
        handle = h;
        std::memcpy(&cam->modelCode, "F1ZF", 4); // as hardware initialisation identifies it
        // The hand-worked camera of the compiler vectors, with what initialisation leaves.
        zfgolden::SetUpCamera(*cam);
        cam->profile.params.Hfield = 100;
        cam->profile.Mode[0].Vtotal = 12; // the frame's lines, as the profile derivation gives them
        cam->family = FAMILY_ZF;
        cam->fieldSlots = 4;
        cam->packetsPerTransferBlock = kPacketsPerBlock;
        cam->zf.resetRequest = 1;
        cam->zf.gapFill = 1;
        ASSERT_EQ(zf_SetMode(h, cam, 30000, 0, nullptr, 0, 0, 0, 0), ZA_OK);
        ASSERT_EQ(zf_LoadTG(h, cam), ZA_ERR_TG_QUEUE_FULL); // loaded, every write succeeded
        const tXMODE& loaded = cam->modeRing[(cam->modeRingNext + 255) % 256];
        // The first state after the ring was emptied is numbered, not marked empty: its fields
        // are taken.
        ASSERT_EQ(loaded.sequence, 0);
        Bus().setCcdScene(port, loaded.transfersPerField);
        lines = loaded.transfersPerField;
        ASSERT_EQ(lines, 10u);
        // 1000 samples of 12 bits: 1512 packed bytes, two packets a field.
        ASSERT_EQ(Bus().ccdPacketsPerField(port), 2u);
    }
    void TearDown() override {
        if (zaIsAcquisition(handle)) {
            EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
        }
        FireBed::TearDown();
    }

    // The next queued field; null when none came in time.
    FLD* nextField() {
        FLD* field = nullptr;
        if (zaWaitForField(handle, kWaitMs) != ZA_OK || zaAcquireField(handle, &field) != ZA_OK) return nullptr;
        return field;
    }
    // Whether the field holds the scene's field of its number, line by line.
    ::testing::AssertionResult HoldsScene(const FLD& field) {
        const uint32_t width = uint32_t(field.xmode.mode.Htotal);
        for (uint32_t line = 0; line < lines; ++line)
            for (uint32_t x = 0; x < width; ++x) {
                const uint16_t want = w5sim::CcdSceneSample(uint32_t(field.fieldNumber), line, x, kBits);
                if (field.data[line * width + x] != want)
                    return ::testing::AssertionFailure() << "field " << field.fieldNumber << " line " << line << " x "
                                                         << x << ": " << field.data[line * width + x] << " != " << want;
            }
        return ::testing::AssertionSuccess();
    }

    int port = -1;
    DeviceHandle* h = nullptr;
    HANDLE handle = W5_NO_DEVICE;
    _CAMERA* cam = nullptr;
    uint32_t lines = 0;
};

TEST_F(ZfStreamTest, FramesHoldTheSceneAndBitmapsEqualTheScalarPipeline) {
    EXPECT_EQ(Bus().transmitting(port), false);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    EXPECT_TRUE(Bus().transmitting(port));
    EXPECT_TRUE(Bus().receiving(port));
    // A transfer block is complete once the camera sends the first packet of the next one.
    Bus().sendPackets(port, kPacketsPerBlock + 1);
    ASSERT_TRUE(Eventually([&] { return Bus().packetsHandled(port) == kPacketsPerBlock + 1; }));
    EXPECT_EQ(Bus().ccdFieldsSent(port), 5u);

    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->fieldNumber, 0);
    EXPECT_EQ(field->flags & 15u, kBits);
    EXPECT_EQ(field->lostPackets, 0u);
    EXPECT_EQ(field->xmode.ringIndex, cam->modeRing[(cam->modeRingNext + 255) % 256].ringIndex);
    EXPECT_TRUE(HoldsScene(*field));
    ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);

    ZAGETFRAME frame{};
    ASSERT_EQ(zaRetrieveFrame(handle, &frame), ZA_OK);
    ASSERT_EQ(frame.width, 100u);
    ASSERT_EQ(frame.height, lines);
    const uint32_t half = frame.lineLength / 2;
    const auto* samples = static_cast<const uint16_t*>(frame.data);
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < frame.width; ++x)
            ASSERT_EQ(samples[size_t{y} * frame.lineLength + (x & 1) * half + x / 2], w5sim::CcdSceneSample(0, y, x, kBits))
                << "x " << x << " y " << y;

    ASSERT_NO_FATAL_FAILURE(ExpectBitmapOfTheScalarPipeline(handle, h, cam, kBits));
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
    EXPECT_FALSE(Bus().transmitting(port));
}

// Many laps of the receive ring, block by block: every field arrives, in order, holding the
// scene of its number. The ring has room for all five fields of a block.
TEST_F(ZfStreamTest, FieldsArriveInOrderOverManyLapsOfTheRing) {
    ASSERT_EQ(zaSetNumberFieldBuffers(handle, 8), ZA_OK);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    Bus().sendPackets(port, 1); // the first packet of block 0; each round completes one block
    constexpr int32_t kFieldsPerBlock = 5;
    constexpr int32_t kBlocks = 35; // three and a half laps of the ten-block ring
    int32_t next = 0;
    for (int32_t block = 0; block < kBlocks; ++block) {
        Bus().sendPackets(port, kPacketsPerBlock);
        while (next < kFieldsPerBlock * (block + 1)) {
            FLD* field = nextField();
            ASSERT_NE(field, nullptr) << "block " << block << " field " << next;
            ASSERT_EQ(field->fieldNumber, next);
            ASSERT_EQ(field->lostPackets, 0u);
            ASSERT_TRUE(HoldsScene(*field));
            ++next;
        }
    }
}

// A packet the bus loses: the field it belonged to is still handed out, counted one packet
// short and unpacked from the next group on; the field after it is whole.
TEST_F(ZfStreamTest, ALostPacketIsCountedAndTheNextFieldIsWhole) {
    ASSERT_EQ(zaSetNumberFieldBuffers(handle, 8), ZA_OK); // room for every field of the block
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    Bus().sendPackets(port, 2); // field 0
    ASSERT_TRUE(Eventually([&] { return Bus().packetsHandled(port) == 2; }));
    Bus().dropPackets(port, 1); // the first packet of field 1
    Bus().sendPackets(port, kPacketsPerBlock);
    FLD* field = nextField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->fieldNumber, 0);
    EXPECT_TRUE(HoldsScene(*field));
    field = nextField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->fieldNumber, 1);
    EXPECT_EQ(field->lostPackets, 1u);
    // Packet 1 carries stream bytes 1024 on; unpacking resumes at the group from byte 1032.
    for (uint32_t i = 688; i < lines * 100; ++i)
        ASSERT_EQ(field->data[i], w5sim::CcdSceneSample(1, i / 100, i % 100, kBits)) << i;
    field = nextField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->fieldNumber, 2);
    EXPECT_EQ(field->lostPackets, 0u);
    EXPECT_TRUE(HoldsScene(*field));
}

} // namespace
