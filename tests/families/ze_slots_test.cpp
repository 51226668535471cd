// The ze family's small slots on a simulated USB 2.0 camera: digital I/O codes, readiness
// and the software trigger, extensions, the acquisition buffer size and the factory block.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/extension_ids.h"
#include "families/ze/ze_slots.h"
#include "transport/usb20_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace {

using usb20test::Ready;
using w5sim::Usb2Camera;

constexpr uint32_t kSerial = 0x00020059; // first serial byte 'Y': the MT9P031 hardware word

class ZeTest : public usb20test::Usb20Bed {
  protected:
    void SetUp() override { Usb20Bed::SetUp(); }
    void TearDown() override {
        if (handle != W5_NO_DEVICE) {
            EXPECT_EQ(zaUninitialize(handle), 0);
        }
        Usb20Bed::TearDown();
    }
    void openCamera(bool largeEeprom = false) {
        cam = add(Ready(kSerial, largeEeprom));
        ASSERT_EQ(zaInitialize(nullptr, kSerial, &handle), ZA_OK);
        h = ToDevice(handle);
        c = h->camera;
    }
    uint16_t fpga(unsigned reg) {
        return sim(cam, [&](Usb2Camera& s) { return s.fpga[reg]; });
    }
    void setFpga(unsigned reg, uint16_t value) {
        sim(cam, [&](Usb2Camera& s) { s.fpga[reg] = value; });
    }
    // FPGA register writes since the last clear, as (register, value).
    std::vector<std::pair<uint16_t, uint16_t>> fpgaWrites() {
        std::vector<std::pair<uint16_t, uint16_t>> writes;
        for (const w5sim::RequestRecord& r : requests(cam))
            if (r.bRequest == 0xB3) writes.emplace_back(r.wValue, r.wIndex);
        return writes;
    }
    void failRequests(uint8_t bRequest, unsigned count = 1) {
        sim(cam, [&](Usb2Camera& s) { s.faults.byCode.push_back({bRequest, count, false}); });
    }
    void setEeprom(uint32_t address, const std::vector<uint8_t>& bytes) {
        sim(cam, [&](Usb2Camera& s) { std::copy(bytes.begin(), bytes.end(), s.eeprom.begin() + address); });
    }

    int cam = -1;
    HANDLE handle = W5_NO_DEVICE;
    DeviceHandle* h = nullptr;
    _CAMERA* c = nullptr;
};

TEST_F(ZeTest, GpioModesAreCheckedAndReplaceOnlyTheirFieldAndInputModesReadInTheUpperHalf) {
    openCamera();
    setFpga(kZeRegGpio, 0x4821);
    clearRequests(cam);
    for (auto [index, mode] : {std::pair{0u, 1u}, {5u, 1u}, {1u, 15u}}) {
        EXPECT_EQ(ze_SetGPIO(h, c, index, mode), ZA_ERR_INVALID_ARGUMENT) << index << " " << mode;
    }
    EXPECT_TRUE(requests(cam).empty());
    EXPECT_EQ(ze_SetGPIO(h, c, 3, 14), ZA_OK);
    EXPECT_EQ(fpga(kZeRegGpio), 0x4E21);

    setFpga(kZeRegInputs, 0b0101);
    struct Case {
        uint32_t index, mode, level;
    } cases[] = {{1, 1, 1}, {2, 2 << 16, 0}, {3, 14, 1}, {4, 4 << 16, 0}};
    for (const Case& k : cases) {
        uint32_t mode = 99, level = 99;
        EXPECT_EQ(ze_GetGPIO(h, c, k.index, &mode, &level), ZA_OK) << k.index;
        EXPECT_EQ(mode, k.mode) << k.index;
        EXPECT_EQ(level, k.level) << k.index;
    }
    setFpga(kZeRegGpio, 0x0008);
    uint32_t mode = 0;
    EXPECT_EQ(ze_GetGPIO(h, c, 1, &mode, nullptr), ZA_OK);
    EXPECT_EQ(mode, 0x80000u);

    failRequests(0xB4); // the read of register 6 fails, the level is still read
    uint32_t level = 99;
    EXPECT_EQ(ze_GetGPIO(h, c, 1, nullptr, &level), ZA_ERR_SENSOR_BUS);
    EXPECT_EQ(level, 1u);
    failRequests(0xB3);
    EXPECT_EQ(ze_SetGPIO(h, c, 1, 2), ZA_ERR_SENSOR_BUS);
}

TEST_F(ZeTest, TheTriggerPulsesOnlyOnceTheCameraIsReady) {
    openCamera();
    setFpga(kZeRegStatus, kZeBusy);
    EXPECT_EQ(ze_IsReady(h, c), 0);
    clearRequests(cam);
    EXPECT_EQ(ze_PingTrigger(h, c), ZA_ERR_TRIGGER);
    const std::vector<w5sim::RequestRecord> sent = requests(cam);
    const auto reads =
        std::count_if(sent.begin(), sent.end(), [](const w5sim::RequestRecord& r) { return r.bRequest == 0xB4; });
    EXPECT_EQ(reads, 20);
    EXPECT_TRUE(fpgaWrites().empty());

    setFpga(kZeRegStatus, 0);
    EXPECT_EQ(ze_IsReady(h, c), 1);
    clearRequests(cam);
    EXPECT_EQ(ze_PingTrigger(h, c), ZA_OK);
    EXPECT_EQ(fpgaWrites(), (std::vector<std::pair<uint16_t, uint16_t>>{{2, 1}, {2, 0}}));
    failRequests(0xB4);
    EXPECT_EQ(ze_IsReady(h, c), 0); // an unreadable status is not ready
    EXPECT_EQ(ze_SetLED(h, c, 0x1203, 7), ZA_OK);
    EXPECT_EQ(fpga(kZeRegLed), 0x03);
}

