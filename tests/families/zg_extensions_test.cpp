// The USB 3.0 CMOS family on a simulated camera: its extensions and calibration table, the
// calibration profile in the SPI flash (crafted images read back, a saved profile read again
// after a re-initialisation, a sector that cannot be read left alone), the user id and the
// factory record in the I2C EEPROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/zg/zg_extensions.h"
#include "platform/clock.h"
#include "usb/usb3_protocol.h"
#include "usb/usb_testbed.h"
#include "w5api/za.h"

namespace {

constexpr uint32_t kSerial = 5601;
// The info page and the profile area share one 64 KiB flash sector, from 0x50000 up to 0x60000,
// with the profile 4 KiB in. Rewriting the profile therefore means erasing the info page too, so a
// save has to put it back.
constexpr uint32_t kInfoPage = 0x50000;
constexpr uint32_t kProfileArea = 0x51000;
constexpr uint32_t kAreaBytes = 0x1000;
constexpr uint32_t kSectorBytes = 0x10000;
// These are EEPROM addresses. The factory record crafted below is 304 bytes long, so from address
// 8 it ends at 312, well short of the user id record at 512.
constexpr uint16_t kUserIdAddress = 0x200;
constexpr uint16_t kFactoryAddress = 8;

using Bytes = std::vector<uint8_t>;

// Appends the low bytes of the value, lowest first, whatever the host's byte order, and drops the
// higher bits: 0x12345 with two bytes becomes 45 23.
void PutLe(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
Bytes U16s(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) PutLe(b, v, 2);
    return b;
}
Bytes U32s(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) PutLe(b, v, 4);
    return b;
}
// Copies the bit pattern of each float instead of converting its value: 1.5f is 0x3FC00000 and
// goes out as 00 00 C0 3F.
Bytes Floats(std::initializer_list<float> values) {
    Bytes b;
    for (float v : values) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        PutLe(b, w, 4);
    }
    return b;
}

// A profile area: records one after the other, then erased flash.
struct Area {
    // Holds the records without padding; image() adds the erased rest, so records can be chained
    // in any order first.
    Bytes bytes;
    // length 0: the header's own length plus the payload's.
    Area& record(uint16_t type, const Bytes& payload, uint32_t length = 0) {
        // The header is two 16-bit words, length and then type, and the length counts those four
        // bytes: an eight-byte payload gives 12. A non-zero argument replaces the length without
        // changing the payload, which is how the malformed records are made.
        PutLe(bytes, length ? length : uint32_t(4 + payload.size()), 2);
        PutLe(bytes, type, 2);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    // Gives a full 4 KiB whatever the records need, so writing it also overwrites what the
    // previous case left in the flash. The 0xFF fill after the last record marks the end for the
    // reader; records beyond the area are cut off.
    Bytes image() const {
        Bytes out(kAreaBytes, 0xFF);
        std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), out.size()), out.begin());
        return out;
    }
};

// Each test gets its own test bed with one simulated camera, opened through the public calls. The
// tests then compare three views: the public getters, the library's camera context, and the
// camera's own flash, EEPROM and registers.
class ZgCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        // The EEPROM's write time passes at once.
        w5clock::UseVirtualClock(true);
        w5sim::Usb3CameraConfig c;
        c.serialNumber = kSerial;
        c.modelCode = "U3E5";
        c.userId = "first";
        cam = bed.addUsb3Camera(c);
        Open();
    }
    void TearDown() override {
        // A test may have closed the handle already, in which case it holds W5_NO_DEVICE and must
        // not be closed a second time.
        if (handle != W5_NO_DEVICE) {
            EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        }
        // The clock switch is not part of the fixture, so it is put back for the tests that run
        // afterwards in the same process.
        w5clock::UseVirtualClock(false);
    }
    void Open() {
        ASSERT_EQ(zaInitialize(nullptr, kSerial, &handle), ZA_OK);
        zaInitializeHardware(handle); // gives the camera its family; its result is the family's
    }
    // Closes and opens the device while the simulated camera stays as it is. What the library
    // knows afterwards must come from the camera's memories. The handle is reset before Open so
    // that TearDown does not close the old one again if opening fails.
    void Reopen() {
        ASSERT_EQ(zaUninitialize(handle), ZA_OK);
        handle = W5_NO_DEVICE;
        Open();
    }

    DeviceHandle* h() { return ToDevice(handle); }
    _CAMERA* ctx() { return h()->camera; }
    int32_t Set(ZA_EXTENSION id, uint32_t value) { return zaSetExtention(handle, id, value); }
    // The value read back; `untouched` when the call leaves the output alone.
    uint32_t Get(ZA_EXTENSION id, uint32_t untouched = 0xDEADBEEF) {
        // The call has to answer ZA_OK even where it has no value to give, so the seed left in the
        // variable is the sign that nothing was written.
        DWORD v = untouched;
        EXPECT_EQ(zaGetExtention(handle, id, &v), ZA_OK) << id;
        return v;
    }
    // Fills the clock slots from the first one on and leaves the later ones as they were. Profile
    // records with multipliers find their slot by these clocks, so tests set them before parsing.
    void SetClocks(std::initializer_list<double> clocks) {
        int i = 0;
        for (double f : clocks) ctx()->profile.afe.HSX[i++].HS_TG_Freq = f;
    }
    // A running count kept by the simulated flash; tests take it before and after a call and
    // compare the two.
    uint32_t SectorErases() {
        return bed.withCamera(cam, [](w5sim::Usb3Camera& c) { return c.flash.sectorErases; });
    }

    w5sim::UsbTestbed bed;
    int cam = -1;
    HANDLE handle = W5_NO_DEVICE;
};

