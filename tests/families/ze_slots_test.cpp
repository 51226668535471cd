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
#include "families/mode_ring.h"
#include "device/cmos_mode_words.h"
#include "families/ze/ze_mode.h"
#include "families/ze/ze_slots.h"
#include "transport/usb20_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace {

using usb20test::Ready;
using w5sim::Usb2Camera;

constexpr uint32_t kSerial = 0x00020059; // first serial byte 'Y': the MT9P031 hardware word

// Attaches one simulated camera and opens it through zaInitialize, then keeps the library's own
// device and camera objects in h and c, so that the tests can call the ze_ slots directly and set
// camera fields by hand.
class ZeTest : public usb20test::Usb20Bed {
  protected:
    void SetUp() override { Usb20Bed::SetUp(); }
    void TearDown() override {
        // The handle is closed while the test bed is still up; a test that never opened one skips
        // this.
        if (handle != W5_NO_DEVICE) {
            EXPECT_EQ(zaUninitialize(handle), 0);
        }
        Usb20Bed::TearDown();
    }
    void openCamera(bool largeEeprom = false, uint32_t serial = kSerial) {
        cam = add(Ready(serial, largeEeprom));
        ASSERT_EQ(zaInitialize(nullptr, serial, &handle), ZA_OK);
        h = ToDevice(handle);
        c = h->camera;
    }
    // Looks at the simulated camera's register itself, not through the library, so a test can tell
    // what really reached the camera.
    uint16_t fpga(unsigned reg) {
        return sim(cam, [&](Usb2Camera& s) { return s.fpga[reg]; });
    }
    void setFpga(unsigned reg, uint16_t value) {
        sim(cam, [&](Usb2Camera& s) { s.fpga[reg] = value; });
    }
    // FPGA register writes since the last clear, as (register, value).
    std::vector<std::pair<uint16_t, uint16_t>> fpgaWrites() {
        std::vector<std::pair<uint16_t, uint16_t>> writes;
        // Request 0xB3 is the register write: wValue names the register and wIndex carries the
        // value. The pairs keep the order of sending.
        for (const w5sim::RequestRecord& r : requests(cam))
            if (r.bRequest == 0xB3) writes.emplace_back(r.wValue, r.wIndex);
        return writes;
    }
    // Makes the next count requests with this code fail. With the default of 1, a later request of
    // the same code succeeds again, which the GPIO test relies on.
    void failRequests(uint8_t bRequest, unsigned count = 1) {
        sim(cam, [&](Usb2Camera& s) { s.faults.byCode.push_back({bRequest, count, false}); });
    }
    // The copy has no bounds check: address plus the number of bytes must stay within the
    // simulated EEPROM.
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
    // Lines count from 1 to 4, so 0 and 5 are refused, and so is mode 15 on a valid line. The
    // refusal comes before any request goes to the camera.
    for (auto [index, mode] : {std::pair{0u, 1u}, {5u, 1u}, {1u, 15u}}) {
        EXPECT_EQ(ze_SetGPIO(h, c, index, mode), ZA_ERR_INVALID_ARGUMENT) << index << " " << mode;
    }
    EXPECT_TRUE(requests(cam).empty());
    EXPECT_EQ(ze_SetGPIO(h, c, 3, 14), ZA_OK);
    EXPECT_EQ(fpga(kZeRegGpio), 0x4E21);

