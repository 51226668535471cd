// The pixel pipeline at 4 megapixels, one thread: each stage, the whole path 12-bit Bayer to
// BGRA 8, OpenCV doing the same job, memcpy of the output size, colour management, averaging and
// bad-pixel correction. The contenders of each comparison run in turn in this process (see
// interleaved.h).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "families/color_line_copy.h"
#include "image/bad_pixel_list.h"
#include "image/bitmap_stage.h"
#include "image/cms_workers.h"
#include "image/frame_average.h"
#include "image/frame_stage.h"
#include "interleaved.h"
#include "platform/interprocess.h"

namespace {

constexpr int kWidth = 2048, kHeight = 2048; // 4 megapixels

// The frame sizes of the whole-frame comparisons.
struct Size {
    int width = kWidth, height = kHeight;
};
constexpr Size kFourMegapixels{}, kSxga{1280, 1024}; // 4 and 1.3 megapixels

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
    Aligned pixels;
    tFLW frame{};
    tCCT parameters{};
    CW* cw = nullptr;
    explicit Camera(Size size = {}) : pixels(size_t{2} * size.width * size.height) {
        const int width = size.width, height = size.height;
        const uint32_t pitch = 2 * width;
        auto* d = static_cast<uint16_t*>(pixels.p);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                d[r * (pitch / 2) + (c & 1) * (pitch / 4) + c / 2] = Sample(r, c);
        frame.data = d;
        frame.pitch = pitch;
        frame.currentSlot = 0;
        for (FLD& f : frame.fields) {
            f.flags = 12;
            f.xmode = tXMODE{};
            f.xmode.mode.dwBinX = 1;
            f.xmode.mode.Htotal = width;
            f.xmode.mode.Vtotal = height;
            f.xmode.totalLines = height;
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
    Aligned pixels;
    ZAGETBITMAP record{};
    explicit Bitmap(Size size = {}) : pixels(size_t{4} * size.width * (size.height + 2)) {
        const int width = size.width, height = size.height;
        record.data = static_cast<uint8_t*>(pixels.p);
        record.zoom = 1;
        record.stride = width;
        record.rows = height;
        record.width = width;
        record.height = height;
        record.bytesPerPixel = 4;
    }
};

template <class T> void Keep(T&& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

// A contender that owns its job: `pass` runs on the job.
template <class Job, class Pass> Contender Owning(std::string name, std::shared_ptr<Job> job, Pass pass) {
    return Contender{std::move(name), [job, pass] { pass(*job); }};
}

// `baseline` chooses the frame stage's SSE2 kernels instead of the fastest the processor has.
Impl ImplOf(bool baseline) {
    return baseline ? Impl::Sse2 : FastestImpl();
}

Contender FrameStage(const char* name, Impl impl) {
    return Owning(name, std::make_shared<Camera>(), [impl](Camera& cam) {
        Keep(CR16BGRA64(cam.cw, &cam.frame, cam.parameters, 0, impl));
    });
}

Contender FrameStage(const char* name, bool baseline) {
    return FrameStage(name, ImplOf(baseline));
}

struct CameraAndBitmap {
    Camera cam;
    Bitmap bm;
    explicit CameraAndBitmap(Size size = {}) : cam(size), bm(size) {}
};

Contender BitmapStage() {
    auto job = std::make_shared<CameraAndBitmap>();
    CR16BGRA64(job->cam.cw, &job->cam.frame, job->cam.parameters, 0);
    return Owning("BitmapStage", job, [](CameraAndBitmap& j) { Keep(CR64BGRA32(&j.bm.record, j.cam.cw)); });
}

Contender Pipeline(const char* name, bool baseline) {
    return Owning(name, std::make_shared<CameraAndBitmap>(), [impl = ImplOf(baseline)](CameraAndBitmap& j) {
        CR16BGRA64(j.cam.cw, &j.cam.frame, j.cam.parameters, 0, impl);
        Keep(CR64BGRA32(&j.bm.record, j.cam.cw));
    });
}

// OpenCV doing the same job: bilinear Bayer to BGR, 3x3 colour matrix, 8-bit output through a
// gamma table, BGR to BGRA.
struct OpenCvJob {
    int width, height;
    cv::Mat bayer = cv::Mat(height, width, CV_16UC1), bgr16, mixed, bgr8, gammaOut, bgra;
    cv::Mat matrix = cv::Mat(3, 3, CV_32F), lut = cv::Mat(1, 256, CV_8UC1);
    std::vector<uint8_t> gamma16 = std::vector<uint8_t>(65536);
    cv::Mat bgraTable16 = cv::Mat(height, width, CV_8UC4);
    explicit OpenCvJob(Size size = {}) : width(size.width), height(size.height) {
        cv::setNumThreads(1);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                bayer.at<uint16_t>(r, c) = Sample(r, c);
        const float m[3][3] = {
            {1.4f * 1.4f, -0.4f, 0}, {-0.1f * 1.4f, 1.3f, -0.2f * 1.8f}, {-0.1f * 1.4f, -0.3f, 1.4f * 1.8f}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                matrix.at<float>(i, j) = m[i][j];
        for (int i = 0; i < 256; ++i)
            lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255 * std::pow(i / 255.0, 0.45));
        for (int i = 0; i < 65536; ++i)
            gamma16[i] = cv::saturate_cast<uint8_t>(255 * std::pow(std::min(i / 65520.0, 1.0), 0.45));
    }
    void Run() {
        cv::cvtColor(bayer, bgr16, cv::COLOR_BayerBG2BGR);
        cv::transform(bgr16, mixed, matrix);
        mixed.convertTo(bgr8, CV_8U, 1.0 / 16);
        cv::LUT(bgr8, lut, gammaOut);
        cv::cvtColor(gammaOut, bgra, cv::COLOR_BGR2BGRA);
    }
    // The faster OpenCV form: the gamma as one 16-bit to 8-bit table applied after the 3x3
    // transform, written straight into BGRA (or BGR).
    template <int kOut = 4> void RunTable16() {
        cv::cvtColor(bayer, bgr16, cv::COLOR_BayerBG2BGR);
        cv::transform(bgr16, mixed, matrix);
        for (int r = 0; r < height; ++r) {
            const uint16_t* in = mixed.ptr<uint16_t>(r);
            uint8_t* out = bgraTable16.ptr<uint8_t>(r);
            for (int c = 0; c < width; ++c, in += 3, out += kOut) {
                out[0] = gamma16[in[0]], out[1] = gamma16[in[1]], out[2] = gamma16[in[2]];
                if constexpr (kOut == 4) out[3] = 255;
            }
        }
    }
};

struct Copy {
    Aligned a, b;
    size_t bytes;
    explicit Copy(size_t n) : a(n), b(n), bytes(n) {
        std::memset(a.p, 1, n);
        std::memset(b.p, 0, n);
    }
};

// memcpy of `bytesPerPixel` bytes per pixel of the frame.
Contender Memcpy(const char* name, size_t bytesPerPixel) {
    return Owning(name, std::make_shared<Copy>(bytesPerPixel * kWidth * kHeight), [](Copy& c) {
        std::memcpy(c.b.p, c.a.p, c.bytes);
        Keep(c.b.p);
    });
}

// The whole per-frame colour work of qvGetImage: the field's lines split into the frame record
// (`xmmcpyColor`, as the zg frame stage does), the frame stage, and the bitmap stage into BGRA 8
// or packed BGR 8.
struct WholeFrameJob {
    int width, height;
    Aligned field;
    CameraAndBitmap j;
    explicit WholeFrameJob(Size size)
        : width(size.width), height(size.height), field(size_t{2} * width * height), j(size) {
        auto* raw = static_cast<uint16_t*>(field.p);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                raw[r * width + c] = Sample(r, c);
    }
    void SplitLines() {
        const auto* raw = static_cast<const uint8_t*>(field.p);
        auto* frame = reinterpret_cast<uint8_t*>(j.cam.frame.data);
        const uint32_t pitch = j.cam.frame.pitch;
        for (int r = 0; r < height; ++r)
            xmmcpyColor(frame + size_t{pitch} * r, raw + size_t{2} * width * r, pitch, 2 * width);
    }
    void Run(BitmapConverter convert, uint32_t bytesPerPixel, Impl impl = FastestImpl()) {
        SplitLines();
        CR16BGRA64(j.cam.cw, &j.cam.frame, j.cam.parameters, 0, impl);
        j.bm.record.bytesPerPixel = bytesPerPixel;
        Keep(convert(&j.bm.record, j.cam.cw, Impl::Sse2));
    }
    // Run, then the copy into the caller's buffer that qvGetImage makes under buffer policy 1.
    Aligned delivered{size_t{4} * width * height};
    void RunDelivered() {
        Run(CR64BGRA32, 4);
        std::memcpy(delivered.p, j.bm.record.data, size_t{4} * j.bm.record.stride * j.bm.record.height);
        Keep(delivered.p);
    }
    // The same with the intermediate stored through the cache whatever its size (the rule on this
    // machine before the stage compared it with one core's share of the cache).
    void RunCached(BitmapConverter convert, uint32_t bytesPerPixel) {
        const DWORD cache = RetInterProcessData()->coreCacheBytes;
        RetInterProcessData()->coreCacheBytes = 0xFFFFFFFF;
        SplitLines();
        CR16BGRA64(j.cam.cw, &j.cam.frame, j.cam.parameters, 0);
        RetInterProcessData()->coreCacheBytes = cache;
        j.bm.record.bytesPerPixel = bytesPerPixel;
        Keep(convert(&j.bm.record, j.cam.cw, Impl::Sse2));
    }
    // Not what qvGetImage may do, measured for its limit: the two stages over bands of rows, the
    // intermediate of one band kept in the caches and reused by the next band, so the whole
    // intermediate never exists (qvGetImage must leave it in the camera context for later
    // bitmaps of the same frame). The frame stage writes rows 2 to rows - 2 of what it is given
    // and reads two rows above and four below a row pair; a band of output rows is converted
    // from a frame that starts two rows above it and holds the four rows below, clamped at the
    // frame's own ends, so each band's pixels are the whole frame's.
    CW* bandCw = nullptr;
    ~WholeFrameJob() {
        FreeCW(bandCw);
        for (CW*& cw : keptCws)
            FreeCW(cw);
    }
    static int BandRows(int width) {
        const DWORD share = RetInterProcessData()->coreCacheBytes;
        const int rows = share ? static_cast<int>(share / 4 / (uint32_t(width) * 8)) & ~1 : 32;
        return std::max(rows, 2);
    }
    // `keep`: every band has an intermediate of its own, together the whole one, as a banded form
    // that leaves the whole intermediate behind would write it (through the cache, each band's
    // rows read by the bitmap stage at once).
    std::vector<CW*> keptCws;
    void RunBanded(BitmapConverter convert, uint32_t bytesPerPixel, bool keep = false) {
        SplitLines();
        const int band = BandRows(width);
        const tFLW& whole = j.cam.frame;
        keptCws.resize(keep ? height / band + 1 : 0);
        for (int top = 2; top < height - 2; top += band) {
            CW*& cw = keep ? keptCws[top / band] : bandCw;
            const int s = top - 2;
            const int n = std::min(band + 6, height - s);
            tFLW part = whole;
            part.data = whole.data + size_t(s) * (whole.pitch / 2);
            for (FLD& f : part.fields)
                f.xmode.totalLines = f.xmode.mode.Vtotal = n;
            CR16BGRA64(cw, &part, j.cam.parameters, 0);
            ZAGETBITMAP bm = j.bm.record;
            bm.bytesPerPixel = bytesPerPixel;
            bm.height = bm.rows = std::min(band, height - 2 - top);
            bm.roiY = 2;
            bm.data += size_t(top) * bm.stride * bytesPerPixel;
            Keep(convert(&bm, cw, Impl::Sse2));
        }
    }
};

// Whether the banded form gives the whole-frame bitmap's rows 2 to rows - 2, byte for byte.
bool BandedMatchesWhole(Size size) {
    WholeFrameJob whole(size), banded(size);
    whole.Run(CR64BGRA32, 4);
    banded.RunBanded(CR64BGRA32, 4);
    const size_t rowBytes = size_t{4} * whole.j.bm.record.stride;
    return std::memcmp(whole.j.bm.record.data + 2 * rowBytes, banded.j.bm.record.data + 2 * rowBytes,
                       (size.height - 4) * rowBytes) == 0;
}

// Each contender of ours has its own frame, intermediate and bitmap, as OpenCV's job has: with
// shared ones, each contender found in the caches what the one before it left there.
std::vector<Contender> WholeFrame(Size size) {
    auto cv = std::make_shared<OpenCvJob>(size);
    auto ours = [size] { return std::make_shared<WholeFrameJob>(size); };
    auto split = ours();
    split->Run(CR64BGR24, 3); // the intermediate BitmapStage/BGR24 reads
    return {Owning("OpenCvPipelineTable16", cv, [](OpenCvJob& j) { j.RunTable16(); }),
            Owning("OpenCvPipelineTable16/BGR", cv, [](OpenCvJob& j) { j.RunTable16<3>(); }),
            Owning("WholeFrame/BGRA32", ours(), [](WholeFrameJob& j) { j.Run(CR64BGRA32, 4); }),
            Owning("WholeFrame/BGR24", ours(), [](WholeFrameJob& j) { j.Run(CR64BGR24, 3); }),
            Owning("WholeFrame/BGRA32, delivered by copy", ours(), [](WholeFrameJob& j) { j.RunDelivered(); }),
            // The frame stage's AVX2 kernels on a processor with AVX-512.
            Owning("WholeFrame/BGRA32/avx2", ours(), [](WholeFrameJob& j) { j.Run(CR64BGRA32, 4, Impl::Avx2); }),
            Owning("WholeFrame/BGRA32/cached", ours(), [](WholeFrameJob& j) { j.RunCached(CR64BGRA32, 4); }),
            Owning(std::string("WholeFrame/BGRA32/banded (") + std::to_string(WholeFrameJob::BandRows(size.width)) +
                       " rows" + (BandedMatchesWhole(size) ? ", same pixels)" : ", PIXELS DIFFER)"),
                   ours(), [](WholeFrameJob& j) { j.RunBanded(CR64BGRA32, 4); }),
            Owning("WholeFrame/BGRA32/banded, whole intermediate left", ours(),
                   [](WholeFrameJob& j) { j.RunBanded(CR64BGRA32, 4, true); }),
            Owning("SplitLines", split, [](WholeFrameJob& j) { j.SplitLines(); }),
            Owning("BitmapStage/BGR24", split, [](WholeFrameJob& j) {
                j.j.bm.record.bytesPerPixel = 3;
                Keep(CR64BGR24(&j.j.bm.record, j.j.cam.cw));
            })};
}

std::vector<Contender> ColourPath() {
    auto cv = std::make_shared<OpenCvJob>();
    return {Owning("OpenCvPipelineTable16", cv, [](OpenCvJob& j) { j.RunTable16(); }),
            Owning("OpenCvPipeline", cv, [](OpenCvJob& j) { j.Run(); }),
            Pipeline("Pipeline/fastest", false),
            Pipeline("Pipeline/sse2", true),
            FrameStage("FrameStage/fastest", false),
            FrameStage("FrameStage/avx2", Impl::Avx2),
            FrameStage("FrameStage/sse2", true),
            BitmapStage(),
            Owning("OpenCvDemosaic", cv,
                   [](OpenCvJob& j) { cv::cvtColor(j.bayer, j.bgr16, cv::COLOR_BayerBG2BGR); }),
            Memcpy("MemcpyOutput", 4)};
}

// Colour management of a BGRA 8 bitmap: stock Little CMS against the two workers. Each pass
// reads the same bitmap and writes another buffer: a transform in place would feed each pass the
// output of the last, whose colours drift into long runs that the interpolating worker skips.
// The transform: gamma-1.8 wide-gamut RGB to sRGB.
struct CmsJob {
    tCMSCTX record{};
    cmsContext ctx = CreateCmsContext(&record);
    cmsHTRANSFORM transform = nullptr;
    const std::vector<uint8_t>& pixels;
    std::vector<uint8_t> out;
    CmsJob(cmsUInt32Number flags, const std::vector<uint8_t>& image) : pixels(image), out(image.size()) {
        transform = Create(flags ? ctx : nullptr, flags);
        SetCmsGeometry(record, kWidth, kHeight, kWidth);
    }
    ~CmsJob() {
        cmsDeleteTransform(transform);
        cmsDeleteContext(ctx);
    }
    // Stock transforms live in a context without our workers.
    static cmsHTRANSFORM Create(cmsContext ctx, cmsUInt32Number flags) {
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 5000);
        const cmsCIExyYTRIPLE primaries = {
            {0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
        cmsToneCurve* g = cmsBuildGamma(ctx, 1.8);
        cmsToneCurve* curves[3] = {g, g, g};
        cmsHPROFILE in = cmsCreateRGBProfileTHR(ctx, &white, &primaries, curves);
        cmsHPROFILE out = cmsCreate_sRGBProfileTHR(ctx);
        cmsHTRANSFORM t = cmsCreateTransformTHR(ctx, in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                                flags | cmsFLAGS_HIGHRESPRECALC);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
        cmsFreeToneCurve(g);
        return t;
    }
};

// The image classes of colour management: the colour path's output (about 34,000 colours),
// few colours in blocks, a gradient with noise, and uniformly random colours (every pixel a
// miss in the table worker's 64 MiB table).
std::shared_ptr<std::vector<uint8_t>> CmsImage(int kind) {
    auto image = std::make_shared<std::vector<uint8_t>>(size_t{4} * kWidth * kHeight);
    uint8_t* p = image->data();
    std::mt19937 rng(7);
    if (kind == 0) {
        CameraAndBitmap j;
        CR16BGRA64(j.cam.cw, &j.cam.frame, j.cam.parameters, 0);
        CR64BGRA32(&j.bm.record, j.cam.cw);
        std::memcpy(p, j.bm.record.data, image->size());
    }
    for (int r = 0; r < kHeight && kind > 0; ++r)
        for (int c = 0; c < kWidth; ++c, p += 4) {
            const uint32_t noise = rng();
            if (kind == 1) { // 16 colours in blocks of 64 x 64
                const uint32_t k = (r / 64 * 7 + c / 64 * 3) % 16;
                p[0] = static_cast<uint8_t>(k * 17), p[1] = static_cast<uint8_t>(255 - k * 13),
                p[2] = static_cast<uint8_t>(k * 29);
            } else if (kind == 2) { // gradient, noise of +-8
                auto near = [&](int v, int shift) {
                    return static_cast<uint8_t>(std::clamp(v + int((noise >> shift) & 15) - 8, 0, 255));
                };
                p[0] = near(c / 8, 0), p[1] = near(r / 8, 4), p[2] = near((r + c) / 16, 8);
            } else { // uniformly random
                p[0] = static_cast<uint8_t>(noise), p[1] = static_cast<uint8_t>(noise >> 8),
                p[2] = static_cast<uint8_t>(noise >> 16);
            }
            p[3] = 255;
        }
    return image;
}

std::vector<Contender> ColourManagement(int kind) {
    auto image = CmsImage(kind);
    auto job = [&](cmsUInt32Number flags) { return std::make_shared<CmsJob>(flags, *image); };
    auto run = [image](CmsJob& j) {
        cmsDoTransform(j.transform, j.pixels.data(), j.out.data(), kWidth * kHeight);
        Keep(j.out.data());
    };
    return {Owning("CmsStock", job(0), run), Owning("CmsTable", job(kCmsTableWorker), run),
            Owning("CmsInterpolation", job(kCmsInterpolationWorker), run),
            // The interpolating worker's pass with the SSE2 kernels, the baseline.
            Owning("CmsInterpolationSse2", job(kCmsInterpolationWorker), [image](CmsJob& j) {
                CmsInterpolate(j.transform, j.pixels.data(), j.out.data(), size_t{kWidth} * kHeight,
                               Impl::Sse2);
                Keep(j.out.data());
            })};
}

// Making the transform: stock Little CMS's precalculation against the table worker's table.
std::vector<Contender> CmsCreation() {
    struct Context {
        tCMSCTX record{};
        cmsContext ctx = CreateCmsContext(&record);
        ~Context() { cmsDeleteContext(ctx); }
    };
    auto make = [](cmsContext ctx, cmsUInt32Number flags) {
        cmsHTRANSFORM t = CmsJob::Create(ctx, flags);
        if (!t || (flags && !CmsWorkerTable(t))) std::abort();
        cmsDeleteTransform(t);
    };
    auto ours = std::make_shared<Context>();
    return {Contender{"CmsStockCreate", [make] { make(nullptr, 0); }},
            Contender{"CmsTableCreate", [make, ours] { make(ours->ctx, kCmsTableWorker); }}};
}

// Averaging of the 16-bit frame of 12-bit samples against memcpy of it. `group` 0: the mean of
// ever more frames, never holding, timed once the frame count is past 16 (whose sums no longer fit
// 16 bits); else the mean of `group` frames started again at every group's first frame (that
// frame, which only seeds the sums, timed with the others).
struct AveragingJob {
    Camera cam;
    ZAAVERAGE params;
    tAVERAGING avg{};
    uint32_t group, k = 1;
    Impl impl;
    AveragingJob(bool baseline, uint32_t g)
        : params{1, 1, 0, g ? g : 0xFFFFFFFFu, 0}, group(g), impl(ImplOf(baseline)) {
        for (int i = 0; i < (group ? 1 : 32); ++i)
            AveragingFrame(params, avg, &cam.frame, impl);
    }
    ~AveragingJob() { ReleaseAveraging(avg); }
    void Step() {
        if (group && k++ % group == 0) params.restart = 1;
        AveragingFrame(params, avg, &cam.frame, impl);
    }
};

Contender Averaging(const char* name, bool baseline, uint32_t group) {
    return Owning(name, std::make_shared<AveragingJob>(baseline, group), [](AveragingJob& j) { j.Step(); });
}

// The bytes of one averaging step and nothing else: the frame and sums of `Sum` read, the sums
// written and the frame written with a shift of them (no quotient). What memory alone costs.
template <typename Sum> Contender AveragingBytesOnly(const char* name) {
    struct Job {
        Aligned frame{size_t{kWidth} * kHeight * sizeof(uint16_t)},
            sums{size_t{kWidth} * kHeight * sizeof(Sum)};
        Job() {
            std::memset(frame.p, 0, size_t{kWidth} * kHeight * sizeof(uint16_t));
            std::memset(sums.p, 0, size_t{kWidth} * kHeight * sizeof(Sum));
        }
    };
    return Owning(name, std::make_shared<Job>(), [](Job& j) {
        auto* f = static_cast<uint16_t*>(j.frame.p);
        auto* a = static_cast<Sum*>(j.sums.p);
        for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
            a[i] = static_cast<Sum>(a[i] + f[i]);
            f[i] = static_cast<uint16_t>(a[i] >> 4);
        }
        Keep(f);
    });
}

std::vector<Contender> AveragingComparison() {
    return {Memcpy("MemcpyFrame", 2),
            Averaging("Averaging/fastest", false, 0),
            Averaging("Averaging/sse2", true, 0),
            Averaging("AveragingGroupsOf16/fastest", false, 16),
            Averaging("AveragingGroupsOf16/sse2", true, 16),
            AveragingBytesOnly<uint32_t>("AveragingBytesOnly<uint32_t>"),
            AveragingBytesOnly<uint16_t>("AveragingBytesOnly<uint16_t>")};
}

void PlaceAsIs(const void*, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r) {
    *c = x;
    *r = y;
}

// Correction of a list of 1 % of the pixels, spread over the frame, against the frame stage.
std::vector<Contender> BadPixels() {
    struct Job {
        Camera cam;
        std::vector<BADPIXEL> entries;
        BADPIXELSTATISTICS list{};
        Job() {
            const uint32_t n = kWidth * kHeight / 100;
            entries.resize(n + 1);
            uint32_t x = 12345;
            for (uint32_t i = 0; i < n; ++i) {
                x = x * 1664525u + 1013904223u;
                entries[i] =
                    BADPIXEL{BP_DARK | BP_CORRECT, (x >> 8) % kWidth, (x >> 20) % kHeight, 0, {}, {}};
            }
            entries[n].flags = BP_STOP;
            list.points_total = n;
            list.entry_count = n + 1;
            list.entries = entries.data();
            EvaluateCorrectionPixels(list, 1, BplModeGeometry{kWidth, kHeight, 1, 0, 0});
        }
    };
    return {FrameStage("FrameStage/fastest", false),
            Owning("BadPixelCorrection", std::make_shared<Job>(), [](Job& j) {
                const BplFrame frame{j.cam.frame.data, kWidth, kHeight, false, false};
                Keep(CorrectFrame(j.list, frame, PlaceAsIs, nullptr));
            })};
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<Comparison> comparisons = {
        {"colour path", ColourPath},
        {"whole frame, 4 megapixels", [] { return WholeFrame(kFourMegapixels); }},
        {"whole frame, 1.3 megapixels", [] { return WholeFrame(kSxga); }},
        {"colour management, colour path image", [] { return ColourManagement(0); }},
        {"colour management, few colours", [] { return ColourManagement(1); }},
        {"colour management, gradient and noise", [] { return ColourManagement(2); }},
        {"colour management, uniformly random", [] { return ColourManagement(3); }},
        {"colour-management transform creation", CmsCreation},
        {"averaging", AveragingComparison},
        {"bad pixels", BadPixels},
    };
    RunInterleaved(comparisons, ParseInterleavedOptions(argc, argv));
}