TEST_F(ZgCamera, ExtensionsStoreTheirEncodings) {
    // Most values are wider than their field, so the read-back shows the mask: a flag turns 7 into
    // 1, a byte keeps 0x34 of 0x1234, a 16-bit field keeps 0x2345 of 0x12345, and the black-level
    // offset keeps seven bits. The float settings are signed 16.16 fixed point, so 0x18000 is
    // 98304 / 65536 = 1.5.
    const struct {
        ZA_EXTENSION id;
        uint32_t value, readBack;
    } cases[] = {
        {ZA_EXT_HDR, 7, 1},
        {ZA_EXT_HDR_T1, 0x1234, 0x34},
        {ZA_EXT_HDR_T2, 0x1FF, 0xFF},
        {ZA_EXT_HDR_KNEEPOINT1, 0x12345, 0x2345},
        {ZA_EXT_HDR_KNEEPOINT2, 0xFFFF, 0xFFFF},
        {ZA_EXT_CALIB_OFFSET_0, 0x12345, 0x2345},
        {ZA_EXT_CALIB_OFFSET_3, 0x10002, 2},
        {ZA_EXT_CALIB_OFFSET_4, 0x12345678, 0x12345678},
        {ZA_EXT_BL_OFFSET, 0xFF, 0x7F},
        {ZA_EXT_CALIB_FLOAT_0, 0x18000, 0x18000}, // 1.5
        {ZA_EXT_CALIB_FLOAT_1, 0xFFFF0000, 0xFFFF0000}, // -1.0
        {ZA_EXT_BPL_ACTIVE_AREA, 1, 1},
        {ZA_EXT_REG_SELECT, 0x1234, 0x34},
        {ZA_EXT_CALIB_FREQ_MAX16, 0x10030, 0x30},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Set(c.id, c.value), ZA_OK) << c.id;
        EXPECT_EQ(Get(c.id), c.readBack) << c.id;
    }
    // The loop left 0xFFFF0000 in this setting. Read as signed that is -65536, and divided by
    // 65536 it gives -1.0.
    double real = 0;
    ASSERT_EQ(zaGetExtentionDouble(handle, ZA_EXT_CALIB_FLOAT_1, &real), ZA_OK);
    EXPECT_EQ(real, -1.0);
    ASSERT_EQ(zaSetExtentionDouble(handle, ZA_EXT_CALIB_FLOAT_2, -2.25), ZA_OK);
    // -2.25 * 65536 is -147456, or 0xFFFDC000. The cast goes through int32_t because converting a
    // negative double straight to an unsigned type is undefined.
    EXPECT_EQ(Get(ZA_EXT_CALIB_FLOAT_2), uint32_t(int32_t(-2.25 * 65536)));
    // One bit for each float that was set: 0 and 1 by the loop, 2 by the double setter, so 1 + 2 +
    // 4 = 7.
    EXPECT_EQ(ctx()->sensor.calibFloatMask, 7u);

    ASSERT_EQ(Set(ZA_EXT_DATA_BITS, 10), ZA_OK);
    ASSERT_EQ(Set(ZA_EXT_DATA_BITS, 11), ZA_OK); // ignored
    // Looked up in the context because this extension can be set but not read, as the refused
    // zaGetExtention below shows.
    EXPECT_EQ(ctx()->sensor.sensorDataBits, 10u);
    ASSERT_EQ(Set(ZA_EXT_VERTICAL_FLIP, 9), ZA_OK);
    EXPECT_EQ(ctx()->sensor.verticalFlip, 1u);
    ASSERT_EQ(Set(ZA_EXT_RAW_MODES, 3), ZA_OK);
    EXPECT_EQ(ctx()->rawModes, 1u);

    // What zg does not answer in that direction.
    DWORD v = 0;
    EXPECT_EQ(Set(ZA_EXT_DEBOUNCE_INPUT, 1), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Set(ZA_EXT_VSUB, 1), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaGetExtention(handle, ZA_EXT_DATA_BITS, &v), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaSetExtentionDouble(handle, ZA_EXT_HDR, 1.0), ZA_ERR_INVALID_ARGUMENT);
    // The dark offsets need a delivered field.
    EXPECT_EQ(zaGetExtention(handle, ZA_EXT_DARK_OFFSET_X, &v), ZA_ERR_NOT_ACQUIRING);
    ASSERT_EQ(zaGetExtentionDouble(handle, ZA_EXT_DARK_OFFSET_Y, &real), ZA_ERR_NOT_ACQUIRING);
}

