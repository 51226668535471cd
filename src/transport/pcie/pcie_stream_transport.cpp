// DMA streaming of a PCI Express camera: the acquisition buffer pinned into a ring of pages,
// the FPGA's DMA engine filling it frame after frame, and the vector FIFO telling where each
// frame ended.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "platform/driver_port.h"
#include "platform/held_mutex.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/pcie/pcie_device.h"
#include "transport/pcie/pcie_registers.h"
#include "transport/pcie/pcie_transport.h"
#include "transport/stream_area.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kPacketizerSize = 0xB1C0000;
constexpr uint32_t kDmaRun = 20;
constexpr uint32_t kDmaStop = 0x30;
constexpr uint32_t kDmaAbort = 8;
constexpr uint32_t kDmaBusy = 0x7000; // bits 12-14
constexpr uint32_t kDmaPolls = 300;
constexpr DWORD kDmaPollMs = 10;
constexpr uint32_t kFifoCountMask = 0x1FF;
constexpr uint32_t kVectorExternal = 1u << 27;
constexpr uint32_t kVectorOverflow = 1u << 28;
constexpr uint32_t kVectorPageMask = 0x7FFFF;
constexpr uint32_t kVectorEndMask = 0xFFF80000;
constexpr uint32_t kVectorFrameEnd = 0x40000000;
constexpr DWORD kVectorMutexWaitMs = 5000;
// The frame wait is four frame periods; a rate that is not set waits as for 1 frame per
// second, and no wait is longer than a minute.
constexpr double kFrameWaitPeriods = 4000.0;
constexpr uint32_t kLongestFrameWaitMs = 60000;

// The sensor drivers hold the FPGA while they apply a mode (on the camera status thread, under
// the timing-generator mutex) and afterwards write back the control word they read first: a
// start or stop written to that word in between would be undone and leave the DMA held. The
// stream writes the word under the same mutex. A handle without a camera link has no mode
// loader and no such mutex.
class ModeApplyLock {
  public:
    explicit ModeApplyLock(DeviceHandle* h)
        : mutex_(h->link != nullptr ? h->link->locks.timingGeneratorMutex : nullptr), lock_(mutex_, kModeApplyWaitMs) {}
    bool held() const { return mutex_ == nullptr || lock_.held(); }

  private:
    static constexpr DWORD kModeApplyWaitMs = 5000;
    HANDLE mutex_;
    HeldMutex lock_;
};

PcieStream* StreamOfPcie(DeviceHandle* h) {
    StreamArea* area = StreamOf(h);
    return area != nullptr ? &area->pcie : nullptr;
}

HANDLE VectorMutex(DeviceHandle* h) {
    return h->link != nullptr ? h->link->locks.vectorFifoMutex : nullptr;
}

// The image handed out and the bytes of its pages (0 without one).
void SetCurrentImage(DeviceHandle* h, uint8_t* image, uint32_t pages = 0) {
    if (StreamArea* area = StreamOf(h)) {
        area->currentImage = image;
        area->currentLength = image != nullptr ? pages * kPciePage : 0;
    }
}

uint32_t FrameWaitMs(float fps) {
    if (!(fps > 0.0f)) return uint32_t(kFrameWaitPeriods); // 0 (not set) or not a number
    const double ms = std::floor(kFrameWaitPeriods / double(fps));
    return ms < 1.0 ? 1 : ms > kLongestFrameWaitMs ? kLongestFrameWaitMs : uint32_t(ms);
}

// Reads up to count vectors from the FIFO: one read-N command, single reads when it fails.
bool ReadVectors(DeviceHandle* h, uint32_t* vectors, uint32_t count) {
    if (count == 1 || !regReadDWORDs(h, kRegFifoData, vectors, count)) {
        for (uint32_t i = 0; i < count; ++i)
            if (!regReadDWORD(h, kRegFifoData, &vectors[i])) return false;
    }
    return true;
}

// A vector that carries a page index moves the ring indices on (the frame search and the
// drain share this step).
void Advance(PcieStream& s, uint32_t end) {
    const uint32_t start = s.nextStart;
    s.currentStart = start;
    s.nextStart = end + 1;
    s.endIndex = end < start ? end + s.ringPages : end;
}

