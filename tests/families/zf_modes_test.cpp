// zf mode requests and timing-generator loads on a simulated 1394 camera: what the camera
// receives must be the hand-worked program and AR page.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/family_selection.h"
#include "families/common_mode_ops.h"
#include "families/family_runtime.h"
#include "families/zf/zf_modes.h"
#include "families/zf/zf_registers.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"
#include "zf_compiler_golden.h"
#include "zf_golden_camera.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 0x40002;
constexpr uint64_t kRaw = 0xFFFF00000000ull;

// The tests drive one path: zf_SetMode or zf_SetModeEx checks a request and puts it in the pending
// list, zf_LoadTG turns pending modes into a program and an AR page for the camera, and the mode
// ring records what was loaded. They then read back the simulated bus, which logs writes and holds
// the camera's memory. Tests share no state, since the fixture is rebuilt for each of them.
class ZfModeTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(addAndOpen(kSerial, port, h, cam, 1040));
        ASSERT_NE(h->link->runtime, nullptr);
        zfgolden::SetUpCamera(*cam);
        zfgolden::SetUpMode(cam->profile.Mode[1]);
        // Mode 1 gets 500 lines, a known height against which a window near the bottom is moved
        // up.
        cam->profile.Mode[1].dwCy = 500;
        cam->profile.ModeCnt = 2;
        cam->zf.resetRequest = 1; // as hardware initialisation leaves it
        // A start other than 0 shows that a loaded mode lands at the ring's own position: the
        // first one goes to modeRing[5].
        cam->modeRingNext = 5;
        Bus().clearWrites(port);
    }
    PendingMode* pending() { return h->link->runtime->pending; }
    std::vector<uint8_t> bitCommands() {
        std::vector<uint8_t> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == kRaw + zf::kBitCommand) out.push_back(w.bytes.at(0));
        return out;
    }
    size_t writesInto(uint32_t from, uint32_t to) {
        size_t n = 0;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            n += w.address >= kRaw + from && w.address < kRaw + to;
        return n;
    }
    // The queue length sits in the low bits of the first status byte: 15 gives 0x1F and 14 gives
    // 0x1E. The other eleven bytes are zero.
    void setQueued(uint8_t queued) {
        const uint8_t status[12] = {uint8_t(0x10 | queued)};
        Bus().setSpace(port, kRaw + zf::kStatusBlock, status);
    }

    int port = -1;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