    // Input lines 1 and 3 high on the wire: register 16 reads 0b0101.
    sim(cam, [](Usb2Camera& s) {
        for (unsigned line : {1u, 3u})
            w5sim::usb2DriveInput(s, line, true);
    });
    struct Case {
        uint32_t index, mode, level;
    } cases[] = {{1, 1, 1}, {2, 2 << 16, 0}, {3, 14, 1}, {4, 4 << 16, 0}};
    for (const Case& k : cases) {
        // 99 is neither a mode nor a level expected here, so a value the call failed to store
        // would show.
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
    // While the camera stays busy the trigger reads the status 20 times, then gives up with an
    // error and writes no register, so no half pulse is left behind.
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
    // The pulse is register 2 set to 1 and then back to 0, in that order and with no other
    // register write.
    EXPECT_EQ(fpgaWrites(), (std::vector<std::pair<uint16_t, uint16_t>>{{2, 1}, {2, 0}}));
    failRequests(0xB4);
    EXPECT_EQ(ze_IsReady(h, c), 0); // an unreadable status is not ready
    // The upper bits of 0x1203 are dropped, leaving 0x03 in the register; the last argument, 7,
    // does not show there.
    EXPECT_EQ(ze_SetLED(h, c, 0x1203, 7), ZA_OK);
    EXPECT_EQ(fpga(kZeRegLed), 0x03);
}

TEST_F(ZeTest, ExtensionsStoreWhatTheFamilyAnswersAndRefuseTheRest) {
    openCamera();
    c->sensor.sensorDataBits = 12;
    // Unsupported depths are ignored without an error: the result is ZA_OK and the 12 stays.
    // 0x10008 shows that the whole word is compared, since its low half alone would be a valid 8.
    for (uint32_t bits : {9u, 16u, 1u, 0x10008u})
        EXPECT_EQ(ze_SetExtention(h, c, ZA_EXT_DATA_BITS, bits), ZA_OK);
    EXPECT_EQ(c->sensor.sensorDataBits, 12u);
    for (uint32_t bits : {0u, 8u, 10u, 14u}) {
        EXPECT_EQ(ze_SetExtention(h, c, ZA_EXT_DATA_BITS, bits), ZA_OK);
        uint32_t read = 99;
        EXPECT_EQ(ze_GetExtention(h, c, ZA_EXT_DATA_BITS, &read), ZA_OK);
        EXPECT_EQ(read, bits);
    }
    // The flip values are stored as given, not reduced to 0 or 1.
    EXPECT_EQ(ze_SetExtention(h, c, 1013, 7), ZA_OK);
    EXPECT_EQ(ze_SetExtention(h, c, 1014, 0x100), ZA_OK);
    EXPECT_EQ(c->sensor.verticalFlip, 7u);
    EXPECT_EQ(c->sensor.horizontalFlip, 0x100u);
    EXPECT_EQ(ze_SetExtention(h, c, ZA_EXT_GAIN, 1), ZA_ERR_INVALID_ARGUMENT);
    // These ids answer ZA_OK without storing anything, so a caller must set its variable
    // beforehand. Id 1013 below is different: it can be set, but reading it is an error.
    for (uint32_t id : {1000u, 1001u, 1002u, 1006u, 1007u}) {
        uint32_t untouched = 1234;
        EXPECT_EQ(ze_GetExtention(h, c, id, &untouched), ZA_OK) << id;
        EXPECT_EQ(untouched, 1234u) << id;
    }
    uint32_t value = 0;
    EXPECT_EQ(ze_GetExtention(h, c, 1013, &value), ZA_ERR_INVALID_ARGUMENT);
    // The origins are reported negated, as offsets: id 0 gives -originX and id 1 gives -originY.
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
    // A transfer is 256 packets: 256 x 512 = 131072 bytes with small packets, 256 x 1024 = 262144
    // with large ones.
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
        // Cleared for each case, so that a refused size can be seen to leave the count alone.
        c->transferCount = 0;
        EXPECT_EQ(ze_SetAcquisitionBufferSize(h, c, k.bytes), k.result) << k.bytes;
        EXPECT_EQ(c->transferCount, k.transfers) << k.bytes;
    }
}

TEST_F(ZeTest, FactoryTextsStartingWith0xFFAreNotSet) {
    openCamera();
    std::vector<uint8_t> block(256, 0);
    const uint32_t number = 0x01020304;
    // The number lies at byte 12 and the second, third and fourth texts at bytes 32, 64 and 96.
    std::memcpy(&block[12], &number, 4);
    std::memcpy(&block[32], "second", 6);
    block[64] = 0xFF;
    std::fill(block.begin() + 96, block.end(), 'x');
    setEeprom(0, block);
    char t1[200] = "untouched", t2[200], t3[200], t4[200];
    uint32_t read = 0;
    ASSERT_EQ(ze_GetFactoryInfo(h, t1, t2, t3, t4, &read), ZA_OK);
    // A successful read leaves the caller's first text as it was; only the failed read further
    // down overwrites it.
    EXPECT_STREQ(t1, "untouched");
    EXPECT_STREQ(t2, "second");
    EXPECT_STREQ(t3, "Not set");
    // The fourth text fills its 160 bytes, 96 to 255, with no zero among them, so it is compared
    // by length and not as a C string.
    EXPECT_EQ(std::string(t4, 160), std::string(160, 'x'));
    EXPECT_EQ(read, number);

    failRequests(0xB1);
    EXPECT_NE(ze_GetFactoryInfo(h, t1, t2, t3, t4, &read), ZA_OK);
    for (const char* t : {t1, t2, t3, t4})
        EXPECT_STREQ(t, "Not set");
}

} // namespace