TEST_F(ZgCamera, TheCalibrationTableFollowsRangeAndStep) {
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_MIN, 100), ZA_OK);
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_MAX, 200), ZA_OK);
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_STEP, 10), ZA_OK);
    // Both ends of the range count: (200 - 100) / 10 + 1 = 11 entries.
    EXPECT_EQ(ctx()->sensor.calibCount, 11u);
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ, 150), ZA_OK);
    ASSERT_EQ(Set(ZA_EXT_CALIB_VALUE_A, 0x10007), ZA_OK);
    ASSERT_EQ(Set(ZA_EXT_CALIB_VALUE_B, 9), ZA_OK);
    // 150 is entry (150 - 100) / 10 = 5. An entry holds the frequency first and its values after
    // it. The pointer is read again after the range changes, so the test relies on the table being
    // rebuilt in place.
    const uint16_t* entry = ctx()->sensor.calibTable[5];
    EXPECT_EQ(entry[0], 150);
    EXPECT_EQ(entry[1], 7);
    EXPECT_EQ(entry[2], 9);
    EXPECT_EQ(Get(ZA_EXT_CALIB_VALUE_A), 7u);

    // A frequency outside the range selects nothing.
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ, 250), ZA_OK);
    // Below the minimum, as 250 was above the maximum. Both calls still answer ZA_OK, and the
    // selection stays at 150.
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ, 95), ZA_OK);
    EXPECT_EQ(Get(ZA_EXT_CALIB_FREQ), 150u);
    // The values of the other layout are not there.
    EXPECT_EQ(Get(ZA_EXT_CALIB8_VALUE_A), 0xDEADBEEF);
    // Accepted with ZA_OK but without effect: the third value exists in the four-value layout, so
    // entry[3] stays 0.
    ASSERT_EQ(Set(ZA_EXT_CALIB8_VALUE_C, 5), ZA_OK);
    EXPECT_EQ(entry[3], 0);

    // A wider range resizes the table: every entry the new range has, none of the old values.
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_MAX, 300), ZA_OK);
    // (300 - 100) / 10 + 1 = 21. The 7 stored for 150 is gone, though 150 is still entry 5, so
    // values have to be set after the range.
    EXPECT_EQ(ctx()->sensor.calibCount, 21u);
    EXPECT_EQ(entry[1], 0);
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ, 300), ZA_OK);
    ASSERT_EQ(Set(ZA_EXT_CALIB_VALUE_B, 3), ZA_OK);
    EXPECT_EQ(ctx()->sensor.calibTable[20][2], 3);

    // A range the table cannot hold is refused like an empty one; entry writes do nothing.
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_MIN, 0), ZA_OK);
    // From 0 to 60000 in steps of 10 would take 6001 entries. The setter still answers ZA_OK; the
    // refusal shows as a count of 0.
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_MAX, 60000), ZA_OK);
    EXPECT_EQ(ctx()->sensor.calibCount, 0u);
    ASSERT_EQ(Set(ZA_EXT_CALIB_VALUE_A, 1), ZA_OK);
    EXPECT_EQ(Get(ZA_EXT_CALIB_VALUE_A), 0xDEADBEEF);

    // The step of the four-value table builds that layout.
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_MAX, 40), ZA_OK);
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_STEP8, 4), ZA_OK);
    // The minimum is still 0, so 40 / 4 + 1 = 11 entries, and 8 is entry 8 / 4 = 2.
    EXPECT_EQ(ctx()->sensor.calibCount, 11u);
    ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ8, 8), ZA_OK);
    ASSERT_EQ(Set(ZA_EXT_CALIB8_VALUE_C, 44), ZA_OK);
    EXPECT_EQ(ctx()->sensor.calibTable[2][0], 8);
    EXPECT_EQ(ctx()->sensor.calibTable[2][3], 44);
    EXPECT_EQ(Get(ZA_EXT_CALIB_VALUE_A), 0xDEADBEEF);
}

