// Throughput of the pixel pipeline at 4 megapixels, one thread: each stage, the whole path
// 12-bit Bayer to BGRA 8, OpenCV doing the same job, and memcpy of the output size.
// Every benchmark reports megapixels per second in the counter "MP/s".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "image/bad_pixel_list.h"
#include "image/bitmap_stage.h"
#include "image/cms_workers.h"
#include "image/frame_average.h"
#include "image/frame_stage.h"

namespace {

constexpr int kWidth = 2048, kHeight = 2048; // 4 megapixels

struct Aligned {
    void* p;
    explicit Aligned(size_t bytes) : p(std::aligned_alloc(128, (bytes + 127) / 128 * 128)) {}
    ~Aligned() { std::free(p); }
};

uint16_t Sample(int r, int c) {
    return static_cast<uint16_t>((r * 7 + c * 13 + ((r * c) & 255)) & 4095);
}

// The camera's frame record: RGGB, 12 bits, split lines.
struct Camera {
    Aligned pixels{size_t{2} * kWidth * kHeight};
    tFLW frame{};
    tCCT parameters{};
    CW* cw = nullptr;
    Camera() {
        const uint32_t pitch = 2 * kWidth;
        auto* d = static_cast<uint16_t*>(pixels.p);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                d[r * (pitch / 2) + (c & 1) * (pitch / 4) + c / 2] = Sample(r, c);
        frame.data = d;
        frame.pitch = pitch;
        frame.currentSlot = 0;
        for (FLD& f : frame.fields) {
            f.flags = 12;
            f.xmode = tXMODE{};
            f.xmode.mode.dwBinX = 1;
            f.xmode.mode.Htotal = kWidth;
            f.xmode.mode.Vtotal = kHeight;
            f.xmode.totalLines = kHeight;
            f.xmode.mode.zaMosaic = 1;
        }
        frame.statistics[0] = 64;
        parameters.kR = 1.8;
        parameters.kG = 1;
        parameters.kB = 1.4;
        parameters.sharpness = 0; // plain bilinear, as OpenCV's
        const double m[16] = {1.4, -0.3, -0.1, 0, -0.2, 1.3, -0.1, 0, 0, -0.4, 1.4, 0, 0, 0, 0, 1};
        std::memcpy(parameters.matrix, m, sizeof m);
        parameters.gammaY = 0.45;
        parameters.gammaC = 1;
        parameters.binning = 1;
        parameters.bytesPerPixel = 8;
        parameters.white = 4095;
    }
    ~Camera() { FreeCW(cw); }
};

struct Bitmap {
    Aligned pixels{size_t{4} * kWidth * (kHeight + 2)};
    ZAGETBITMAP record{};
    Bitmap() {
        record.data = static_cast<uint8_t*>(pixels.p);
        record.zoom = 1;
        record.stride = kWidth;
        record.rows = kHeight;
        record.width = kWidth;
        record.height = kHeight;
        record.bytesPerPixel = 4;
    }
};

void Report(benchmark::State& state) {
    state.counters["MP/s"] =
        benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// Every benchmark converts once before it is timed, so that no iteration pays for the first
// touch of fresh pages. `baseline` chooses the frame stage's SSE2 kernels instead of the fastest
// the processor has (asked when the benchmark runs: the processor probe runs at load).
void FrameStage(benchmark::State& state, bool baseline) {
    const Impl impl = baseline ? Impl::Sse2 : FastestImpl();
    Camera cam;
    CR16BGRA64(cam.cw, &cam.frame, cam.parameters, 0, impl);
    for (auto _ : state)
        benchmark::DoNotOptimize(CR16BGRA64(cam.cw, &cam.frame, cam.parameters, 0, impl));
    Report(state);
}

void BitmapStage(benchmark::State& state) {
    Camera cam;
    CR16BGRA64(cam.cw, &cam.frame, cam.parameters, 0);
    Bitmap bm;
    CR64BGRA32(&bm.record, cam.cw);
    for (auto _ : state)
        benchmark::DoNotOptimize(CR64BGRA32(&bm.record, cam.cw));
    Report(state);
}

void Pipeline(benchmark::State& state, bool baseline) {
    const Impl impl = baseline ? Impl::Sse2 : FastestImpl();
    Camera cam;
    Bitmap bm;
    auto run = [&] {
        CR16BGRA64(cam.cw, &cam.frame, cam.parameters, 0, impl);
        return CR64BGRA32(&bm.record, cam.cw);
    };
    run();
    for (auto _ : state)
        benchmark::DoNotOptimize(run());
    Report(state);
}

// OpenCV doing the same job: bilinear Bayer to BGR, 3x3 colour matrix, 8-bit output through a
// gamma table, BGR to BGRA.
struct OpenCvJob {
    cv::Mat bayer = cv::Mat(kHeight, kWidth, CV_16UC1), bgr16, mixed, bgr8, gammaOut, bgra;
    cv::Mat matrix = cv::Mat(3, 3, CV_32F), lut = cv::Mat(1, 256, CV_8UC1);
    OpenCvJob() {
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                bayer.at<uint16_t>(r, c) = Sample(r, c);
        const float m[3][3] = {
            {1.4f * 1.4f, -0.4f, 0}, {-0.1f * 1.4f, 1.3f, -0.2f * 1.8f}, {-0.1f * 1.4f, -0.3f, 1.4f * 1.8f}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                matrix.at<float>(i, j) = m[i][j];
        for (int i = 0; i < 256; ++i)
            lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255 * std::pow(i / 255.0, 0.45));
    }
    void Run() {
        cv::cvtColor(bayer, bgr16, cv::COLOR_BayerBG2BGR);
        cv::transform(bgr16, mixed, matrix);
        mixed.convertTo(bgr8, CV_8U, 1.0 / 16);
        cv::LUT(bgr8, lut, gammaOut);
        cv::cvtColor(gammaOut, bgra, cv::COLOR_BGR2BGRA);
    }
};

void OpenCvPipeline(benchmark::State& state) {
    cv::setNumThreads(1);
    OpenCvJob job;
    job.Run();
    for (auto _ : state) {
        job.Run();
        benchmark::DoNotOptimize(job.bgra.data);
    }
    Report(state);
}

// The faster OpenCV form: the gamma as one 16-bit to 8-bit table applied after the 3x3
// transform, written straight into BGRA.
void OpenCvPipelineTable16(benchmark::State& state) {
    cv::setNumThreads(1);
    OpenCvJob job;
    std::vector<uint8_t> gamma(65536);
    for (int i = 0; i < 65536; ++i)
        gamma[i] = cv::saturate_cast<uint8_t>(255 * std::pow(std::min(i / 65520.0, 1.0), 0.45));
    cv::Mat bgra(kHeight, kWidth, CV_8UC4);
    auto run = [&] {
        cv::cvtColor(job.bayer, job.bgr16, cv::COLOR_BayerBG2BGR);
        cv::transform(job.bgr16, job.mixed, job.matrix);
        for (int r = 0; r < kHeight; ++r) {
            const uint16_t* in = job.mixed.ptr<uint16_t>(r);
            uint8_t* out = bgra.ptr<uint8_t>(r);
            for (int c = 0; c < kWidth; ++c, in += 3, out += 4) {
                out[0] = gamma[in[0]], out[1] = gamma[in[1]], out[2] = gamma[in[2]], out[3] = 255;
            }
        }
    };
    run();
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(bgra.data);
    }
    Report(state);
}

void OpenCvDemosaic(benchmark::State& state) {
    cv::setNumThreads(1);
    OpenCvJob job;
    cv::cvtColor(job.bayer, job.bgr16, cv::COLOR_BayerBG2BGR);
    for (auto _ : state)
        cv::cvtColor(job.bayer, job.bgr16, cv::COLOR_BayerBG2BGR);
    Report(state);
}

// memcpy of `bytesPerPixel` bytes per pixel of the frame.
void Memcpy(benchmark::State& state, size_t bytesPerPixel) {
    const size_t bytes = bytesPerPixel * kWidth * kHeight;
    Aligned a(bytes), b(bytes);
    std::memset(a.p, 1, bytes);
    std::memset(b.p, 0, bytes);
    for (auto _ : state) {
        std::memcpy(b.p, a.p, bytes);
        benchmark::DoNotOptimize(b.p);
    }
    Report(state);
}
void MemcpyOutput(benchmark::State& state) {
    Memcpy(state, 4);
}

// Colour management of the BGRA 8 bitmap: stock Little CMS against the two workers. Each pass
// reads the same bitmap and writes another buffer: a transform in place would feed each pass the
// output of the last, whose colours drift into long runs that the interpolating worker skips.
struct CmsJob {
    tCMSCTX record{};
    cmsContext ctx = CreateCmsContext(&record);
    cmsHTRANSFORM transform = nullptr;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> out;
    explicit CmsJob(cmsUInt32Number flags) {
        Camera cam;
        Bitmap bm;
        CR16BGRA64(cam.cw, &cam.frame, cam.parameters, 0);
        CR64BGRA32(&bm.record, cam.cw);
        pixels.assign(bm.record.data, bm.record.data + size_t{4} * kWidth * kHeight);
        out.assign(pixels.size(), 0);
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 5000);
        const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
        cmsToneCurve* g = cmsBuildGamma(ctx, 1.8);
        cmsToneCurve* curves[3] = {g, g, g};
        cmsHPROFILE in = cmsCreateRGBProfileTHR(ctx, &white, &primaries, curves);
        cmsHPROFILE out = cmsCreate_sRGBProfileTHR(ctx);
        // Stock transforms live in a context without our workers.
        transform = cmsCreateTransformTHR(flags ? ctx : nullptr, in, TYPE_BGRA_8, out, TYPE_BGRA_8,
                                          INTENT_PERCEPTUAL, flags | cmsFLAGS_HIGHRESPRECALC);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
        cmsFreeToneCurve(g);
        SetCmsGeometry(record, kWidth, kHeight, kWidth);
    }
    ~CmsJob() {
        cmsDeleteTransform(transform);
        cmsDeleteContext(ctx);
    }
};

