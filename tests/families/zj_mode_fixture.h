// A simulated 1394 camera with the zj compiler's camera profile, for the mode request and load
// tests: what the camera receives must be the hand-worked programs of zj_compiler_golden.h.
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "families/family_runtime.h"
#include "families/zj/zj_profile.h"
#include "families/zj/zj_registers.h"
#include "transport/ieee1394_fixture.h"
#include "zj_compiler_golden.h"

namespace zjtest {

using namespace firetest;

inline constexpr uint32_t kSerial = 0x40003;
inline constexpr uint64_t kRaw = 0xFFFF00000000ull;

class ZjModeTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(addAndOpen(kSerial, port, h, cam));
        ASSERT_NE(h->link->runtime, nullptr);
        zj_InitCCDparams(h, cam);
        ASSERT_EQ(zj_ParseCCDparams(h, cam, zjcompiler::kProfile), 0);
        ASSERT_EQ(zj_CheckCCDparams(h, cam), 0);
        cam->zf.payload = 200;
        cam->packetsPerTransfer = 1;
        cam->zf.dataBits = 8;
        cam->zf.resetRequest = 1; // as hardware initialisation leaves it
        cam->zf.afeChange = 0;
        cam->modeRingNext = 5;
        Bus().clearWrites(port);
    }
    PendingMode* pending() { return h->link->runtime->pending; }
    // The bit and field commands the camera received, in order.
    std::vector<uint8_t> commands() const {
        std::vector<uint8_t> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == kRaw + zj::kBitCommand) out.push_back(w.bytes.at(0));
        return out;
    }
    size_t writesInto(uint32_t from, uint32_t to) const {
        size_t n = 0;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            n += w.address >= kRaw + from && w.address < kRaw + to;
        return n;
    }
    // Status byte 0's low nibble: the programs the camera still holds.
    void setQueued(uint8_t queued) {
        const uint8_t status[zj::kCoolerStatusBytes] = {queued};
        Bus().setSpace(port, kRaw + zj::kM51 + zj::kCoolerStatus, status);
    }
    // The program entries the camera holds from ring position `at`; the last carries the end mark.
    void ExpectProgram(uint32_t at, std::span<const zjcompiler::Entry> golden) const {
        const std::vector<uint8_t> bytes = Bus().tgMemory(port, 8 * at, uint32_t(16 * golden.size()));
        for (size_t e = 0; e < golden.size(); ++e)
            for (size_t w = 0; w < 4; ++w) {
                uint32_t word;
                std::memcpy(&word, &bytes[16 * e + 4 * w], 4);
                const uint32_t last = e + 1 == golden.size() && w == 3 ? 0x20000 : 0;
                EXPECT_EQ(word, golden[e].word[w] | last) << "entry " << e << " word " << w;
            }
    }

    int port = -1;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

} // namespace zjtest
