// The za family's register slots and extensions against a recording transport.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "families/za/za_afe.h"
#include "za_camera_fixture.h"

namespace {

using zatest::Kind;
using zatest::Qlet;
using zatest::Write;

// Register addresses restated as literals, so a changed address in the tested code fails here
// instead of moving with it. A value written to kAfe carries the gain code from bit 8 up and the
// AFE register number in the low byte: the expectations below use 1 for the set gain and 4 for the
// default gain.
constexpr uint32_t kControl = 0x48C0, kAfe = 0x48C4, kVsub = 0x4880, kLed = 0x48CC, kReset = 0x48FC;

// The factor is 10 x 218 / 128 = 17.03125 codes per volt, and the fraction is dropped, not
// rounded: 14.97 V gives 254.96 and must become 254. 16 V gives 272.5 and is held at 255. NaN
// needs its own row because it fails every ordered comparison, so a plain range clamp can let it
// through to the integer conversion.
TEST(ZaVsub, CodeIsVoltsTimesTenTimes218Over128TruncatedAndLimited) {
    const struct {
        double volts;
        uint32_t code;
    } cases[] = {{15.0, 255}, {10.0, 170}, {10.5, 178}, {14.97, 254}, {16.0, 255}, {0.0, 0}, {-2.0, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}, {1e30, 255}};
    for (const auto& c : cases) EXPECT_EQ(ZaVsubCode(c.volts), c.code) << c.volts;
}

// The voltage travels as 16.16 fixed point: 0x000A8000 is 10 + 0x8000 / 65536 = 10.5 V. The 16 V
// row shows that the value read back is the voltage set, not one derived from the limited code
// 255.
TEST(ZaExtensions, SetWritesTheRegisterAndGetReadsTheValueBack) {
    const struct {
        uint32_t id, value;
        Write write;
        uint32_t readBack; // of the same id
    } cases[] = {
        // 10.5 V: 10.5 x 17.03125 = 178.8.
        {ZA_EXT_VSUB, 0x000A8000, Qlet(kVsub, 178), 0x000A8000},
        {ZA_EXT_VSUB, 0x00100000, Qlet(kVsub, 255), 0x00100000},
        // The top byte is not part of the voltage.
        {ZA_EXT_VSUB, 0x7F0A0000, Qlet(kVsub, 170), 0x000A0000},
        {ZA_EXT_GAIN, 300, Qlet(kAfe, 300 << 8 | 4), 300},
        {ZA_EXT_GAIN, 1023, Qlet(kAfe, 1023 << 8 | 4), 1023},
    };
    for (const auto& c : cases) {
        // A new camera for each case keeps the recorder empty, so the count of one write belongs
        // to this call alone.
        zatest::Camera z;
        EXPECT_EQ(za_SetExtention(z.h.get(), z.cam.get(), c.id, c.value), ZA_OK);
        ASSERT_EQ(z.rec.writes.size(), 1u);
        EXPECT_EQ(z.rec.writes[0], c.write) << c.id << " " << c.value;
        uint32_t back = 0;
        EXPECT_EQ(za_GetExtention(z.h.get(), z.cam.get(), c.id, &back), ZA_OK);
        EXPECT_EQ(back, c.readBack);
    }
}

// Setting packs both parts into one word: 0xAB123456 is data byte 0xAB for address 0x123456, sent
// as a four-byte block with the other three bytes zero. Getting uses the caller's word twice,
// first as the address and then as the place for the result.
TEST(ZaExtensions, RawRegisterAccessWritesTheTopByteAndReadsTheWordAtTheCallersAddress) {
    for (uint32_t id : {ZA_EXT_REG_ACCESS, ZA_EXT_REG_ACCESS2}) {
        zatest::Camera z;
        EXPECT_EQ(za_SetExtention(z.h.get(), z.cam.get(), id, 0xAB123456), ZA_OK);
        ASSERT_EQ(z.rec.writes.size(), 1u);
        EXPECT_EQ(z.rec.writes[0], (Write{Kind::Raw, 0x123456, {0xAB, 0, 0, 0}}));
        z.rec.failWrite = 1;
        EXPECT_EQ(za_SetExtention(z.h.get(), z.cam.get(), id, 0x01000000), ZA_ERR_WRITE);

        z.rec.rawWords[0xCD0010] = 0x11223344;
        uint32_t word = 0xCD0010;
        EXPECT_EQ(za_GetExtention(z.h.get(), z.cam.get(), id, &word), ZA_OK);
        EXPECT_EQ(word, 0x11223344u);
        word = 0x00500000; // nothing answers there
        EXPECT_EQ(za_GetExtention(z.h.get(), z.cam.get(), id, &word), ZA_ERR_BLOCK_READ);
    }
}

TEST(ZaExtensions, FirmwareRegisterIsReadOnly) {
    zatest::Camera z;
    z.rec.rawWords[0xCD0000] = 0x01020304;
    uint32_t word = 0;
    // The word goes in as 0, and the recorder answers only at addresses it was given, so success
    // shows that the address is fixed and not taken from the caller.
    EXPECT_EQ(za_GetExtention(z.h.get(), z.cam.get(), ZA_EXT_FW_REGISTER, &word), ZA_OK);
    EXPECT_EQ(word, 0x01020304u);
    EXPECT_EQ(za_SetExtention(z.h.get(), z.cam.get(), ZA_EXT_FW_REGISTER, 1), ZA_ERR_INVALID_ARGUMENT);
}

TEST(ZaExtensions, CallFaultsAnswer11AndWriteNothing) {
    zatest::Camera z;
    // A planted value, so that a refused call which still stored its argument would show in the
    // check below.
    z.cam->ccdProfile.DefGain = 77;
    const uint32_t unanswered[] = {ZA_EXT_GAIN_OFFSET, ZA_EXT_DATA_BITS, ZA_EXT_GAIN_INDEX, 999, 0};
    for (uint32_t id : unanswered) {
        uint32_t word = 0;
        EXPECT_EQ(za_SetExtention(z.h.get(), z.cam.get(), id, 1), ZA_ERR_INVALID_ARGUMENT) << id;
        EXPECT_EQ(za_GetExtention(z.h.get(), z.cam.get(), id, &word), ZA_ERR_INVALID_ARGUMENT) << id;
    }
    // A gain code wider than the AFE's ten bits would spill into the register number.
    EXPECT_EQ(za_SetExtention(z.h.get(), z.cam.get(), ZA_EXT_GAIN, 1024), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(z.cam->ccdProfile.DefGain, 77);
    for (uint32_t id : {ZA_EXT_VSUB, ZA_EXT_GAIN, ZA_EXT_REG_ACCESS, ZA_EXT_FW_REGISTER})
        EXPECT_EQ(za_GetExtention(z.h.get(), z.cam.get(), id, nullptr), ZA_ERR_INVALID_ARGUMENT);
    // Covers all the calls above: the arguments are refused before the transport is touched, even
    // for the ids that would otherwise read a raw word.
    EXPECT_TRUE(z.rec.writes.empty());
    EXPECT_TRUE(z.rec.rawReads.empty());
}

// -1.5 x 65536 = -98304 = -0x18000, which is 0xFFFE8000 unsigned. The voltage is put straight into
// the profile because the set call drops the top byte and so cannot produce a negative one.
TEST(ZaExtensions, NegativeVoltageFromAProfileReadsBackAsItsTwosComplement) {
    zatest::Camera z;
    z.cam->ccdProfile.Vsub = -1.5f;
    uint32_t word = 0;
    EXPECT_EQ(za_GetExtention(z.h.get(), z.cam.get(), ZA_EXT_VSUB, &word), ZA_OK);
    EXPECT_EQ(word, uint32_t(-0x18000));
}

TEST(ZaRegisterSlots, EachWritesItsRegister) {
    zatest::Camera z;
    DeviceHandle* h = z.h.get();
    _CAMERA* cam = z.cam.get();
    cam->ccdProfile.DefGain = 0x155;
    cam->za.controlWord = 28;
    EXPECT_EQ(za_afeSetGain(h, cam, 513), ZA_OK);
    EXPECT_EQ(za_SetDefGain(h, cam), ZA_OK);
    EXPECT_EQ(za_SetLED(h, cam, 0x5A, 3), ZA_OK);
    EXPECT_EQ(za_PingTrigger(h, cam), ZA_OK);
    EXPECT_EQ(za_ResetCamera(h, cam), ZA_OK);
    // Five calls give six writes, since the trigger raises bit 0x40 over the control word and then
    // writes the word back without it. Comparing whole vectors checks the order as well. The LED
    // call's last argument, 3, leaves no trace in its write.
    const std::vector<Write> expected = {Qlet(kAfe, 513 << 8 | 1), Qlet(kAfe, 0x155 << 8 | 4), Qlet(kLed, 0x5A),
                                         Qlet(kControl, 28 | 0x40), Qlet(kControl, 28), Qlet(kReset, 0)};
    EXPECT_EQ(z.rec.writes, expected);
}

TEST(ZaRegisterSlots, ResultsAreTheWritesExceptForTheDefaultGain) {
    zatest::Camera z;
    DeviceHandle* h = z.h.get();
    _CAMERA* cam = z.cam.get();
    // The countdown stops once it has fired, so it is armed again before each call that should
    // meet a failure.
    z.rec.failWrite = 1;
    EXPECT_EQ(za_afeSetGain(h, cam, 5), ZA_ERR_WRITE);
    z.rec.failWrite = 1;
    EXPECT_EQ(za_SetDefGain(h, cam), ZA_OK);
    // The trigger reports its second write: the pulse's end.
    z.rec.failWrite = 1;
    EXPECT_EQ(za_PingTrigger(h, cam), ZA_OK);
    z.rec.failWrite = 2;
    EXPECT_EQ(za_PingTrigger(h, cam), ZA_ERR_WRITE);
    z.rec.failWrite = 1;
    EXPECT_EQ(za_ResetCamera(h, cam), ZA_ERR_WRITE);
    // Failed writes are recorded too, so the list is emptied first; that it stays empty then shows
    // the too-wide code was refused before any write.
    z.rec.writes.clear();
    EXPECT_EQ(za_afeSetGain(h, cam, 1024), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(z.rec.writes.empty());
}

TEST(ZaRegisterSlots, GainInfoIs6To42DbIn1024StepsAtTheDefaultGain) {
    zatest::Camera z;
    z.cam->ccdProfile.DefGain = 400;
    float lo = 0, hi = 0;
    uint32_t steps = 0, current = 0;
    EXPECT_EQ(za_afeGainInfo(z.h.get(), z.cam.get(), &lo, &hi, &steps, &current), ZA_OK);
    EXPECT_EQ(lo, 6.0f);
    EXPECT_EQ(hi, 42.0f);
    EXPECT_EQ(steps, 1024u);
    EXPECT_EQ(current, 400u);
    EXPECT_EQ(za_afeGainInfo(z.h.get(), z.cam.get(), &lo, nullptr, &steps, &current), ZA_ERR_INVALID_ARGUMENT);
}

// The gain goes to the AFE on the scale the gain info publishes: code 0 at 6 dB and 1024 steps
// to 42 dB, the nearest code (1023 at the top); the default gain code is no part of it.
// 15 dB: (15 - 6) x 1024 / 36 = 256; 24 dB: 512; 6.02 dB: 0.57 -> 1; 42 dB: 1024 -> 1023.
TEST(ZaRegisterSlots, TheGainTakesTheCodeOfItsDecibelsOnThePublishedScale) {
    zatest::Camera z;
    z.cam->ccdProfile.DefGain = 350;
    const struct {
        float db;
        uint32_t code;
    } cases[] = {{6.0f, 0}, {6.02f, 1}, {15.0f, 256}, {24.0f, 512}, {42.0f, 1023}};
    for (const auto& c : cases) {
        // The camera is shared by all cases here, so the previous case's write has to go first.
        z.rec.writes.clear();
        EXPECT_EQ(za_SetGain(z.h.get(), z.cam.get(), c.db), ZA_OK) << c.db;
        EXPECT_EQ(z.rec.writes, std::vector<Write>{Qlet(kAfe, c.code << 8 | 1)}) << c.db;
        EXPECT_EQ(z.cam->calls.gainCode, c.code) << c.db;
    }
    // Held at a code: its decibels on the same scale (6 + 36 / 1024 x 512 = 24).
    ZaHoldGainCode(z.cam.get(), 512);
    // Exact equality is sound here: 36 / 1024 x 512 is 18 with no rounding in binary.
    EXPECT_EQ(z.cam->sensor.userGainDb, 24.0);
    EXPECT_EQ(z.cam->calls.gainCode, 512u);
}

TEST(ZaRegisterSlots, ResetHardwareStopsTheGeneratorAndArmsAFullReload) {
    zatest::Camera z;
    ZaCameraWords& s = z.cam->za;
    // Both words start at 0 so that their change to 1 can be seen; fullReload is already 0 from
    // the zeroed context.
    s.loadedBank = 0;
    s.dataRecord = 0;
    EXPECT_EQ(za_ResetHardware(z.h.get(), z.cam.get()), ZA_OK);
    EXPECT_EQ(z.rec.writes, std::vector<Write>{Qlet(kControl, 1)});
    EXPECT_EQ(s.fullReload, 1u);
    EXPECT_EQ(s.loadedBank, 1u);
    EXPECT_EQ(s.dataRecord, 1u);
}

TEST(ZaRegisterSlots, InitialAfeProgrammeIsTheTableInOrder) {
    // Spot checks across the table, read from the camera's documentation.
    EXPECT_EQ(kZaAfe0[0], 0x00000110u);
    EXPECT_EQ(kZaAfe0[4], 0x00000114u);
    EXPECT_EQ(kZaAfe0[5], 0x00000400u);
    EXPECT_EQ(kZaAfe0[22], 0xB7CB4A23u);
    EXPECT_EQ(kZaAfe0[28], 0x10800031u);
    EXPECT_EQ(kZaAfe0[37], 0x10000044u);
    EXPECT_EQ(kZaAfe0[44], 0x00100160u);
    EXPECT_EQ(kZaAfe0[49], 0x00000014u);
}

} // namespace