namespace {

// What the sensor driver was handed.
std::vector<tXMODE> gApplied;
int32_t RecordMode(DeviceHandle*, _CAMERA*, tXMODE& mode) {
    // A copy is kept, so later requests cannot change the entries a test has yet to check.
    gApplied.push_back(mode);
    return 7; // passed on as the mode change's result
}

class ZeModeTest : public ZeTest {
  protected:
    void SetUp() override {
        ZeTest::SetUp();
        // The camera must be open first: h and c are null until then, and the profile values below
        // replace those of the opened camera.
        openCamera();
        gApplied.clear();
        h->sensorOps.SetMode2Device = RecordMode;
        tPROFILE& p = c->profile;
        // Only mode 0 exists; a request for mode 1 lies beyond the profile.
        p.ModeCnt = 1;
        p.params.Hactive = 2752;
        p.params.Vactive = 2004;
        p.params.VactvStart = 4;
        p.params.MinGap = 2;
        tMODE& m = p.Mode[0];
        m.dwCx = 2592;
        m.dwCy = 1944;
        m.minCy = 8;
        m.dwFields = 1;
        m.dwBinY = 1;
        m.dwSkpY = 1;
        m.Horigin = 16;
        m.Vorigin = 6;
        m.VblackT = 4;
        m.VblackB = 3;
        m.VdummyB = 1;
        // gainIndex 1 selects this entry; with the user's 1.5 dB it makes the 7.5 dB the mode
        // request is checked for.
        m.Gain[1] = 6.0;
        c->gainIndex = 1;
        c->sensor.userGainDb = 1.5;
        c->sensor.sensorDataBits = 14;
        c->sensor.triggerMode = 4;
        c->sensor.triggerInverted = 1;
    }
};

TEST_F(ZeModeTest, AModeRequestFillsTheNextRingEntryAndGoesToTheSensorDriver) {
    ClearModeRing(c); // as a new context: the first request must not look like an empty entry
    ASSERT_EQ(ze_SetMode(h, c, 20000, 0, nullptr, 0, 101, 640, 5), 7);
    ASSERT_EQ(gApplied.size(), 1u);
    const tXMODE& e = gApplied[0];
    EXPECT_NE(e.sequence, kEmptyModeEntry);
    EXPECT_EQ(c->modeSequence, e.sequence); // the newest request, as the worker's new-mode test reads it
    EXPECT_EQ(c->sensor.newModePending, 1u);
    // The request gives microseconds, the entry holds seconds: 20000 becomes 0.02.
    EXPECT_EQ(e.exposure, 0.02);
    EXPECT_EQ(e.gainDb, 7.5);
    EXPECT_EQ(e.sensorDataBits, 14u);
    EXPECT_EQ(e.bitsPerSample, 12u);
    EXPECT_EQ(e.trigger, 4u);
    EXPECT_EQ(e.familyWords[kCmosTriggerInverted], 1u);
    EXPECT_EQ(e.familyWords[kCmosDirectUpdate], 0u);
    // Rows: 5 becomes 6, then at least minCy; the first row even.
    EXPECT_EQ(e.lines, 8u);
    EXPECT_EQ(e.firstLine, 100u);
    // The width of 640 asked for is not used: the entry keeps the mode's full 2592 columns.
    EXPECT_EQ(e.columns, 2592u);
    // Window rows 8, Vorigin 6, MinGap 2, VblackB 3 and VdummyB 1 make 20 frame rows.
    EXPECT_EQ(e.totalLines, 8u + 6 + 2 + 3 + 1);
    EXPECT_EQ(e.sensorWidth, 2752u);
    // The readout start adds VactvStart 4 to the row asked for, 101, not to the evened 100.
    EXPECT_EQ(e.readoutWord, 101u + 4);
    // The readout has no gap rows: window 8, VblackT 4, VblackB 3 and VdummyB 1 make 16 lines.
    EXPECT_EQ(e.sensorHeight, 8u + 4 + 3 + 1);
    EXPECT_EQ(c->sensor.originX, 16u);
    EXPECT_EQ(c->sensor.originY, 6u);

    // Without a window: the whole mode, the readout from the camera keys.
    ASSERT_EQ(ze_SetMode(h, c, 20000, 0, nullptr, 0, 0, 0, 0), 7);
    EXPECT_EQ(gApplied[1].lines, 1944u);
    EXPECT_EQ(gApplied[1].firstLine, 0u);
    // Vactive 2004 less VactvStart 4. Summing as for a window would give 1944 + 4 + 3 + 1 = 1952.
    EXPECT_EQ(gApplied[1].sensorHeight, 2000u);
    EXPECT_TRUE(gApplied[1].modeChanged);
    // A window near the bottom is moved up to fit.
    ASSERT_EQ(ze_SetMode(h, c, 20000, 0, nullptr, 0, 1943, 640, 100), 7);
    // 1944 rows less the 100 asked for leave 1844 as the last possible first row.
    EXPECT_EQ(gApplied[2].firstLine, 1844u);
    // A new exposure keeps the window and asks for a direct update.
    ASSERT_EQ(ze_SetExposure(h, c, 30000), 7);
    EXPECT_EQ(gApplied[3].familyWords[kCmosDirectUpdate], 1u);
    EXPECT_EQ(gApplied[3].firstLine, 1844u);
    EXPECT_TRUE(gApplied[3].modeChanged);
    // The same exposure again still goes to the sensor driver, but no longer counts as a change.
    ASSERT_EQ(ze_SetExposure(h, c, 30000), 7);
    EXPECT_FALSE(gApplied[4].modeChanged);
}

TEST_F(ZeModeTest, AModeBeyondTheProfileChangesNothing) {
    const int32_t sequence = c->modeSequence;
    c->exposure = 1234;
    // The result is ZA_OK although nothing happens: neither the ring's sequence nor the stored
    // exposure moves, and the driver is not called.
    EXPECT_EQ(ze_SetMode(h, c, 20000, 1, nullptr, 0, 0, 0, 0), ZA_OK);
    EXPECT_TRUE(gApplied.empty());
    EXPECT_EQ(c->modeSequence, sequence);
    EXPECT_EQ(c->exposure, 1234u);
}

TEST_F(ZeModeTest, SetModeExTakesOnlyPacketsPerTransferFrom5To1024) {
    c->packetsPerTransferBlock = 256;
    SETMODE request{};
    // Values just outside 5 to 1024 are ignored with ZA_OK, keeping the 256; both limits
    // themselves are taken. None of these calls reaches the sensor driver.
    for (uint32_t ignored : {0u, 4u, 1025u, 0xFFFFFFFFu}) {
        request.packetsPerBlock = ignored;
        EXPECT_EQ(ze_SetModeEx(h, c, &request), ZA_OK);
        EXPECT_EQ(c->packetsPerTransferBlock, 256u) << ignored;
    }
    for (uint32_t taken : {5u, 1024u}) {
        request.packetsPerBlock = taken;
        EXPECT_EQ(ze_SetModeEx(h, c, &request), ZA_OK);
        EXPECT_EQ(c->packetsPerTransferBlock, taken);
    }
    EXPECT_TRUE(gApplied.empty());
}

} // namespace

