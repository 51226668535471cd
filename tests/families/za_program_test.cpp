// The za timing generator: mode descriptors, lines per field and swept lines, the compiled
// program against the hand-worked vectors, the exposure fit, and the banked loads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "families/za/za_modes.h"
#include "families/za/za_program.h"
#include "tg/tg_run.h"
#include "za_camera_fixture.h"
#include "za_program_golden.h"

namespace {

using zatest::Kind;
using zatest::Qlet;
using zatest::Write;

constexpr uint32_t kControl = 0x48C0;

bool operator==(const ZaTgEntry& a, const ZaTgEntry& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool SameRecord(const ZaModeRecord& a, const ZaModeRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

Write Block(uint32_t address, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {Kind::Block, address, std::vector<uint8_t>(bytes, bytes + length)};
}

// The program's entries as the camera receives them: blocks of four from the bank's start.
std::vector<Write> ProgramBlocks(const std::vector<ZaTgEntry>& entries, uint32_t firstEntry) {
    std::vector<Write> blocks;
    for (size_t i = 0; i < entries.size(); i += 4)
        blocks.push_back(Block(0x5000 + 8 * uint32_t(firstEntry + i), &entries[i],
                               std::min<size_t>(4, entries.size() - i) * sizeof(ZaTgEntry)));
    return blocks;
}

Write BankStart(uint32_t bank) {
    uint8_t start[16] = {};
    start[4] = start[5] = 0xFF;
    if (bank == 1) start[6] = 0x80;
    return Block(bank == 0 ? 0x5808 : 0x5908, start, sizeof start);
}

std::vector<ZaTgEntry> Golden(bool bank1) {
    std::vector<ZaTgEntry> entries(zagolden::kProgram.begin(), zagolden::kProgram.end());
    if (bank1)
        for (ZaTgEntry& e : entries)
            e = zagolden::InBank1(e);
    return entries;
}

int32_t Request(zatest::Camera& z, uint32_t exposure, uint32_t mode, uint32_t x, uint32_t y, uint32_t width,
                uint32_t height) {
    ZAMODE d{};
    if (int32_t r = za_GetModeDescriptor(z.h.get(), z.cam.get(), mode, &d)) return r;
    return za_SetMode(z.h.get(), z.cam.get(), exposure, mode, &d, x, y, width, height);
}

int32_t GoldenRequest(zatest::Camera& z) {
    using namespace zagolden;
    return Request(z, kExposureUs, kMode, kX, kY, kWidth, kHeight);
}

float Timing(const uint32_t& word) {
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

TEST(ZaModes, DescriptorsOfTheTenModes) {
    zatest::Camera z;
    z.cam->za.keys.Hrecord = 1000;
    z.cam->za.keys.Vrecord = 96;
    const ZAMODE expected[] = {{500, 96, 1, 2, 2, 1, 0},   {1000, 192, 2, 1, 1, 1, 2},
                               {1000, 192, 2, 1, 1, 1, 3}, {500, 96, 2, 2, 2, 1, 2},
                               {334, 64, 2, 3, 3, 1, 2},   {250, 48, 2, 4, 4, 1, 2},
                               {500, 96, 1, 2, 2, 0, 1},   {250, 48, 1, 4, 4, 0, 1},
                               {166, 32, 1, 6, 6, 0, 1},   {166, 32, 1, 6, 6, 3, 0}};
    for (uint32_t mode = 0; mode < 10; ++mode) {
        ZAMODE d{};
        ASSERT_EQ(za_GetModeDescriptor(z.h.get(), z.cam.get(), mode, &d), ZA_OK);
        EXPECT_EQ(std::memcmp(&d, &expected[mode], sizeof d), 0) << mode;
    }
    ZAMODE d{};
    EXPECT_EQ(za_GetModeDescriptor(z.h.get(), z.cam.get(), 10, &d), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(za_GetModeDescriptor(z.h.get(), z.cam.get(), 0, nullptr), ZA_ERR_INVALID_ARGUMENT);
    z.cam->za.keys.Vrecord = -1; // no profile
    EXPECT_EQ(za_GetModeDescriptor(z.h.get(), z.cam.get(), 0, &d), ZA_ERR_INVALID_ARGUMENT);
}

TEST(ZaModes, LinesPerFieldAndSweptLines) {
    const struct {
        uint32_t mode, y, height;
        int32_t lines, skip;
    } cases[] = {
        // Vtotal 980, Vrecord 960, Vorigin 10, Fields 2; one field, binning 2: 990 is capped at
        // 980 x 2 / 2 / 1.
        {0, 0, 960, 980, 0},
        {0, 0, 10, 40, 0},
        {0, 0, 1, 32, 0},
        // Two fields, binning 1: (26 + 1) x 1 / 2 = 13 lines before the window.
        {1, 26, 100, 64, 13},
        {1, 27, 100, 64, 13},
        // The sweep stops where the lines of the field would leave the sensor.
        {1, 1958, 100, 64, 916},
    };
    for (const auto& c : cases) {
        zatest::Camera z;
        ZaProfileKeys& k = z.cam->za.keys;
        k.Htotal = 1024, k.Vtotal = 980, k.Vrecord = 960, k.Vorigin = 10, k.Fields = 2, k.Hrecord = 1000;
        z.cam->za.loadedBank = 1; // the request fills record 0
        ASSERT_EQ(Request(z, 1000, c.mode, 0, c.y, 100, c.height), ZA_OK);
        EXPECT_EQ(z.cam->za.record[0].lines, c.lines) << c.mode << " " << c.height;
        EXPECT_EQ(z.cam->za.record[0].skipLines, c.skip) << c.mode << " " << c.y;
    }
}

// Pattern start addresses of a program's entries, read back from the entries before them.
std::vector<uint32_t> Starts(const ZaCameraWords& s) {
    std::vector<uint32_t> starts;
    for (uint32_t i = 1; i < s.programCount; ++i)
        starts.push_back((s.program[i - 1].word[0] >> 12 & 0xF) | (s.program[i - 1].word[1] >> 8 & 0xF0));
    return starts;
}

TEST(ZaProgram, ThirteenSweptLinesAreOneEightLineAndOneFourLineSweep) {
    zatest::Camera z;
    zagolden::SetUpCamera(*z.cam);
    ZaProfileKeys& k = z.cam->za.keys;
    k.Vtotal = 980, k.Vrecord = 960, k.Vorigin = 10;
    ASSERT_EQ(Request(z, 1000, 1, 0, 26, 100, 100), ZA_OK);
    ASSERT_EQ(z.cam->za.record[0].skipLines, 13);
    const std::vector<uint32_t> starts = Starts(z.cam->za);
    // Four halves (two fields of two frames) sweep once with four lines; the odd line stays.
    EXPECT_EQ(std::count(starts.begin(), starts.end(), 0x87u), 4);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), 0x76u), 0);
}

TEST(ZaProgram, FreeRunningShortExposureIsTheHandWorkedProgram) {
    zatest::Camera z;
    zagolden::SetUpCamera(*z.cam);
    ASSERT_EQ(GoldenRequest(z), ZA_OK);
    const ZaCameraWords& s = z.cam->za;
    EXPECT_TRUE(SameRecord(s.record[0], zagolden::Record()));
    ASSERT_EQ(s.programCount, zagolden::kEntries);
    for (uint32_t i = 0; i < zagolden::kEntries; ++i)
        EXPECT_TRUE(s.program[i] == zagolden::kProgram[i])
            << "entry " << i << ": " << std::hex << s.program[i].word[0] << " " << s.program[i].word[1] << " "
            << s.program[i].word[2] << " " << s.program[i].word[3];
    EXPECT_EQ(s.programReady, 1u);
    EXPECT_EQ(s.packetBytes, 4640u);
    EXPECT_EQ(s.headerBytes, 32u);
    const float first = float(zagolden::kFirstPassClocks / za::kTgClockHz);
    const float second = float(zagolden::kSecondPassClocks / za::kTgClockHz);
    for (const uint32_t* words : {z.cam->modeTiming, z.cam->modeTimingMax}) {
        EXPECT_FLOAT_EQ(Timing(words[0]), first);
        EXPECT_FLOAT_EQ(Timing(words[1]), second);
        EXPECT_FLOAT_EQ(Timing(words[2]), first);
        EXPECT_FLOAT_EQ(Timing(words[3]), second);
    }
    // A mode request completes at once: the program waits for the next load.
    EXPECT_EQ(WaitForSingleObject(z.link.locks.setModeEvent, 0), WAIT_OBJECT_0);
}

TEST(ZaLoadTG, FirstFullLoadIntoBank0ThenBank1OnceTheStreamCarriesBank0) {
    zatest::Camera z;
    zagolden::SetUpCamera(*z.cam);
    DeviceHandle* h = z.h.get();
    _CAMERA* cam = z.cam.get();
    ZaCameraWords& s = cam->za;
    EXPECT_EQ(za_LoadTG(h, cam), ZA_ERR_INVALID_ARGUMENT); // nothing compiled yet

    ASSERT_EQ(GoldenRequest(z), ZA_OK);
    ASSERT_EQ(za_LoadTG(h, cam), ZA_OK);
    std::vector<Write> expected = {Qlet(kControl, 1), BankStart(0)};
    for (const Write& w : ProgramBlocks(Golden(false), 0))
        expected.push_back(w);
    expected.push_back(Qlet(kControl, 0));
    EXPECT_EQ(z.rec.writes, expected);
    EXPECT_EQ(s.loadedBank, 0u);
    EXPECT_EQ(s.dataRecord, 1u);
    EXPECT_EQ(s.fullReload, 0u);
    EXPECT_EQ(s.programReady, 0u);
    EXPECT_EQ(s.lastEntry, 21u);
    EXPECT_EQ(s.controlWord, 0u);
    // The record of the data until the stream shows bank 0 describes the same mode.
    EXPECT_TRUE(SameRecord(s.record[1], zagolden::Record()));
    EXPECT_EQ(za_LoadTG(h, cam), ZA_ERR_INVALID_ARGUMENT);

    // The next request fills bank 1's record; its load waits for the stream's bank bit.
    z.rec.writes.clear();
    s.record[1] = ZaModeRecord{};
    ASSERT_EQ(GoldenRequest(z), ZA_OK);
    EXPECT_TRUE(SameRecord(s.record[1], zagolden::Record()));
    EXPECT_EQ(za_LoadTG(h, cam), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(z.rec.writes.empty());
    Shared(s.dataRecord).store(0);
    ASSERT_EQ(za_LoadTG(h, cam), ZA_OK);
    expected = {BankStart(1)};
    for (const Write& w : ProgramBlocks(Golden(true), 64))
        expected.push_back(w);
    const uint8_t jump[3] = {0x40, 0x80, 0x00}; // the running program's entry 21 jumps to 64
    expected.push_back(Block(0x5004 + 8 * 21, jump, sizeof jump));
    EXPECT_EQ(z.rec.writes, expected);
    EXPECT_EQ(s.loadedBank, 1u);
    EXPECT_EQ(s.lastEntry, 64u + 21u);

    // And back to bank 0 once the data come from bank 1.
    z.rec.writes.clear();
    ASSERT_EQ(GoldenRequest(z), ZA_OK);
    EXPECT_EQ(za_LoadTG(h, cam), ZA_ERR_INVALID_ARGUMENT);
    Shared(s.dataRecord).store(1);
    ASSERT_EQ(za_LoadTG(h, cam), ZA_OK);
    ASSERT_FALSE(z.rec.writes.empty());
    EXPECT_EQ(z.rec.writes.front(), BankStart(0));
    EXPECT_EQ(z.rec.writes[1], ProgramBlocks(Golden(false), 0)[0]);
    const uint8_t back[3] = {0x00, 0x80, 0x00};
    EXPECT_EQ(z.rec.writes.back(), Block(0x5004 + 8 * 85, back, sizeof back));
    EXPECT_EQ(s.lastEntry, 21u);
}

// Trigger mode 1, rising edge: the trigger flag 0x800 on every entry but the epilogue, the
// second frame left unfitted, and a wait loop that entry 0 of the final program jumps into.
TEST(ZaProgram, TriggeredProgramEndsInTheWaitLoopAndEveryLoadIsFull) {
    zatest::Camera z;
    zagolden::SetUpCamera(*z.cam);
    z.cam->sensor.triggerMode = 1;
    ASSERT_EQ(GoldenRequest(z), ZA_OK);
    const ZaCameraWords& s = z.cam->za;
    ASSERT_EQ(s.programCount, 27u);
    // Worked by hand: W = ((4608 x 8 x 100 + 12) / 12 + 1024) / 1024 = 301 lines of "RD1".
    const ZaTgEntry tail[] = {
        {0x5001, 0x6000, 0x1016, 0},      // 21 H1US x 1 (unfitted), next: RD1 with 0x1000
        {0x312E, 0x4000, 0xC017, 0},      // 22 RD1 x 301 (value 302), next: RP2P with 0xC000
        {0x4001, 0x5000, 0x8018, 0},      // 23 RP2P, the wait loop's first entry
        {0x5002, 0x6000, 0x0019, 0x814D}, // 24 HSWP x 2, d = 333
        {0x2023, 0x3000, 0x001A, 0},      // 25 RD1 x 33
        {0x3024, 0x4000, 0xC017, 0},      // 26 SWP1, back to 23 with entry 22's start and flags
    };
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_TRUE(s.program[21 + i] == tail[i]) << "entry " << 21 + i;
    // Entry 0 of the program jumps into pass one's wait loop; the first pass's entry 0, kept
    // for after the restart, runs on.
    EXPECT_TRUE(s.program[0] == (ZaTgEntry{0x3001, 0x7000, 0xC817, 0}));
    EXPECT_TRUE(s.savedEntry0 == (ZaTgEntry{0x2001, 0x3000, 0x0801, 0}));
    EXPECT_EQ(s.program[11].word[0] & 0xFFF, 27u); // frame 0's holds are fitted
    EXPECT_EQ(s.fullReload, 1u);

    for (uint32_t inverted : {0u, 1u}) {
        z.cam->sensor.triggerInverted = inverted;
        z.rec.writes.clear();
        if (inverted) {
            ASSERT_EQ(GoldenRequest(z), ZA_OK);
            Shared(z.cam->za.dataRecord).store(0); // a full reload does not wait for the stream
        }
        const ZaTgEntry saved = s.savedEntry0;
        ASSERT_EQ(za_LoadTG(z.h.get(), z.cam.get()), ZA_OK);
        const std::vector<Write>& w = z.rec.writes;
        ASSERT_EQ(w.size(), 11u);
        EXPECT_EQ(w[0], Qlet(kControl, 1));
        EXPECT_EQ(w[1], BankStart(0));
        EXPECT_EQ(w[8].address, 0x50C0u);
        EXPECT_EQ(w[8].bytes.size(), 48u);
        EXPECT_EQ(w[9], Qlet(kControl, inverted ? 12 : 28));
        EXPECT_EQ(w[10], Block(0x5000, &saved, sizeof saved));
        EXPECT_EQ(s.controlWord, inverted ? 12u : 28u);
        EXPECT_EQ(s.loadedBank, 0u);
    }
}

// In a trigger mode every load is whole, into bank 0, and stops the timing generator: a mode
// request is complete once its program is loaded, not before (a trigger sent in between would
// reach the program the load then stops). The stream names record 1 until it shows bank 0 and
// record 0 from then on: after each load both describe the mode loaded, also for loads that
// follow one another with no data between them (settings changed while the acquisition stands).
TEST(ZaLoadTG, InATriggerModeEachRequestIsCompleteOnceLoadedAndBothRecordsDescribeIt) {
    zatest::Camera z;
    zagolden::SetUpCamera(*z.cam);
    z.cam->sensor.triggerMode = 1;
    const ZaCameraWords& s = z.cam->za;
    for (const uint32_t us : {1000u, 3000u, 5000u}) {
        SCOPED_TRACE(us);
        ASSERT_EQ(Request(z, us, zagolden::kMode, zagolden::kX, zagolden::kY, zagolden::kWidth, zagolden::kHeight),
                  ZA_OK);
        EXPECT_EQ(WaitForSingleObject(z.link.locks.setModeEvent, 0), WAIT_TIMEOUT);
        ASSERT_EQ(za_LoadTG(z.h.get(), z.cam.get()), ZA_OK);
        EXPECT_EQ(WaitForSingleObject(z.link.locks.setModeEvent, 0), WAIT_OBJECT_0);
        EXPECT_EQ(s.loadedBank, 0u);
        EXPECT_EQ(s.dataRecord, 1u);
        EXPECT_EQ(s.record[0].exposure, us / 1e6);
        EXPECT_TRUE(SameRecord(s.record[0], s.record[1]));
    }
}

TEST(ZaProgram, LongExposureRunsTheSecondHalfOfEachFrameForTheExposure) {
    zatest::Camera z;
    zagolden::SetUpCamera(*z.cam);
    const double exposure = 0.5;
    ASSERT_EQ(Request(z, uint32_t(exposure * 1e6), 1, 0, 0, 0, 0), ZA_OK);
    const ZaCameraWords& s = z.cam->za;
    // Both fields of a frame are read after one exposure: no entry opens the shutter again.
    uint32_t marked = 0;
    for (uint32_t i = 0; i < s.programCount; ++i)
        if (s.program[i].word[3] & 0x8000) {
            ++marked;
            EXPECT_EQ(s.program[i].word[3], 0x8000u) << i;
        }
    EXPECT_EQ(marked, 4u);
    // The frame time from the last read pulse grows from T to the exposure less T, to within
    // half a hold ("H1US", 24 clocks).
    const float first = Timing(z.cam->modeTiming[0]), second = Timing(z.cam->modeTiming[1]);
    EXPECT_NEAR(second, exposure - first, 12 / za::kTgClockHz + 1e-7);
}

// The camera plays the compiled program: the exposures of its first `transfers` read pulses.
// Its transfer gate lies 18 us into a read pulse.
std::vector<double> Play(const _CAMERA& cam, size_t transfers) {
    const tTGPATTERNS& tg = cam.profile.tg;
    const auto find = [&tg](uint32_t code) -> const tTGPAT* {
        for (uint32_t i = 0; i < tg.count; ++i)
            if ((tg.dir[i].start & 0xFF) == code) return &tg.dir[i];
        return nullptr;
    };
    w5sim::TgPatternSet patterns;
    patterns.seconds = [find](uint32_t c) {
        const tTGPAT* p = find(c);
        return p == nullptr ? 0.0 : p->period / za::kTgClockHz;
    };
    patterns.transfers = [find](uint32_t c) {
        const tTGPAT* p = find(c);
        return p != nullptr && std::string(p->name).starts_with("RP");
    };
    patterns.transferAt = 0.000018;
    std::vector<w5sim::TgWords> program;
    for (uint32_t i = 0; i < cam.za.programCount; ++i)
        program.push_back({{cam.za.program[i].word[0], cam.za.program[i].word[1], cam.za.program[i].word[2],
                            cam.za.program[i].word[3]}});
    return w5sim::TgExposures(w5sim::TgFormat::Interline, program, patterns, 0x21, transfers);
}

// What the sensor integrates between the shutter and each read pulse of the running program
// (frame 1 and its loop; frame 0 follows the program's start) is the exposure asked for, for
// the progressive modes, inside a frame (about 1.9 ms here) and beyond it.
TEST(ZaProgram, TheCameraIntegratesTheExposureAskedFor) {
    struct Case {
        uint32_t mode;
        uint32_t exposureUs;
    };
    const Case cases[] = {{0, 100}, {0, 500},  {0, 1500}, {0, 5000}, {0, 20000},
                          {6, 300}, {6, 3000}, {7, 200},  {7, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + std::to_string(c.exposureUs) + " us");
        zatest::Camera z;
        zagolden::SetUpCamera(*z.cam);
        AddPattern(z.cam->profile.tg, "RD2", 0xBA, 2000);
        AddPattern(z.cam->profile.tg, "RP2M", 0xCB, 3000);
        ASSERT_EQ(Request(z, c.exposureUs, c.mode, 0, 0, 0, 0), ZA_OK);
        const std::vector<double> exposures = Play(*z.cam, 4);
        ASSERT_EQ(exposures.size(), 4u);
        // Whole holds ("H1US", 24 clocks) make up the rest: half of one.
        for (size_t i = 1; i < exposures.size(); ++i)
            EXPECT_NEAR(exposures[i], c.exposureUs * 0.000001, 12 / za::kTgClockHz + 1e-9)
                << "transfer " << i;
    }
}

// The camera sends the window asked for: after each read pulse the program reads three lines,
// sweeps the K lines above the window (K = y with bit 0 cleared, times binning 2 over the
// profile's 2 fields, in mode 0) and sends the lines that follow, one after the other.
TEST(ZaProgram, TheCameraSendsTheLinesOfTheWindow) {
    for (const uint32_t y : {0u, 4u, 13u, 20u, 40u}) {
        SCOPED_TRACE("y " + std::to_string(y));
        zatest::Camera z;
        zagolden::SetUpCamera(*z.cam);
        AddPattern(z.cam->profile.tg, "RD2", 0xBA, 2000);
        ASSERT_EQ(Request(z, 1000, 0, 0, y, 400, 20), ZA_OK);
        const tTGPATTERNS& tg = z.cam->profile.tg;
        const auto name = [&tg](uint32_t code) {
            for (uint32_t i = 0; i < tg.count; ++i)
                if ((tg.dir[i].start & 0xFF) == code) return std::string(tg.dir[i].name);
            return std::string();
        };
        w5sim::TgPatternSet patterns;
        patterns.seconds = [](uint32_t) { return 0.0001; };
        patterns.transfers = [name](uint32_t c) { return name(c).starts_with("RP"); };
        patterns.lines = [name](uint32_t c) {
            const std::string n = name(c);
            return n.starts_with("RD") ? 1 : n.starts_with("SWP") ? -std::stoi(n.substr(3)) : 0;
        };
        patterns.sendFlag = 0x1000;
        std::vector<w5sim::TgWords> program;
        for (uint32_t i = 0; i < z.cam->za.programCount; ++i)
            program.push_back({{z.cam->za.program[i].word[0], z.cam->za.program[i].word[1],
                                z.cam->za.program[i].word[2], z.cam->za.program[i].word[3]}});
        const std::vector<uint32_t> sent =
            w5sim::TgLinesSent(w5sim::TgFormat::Interline, program, patterns, 0x21, 4, 1, 1000);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), 3 + (y & ~1u));
        for (size_t i = 1; i < sent.size(); ++i) ASSERT_EQ(sent[i], sent[i - 1] + 1) << i;
    }
}

TEST(ZaProgram, CallFaultsAnswer11) {
    zatest::Camera z;
    ZAMODE d{500, 96, 1, 2, 2, 1, 0};
    // No profile yet.
    EXPECT_EQ(za_SetMode(z.h.get(), z.cam.get(), 100, 0, &d, 0, 0, 0, 0), ZA_ERR_INVALID_ARGUMENT);
    zagolden::SetUpCamera(*z.cam);
    EXPECT_EQ(za_SetMode(z.h.get(), z.cam.get(), 100, 0, nullptr, 0, 0, 0, 0), ZA_ERR_INVALID_ARGUMENT);
    const ZAMODE bad[] = {{500, 96, 0, 2, 2, 1, 0},  {500, 96, 3, 2, 2, 1, 0}, {500, 96, 1, 2, 0, 1, 0},
                          {500, 96, 1, 2, -2, 1, 0}, {500, 96, 1, 2, 2, 1, 4}, {500, 96, 1, 2, 2, 1, -1}};
    for (ZAMODE b : bad)
        EXPECT_EQ(za_SetMode(z.h.get(), z.cam.get(), 100, 0, &b, 0, 0, 0, 0), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(z.cam->za.programReady, 0u);
    // Huge windows and exposures are cut to the sensor and the repeat range, not wrapped.
    EXPECT_EQ(
        za_SetMode(z.h.get(), z.cam.get(), 0xFFFFFFFF, 0, &d, 0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFF0),
        ZA_OK);
    EXPECT_LE(z.cam->za.record[0].lines, 100);
    EXPECT_LE(z.cam->za.record[0].skipLines, 100);
    EXPECT_EQ(z.cam->za.programReady, 1u);
}

} // namespace
