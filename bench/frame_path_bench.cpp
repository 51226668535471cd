// The frame path above the transport, one thread: a 2048 x 2048 12-bit RGGB field as the USB
// 3.0 camera sends it, published from a transfer ring by the zg worker's per-field work, then
// through zaAcquireField, zaUpdateFrame, zaProcessFrame and zaRetrieveBitmapAdv (BGRA 8) on the
// virtual camera, against the two converters called directly on the same samples already split
// into a frame. The ratio of the two is what the low-level layers cost.
// Run it isolated, as scripts/bench does: tests/isolate build/release/bench/frame_path_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/field_ring.h"
#include "families/packet_header.h"
#include "families/zg/zg_worker.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "transport/stream_area.h"
#include "w5api/za.h"

namespace {

constexpr int kWidth = 2048, kHeight = 2048;
constexpr uint32_t kVirtualSerial = 81;

uint16_t Sample(int r, int c) {
    return static_cast<uint16_t>((r * 7 + c * 13 + ((r * c) & 255)) & 4095);
}

struct Aligned {
    void* p;
    explicit Aligned(size_t bytes) : p(std::aligned_alloc(128, (bytes + 127) / 128 * 128)) {}
    ~Aligned() { std::free(p); }
};

constexpr double kMatrix[4][4] = {{1.4, -0.3, -0.1, 0}, {-0.2, 1.3, -0.1, 0}, {0, -0.4, 1.4, 0}, {0, 0, 0, 1}};

void Report(benchmark::State& state) {
    state.counters["MP/s"] =
        benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// The field as the worker publishes it: the window's samples in sensor order.
struct Field {
    Aligned samples{size_t{2} * kWidth * kHeight};
    FLD header{};
    Field() {
        auto* d = static_cast<uint16_t*>(samples.p);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                d[size_t(r) * kWidth + c] = Sample(r, c);
        header.data = d;
        header.fillCount = 2u * kWidth * kHeight;
        header.flags = 12;
        tXMODE& x = header.xmode;
        x.mode.dwCx = x.mode.Htotal = kWidth;
        x.mode.dwCy = kHeight;
        x.mode.Vtotal = kHeight + 3;
        x.mode.dwFields = x.mode.dwBinX = x.mode.dwBinY = x.mode.swBinX = x.mode.swBinY = 1;
        x.mode.zaMosaic = 1;
        x.mode.dwRDO = 1;
        x.windowWidth = x.columns = kWidth;
        x.windowHeight = x.lines = x.totalLines = kHeight;
    }
};

// The camera's side: the field's block (header, samples, trailer) in the first transfers of a
// transfer ring, as the streaming ring receives it; the library's worker state reads it from there.
struct TransferRing {
    static constexpr uint32_t kTransfer = 1024 * 1024; // 1024 packets of 1024 bytes
    static constexpr uint8_t kRingSlot = 1;
    static constexpr uint32_t kPayload = 2u * kWidth * kHeight;
    static constexpr uint32_t kBlock = kZgHeaderBytes + kPayload + 2;
    static constexpr uint32_t kTransfers = (kBlock + kTransfer - 1) / kTransfer;
    Aligned memory{size_t{kTransfer} * (kTransfers + 1)}; // the ring and a spare transfer
    uint8_t* start = static_cast<uint8_t*>(memory.p);
    uint32_t fieldNumber = 0;

    TransferRing() {
        const uint16_t first = kZgFirstWord, marker = kMarkerNormal;
        std::memcpy(start, &first, 2);
        start[8] = 12; // unpacked 12-bit samples
        start[9] = kRingSlot;
        std::memcpy(start + 10, &marker, 2);
        auto* d = reinterpret_cast<uint16_t*>(start + kZgHeaderBytes);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                d[size_t(r) * kWidth + c] = Sample(r, c);
    }
    // The library's view of it on the camera: transfer size, count and memory, and the
    // mode-ring entry the fields name.
    void attach(DeviceHandle* h, const tXMODE& mode) {
        _CAMERA* cam = h->camera;
        cam->m_maxBufferSize = kTransfer;
        cam->transferCount = kTransfers;
        cam->modeRing[kRingSlot] = mode;
        h->link->stream->start = start;
        h->link->stream->end = start + size_t{kTransfer} * (kTransfers + 1);
    }
    // The camera sends the next field: a new number and the trailer the worker clears.
    void send() {
        ++fieldNumber;
        std::memcpy(start + 12, &fieldNumber, 4);
        const uint16_t trailer = kZgTrailer;
        std::memcpy(start + kZgHeaderBytes + kPayload, &trailer, 2);
    }
};

void LowLevelPath(benchmark::State& state) {
    HANDLE h = W5_NO_DEVICE;
    if (zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &h) != ZA_OK) {
        state.SkipWithError("no virtual camera");
        return;
    }
    (void)zaInitializeHardware(h);
    ZAFILTER f{};
    f.outputKind = 1;
    f.whiteBalance[0] = 1.8;
    f.whiteBalance[1] = 1;
    f.whiteBalance[2] = 1.4;
    std::memcpy(f.colorMatrix, kMatrix, sizeof kMatrix);
    f.luminanceGamma = 0.45;
    f.chromaGamma = 1;
    f.outputBits = 8;
    zaSetupFilter(h, &f);
    zaSetupCE(h, 0, 4095);
    zaSetNumberFieldBuffers(h, 4);
    DeviceHandle* device = ToDevice(h);
    TransferRing ring;
    ring.attach(device, Field().header.xmode);
    ZgStreamCursor at;
    if (OpenFieldRing(*device->link) != ZA_OK || ZgStreamReady(device, at) != ZA_OK) {
        state.SkipWithError("no field ring");
        zaUninitialize(h);
        return;
    }
    ZAGETBITMAP bitmap{};
    ZAGETBITMAPOPT options{};
    for (auto _ : state) {
        // The worker's part: the field's transfers taken one by one and the field published.
        ring.send();
        for (uint32_t t = 0; t < TransferRing::kTransfers; ++t) {
            const uint32_t length = t + 1 < TransferRing::kTransfers
                                        ? TransferRing::kTransfer
                                        : TransferRing::kBlock - t * TransferRing::kTransfer;
            (void)ZgTakeTransfer(device, at, ring.start + size_t{t} * TransferRing::kTransfer, length);
        }
        FLD* field = nullptr;
        if (zaAcquireField(h, &field) != ZA_OK || zaUpdateFrame(h, field) != ZA_OK || zaProcessFrame(h) != ZA_OK ||
            zaRetrieveBitmapAdv(h, &bitmap, &options) != ZA_OK) {
            state.SkipWithError("frame path failed");
            break;
        }
        benchmark::DoNotOptimize(bitmap.data);
    }
    CloseFieldRing(*device->link);
    zaFreeBitmap(h, &bitmap.data);
    zaUninitialize(h);
    Report(state);
}

// The same job with the converters alone: the frame already split, the bitmap already sized.
void ImagePipeline(benchmark::State& state) {
    const uint32_t pitch = 2 * kWidth;
    Aligned pixels{size_t{pitch} * (kHeight + 2)};
    auto* d = static_cast<uint16_t*>(pixels.p);
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c)
            d[r * (pitch / 2) + (c & 1) * (pitch / 4) + c / 2] = Sample(r, c);
    tFLW frame{};
    frame.data = d;
    frame.pitch = pitch;
    Field field;
    for (FLD& f : frame.fields)
        f = field.header;
    tCCT p{};
    p.kR = 1.8;
    p.kG = 1;
    p.kB = 1.4;
    std::memcpy(p.matrix, kMatrix, sizeof kMatrix);
    p.gammaY = 0.45;
    p.gammaC = 1;
    p.binning = 1;
    p.bytesPerPixel = 8;
    p.white = 4095;
    Aligned out{size_t{4} * kWidth * (kHeight + 2)};
    ZAGETBITMAP bitmap{};
    bitmap.data = static_cast<uint8_t*>(out.p);
    bitmap.zoom = 1;
    bitmap.stride = bitmap.width = kWidth;
    bitmap.rows = bitmap.height = kHeight;
    bitmap.bytesPerPixel = 4;
    CW* cw = nullptr;
    for (auto _ : state) {
        CR16BGRA64(cw, &frame, p, 0);
        benchmark::DoNotOptimize(CR64BGRA32(&bitmap, cw));
    }
    FreeCW(cw);
    Report(state);
}

} // namespace

// Two seconds each: the first passes touch the fresh frame, intermediate and bitmap pages.
BENCHMARK(ImagePipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(LowLevelPath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

BENCHMARK_MAIN();