void RunCms(benchmark::State& state, cmsUInt32Number flags) {
    CmsJob job(flags);
    for (auto _ : state) {
        cmsDoTransform(job.transform, job.pixels.data(), job.out.data(), kWidth * kHeight);
        benchmark::DoNotOptimize(job.out.data());
    }
    Report(state);
}
void CmsStock(benchmark::State& state) {
    RunCms(state, 0);
}
void CmsTable(benchmark::State& state) {
    RunCms(state, kCmsTableWorker);
}
void CmsInterpolation(benchmark::State& state) {
    RunCms(state, kCmsInterpolationWorker);
}
// The interpolating worker's pass with the SSE2 kernels, the baseline.
void CmsInterpolationSse2(benchmark::State& state) {
    CmsJob job(kCmsInterpolationWorker);
    for (auto _ : state) {
        CmsInterpolate(job.transform, job.pixels.data(), job.out.data(), size_t{kWidth} * kHeight, Impl::Sse2);
        benchmark::DoNotOptimize(job.out.data());
    }
    Report(state);
}

// Averaging of the 16-bit frame of 12-bit samples against memcpy of it. `group` 0: the mean of
// ever more frames, never holding, timed once the frame count is past 16 (whose sums no longer fit
// 16 bits); else the mean of `group` frames started again at every group's first frame (that
// frame, which only seeds the sums, timed with the others).
void AverageFrames(benchmark::State& state, bool baseline, uint32_t group) {
    const Impl impl = baseline ? Impl::Sse2 : FastestImpl();
    Camera cam;
    ZAAVERAGE params{1, 1, 0, group ? group : 0xFFFFFFFFu, 0};
    tAVERAGING avg{};
    for (int k = 0; k < (group ? 1 : 32); ++k)
        AveragingFrame(params, avg, &cam.frame, impl);
    uint32_t k = 1;
    for (auto _ : state) {
        if (group && k++ % group == 0) params.restart = 1;
        AveragingFrame(params, avg, &cam.frame, impl);
    }
    ReleaseAveraging(avg);
    Report(state);
}
void Averaging(benchmark::State& state, bool baseline) {
    AverageFrames(state, baseline, 0);
}
void AveragingGroupsOf16(benchmark::State& state, bool baseline) {
    AverageFrames(state, baseline, 16);
}