namespace {

TEST_F(ZeTest, HardwareInitialisationSetsUpTheCameraOnceAndRepairsLinesEveryTime) {
    openCamera(false, 0x00020021); // a catalogued MT9P031 camera
    sim(cam, [](Usb2Camera& s) {
        s.fpga[3] = s.fpga[14] = 0; // streaming
        s.sensorWrites.clear();
    });
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    EXPECT_EQ(fpga(kZeRegPacket), 512);
    EXPECT_EQ(fpga(3), 1); // the video stream was stopped
    // The sensor was enabled, then mode 0 applied at its 96 MHz clock, one step lower on
    // 512-byte packets: 2 / 88 MHz x 2004 x 16 x 1.1 x 24 MHz.
    EXPECT_EQ(fpga(1), 1);
    // 2004 x 16 x 2 / 88 is 728.7 microseconds; times 1.1 and 24 it gives 19238.4, held as 19238.
    EXPECT_EQ(fpga(15), 19238);
    EXPECT_EQ(c->packetsPerTransfer, 256u);
    EXPECT_EQ(c->packetsPerTransferBlock, 256u);
    EXPECT_EQ(c->transferCount, 256u);
    EXPECT_EQ(c->fieldSlots, 4u);
    EXPECT_EQ(c->busSpeedLimit, 384u);
    EXPECT_EQ(c->maxExposure, 1000000u);
    EXPECT_EQ(c->sensor.sensorDataBits, 12u);
    EXPECT_EQ(c->usb20.shutterType, 2u);
    EXPECT_EQ(c->usb20.lineRepair, 1u);
    EXPECT_EQ(c->usb20.scramblePrefix, 496u); // the rest of a 512-byte chunk behind the header

    // Both values are changed to tell the second call's work apart: it sets the line repair again,
    // but keeps the transfer count of 100 and writes nothing to the sensor.
    c->usb20.lineRepair = 0;
    c->transferCount = 100;
    sim(cam, [](Usb2Camera& s) { s.sensorWrites.clear(); });
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    EXPECT_EQ(c->usb20.lineRepair, 1u);
    EXPECT_EQ(c->transferCount, 100u);
    EXPECT_TRUE(sim(cam, [](Usb2Camera& s) { return s.sensorWrites.empty(); }));
}

} // namespace
