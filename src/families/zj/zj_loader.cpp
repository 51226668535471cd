// The zj timing-generator load: the camera status thread takes the pending mode states one by
// one, compiles each on the live work area and writes its AR page, its readout patterns when
// they changed, and its program into the camera while the camera's program queue has room.
#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/mode_ring.h"
#include "families/zj/zj_compiler.h"
#include "families/zj/zj_modes.h"
#include "families/zj/zj_program.h"
#include "families/zj/zj_registers.h"
#include "platform/held_mutex.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kLoadWaitMs = 10;
constexpr uint32_t kQueuedMask = 0x0F; // status byte 0: programs the camera still holds
constexpr int32_t kMaxQueued = 15;
constexpr int32_t kProgramSpace = 255; // entries of the program ring the queued programs share
constexpr uint32_t kLastEntry = 0x20000;
constexpr int32_t kEntriesPerWrite = 4;
constexpr int32_t kWordsPerWrite = 32;
constexpr uint32_t kRingPositions = 256;
constexpr uint32_t kPatternOffset = 0x400;

int32_t QueuedSpace(const tzjTWORK& W, int32_t queued) {
    int32_t used = 0;
    for (int32_t k = 1; k <= queued; ++k)
        used += W.programSizes[(W.sizeRingIndex - k + 16 * kZjProgramSlots) % kZjProgramSlots];
    return kProgramSpace - used;
}

// The words of the readout patterns in the current slot, inside the timing image.
struct WordRange {
    int64_t start, end;
};
WordRange ReadoutSlotWords(const tzjTWORK& W) {
    const int64_t start = std::min<int64_t>(ZjReadoutSlotStart(W, W.rdSlot), kZjImageWords);
    return {start, std::clamp<int64_t>(start + W.rdWords, start, kZjImageWords)};
}

int32_t WriteArPages(DeviceHandle* h, const tzjTWORK& W, int32_t from) {
    int32_t result = ZA_OK;
    for (int32_t n = from; n != W.arPageIndex; n = (n + 1) % kZjArPages)
        result |= xFRAM_Write(h, zj::kArPage, kZjArPageBytes * uint32_t(n), kZjArPageBytes, W.arPages[n]);
    return result;
}

// The readout slot's words, while the camera holds its timing memory for writing.
int32_t WriteReadoutSlot(DeviceHandle* h, const tzjTWORK& W) {
    int32_t result = ZA_OK;
    const auto [start, end] = ReadoutSlotWords(W);
    (void)xBit_Write(h, zj::kTgRamWrite, 1);
    for (int64_t k = start; k < end; k += kWordsPerWrite) {
        const int64_t n = std::min<int64_t>(kWordsPerWrite, end - k);
        result |= xFR18_Write(h, zj::kTgPage, kPatternOffset + 2 * uint32_t(k), 4 * uint32_t(n), W.image + k);
    }
    (void)xBit_Write(h, zj::kTgRamWrite, 0);
    return result;
}

// The program's entries into the camera's ring at the write position, which wraps after each group.
int32_t WriteProgram(DeviceHandle* h, tzjTWORK& W) {
    int32_t result = ZA_OK;
    for (int32_t e = 0; e < W.programLength; e += kEntriesPerWrite) {
        const int32_t n = std::min(kEntriesPerWrite, W.programLength - e);
        const uint32_t p = uint32_t(W.tgWritePosition) % kRingPositions;
        result |= xFR18_Write(h, zj::kTgPage, 8 * p, uint32_t(n) * sizeof(ZjProgramEntry), &W.entries[e]);
        W.tgWritePosition = int32_t((p + uint32_t(n)) % kRingPositions);
    }
    return result;
}

void ApplyTrigger(DeviceHandle* h, tzjTWORK& W, const tXMODE& s) {
    const int32_t mode = int32_t(s.zf.triggerMode), polarity = int32_t(s.zf.triggerPolarity);
    if (mode == W.appliedTriggerMode && polarity == W.appliedTriggerPolarity) return;
    W.appliedTriggerMode = mode;
    W.appliedTriggerPolarity = polarity;
    switch (mode & 0x1F) {
    case 1:
        (void)xB4_Write(h, 0, polarity != 0 ? 2 : 6);
        (void)xBit_Write(h, zj::kTriggerOn, 1);
        break;
    case 4:
        (void)xBit_Write(h, zj::kTriggerPiv, 0);
        (void)xB4_Write(h, 0, 10);
        (void)xBit_Write(h, zj::kTriggerOn, 1);
        break;
    case 3:
        (void)xBit_Write(h, zj::kTriggerOn, 0);
        (void)xB4_Write(h, 0, 3);
        break;
    default:
        (void)xBit_Write(h, zj::kTriggerPiv, 0);
        (void)xBit_Write(h, zj::kTriggerOn, 0);
        (void)xB4_Write(h, 0, 10);
        break;
    }
}

} // namespace

