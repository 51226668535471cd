// The flash write sequence against a scripted chip: how long it polls the busy bit, and that
// once write enable went out, write disable follows whatever failed.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "transport/usb30/flash_write_sequence.h"

namespace {

using usb30::FlashWriteSequence;

constexpr uint8_t kEnable = 0x06, kDisable = 0x04, kProgram = 0x02;

// A chip that reads busy for `busyReads` status reads; any step may be made to fail.
struct ScriptedChip {
    explicit ScriptedChip(unsigned busy, bool enable = false, bool command = false, bool status = false)
        : busyReads(busy), failEnable(enable), failCommand(command), failStatus(status) {}
    unsigned busyReads;
    bool failEnable, failCommand, failStatus;
    std::vector<uint8_t> sent; // the first byte of each transaction
    unsigned statusReads = 0;

    int run(unsigned maxReads, DWORD pauseMs) {
        const uint8_t command[] = {kProgram, 0, 0, 0, 0xAB};
        return FlashWriteSequence(
            [&](std::span<const uint8_t> bytes) {
                sent.push_back(bytes[0]);
                return (bytes[0] == kEnable && failEnable) || (bytes[0] == kProgram && failCommand) ? 1 : 0;
            },
            [&](uint8_t& status) {
                ++statusReads;
                status = statusReads <= busyReads ? 0x03 : 0x00;
                return failStatus ? 1 : 0;
            },
            command, maxReads, pauseMs);
    }
};

TEST(FlashWriteSequence, PollsUpToItsBoundAndEndsWithWriteDisable) {
    const std::vector<uint8_t> whole{kEnable, kProgram, kDisable};
    struct Case {
        const char* name;
        ScriptedChip chip;
        int result;
        unsigned statusReads;
        std::vector<uint8_t> sent;
    } cases[] = {
        {"idle at once", ScriptedChip(0), 0, 1, whole},
        {"busy for 299 reads", ScriptedChip(299), 0, 300, whole},
        {"busy for 300 reads: the bound", ScriptedChip(300), 1, 300, whole},
        {"busy for ever", ScriptedChip(1000000), 1, 300, whole},
        {"status read fails", ScriptedChip(5, false, false, true), 1, 1, whole},
        {"command fails", ScriptedChip(0, false, true), 1, 0, whole},
        {"enable fails", ScriptedChip(0, true), 1, 0, {kEnable}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chip.run(300, 0), c.result);
        EXPECT_EQ(c.chip.statusReads, c.statusReads);
        EXPECT_EQ(c.chip.sent, c.sent);
    }
}

TEST(FlashWriteSequence, ErasePollsSpanTheirPauses) {
    w5clock::UseVirtualClock(true);
    const uint64_t start = w5clock::MonotonicMs();
    ScriptedChip stuck{1000000};
    EXPECT_EQ(stuck.run(400, 10), 1);
    EXPECT_EQ(stuck.statusReads, 400u);
    EXPECT_GE(w5clock::MonotonicMs() - start, 3990u); // a 64 KB sector erase takes up to about 3 s

    ScriptedChip quick{3};
    const uint64_t quickStart = w5clock::MonotonicMs();
    EXPECT_EQ(quick.run(400, 10), 0);
    EXPECT_EQ(w5clock::MonotonicMs() - quickStart, 30u); // a pause after each busy read only
    w5clock::UseVirtualClock(false);
}

} // namespace