TEST_F(ZgCamera, DebounceAndSensorRegistersGoThroughTheCamerasSpi) {
    // Starting from a non-zero register shows that each setting changes its own bits: enable is
    // bit 15, polarity bit 14, and the time the low 13 bits. So 0x0ABC becomes 0x8ABC, and a time
    // of 0xFFFF is cut to 0x1FFF, giving 0x9FFF.
    bed.setFpgaRegister(cam, 5, 0x0ABC);
    ASSERT_EQ(Set(ZA_EXT_DEBOUNCE_ENABLE, 1), ZA_OK);
    EXPECT_EQ(bed.fpgaRegister(cam, 5), 0x8ABC);
    ASSERT_EQ(Set(ZA_EXT_DEBOUNCE_T0, 0xFFFF), ZA_OK);
    EXPECT_EQ(bed.fpgaRegister(cam, 5), 0x9FFF);
    ASSERT_EQ(Set(ZA_EXT_DEBOUNCE_POLARITY, 2), ZA_OK);
    EXPECT_EQ(bed.fpgaRegister(cam, 5), 0xDFFF);
    ASSERT_EQ(Set(ZA_EXT_DEBOUNCE_ENABLE, 0), ZA_OK);
    EXPECT_EQ(bed.fpgaRegister(cam, 5), 0x5FFF);
    ASSERT_EQ(Set(ZA_EXT_DEBOUNCE_T1, 0x2345), ZA_OK);
    // The second time has a register of its own and the same 13-bit limit: 0x2345 & 0x1FFF =
    // 0x0345.
    EXPECT_EQ(bed.fpgaRegister(cam, 6), 0x0345);

    // Sensor access takes two steps: the first setting picks the register, the second writes or
    // reads it. The value is cut to 16 bits, so 0x5ABCD arrives as 0xABCD.
    ASSERT_EQ(Set(ZA_EXT_REG_SELECT, 0x10), ZA_OK);
    ASSERT_EQ(Set(ZA_EXT_REG_VALUE, 0x5ABCD), ZA_OK);
    EXPECT_EQ(bed.sensorRegister(cam, 0x10), 0xABCD);
    // Changed in the camera without the library knowing, so the read below passes only if the
    // value is fetched from the sensor and not remembered from the write.
    bed.setSensorRegister(cam, 0x10, 0x1357);
    EXPECT_EQ(Get(ZA_EXT_REG_VALUE), 0x1357u);
    bed.failRequests(cam, w5sim::usb3::kReqSensorFrame);
    EXPECT_EQ(Set(ZA_EXT_REG_VALUE, 1), ZA_ERR_WRITE);

    // The camera's identity words.
    EXPECT_EQ(Get(ZA_EXT_ON_USB2), 0u);
    EXPECT_EQ(Get(ZA_EXT_SYS_REGISTER), 1u); // hardware revision
}

// Calibration profiles crafted into the flash, read as the hardware initialisation reads them.
struct ProfileCase {
    const char* name;
    Area area;
    int32_t result;
    // Runs on the context after the parse, also after a refused one; null where the result code is
    // the whole expectation.
    std::function<void(_CAMERA*)> check;
};