// Whether the board's next two frames, each as long as the last one, could reach bytes the
// reader holds: the one the engine may be writing now and the one after it. Pages past the
// ring's end go on at its start, and a take copies them behind the ring.
bool NextFramesReachHold(StreamArea& area, const PcieStream& s) {
    if (s.ringPages == 0 || s.frameBase == nullptr) return false;
    const uint64_t end = s.nextStart + 2 * (uint64_t(s.endIndex) - s.currentStart + 1);
    const uint64_t linearEnd = std::min<uint64_t>(end, uint64_t(s.ringPages) + s.tailPages);
    if (linearEnd > s.nextStart &&
        StreamBytesHeld(area, s.frameBase + size_t(s.nextStart) * kPciePage, (linearEnd - s.nextStart) * kPciePage))
        return true;
    return end > s.ringPages && StreamBytesHeld(area, s.frameBase, (end - s.ringPages) * kPciePage);
}

void FreePageList(PcieStream& s) {
    FreeDriverMemory(s.pages, size_t(s.pageEntries) * sizeof *s.pages);
    s.pages = nullptr;
    s.pageEntries = 0;
}

} // namespace

int32_t CalculateResourcesPCIE(DeviceHandle* /*h*/, _CAMERA* cam, uint32_t /*arg*/) {
    W5_TRACE(1, "CalculateResources : m_maxBytes=%d m_maxBufferSize=%d\n",
             int(cam ? cam->m_maxBytesInPacket : 0), int(cam ? cam->m_maxBufferSize : 0));
    return ZA_OK;
}