// The bytes of one averaging step and nothing else: the frame and sums of `Sum` read, the sums
// written and the frame written with a shift of them (no quotient). What memory alone costs.
template <typename Sum> void AveragingBytesOnly(benchmark::State& state) {
    const size_t count = size_t{kWidth} * kHeight;
    Aligned frame(count * sizeof(uint16_t)), sums(count * sizeof(Sum));
    auto* f = static_cast<uint16_t*>(frame.p);
    auto* a = static_cast<Sum*>(sums.p);
    std::memset(f, 0, count * sizeof(uint16_t));
    std::memset(a, 0, count * sizeof(Sum));
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            a[i] = static_cast<Sum>(a[i] + f[i]);
            f[i] = static_cast<uint16_t>(a[i] >> 4);
        }
        benchmark::DoNotOptimize(f);
    }
    Report(state);
}

void MemcpyFrame(benchmark::State& state) {
    Memcpy(state, 2);
}

void PlaceAsIs(const void*, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r) {
    *c = x;
    *r = y;
}

// Correction of a list of 1 % of the pixels, spread over the frame (compare with FrameStage).
void BadPixelCorrection(benchmark::State& state) {
    Camera cam;
    const uint32_t n = kWidth * kHeight / 100;
    std::vector<BADPIXEL> entries(n + 1);
    uint32_t x = 12345;
    for (uint32_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        entries[i] = BADPIXEL{BP_DARK | BP_CORRECT, (x >> 8) % kWidth, (x >> 20) % kHeight, 0, {}, {}};
    }
    entries[n].flags = BP_STOP;
    BADPIXELSTATISTICS list{};
    list.points_total = n;
    list.entry_count = n + 1;
    list.entries = entries.data();
    EvaluateCorrectionPixels(list, 1, BplModeGeometry{kWidth, kHeight, 1, 0, 0});
    const BplFrame frame{cam.frame.data, kWidth, kHeight, false, false};
    for (auto _ : state)
        benchmark::DoNotOptimize(CorrectFrame(list, frame, PlaceAsIs, nullptr));
    Report(state);
}