TEST_F(ZgCamera, TheProfileReaderTakesWhatTheFlashHolds) {
    // The first, second and fourth words are the minimum, maximum and step, which gives an
    // 11-entry table.
    const Bytes range = U16s({100, 200, 0, 10});
    // Rows of three words with distinct values, so a misplaced row or column would show: entry 5
    // is 150, 151, 152.
    Bytes table;
    for (uint32_t f = 100; f <= 200; f += 10)
        for (uint32_t word : {f, f + 1, f + 2}) PutLe(table, word, 2);
    // A refused record ends the parse, but what earlier records set remains. In the case ending at
    // the area's end, the first record takes 8 bytes and the second claims 4096 - 8, so it would
    // end exactly at 4096. That is refused, while the 40 of the first stays.
    const ProfileCase cases[] = {
        {"erased", Area{}, ZA_OK,
         [](_CAMERA* c) {
             EXPECT_EQ(c->sensor.calibFreq[1], 0);
             EXPECT_EQ(c->sensor.calibCount, 0u);
         }},
        {"range and table", Area{}.record(1, range).record(2, table), ZA_OK,
         [](_CAMERA* c) {
             EXPECT_EQ(c->sensor.calibCount, 11u);
             EXPECT_EQ(c->sensor.calibTable[5][0], 150);
             EXPECT_EQ(c->sensor.calibTable[5][2], 152);
         }},
        {"single black level", Area{}.record(3, U32s({1000})), ZA_OK,
         [](_CAMERA* c) {
             EXPECT_EQ(c->sensor.darkOffset1088, 1000);
             // The record brings one number, and the second offset is derived from it: 1125 is an
             // eighth more than 1000.
             EXPECT_EQ(c->sensor.darkOffset1089, 1125);
         }},
        {"record ending at the area's end", Area{}.record(3, U32s({40})).record(4, U32s({1, 2}), kAreaBytes - 8),
         ZA_ERR_INVALID_RECORD, [](_CAMERA* c) { EXPECT_EQ(c->sensor.darkOffset1088, 40); }},
        {"length below the header", Area{}.record(4, {}, 2), ZA_ERR_INVALID_RECORD, nullptr},
        {"unknown type", Area{}.record(10, U32s({1})), ZA_ERR_INVALID_RECORD, nullptr},
        {"table the range cannot hold", Area{}.record(1, U16s({0, 1000, 0, 1})).record(2, table).record(4, U32s({7, 8})),
         ZA_OK,
         [](_CAMERA* c) {
             // Steps of 1 from 0 to 1000 need 1001 entries, more than the table takes. The table
             // record is then passed over without an error, and the record behind it is still
             // read.
             EXPECT_EQ(c->sensor.calibCount, 0u);
             EXPECT_EQ(c->sensor.darkOffset1089, 8);
         }},
        {"short table record", Area{}.record(1, range).record(2, U16s({100, 1, 2, 110, 3, 4})).record(4, U32s({5, 6})),
         ZA_OK,
         [](_CAMERA* c) {
             // The range alone fixes the size at 11. The record fills two rows, the others stay
             // zero, and the reader still finds the next record.
             EXPECT_EQ(c->sensor.calibCount, 11u);
             EXPECT_EQ(c->sensor.calibTable[1][1], 3);
             EXPECT_EQ(c->sensor.calibTable[2][0], 0);
             EXPECT_EQ(c->sensor.darkOffset1088, 5);
         }},
        {"multipliers of the second clock", Area{}.record(9, [] {
             Bytes b = Floats({1.5f, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
             // The word behind the twelve floats is 4 * 48 + 3 = 195. Its clock is 195 / 4 = 48
             // without the remainder, which is the second clock set below, so the record belongs
             // to slot 1.
             PutLe(b, 4 * 48 + 3, 4);
             PutLe(b, 0xAAAAAAAA, 4); // written records carry four more bytes
             return b;
         }()),
         ZA_OK,
         [](_CAMERA* c) {
             EXPECT_EQ(c->zgExt.multipliers[1].value[0], 1.5f);
             EXPECT_EQ(c->zgExt.multipliers[1].freq, 195u);
             EXPECT_EQ(c->zgExt.multipliers[0].freq, 0u);
         }},
        {"line fit and second black-level set",
         Area{}.record(5, [] {
                  // 15 has bits 0 to 3 set, one for each of the four floats that follow, and is
                  // what the mask must read afterwards.
                  Bytes b = U32s({15});
                  Bytes f = Floats({1, 2, 3, 4});
                  b.insert(b.end(), f.begin(), f.end());
                  return b;
              }())
             .record(8, U32s({11, 12, 13, 0x85})),
         ZA_OK,
         [](_CAMERA* c) {
             EXPECT_EQ(c->sensor.calibFloatMask, 15u);
             EXPECT_EQ(c->sensor.calibFloat[3], 4.0f);
             EXPECT_EQ(c->sensor.darkOffset1150, 11);
             EXPECT_EQ(c->sensor.exposureThreshold, 13u);
         }},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // State from before must not survive a read that does not bring it back.
        ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_MIN, 10), ZA_OK);
        // Together with the minimum and step this builds an 11-entry table, so a count of 0 after
        // the parse proves the reader cleared it.
        ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_MAX, 20), ZA_OK);
        ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ_STEP, 1), ZA_OK);
        // Cleared by hand so that a multiplier found afterwards can only come from this case's
        // image.
        std::memset(ctx()->zgExt.multipliers, 0, sizeof ctx()->zgExt.multipliers);
        SetClocks({40, 48});
        bed.setFlash(cam, kProfileArea, c.area.image());
        EXPECT_EQ(zg_ParseProfileNFFS(h(), nullptr), c.result);
        if (c.check) c.check(ctx());
    }

    // The flash no longer answers: the parse has to report the read error and leave no table
    // behind.
    bed.failRequests(cam, w5sim::usb3::kReqFlashAnswer);
    EXPECT_EQ(zg_ParseProfileNFFS(h(), nullptr), ZA_ERR_READ);
    EXPECT_EQ(ctx()->sensor.calibCount, 0u);
}