TEST_F(ZeTest, ExtensionsStoreWhatTheFamilyAnswersAndRefuseTheRest) {
    openCamera();
    c->sensor.sensorDataBits = 12;
    for (uint32_t bits : {9u, 16u, 1u, 0x10008u})
        EXPECT_EQ(ze_SetExtention(h, c, ZA_EXT_DATA_BITS, bits), ZA_OK);
    EXPECT_EQ(c->sensor.sensorDataBits, 12u);
    for (uint32_t bits : {0u, 8u, 10u, 14u}) {
        EXPECT_EQ(ze_SetExtention(h, c, ZA_EXT_DATA_BITS, bits), ZA_OK);
        uint32_t read = 99;
        EXPECT_EQ(ze_GetExtention(h, c, ZA_EXT_DATA_BITS, &read), ZA_OK);
        EXPECT_EQ(read, bits);
    }
    EXPECT_EQ(ze_SetExtention(h, c, 1013, 7), ZA_OK);
    EXPECT_EQ(ze_SetExtention(h, c, 1014, 0x100), ZA_OK);
    EXPECT_EQ(c->sensor.verticalFlip, 7u);
    EXPECT_EQ(c->sensor.horizontalFlip, 0x100u);
    EXPECT_EQ(ze_SetExtention(h, c, ZA_EXT_GAIN, 1), ZA_ERR_INVALID_ARGUMENT);
    for (uint32_t id : {1000u, 1001u, 1002u, 1006u, 1007u}) {
        uint32_t untouched = 1234;
        EXPECT_EQ(ze_GetExtention(h, c, id, &untouched), ZA_OK) << id;
        EXPECT_EQ(untouched, 1234u) << id;
    }
    uint32_t value = 0;
    EXPECT_EQ(ze_GetExtention(h, c, 1013, &value), ZA_ERR_INVALID_ARGUMENT);
    c->sensor.originX = 16;
    c->sensor.originY = 3;
    double offset = 0;
    EXPECT_EQ(ze_GetExtentionDouble(h, c, 0, &offset), ZA_OK);
    EXPECT_EQ(offset, -16.0);
    EXPECT_EQ(ze_GetExtentionDouble(h, c, 1, &offset), ZA_OK);
    EXPECT_EQ(offset, -3.0);
    EXPECT_EQ(ze_GetExtentionDouble(h, c, 2, &offset), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(ZeTest, TheAcquisitionBufferHoldsEightTo2048Transfers) {
    openCamera();
    c->packetsPerTransferBlock = 256;
    struct Case {
        bool large;
        uint32_t bytes;
        int32_t result;
        uint32_t transfers;
    } cases[] = {{false, 8 * 131072, ZA_OK, 8},           {false, 8 * 131072 - 1, ZA_ERR_INVALID_ARGUMENT, 0},
                 {true, 2048u * 262144, ZA_OK, 2048},     {true, 2048u * 262144 + 1, ZA_ERR_INVALID_ARGUMENT, 0},
                 {true, 100 * 262144 + 5, ZA_OK, 100}};
    for (const Case& k : cases) {
        c->largePacket = k.large;
        c->transferCount = 0;
        EXPECT_EQ(ze_SetAcquisitionBufferSize(h, c, k.bytes), k.result) << k.bytes;
        EXPECT_EQ(c->transferCount, k.transfers) << k.bytes;
    }
}

TEST_F(ZeTest, FactoryTextsStartingWith0xFFAreNotSet) {
    openCamera();
    std::vector<uint8_t> block(256, 0);
    const uint32_t number = 0x01020304;
    std::memcpy(&block[12], &number, 4);
    std::memcpy(&block[32], "second", 6);
    block[64] = 0xFF;
    std::fill(block.begin() + 96, block.end(), 'x');
    setEeprom(0, block);
    char t1[200] = "untouched", t2[200], t3[200], t4[200];
    uint32_t read = 0;
    ASSERT_EQ(ze_GetFactoryInfo(h, t1, t2, t3, t4, &read), ZA_OK);
    EXPECT_STREQ(t1, "untouched");
    EXPECT_STREQ(t2, "second");
    EXPECT_STREQ(t3, "Not set");
    EXPECT_EQ(std::string(t4, 160), std::string(160, 'x'));
    EXPECT_EQ(read, number);

    failRequests(0xB1);
    EXPECT_NE(ze_GetFactoryInfo(h, t1, t2, t3, t4, &read), ZA_OK);
    for (const char* t : {t1, t2, t3, t4})
        EXPECT_STREQ(t, "Not set");
}

} // namespace