int32_t InitResourcesPCIE(DeviceHandle* h, _CAMERA* cam, int32_t, uint32_t, uint32_t) {
    PcieStream* s = StreamOfPcie(h);
    if (s == nullptr || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    if (s->transferEvent == nullptr) s->transferEvent = CreateEvent(nullptr, 1, 0, nullptr);
    if (s->transferEvent == nullptr) return ZA_ERR_RESOURCES;
    FreeDriverMemory(s->buffer, s->bufferSize);
    s->bufferSize = cam->m_maxBufferSize;
    // The driver takes the buffer's 32-bit address: it lies below 4 GiB, or there is none.
    s->buffer = static_cast<uint8_t*>(AllocDriverMemory(s->bufferSize));
    if (s->buffer == nullptr) {
        s->bufferSize = 0;
        return ZA_ERR_RESOURCES;
    }
    return ZA_OK;
}

int32_t FreeResourcesPCIE(DeviceHandle* h, _CAMERA*) {
    PcieStream* s = StreamOfPcie(h);
    if (s == nullptr || s->transferEvent == nullptr) return ZA_OK;
    ResetEvent(s->transferEvent);
    const uint8_t zero = 0;
    DeviceIoCtl(h, kIoctlDummy, &zero, 1, nullptr, 0);
    CloseHandle(s->transferEvent);
    s->transferEvent = nullptr;
    return ZA_OK;
}

int32_t ReleaseAllocatedMemoryPCIE(DeviceHandle* h, _CAMERA*) {
    PcieStream* s = StreamOfPcie(h);
    if (s == nullptr) return ZA_OK;
    FreeDriverMemory(s->buffer, s->bufferSize);
    s->buffer = nullptr;
    s->bufferSize = 0;
    return ZA_OK;
}

namespace {

// The register sequence that starts the DMA engine on the pinned ring (the mode mutex held).
int32_t StartDma(DeviceHandle* h, const PcieStream& s, const _CAMERA& cam) {
    int32_t r = ZA_OK;
    uint32_t init = 0;
    if (!regReadDWORD(h, kRegInit, &init)) r = ZA_ERR_READ;
    if (r == ZA_OK && !(init & kInitDmaHold) && !regWriteDWORD(h, kRegInit, init | kInitDmaHold))
        r = ZA_ERR_WRITE;
    if (r == ZA_OK && (!regWriteDWORD(h, kRegPacketizer, kPacketizerSize) ||
                       !regWriteDWORD(h, kRegFrameRateMode, SharedRate(cam.requestedFps) > 200.0f ? 0x78000 : 0x78001)))
        r = ZA_ERR_WRITE;
    uint32_t packetizer = 0;
    if (r == ZA_OK && regReadDWORD(h, kRegPacketizer, &packetizer))
        W5_TRACE(1, "PACKETIZER_SIZE %08X\r\n", packetizer);
    if (r == ZA_OK && (!regWriteDWORD(h, kRegDescriptorLow, s.descriptorStart[0]) ||
                       !regWriteDWORD(h, kRegDescriptorHigh, s.descriptorStart[1])))
        r = ZA_ERR_WRITE;
    if (r == ZA_OK && !regWriteDWORD(h, kRegDmaMode, 0))
        W5_TRACE(3, "** Failed to write register (write)**\r\n");
    if (r == ZA_OK && (!regWriteDWORD(h, kRegDmaInfo, kDmaRun) || !regWriteDWORD(h, kRegInit, 0))) {
        W5_TRACE(3, "** Failed to write register (DMA WRITE start)**\r\n");
        r = ZA_ERR_WRITE;
    }
    return r;
}

// Holds the DMA engine or lets it go on, through the start's hold bit of the control word
// (under the mode's lock, as every write of that word).
int32_t HoldDma(DeviceHandle* h, PcieStream& s, bool hold) {
    if (s.dmaHeld == hold) return ZA_OK;
    const ModeApplyLock lock(h);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    uint32_t init = 0;
    if (!regReadDWORD(h, kRegInit, &init)) return ZA_ERR_READ;
    if (!regWriteDWORD(h, kRegInit, hold ? init | kInitDmaHold : init & ~uint32_t{kInitDmaHold})) return ZA_ERR_WRITE;
    s.dmaHeld = hold;
    return ZA_OK;
}

} // namespace

int32_t StartImageAcquisitionPCIE(DeviceHandle* h, _CAMERA* cam, uint32_t) {
    W5_TRACE(0, "Enter IsochStartImageAcquisition\r\n");
    PcieStream* s = StreamOfPcie(h);
    PcieDevice* d = PcieDeviceOf(h);
    if (s == nullptr || d == nullptr || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    if (s->buffer == nullptr) return ZA_ERR_RESOURCES;
    const PcieStartRequest start{uint32_t(d->fd), {2, 0, 52, 1, 0}};
    const uint32_t eventWord = uint32_t(reinterpret_cast<uintptr_t>(s->transferEvent));
    if (!DeviceIoCtl(h, kIoctlStart, &start, sizeof start, nullptr, 0) ||
        !DeviceIoCtl(h, kIoctlDummy, &eventWord, sizeof eventWord, nullptr, 0))
        return ZA_ERR_EVENT;

    // A mode applied meanwhile drains the ring that is set up here.
    const ModeApplyLock lock(h);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    FreePageList(*s);
    s->pageEntries = (s->bufferSize + kPciePage - 1) / kPciePage + 1;
    s->lock = LOCK_USER_MODE_MEMORY_INPARAMS{uint32_t(reinterpret_cast<uintptr_t>(s->buffer)), s->bufferSize,
                                             s->pageEntries, 0};
    s->pages = static_cast<LOCK_USER_MODE_MEMORY_OUTPARAMS*>(
        AllocDriverMemory(size_t(s->pageEntries) * sizeof(LOCK_USER_MODE_MEMORY_OUTPARAMS)));
    if (s->pages == nullptr) {
        s->pageEntries = 0;
        return ZA_ERR_TRANSFER;
    }
    const uint32_t pagesLength = s->pageEntries * uint32_t(sizeof *s->pages);
    const uint32_t first =
        SetPageList(h, s, &s->lock, sizeof s->lock, s->pages, pagesLength, 0, kPcieTailPages);
    if (first == 0) {
        FreePageList(*s);
        return ZA_ERR_TRANSFER;
    }
    s->descriptorStart[0] = first;
    s->descriptorStart[1] = 0;
    s->frameBase = s->buffer + s->pages[0].length;
    s->nextStart = s->currentStart = s->endIndex = 0;
    s->savedVectors = s->batchSize = 0;
    s->dmaHeld = false;

    const int32_t r = StartDma(h, *s, *cam);
    if (r != ZA_OK) {
        // The caller does not stop what did not start: the pinned pages go back now.
        ClearPageList(h, s, s->pages, pagesLength, &s->lock, sizeof s->lock);
        FreePageList(*s);
        return r;
    }
    // A field the reader takes lies in place in the ring: the hold covers the ring and its tail.
    StreamArea& area = *StreamOf(h);
    area.start = s->frameBase;
    area.end = s->frameBase + (size_t(s->ringPages) + s->tailPages) * kPciePage;
    W5_TRACE(0, "Exit IsochStartImageAcquisition\r\n");
    return ZA_OK;
}

int32_t StartVideoStreamPCIE(DeviceHandle* h, int32_t arg, _CAMERA* cam) {
    if (h->sensorOps.StartVideoStream == nullptr) return ZA_ERR_NOT_SUPPORTED;
    return h->sensorOps.StartVideoStream(h, arg, cam);
}

int32_t WaitForImagePCIE(DeviceHandle*, _CAMERA*, uint32_t) {
    return ZA_OK;
}

int32_t AcquireImagePCIE(DeviceHandle*, _CAMERA*) {
    W5_TRACE(0, "Exit IsochAcquireImage\r\n");
    return ZA_OK;
}

int32_t AcquireFirstImagePCIE(DeviceHandle* h, _CAMERA* cam) {
    W5_TRACE(0, "Enter IsochAcquireFirstImage\r\n");
    PcieStream* s = StreamOfPcie(h);
    if (s == nullptr || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    SetCurrentImage(h, nullptr);
    // The board writes on into the ring whatever the reader still reads there: while its next
    // frames could reach the reader's field, the engine waits and the take hands out nothing.
    // The ring's indices are read under the vector mutex, as a mode change drains the FIFO and
    // moves them under it; the hold is set after it is let go (it takes the mode lock, which a
    // mode change holds while it drains).
    StreamArea& area = *StreamOf(h);
    {
        HeldMutex vectors(VectorMutex(h), kVectorMutexWaitMs);
        if (!vectors.held()) return ZA_ERR_TIMEOUT;
        area.heldBack = NextFramesReachHold(area, *s);
    }
    if (const int32_t held = HoldDma(h, *s, area.heldBack)) return held;
    if (area.heldBack) return ZA_OK;
    bool needBatch;
    {
        HeldMutex vectors(VectorMutex(h), kVectorMutexWaitMs);
        if (!vectors.held()) return ZA_ERR_TIMEOUT;
        needBatch = s->savedVectors == 0;
    }
    // The wait for the next completion runs without the vector mutex, so that a mode change
    // (which drains the FIFO under it) is not held up for four frame periods.
    if (needBatch) WaitForTransferComplete(h, s->transferEvent, FrameWaitMs(SharedRate(cam->requestedFps).load()));
    HeldMutex vectors(VectorMutex(h), kVectorMutexWaitMs);
    if (!vectors.held()) return ZA_ERR_TIMEOUT;
    if (s->savedVectors == 0) {
        uint32_t count = 0;
        const bool counted = regReadDWORD(h, kRegFifoCount, &count);
        if (s->transferEvent) ResetEvent(s->transferEvent);
        // A board that no longer answers is an error, not a quiet FIFO.
        if (!counted) return ZA_ERR_READ;
        count &= kFifoCountMask;
        if (count == 0) return ZA_OK;
        W5_TRACE(0, "Num vecs %d\r\n", int(count));
        count = std::min(count, kPcieVectors);
        if (!ReadVectors(h, s->vectors, count)) return ZA_ERR_READ;
        s->savedVectors = s->batchSize = count;
    }
    for (;;) {
        const uint32_t pending = s->savedVectors;
        const uint32_t vector = s->vectors[s->batchSize - pending];
        --s->savedVectors;
        if (vector & kVectorExternal) {
            if (s->externalInput) s->externalInput(h, cam);
            W5_TRACE(0, "Got external interrupt\r\n");
        }
        if (vector & kVectorOverflow) W5_TRACE(4, "Overflow\r\n");
        SetCurrentImage(h, nullptr);
        if ((vector >> 28) == 0) return ZA_OK;
        const uint32_t end = vector & kVectorPageMask;
        W5_TRACE(0, "Stop %08X\r\n", end);
        if (end >= s->ringPages) {
            W5_TRACE(4, "Wrong pointer %d\r\n", int(end));
            return ZA_ERR_NO_IMAGE;
        }
        const uint32_t start = s->nextStart;
        Advance(*s, end);
        if ((vector & kVectorEndMask) == kVectorFrameEnd) {
            const uint32_t pages = s->endIndex - start + 1;
            if (end >= start) {
                SetCurrentImage(h, s->frameBase + size_t(start) * kPciePage, pages);
            } else if (end < s->tailPages) {
                // The frame wrapped: its first pages are copied behind the ring, where the
                // tail holds them, so that it lies in one piece.
                std::memcpy(s->frameBase + size_t(s->ringPages) * kPciePage, s->frameBase,
                            size_t(end + 1) * kPciePage);
                SetCurrentImage(h, s->frameBase + size_t(start) * kPciePage, pages);
            }
        }
        // More frames waiting than the driver's buffer holds for the mode in force (the sensor
        // driver's mode programming sets it): this one gives way to a newer one.
        if (pending > Shared(cam->zd.framesInBuffer).load() && s->savedVectors > 0) {
            W5_TRACE(4, "DLL skip frame\r\n");
            continue;
        }
        // A frame was found: the camera status thread polls at once.
        if (HANDLE wake = h->link != nullptr ? h->link->locks.statusWake : nullptr) {
            ResetEvent(wake);
            SetEvent(wake);
        }
        W5_TRACE(0, "Exit IsochAcquireFirstImage\r\n");
        return ZA_OK;
    }
}

int32_t ResetVFifo(DeviceHandle* h, _CAMERA*) {
    PcieStream* s = StreamOfPcie(h);
    if (s == nullptr) return ZA_ERR_NO_CONTEXT;
    HeldMutex vectors(VectorMutex(h), kVectorMutexWaitMs);
    if (!vectors.held()) return ZA_ERR_TIMEOUT;
    for (; s->savedVectors > 0; --s->savedVectors) {
        const uint32_t vector = s->vectors[s->batchSize - s->savedVectors];
        if ((vector >> 28) == 0) continue;
        Advance(*s, vector & kVectorPageMask);
        W5_TRACE(0, "Stop s %08X\r\n", vector);
    }
    // The FIFO is read until empty, at most as many vectors as it holds at once and twice
    // over: a board that keeps delivering must not hold the mode change forever.
    for (uint32_t taken = 0; taken < 2 * kPcieVectors; ++taken) {
        uint32_t count = 0, vector = 0;
        if (!regReadDWORD(h, kRegFifoCount, &count)) return ZA_ERR_READ;
        if ((count & kFifoCountMask) == 0) break;
        if (!regReadDWORD(h, kRegFifoData, &vector)) return ZA_ERR_READ;
        if ((vector >> 28) == 0) continue;
        Advance(*s, vector & kVectorPageMask);
        W5_TRACE(0, "Stop sm %08X\r\n", vector);
    }
    return ZA_OK;
}

int32_t StopVideoStreamPCIE(DeviceHandle* h) {
    W5_TRACE(1, "StopVideoStreamPCIE enter\n");
    {
        const ModeApplyLock lock(h);
        if (!lock.held() || !regWriteDWORD(h, kRegInit, kInitStopped)) W5_TRACE(3, "** Failed write INIT**\r\n");
    }
    uint32_t info = 0;
    if (regReadDWORD(h, kRegDmaInfo, &info))
        W5_TRACE(0, "DMA1_INFOz %08X\r\n", info);
    else
        W5_TRACE(0, "** Failed to read DMA1_INFO**\r\n");
    if (!regWriteDWORD(h, kRegDmaInfo, kDmaStop)) W5_TRACE(3, "** Failed write DMA1_INFO**\r\n");
    bool stopped = false, failed = false;
    for (uint32_t i = 0; i < kDmaPolls && !stopped && !failed; ++i) {
        Sleep(kDmaPollMs);
        failed = !regReadDWORD(h, kRegDmaInfo, &info);
        if (!failed) W5_TRACE(0, "DMA1_INFO %08X\r\n", info);
        stopped = !failed && !(info & kDmaBusy);
    }
    if (!stopped && !failed) {
        // The engine did not finish its transfer: it is aborted.
        regWriteDWORD(h, kRegDmaInfo, kDmaAbort);
        for (uint32_t i = 0; i < kDmaPolls; ++i) {
            Sleep(kDmaPollMs);
            if (!regReadDWORD(h, kRegDmaInfo, &info) || ((info >> 8) & 0xF) < 8) break;
        }
    }
    const int32_t result =
        h->sensorOps.StopVideoStream ? h->sensorOps.StopVideoStream(h) : ZA_ERR_NOT_SUPPORTED;
    W5_TRACE(1, "StopVideoStreamPCIE exit\n");
    return result;
}

int32_t StopImageAcquisitionPCIE(DeviceHandle* h, _CAMERA*) {
    PcieStream* s = StreamOfPcie(h);
    if (s == nullptr) return ZA_ERR_NO_CONTEXT;
    if (s->pages != nullptr) {
        ClearPageList(h, s, s->pages, s->pageEntries * uint32_t(sizeof *s->pages), &s->lock, sizeof s->lock);
        FreePageList(*s);
    }
    StreamArea& area = *StreamOf(h);
    area.start = area.end = nullptr;
    ReleaseStreamBytes(area);
    W5_TRACE(0, "Exit IsochStopImageAcquisition\r\n");
    return ZA_OK;
}