TEST_F(ZgCamera, ASavedProfileReadsBackAfterReinitialisation) {
    const Bytes infoPage = bed.flash(cam, kInfoPage, kAreaBytes);
    const Bytes marker = {0x12, 0x34, 0x56};
    // This lies at 0x58000, in the same sector but beyond the profile area, so it shows whether
    // the save also restores the bytes behind the profile.
    bed.setFlash(cam, kInfoPage + 0x8000, marker);
    // Stale bytes behind where the records will end: unmarked, they would read as a bad record.
    bed.setFlash(cam, kProfileArea, Bytes(kAreaBytes, 0x00));

    // The order matters: range and step build the table and clear its values, the frequency then
    // selects entry 5, and the two values go into it. 0x48000 is 4.5 in 16.16 fixed point, the
    // slope looked for in the text below.
    const std::pair<ZA_EXTENSION, uint32_t> settings[] = {
        {ZA_EXT_CALIB_FREQ_MIN, 100}, {ZA_EXT_CALIB_FREQ_MAX, 200}, {ZA_EXT_CALIB_FREQ_MAX16, 150},
        {ZA_EXT_CALIB_FREQ_STEP, 10}, {ZA_EXT_CALIB_FREQ, 150},     {ZA_EXT_CALIB_VALUE_A, 7},
        {ZA_EXT_CALIB_VALUE_B, 9},    {ZA_EXT_CALIB_OFFSET_0, 300}, {ZA_EXT_CALIB_OFFSET_1, 310},
        {ZA_EXT_CALIB_OFFSET_2, 320}, {ZA_EXT_CALIB_OFFSET_3, 330}, {ZA_EXT_CALIB_OFFSET_4, 5000},
        {ZA_EXT_BL_OFFSET, 3},        {ZA_EXT_CALIB_FLOAT_0, 0x10000}, {ZA_EXT_CALIB_FLOAT_1, 0x20000},
        {ZA_EXT_CALIB_FLOAT_2, 0x30000}, {ZA_EXT_CALIB_FLOAT_3, 0x48000},
    };
    for (const auto& [id, value] : settings) ASSERT_EQ(Set(id, value), ZA_OK) << id;
    SetClocks({40, 48, 56, 64});
    for (uint32_t slot = 0; slot < 4; ++slot) {
        ZgClockMultipliers& m = ctx()->zgExt.multipliers[slot];
        // A different value for each slot, and a quarter is exact in binary, so both the text and
        // the comparison after the reload can be exact.
        std::fill(std::begin(m.value), std::end(m.value), float(slot) + 0.25f);
        // Four times the clock, the form in which the reader matches a record to its slot: 4 * 64
        // = 256 for the last one.
        m.freq = uint32_t(4 * ctx()->profile.afe.HSX[slot].HS_TG_Freq);
    }

    std::vector<char> text(64 * 1024, 0);
    // The profile text is appended to what the buffer holds, so it must contain a terminated
    // string on entry.
    std::strcpy(text.data(), "before\n");
    const uint32_t erases = SectorErases();
    ASSERT_EQ(zg_CreateProfile(h(), ctx(), text.data()), ZA_OK);
    // One erase has to do for the whole save, with the rest of the sector written back from a
    // copy.
    EXPECT_EQ(SectorErases(), erases + 1);
    const std::string written(text.data());
    for (const char* line : {"before\n: freq_min= 100\n", ": freq_step= 10\n", "150 7 9\n", "bl_1p=300\n",
                             "bl_2p_990ms=310\n", "bl_2p_kpe=5000\n", "bl_2p_offs=3\n", "BL48_slope=4.500000\n",
                             "MULT_LB[0]=0.250000\n", "VGA_GAIN_MULT_RT[3]=3.250000\n", "Freq[3]=256\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line;
    EXPECT_EQ(bed.flash(cam, kInfoPage, kAreaBytes), infoPage);
    EXPECT_EQ(bed.flash(cam, kInfoPage + 0x8000, 3), marker);

    Reopen();
    // The clocks have to be in place before the parse, or the multiplier records would not find
    // their slots.
    SetClocks({40, 48, 56, 64});
    ASSERT_EQ(zg_ParseProfileNFFS(h(), nullptr), ZA_OK);
    for (const auto& [id, value] : settings) {
        if (id == ZA_EXT_CALIB_FREQ) continue; // the selection is not part of the profile
        if (id == ZA_EXT_CALIB_VALUE_A || id == ZA_EXT_CALIB_VALUE_B) {
            // These two getters answer for the selected entry, and a reopened camera has to be
            // told again which one that is.
            ASSERT_EQ(Set(ZA_EXT_CALIB_FREQ, 150), ZA_OK);
        }
        EXPECT_EQ(Get(id), value) << id;
    }
    // The last of the twelve floats, so the comparison reaches the end of each multiplier record.
    for (uint32_t slot = 0; slot < 4; ++slot) EXPECT_EQ(ctx()->zgExt.multipliers[slot].value[11], float(slot) + 0.25f);
}

TEST_F(ZgCamera, AProfileSectorThatCannotBeReadIsNotErased) {
    const Bytes before = bed.flash(cam, kInfoPage, kSectorBytes);
    const uint32_t erases = SectorErases();
    char text[8192] = {};
    // A save must read the sector before erasing it, because the info page lives there too. When
    // that read fails there is no copy to write back, so the call has to give up with the flash
    // untouched.
    bed.failRequests(cam, w5sim::usb3::kReqFlashAnswer);
    EXPECT_EQ(zg_CreateProfile(h(), ctx(), text), ZA_ERR_READ);
    EXPECT_EQ(SectorErases(), erases);
    EXPECT_EQ(bed.flash(cam, kInfoPage, kSectorBytes), before);
}

TEST_F(ZgCamera, TheUserIdTakesUpTo56Characters) {
    const std::string full(56, 'u');
    ASSERT_EQ(zaSetDeviceUserID(handle, full.c_str()), ZA_OK);
    // The record is an eight-byte header and 56 characters. The header starts with the 16-bit
    // words 2013 and 1, followed by the record's length of 64.
    const Bytes record = bed.eeprom(cam, kUserIdAddress, 64);
    EXPECT_EQ(record[0] | record[1] << 8, 2013);
    EXPECT_EQ(record[2] | record[3] << 8, 1);
    EXPECT_EQ(record[4], 64);
    EXPECT_EQ(std::string(record.begin() + 8, record.end()), full); // no terminator
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    DWORD length = sizeof buffer;
    ASSERT_EQ(zaGetDeviceUserID(handle, buffer, &length), ZA_OK);
    EXPECT_EQ(length, 56u);
    EXPECT_EQ(std::string(buffer, 56), full);

    EXPECT_EQ(zaSetDeviceUserID(handle, std::string(57, 'v').c_str()), ZA_ERR_INVALID_ARGUMENT);
    // The refusal must come before anything is written, so the 56-character id is still there in
    // full.
    EXPECT_EQ(bed.eeprom(cam, kUserIdAddress, 64), record);

    ASSERT_EQ(zaSetDeviceUserID(handle, "cam"), ZA_OK);
    // The length is both input and output: the call before left 56 in it, so the buffer's size has
    // to be set again.
    length = sizeof buffer;
    ASSERT_EQ(zaGetDeviceUserID(handle, buffer, &length), ZA_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(buffer, "cam");
    // This byte held a 'u' from the longer id; a zero shows that the fill reaches the end of the
    // 56 characters.
    EXPECT_EQ(buffer[55], 0);

    // Overwrites the first word alone, so the mark is the reason for the refusal. The next write
    // restores the mark and spoils the second word instead.
    bed.setEeprom(cam, kUserIdAddress, U16s({2014}));
    EXPECT_EQ(zaGetDeviceUserID(handle, buffer, &length), ZA_ERR_INVALID_RECORD);
    bed.setEeprom(cam, kUserIdAddress, U16s({2013, 2}));
    EXPECT_EQ(zaGetDeviceUserID(handle, buffer, &length), ZA_ERR_INVALID_RECORD);
}

// The caller's size bounds the copy: a buffer of size bytes gets the id's first size bytes
// and its zero fill up to the record's 56 characters, never a byte past its size (a guard
// region behind it stays as it was); a buffer shorter than the id gets the id's start without
// a terminator, answered 0 with the id's whole length, as the instance-path getters answer.
TEST_F(ZgCamera, TheUserIdCopyStopsAtTheCallersSize) {
    constexpr size_t kGuard = 64;
    constexpr char kGuardByte = char(0xA5);
    for (const std::string& id : {std::string(56, 'u'), std::string("cam")}) {
        ASSERT_EQ(zaSetDeviceUserID(handle, id.c_str()), ZA_OK);
        // The sizes lie at the edges: nothing, one byte, less than the long id, and one below, at
        // and above the 56 characters.
        for (const size_t size : {0, 1, 16, 55, 56, 57}) {
            SCOPED_TRACE(std::to_string(id.size()) + "-character id, " + std::to_string(size) +
                         "-byte buffer");
            // The guard follows the usable bytes in the same allocation, so an overrun lands in
            // memory the test can inspect, and size 0 still has a valid address.
            std::vector<char> memory(size + kGuard, kGuardByte);
            DWORD length = DWORD(size);
            ASSERT_EQ(zaGetDeviceUserID(handle, memory.data(), &length), ZA_OK);
            EXPECT_EQ(length, id.size()) << "the id's whole length";
            // What the record holds: the id, zeros up to 56 characters.
            std::string record = id;
            record.resize(56, '\0');
            // With 57 bytes the copy still ends at 56, so the last byte of the buffer must keep
            // the guard value like the region behind it.
            const size_t written = std::min<size_t>(size, 56);
            EXPECT_EQ(std::string(memory.data(), written), record.substr(0, written));
            for (size_t i = written; i < memory.size(); ++i)
                ASSERT_EQ(memory[i], kGuardByte)
                    << "byte " << i << " written: past the size or the 56 characters";
        }
    }
}

TEST_F(ZgCamera, FactoryInformationComesFromTheEepromRecord) {
    // Builds the record: 20 zero bytes, the number at offset 20, the text from offset 24, and
    // zeros up to 304 bytes.
    auto record = [](uint32_t number, const std::string& text) {
        Bytes b(20, 0);
        PutLe(b, number, 4);
        b.insert(b.end(), text.begin(), text.end());
        b.resize(304, 0);
        return b;
    };
    char t[4][256];
    DWORD number = 0;
    auto read = [&] { return zaGetFactoryInfo(handle, t[0], t[1], t[2], t[3], &number); };

    bed.setEeprom(cam, kFactoryAddress, record(4711, "line 3, 2026"));
    ASSERT_EQ(read(), ZA_OK);
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(t[i], "Not set");
    EXPECT_STREQ(t[3], "line 3, 2026");
    EXPECT_EQ(number, 4711u);

    // 0xFF is what erased memory reads as, so a text starting with it counts as not set, while the
    // number beside it is still taken.
    bed.setEeprom(cam, kFactoryAddress, record(12, "\xFF"));
    ASSERT_EQ(read(), ZA_OK);
    EXPECT_STREQ(t[3], "Not set");
    EXPECT_EQ(number, 12u);

    // A text that fills its 256 bytes still ends in a terminator.
    bed.setEeprom(cam, kFactoryAddress, record(13, std::string(256, 'f')));
    ASSERT_EQ(read(), ZA_OK);
    // The text takes 256 bytes in the record, as does the output buffer, so the last character
    // gives way to the terminator.
    EXPECT_EQ(std::strlen(t[3]), 255u);

    // A failed EEPROM read is not reported as an error: the call answers ZA_OK with the default
    // texts and sets the number to 0, replacing the 13 of the read before.
    bed.failRequests(cam, w5sim::usb3::kReqI2cRead);
    ASSERT_EQ(read(), ZA_OK);
    for (auto& text : t) EXPECT_STREQ(text, "Not set");
    EXPECT_EQ(number, 0u);
}

} // namespace
