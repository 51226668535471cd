// The zf timing-generator load: the camera status thread takes the pending mode states one by
// one, compiles each into a program and an AR page and writes them into the camera, keeping
// the camera's queue of programs filled without overrunning its program memory.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/mode_ring.h"
#include "families/zf/zf_compiler.h"
#include "families/zf/zf_modes.h"
#include "families/zf/zf_registers.h"
#include "platform/held_mutex.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kLoadWaitMs = 5;
constexpr uint32_t kQueuedMask = 0x0F; // status byte 0: programs queued in the camera
constexpr int32_t kMaxQueued = 15;
constexpr int32_t kProgramSpace = 255;   // entries of TG RAM the queued programs share
constexpr uint32_t kLastEntry = 0x20000; // value word bit of a program's last entry
constexpr int32_t kEntriesPerWrite = 4;  // 64 bytes, within one 128-byte transaction
constexpr uint32_t kTgPositions = 256;

int32_t QueuedSpace(const tTWORK& t, int32_t queued) {
    int32_t used = 0;
    for (int32_t k = 1; k <= queued; ++k)
        used += t.programSizes[(t.sizeRingIndex - k + 16 * 16) % 16];
    return kProgramSpace - used;
}

int32_t WriteArPages(DeviceHandle* h, tTWORK& t, int32_t from) {
    int32_t result = ZA_OK;
    for (int32_t n = from; n != t.arPageIndex; n = (n + 1) % kZfArPages)
        result |= h->ops.zaWriteBlockRaw(h, zf::kRawHigh, zf::kArPages + kZfArPageBytes * uint32_t(n),
                                         kZfArPageBytes, t.arPages[n]);
    return result;
}

// The program's entries into TG RAM at the write position, which wraps after each block.
int32_t WriteProgram(DeviceHandle* h, tTWORK& t) {
    int32_t result = ZA_OK;
    for (int32_t e = 0; e < t.programLength; e += kEntriesPerWrite) {
        const int32_t n = std::min(kEntriesPerWrite, t.programLength - e);
        uint8_t bytes[kEntriesPerWrite * sizeof(ZfProgramEntry)];
        std::memcpy(bytes, &t.program[e], size_t(n) * sizeof(ZfProgramEntry)); // little-endian words
        const uint32_t p = uint32_t(t.tgWritePosition) % kTgPositions;
        result |= h->ops.zaWriteBlockRaw(h, zf::kRawHigh, zf::kTgRam + 8 * p,
                                         uint32_t(n) * sizeof(ZfProgramEntry), bytes);
        t.tgWritePosition = int32_t((p + uint32_t(n)) % kTgPositions);
    }
    return result;
}

// The trigger input as the preparation mode of a triggered pair wants it.
void ApplyTrigger(DeviceHandle* h, tTWORK& t, const tXMODE& s) {
    const int32_t mode = int32_t(s.zf.triggerMode), polarity = int32_t(s.zf.triggerPolarity);
    if (s.familyWords[1] <= 1 || (mode == t.appliedTriggerMode && polarity == t.appliedTriggerPolarity))
        return;
    t.appliedTriggerMode = mode;
    t.appliedTriggerPolarity = polarity;
    auto send = [h](std::initializer_list<uint8_t> commands) {
        for (uint8_t c : commands)
            (void)zf::WriteCommandByte(h, c);
    };
    if (mode == 1)
        send({uint8_t(polarity == 0 ? 0x16 : 0x12), 0x84});
    else if (mode == 4)
        send({0x05, 0x1A, 0x84});
    else if (mode == 3)
        send({0x04, 0x13});
    else
        send({0x05, 0x04, 0x1A});
}

} // namespace

int32_t zf_LoadTG(DeviceHandle* h, _CAMERA* cam) {
    W5_TRACE(1, "LoadTG \r\n");
    ZfCameraWords& z = cam->zf;
    if (z.sequenceFlag != 0) {
        W5_TRACE(1, "LoadTG bSequence\r\n");
        return ZA_OK;
    }
    if (int32_t result = zf::ReadStatusBlock(h, cam)) {
        W5_TRACE(1, "LoadTG camera status\r\n");
        return result;
    }
    if (h->link == nullptr || h->link->runtime == nullptr) return ZA_ERR_NO_CONTEXT;
    // The pending list is the requests' too: it is looked at only under the mutex.
    HeldMutex lock(h->link->locks.timingGeneratorMutex, kLoadWaitMs);
    if (!lock.held()) {
        ++z.tgTimeouts;
        W5_TRACE(1, "LoadTG ZA40_TIMEOUT\r\n");
        return ZA_ERR_TIMEOUT;
    }
    PendingMode*& list = h->link->runtime->pending;
    if (list == nullptr) {
        W5_TRACE(1, "LoadTG pX == NULL\r\n");
        return ZA_OK;
    }
    tTWORK& t = z.loadWork;
    const bool restart = list->state.zf.resetRequest != 0;
    if (restart) {
        (void)zf::WriteBitCommand(h, zf::kTgLoading, true);
        t.tgWritePosition = 0;
        t.sizeRingIndex = 0;
        std::memset(t.programSizes, 0, sizeof t.programSizes);
        z.status[0] &= ~kQueuedMask;
    }
    const int32_t queued = int32_t(z.status[0] & kQueuedMask);
    int32_t space = QueuedSpace(t, queued);
    int32_t result = ZA_ERR_TG_QUEUE_FULL;
    for (int32_t n = 0; n < kMaxQueued - queued && list != nullptr; ++n) {
        const uint32_t i = StoreModeState(cam, list->state);
        tXMODE& state = cam->modeRing[i];
        const tXMODE& prev =
            state.zf.resetRequest ? state : cam->modeRing[(i + kModeRingEntries - 1) % kModeRingEntries];
        const int32_t pageBefore = t.arPageIndex;
        (void)SetMode2Device(cam, prev, state, t, 1); // a reduced depth is loaded as compiled
        list->state.zf.resetRequest = 0;
        z.resetRequest = 0;
        if (space <= t.programLength) {
            // It waits until the camera has run enough programs; the ring entry is taken again.
            t.arPageIndex = pageBefore;
            cam->modeRingNext = i;
            W5_TRACE(1, "LoadTG T.pc >= m\r\n");
            break;
        }
        if (state.familyWords[0] != 0)
            list = list->next;
        else
            xmRem(cam, list);
        result |= WriteArPages(h, t, pageBefore);
        t.programSizes[t.sizeRingIndex] = t.programLength;
        t.sizeRingIndex = (t.sizeRingIndex + 1) % 16;
        if (t.programLength > 0) t.program[t.programLength - 1].word[3] |= kLastEntry;
        space -= t.programLength;
        result |= WriteProgram(h, t);
        ApplyTrigger(h, t, state);
        if (z.setModeCount != 0 && --z.setModeCount == 0) SetEvent(h->link->locks.setModeEvent);
        W5_TRACE(1, "lastSetMode %d\r\n", z.setModeCount);
    }
    if (restart) (void)zf::WriteBitCommand(h, zf::kTgLoading, false);
    W5_TRACE(1, "LoadTG exit\r\n");
    return result;
}