TEST_F(ZfModeTest, TheCameraReceivesTheHandWorkedProgramAndArPage) {
    ASSERT_EQ(zf_SetMode(h, cam, 30000, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    ASSERT_NE(pending(), nullptr);
    EXPECT_EQ(com_IsSetModeComplete(h, cam), 0);
    EXPECT_EQ(zf_LoadTG(h, cam), ZA_ERR_TG_QUEUE_FULL); // every write succeeded
    EXPECT_EQ(pending(), nullptr);

    // Sixteen bytes more than the program are read, so that one entry behind it can be checked for
    // stray data.
    std::vector<uint8_t> program = Bus().tgMemory(port, 0, zfcompiler::kEntries * 16 + 16);
    for (int e = 0; e < zfcompiler::kEntries; ++e)
        for (int w = 0; w < 4; ++w) {
            uint32_t word;
            std::memcpy(&word, &program[size_t(16 * e + 4 * w)], 4);
            // The end mark is bit 17 of the fourth word in the final entry; it is ORed into the
            // golden value before the comparison.
            const uint32_t last = e == zfcompiler::kEntries - 1 && w == 3 ? 0x20000 : 0; // the program's end
            EXPECT_EQ(word, zfcompiler::kProgram[e][w] | last) << "entry " << e << " word " << w;
        }
    for (size_t b = zfcompiler::kEntries * 16; b < program.size(); ++b)
        EXPECT_EQ(program[b], 0) << b;
    const std::vector<uint8_t> page = Bus().space(port, kRaw + zf::kArPages, 128);
    EXPECT_EQ(page, std::vector<uint8_t>(std::begin(zfcompiler::kArPage), std::end(zfcompiler::kArPage)));
    // The timing generator restarts: control bit 3 is held over the load.
    EXPECT_EQ(bitCommands(), (std::vector<uint8_t>{0x83, 0x03}));
    EXPECT_EQ(com_IsSetModeComplete(h, cam), 1);
    EXPECT_EQ(cam->modeRingNext, 6u);
    EXPECT_EQ(cam->modeRing[5].ringIndex, 5);
    EXPECT_EQ(cam->zf.resetRequest, 0u);
    EXPECT_EQ(cam->zf.loadWork.tgWritePosition, zfcompiler::kEntries);
}

TEST_F(ZfModeTest, RequestsAreCheckedAndTheirWindowCoversWholeLines) {
    struct Case {
        uint32_t mode, x, y, width, height;
        int32_t result;
        uint32_t firstLine, lines, windowHeight;
    };
    const Case cases[] = {
        {2, 0, 0, 0, 0, ZA_ERR_INVALID_ARGUMENT, 0, 0, 0}, // the number of modes
        {0, 0, 0, 100, 16, ZA_ERR_INVALID_ARGUMENT, 0, 0, 0},
        {0, 0, 0, 100, 0, ZA_OK, 0, 10, 10}, // no height: the mode's window
        {1, 0, 51, 100, 101, ZA_OK, 50, 102, 101},
        {1, 0, 499, 100, 101, ZA_OK, 398, 102, 101}, // moved up to fit the mode
    };
    for (const Case& c : cases) {
        const uint32_t before = cam->pendingCount;
        ASSERT_EQ(zf_SetMode(h, cam, 1000, c.mode, nullptr, c.x, c.y, c.width, c.height), c.result) << c.y;
        if (c.result != ZA_OK) {
            EXPECT_EQ(cam->pendingCount, before) << "nothing changes";
            continue;
        }
        // A plain request replaces what is pending.
        ASSERT_EQ(cam->pendingCount, 1u);
        const tXMODE& s = pending()->state;
        EXPECT_EQ(s.firstLine, c.firstLine) << c.y;
        EXPECT_EQ(s.lines, c.lines) << c.y;
        EXPECT_EQ(s.windowHeight, c.windowHeight) << c.y;
        EXPECT_EQ(s.modeIndex, c.mode);
        // The count stays at 1 over three accepted requests, so it does not add up when a pending
        // mode is replaced.
        EXPECT_EQ(cam->zf.setModeCount, 1u);
    }
}

TEST_F(ZfModeTest, ATriggeredPairStaysQueuedAndLoadsInTurn) {
    // Together these three settings make one request produce two linked modes, a preparation mode
    // followed by the main one.
    cam->sensor.triggerMode = 1;
    cam->zf.gpio1Mode = 5;
    cam->doCCCD = 1;
    ASSERT_EQ(zf_SetMode(h, cam, 30000, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    ASSERT_EQ(cam->pendingCount, 2u);
    const tXMODE& preparation = pending()->state;
    const tXMODE& main = pending()->next->state;
    EXPECT_EQ(preparation.familyWords[1], 3u);
    EXPECT_EQ(preparation.sequence, -1); // its fields are skipped
    EXPECT_EQ(preparation.exposureUs, 0u);
    EXPECT_EQ((std::vector<uint32_t>{preparation.zf.outputA, preparation.zf.outputB, preparation.zf.triggerA,
                                     preparation.zf.triggerB}),
              (std::vector<uint32_t>{0, 0x800, 0, 1}));
    EXPECT_EQ(main.familyWords[1], 1u);
    EXPECT_EQ(main.sequence, 0);
    EXPECT_EQ((std::vector<uint32_t>{main.zf.outputA, main.zf.outputB, main.zf.triggerA, main.zf.triggerB}),
              (std::vector<uint32_t>{0x800, 0x800, 0, 0}));

    (void)zf_LoadTG(h, cam);
    // Both stay queued; the programs alternate until the camera's program memory is full.
    EXPECT_EQ(cam->pendingCount, 2u);
    const uint32_t loaded = cam->modeRingNext - 5;
    ASSERT_GE(loaded, 2u);
    int32_t used = 0;
    for (uint32_t i = 0; i < loaded; ++i) {
        EXPECT_EQ(cam->modeRing[5 + i].familyWords[1], i % 2 ? 1u : 3u) << i;
        used += cam->zf.loadWork.programSizes[i];
    }
    EXPECT_LE(used, 255);
    // Fifteen is the queue length that counts as full, so staying below it shows that program
    // memory, not the queue, ended the loading.
    EXPECT_LT(loaded, 15u);
    // programLength still holds the length of the program that was compiled last and then held
    // back.
    EXPECT_GT(used + cam->zf.loadWork.programLength, 255) << "the next program did not fit";
    // The trigger input is configured once, for the preparation mode.
    const std::vector<uint8_t> commands = bitCommands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 0x16), 1);
}

TEST_F(ZfModeTest, AFullCameraQueueLoadsNothing) {
    ASSERT_EQ(zf_SetMode(h, cam, 30000, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    pending()->state.zf.resetRequest = 0; // a restart would empty the camera's queue
    setQueued(15);
    Bus().clearWrites(port);
    // The first test gets the same code after a successful load, so the checks on writes, pending
    // list and ring position below are what prove that nothing was loaded.
    EXPECT_EQ(zf_LoadTG(h, cam), ZA_ERR_TG_QUEUE_FULL);
    EXPECT_TRUE(Bus().writes(port).empty());
    EXPECT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(cam->modeRingNext, 5u);
}

TEST_F(ZfModeTest, AProgramThatDoesNotFitWaitsAsAContinuation) {
    ASSERT_EQ(zf_SetMode(h, cam, 30000, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    pending()->state.zf.resetRequest = 0;
    // 14 programs of 17 entries queued: 255 - 238 = 17 entries left, fewer than 22.
    for (int i = 0; i < 16; ++i)
        cam->zf.loadWork.programSizes[i] = 17;
    // Fourteen is one below the full queue, so the refusal comes from the lack of program entries.
    setQueued(14);
    Bus().clearWrites(port);
    EXPECT_EQ(zf_LoadTG(h, cam), ZA_ERR_TG_QUEUE_FULL);
    // Sixteen AR pages of 128 bytes and 64 KB of generator memory must stay untouched; writes
    // elsewhere are allowed here.
    EXPECT_EQ(writesInto(zf::kArPages, zf::kArPages + 16 * 128), 0u);
    EXPECT_EQ(writesInto(zf::kTgRam, zf::kTgRam + 0x10000), 0u);
    ASSERT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(cam->modeRingNext, 5u);
    EXPECT_EQ(cam->zf.loadWork.arPageIndex, 0);
}

TEST_F(ZfModeTest, TheRequestRecordIsAppliedAsFarAsItsVersionAndSizeAdmit) {
    struct Case {
        uint16_t version, size, chunkSelect, sequenceFlag;
        bool chunkWritten, triggerWords, sequence;
    };
    // The chunk select is taken for versions 1 and 3 but not for version 0. Trigger words and
    // sequence flag need the 56-byte record as well: version 3 with 52 bytes leaves them out.
    const Case cases[] = {
        {1, 52, 31, 1, true, false, false},
        {3, 52, 20, 1, true, false, false},
        {3, 56, 32, 1, false, true, true}, // select 32 does not exist
        {0, 56, 20, 1, false, false, false},
    };
    for (const Case& c : cases) {
        cam->zf.sequenceFlag = 0;
        Bus().clearWrites(port);
        SETMODE r{};
        r.version = c.version, r.size = c.size;
        r.exposure = 1000;
        r.packetsPerBlock = 50;
        r.chunkSelect = c.chunkSelect;
        r.triggerA = 7, r.triggerB = 9;
        r.sequenceFlag = c.sequenceFlag;
        ASSERT_EQ(zf_SetModeEx(h, cam, &r), ZA_OK) << c.version << "/" << c.size;
        std::vector<std::vector<uint8_t>> chunk;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == kRaw + zf::kChunkSelect) chunk.push_back(w.bytes);
        EXPECT_EQ(chunk.size(), c.chunkWritten ? 1u : 0u) << c.version << "/" << c.size;
        if (c.chunkWritten) {
            // The register takes the select times 8: 31 is written as 248 and 20 as 160.
            EXPECT_EQ(chunk.at(0), std::vector<uint8_t>{uint8_t(c.chunkSelect * 8)});
        }
        // The last row must give 0 although the row before it stored 7, so old trigger words do
        // not survive into a new request.
        EXPECT_EQ(cam->zf.request.triggerA, c.triggerWords ? 7 : 0) << c.version << "/" << c.size;
        EXPECT_EQ(cam->zf.sequenceFlag, c.sequence ? 1u : 0u) << c.version << "/" << c.size;
        EXPECT_EQ(cam->packetsPerTransferBlock, 50u);
    }
    SETMODE shorter{};
    shorter.size = 40;
    EXPECT_EQ(zf_SetModeEx(h, cam, &shorter), ZA_ERR_INVALID_ARGUMENT);
    // The sequence flag stops the loader.
    cam->zf.sequenceFlag = 1;
    Bus().clearWrites(port);
    EXPECT_EQ(zf_LoadTG(h, cam), ZA_OK);
    EXPECT_TRUE(Bus().writes(port).empty());
}

} // namespace