// Milliseconds of real time; shared machines are noisy, so the least time of the repetitions
// ("best") is the figure to compare.
void Timed(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("best", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });
}

BENCHMARK_CAPTURE(FrameStage, fastest, false)->Apply(Timed);
BENCHMARK_CAPTURE(FrameStage, sse2, true)->Apply(Timed);
BENCHMARK(BitmapStage)->Apply(Timed);
BENCHMARK_CAPTURE(Pipeline, fastest, false)->Apply(Timed);
BENCHMARK_CAPTURE(Pipeline, sse2, true)->Apply(Timed);
BENCHMARK(OpenCvDemosaic)->Apply(Timed);
BENCHMARK(OpenCvPipeline)->Apply(Timed);
BENCHMARK(MemcpyOutput)->Apply(Timed);
BENCHMARK(OpenCvPipelineTable16)->Apply(Timed);
BENCHMARK(CmsStock)->Apply(Timed);
BENCHMARK(CmsTable)->Apply(Timed);
BENCHMARK(CmsInterpolation)->Apply(Timed);
BENCHMARK(CmsInterpolationSse2)->Apply(Timed);
BENCHMARK_CAPTURE(Averaging, fastest, false)->Apply(Timed);
BENCHMARK_CAPTURE(Averaging, sse2, true)->Apply(Timed);
BENCHMARK_CAPTURE(AveragingGroupsOf16, fastest, false)->Apply(Timed);
BENCHMARK_CAPTURE(AveragingGroupsOf16, sse2, true)->Apply(Timed);
BENCHMARK_TEMPLATE(AveragingBytesOnly, uint32_t)->Apply(Timed);
BENCHMARK_TEMPLATE(AveragingBytesOnly, uint16_t)->Apply(Timed);
BENCHMARK(MemcpyFrame)->Apply(Timed);
BENCHMARK(BadPixelCorrection)->Apply(Timed);

} // namespace

BENCHMARK_MAIN();