int32_t zj_LoadTG(DeviceHandle* h, _CAMERA* cam) {
    if (int32_t result = xM51_Read(h, zj::kCoolerStatus, zj::kCoolerStatusBytes, cam->zb.status))
        return result;
    if (h->link == nullptr || h->link->runtime == nullptr) return ZA_ERR_NO_CONTEXT;
    // The pending list is the requests' too: it is looked at only under the mutex.
    HeldMutex lock(h->link->locks.timingGeneratorMutex, kLoadWaitMs);
    ZfCameraWords& z = cam->zf;
    if (!lock.held()) {
        ++z.tgTimeouts;
        W5_TRACE(1, "LoadTG ZA40_TIMEOUT\r\n");
        return ZA_ERR_TIMEOUT;
    }
    PendingMode*& list = h->link->runtime->pending;
    if (list == nullptr) return ZA_OK;
    tzjTWORK& W = cam->zj.live;
    uint8_t& status = reinterpret_cast<uint8_t*>(cam->zb.status)[0];
    const bool first = list->state.zf.resetRequest != 0;
    if (first) {
        (void)xBit_Write(h, zj::kLoadingTiming, 1);
        W.rdSlot = 0;
        W.sizeRingIndex = 0;
        W.tgWritePosition = 0;
        std::memset(W.programSizes, 0, sizeof W.programSizes);
        status &= ~kQueuedMask;
    }
    int32_t queued = int32_t(status & kQueuedMask);
    int32_t space = QueuedSpace(W, queued);
    int32_t result = ZA_OK;
    while (list != nullptr && queued < kMaxQueued) {
        const uint32_t i = StoreModeState(cam, list->state);
        tXMODE& state = cam->modeRing[i];
        const tXMODE& prev =
            state.zf.resetRequest ? state : cam->modeRing[(i + kModeRingEntries - 1) % kModeRingEntries];
        const int32_t pageBefore = W.arPageIndex;
        (void)SetMode2Device(h, cam, prev, state, W, 1);
        list->state.zf.resetRequest = 0;
        z.resetRequest = 0;
        list->state.zf.loadCounter += (W.appliedTriggerMode & 0x20) ? 2 : 1;
        // Readout patterns are not rewritten under programs that may still use them.
        if (W.programLength >= space || (W.rdChanged != 0 && queued > 0)) {
            W.arPageIndex = pageBefore;
            if (W.rdChanged != 0) {
                const auto [start, end] = ReadoutSlotWords(W);
                std::memset(W.image + start, 0, size_t(end - start) * sizeof(uint32_t));
            }
            cam->modeRingNext = i; // the entry is taken again when it fits
            break;
        }
        if (state.familyWords[0] != 0)
            list = list->next;
        else
            xmRem(cam, list);
        result |= WriteArPages(h, W, pageBefore);
        if (W.rdChanged != 0) result |= WriteReadoutSlot(h, W);
        W.rdSlot = W.rdSlotCount > 0 ? (W.rdSlot + 1) % W.rdSlotCount : 0;
        if (W.programLength > 0) W.entries[W.programLength - 1].word[3] |= kLastEntry;
        W.programSizes[W.sizeRingIndex] = W.programLength;
        W.sizeRingIndex = (W.sizeRingIndex + 1) % kZjProgramSlots;
        result |= WriteProgram(h, W);
        ApplyTrigger(h, W, state);
        if (z.setModeCount != 0 && --z.setModeCount == 0) SetEvent(h->link->locks.setModeEvent);
        W5_TRACE(1, "lastSetMode %d\r\n", z.setModeCount);
        ++queued;
        space -= W.programLength;
    }
    if (first) (void)xBit_Write(h, zj::kLoadingTiming, 0);
    return result;
}
