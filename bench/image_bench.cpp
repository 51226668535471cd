// Throughput of the pixel pipeline at 4 megapixels, one thread: each stage, the whole path
// 12-bit Bayer to BGRA 8, OpenCV doing the same job, and memcpy of the output size.
// Every benchmark reports megapixels per second in the counter "MP/s".
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "image/bitmap_stage.h"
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

void FrameStage(benchmark::State& state) {
    Camera cam;
    for (auto _ : state)
        benchmark::DoNotOptimize(CR16BGRA64(cam.cw, &cam.frame, cam.parameters, 0));
    Report(state);
}

void BitmapStage(benchmark::State& state) {
    Camera cam;
    CR16BGRA64(cam.cw, &cam.frame, cam.parameters, 0);
    Bitmap bm;
    for (auto _ : state)
        benchmark::DoNotOptimize(CR64BGRA32(&bm.record, cam.cw));
    Report(state);
}

void Pipeline(benchmark::State& state) {
    Camera cam;
    Bitmap bm;
    for (auto _ : state) {
        CR16BGRA64(cam.cw, &cam.frame, cam.parameters, 0);
        benchmark::DoNotOptimize(CR64BGRA32(&bm.record, cam.cw));
    }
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
    for (auto _ : state) {
        job.Run();
        benchmark::DoNotOptimize(job.bgra.data);
    }
    Report(state);
}

void OpenCvDemosaic(benchmark::State& state) {
    cv::setNumThreads(1);
    OpenCvJob job;
    for (auto _ : state)
        cv::cvtColor(job.bayer, job.bgr16, cv::COLOR_BayerBG2BGR);
    Report(state);
}

void MemcpyOutput(benchmark::State& state) {
    const size_t bytes = size_t{4} * kWidth * kHeight;
    Aligned a(bytes), b(bytes);
    std::memset(a.p, 1, bytes);
    for (auto _ : state) {
        std::memcpy(b.p, a.p, bytes);
        benchmark::DoNotOptimize(b.p);
    }
    Report(state);
}

BENCHMARK(FrameStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BitmapStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenCvDemosaic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenCvPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MemcpyOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
