#include "image/cms_workers.h"

#include <lcms2_plugin.h>

#include <xmmintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kTableEntries = size_t{1} << 24;
constexpr cmsUInt32Number kGridPoints = 49; // what Little CMS samples three channels with at high resolution

// What a transform of ours owns: its table or its grid, released with the transform.
struct WorkerData {
    uint32_t* table;
    cmsStage* grid;
};

void FreeWorkerData(cmsContext, void* p) {
    auto* d = static_cast<WorkerData*>(p);
    if (!d) return;
    std::free(d->table);
    if (d->grid) cmsStageFree(d->grid);
    std::free(d);
}

const tCMSCTX& Geometry(struct _cmstransform_struct* cargo) {
    return *static_cast<const tCMSCTX*>(cmsGetContextUserData(cmsGetTransformContextID(cargo)));
}

size_t PixelCount(const tCMSCTX& g) {
    return size_t{g.height} * g.stride;
}

void PrecalculatedXFORMlutOPT(struct _cmstransform_struct* cargo, const void* in, void* out, cmsUInt32Number,
                              cmsUInt32Number, const cmsStride*) {
    const auto* d = static_cast<const WorkerData*>(_cmsGetTransformUserData(cargo));
    const uint32_t* table = d->table;
    const auto* src = static_cast<const uint8_t*>(in);
    auto* dst = static_cast<uint8_t*>(out);
    const size_t n = PixelCount(Geometry(cargo));
    for (size_t i = 0; i < n; ++i) {
        const uint32_t index = uint32_t{src[4 * i + 2]} << 16 | uint32_t{src[4 * i + 1]} << 8 | src[4 * i];
        std::memcpy(dst + 4 * i, table + index, 4);
    }
}

struct GridAt {
    uint32_t base, next; // node offset and the offset one node further (the same at the top)
    int32_t rest;        // fraction toward the next node, 0..0xFFFF
};

GridAt Locate(uint32_t input, uint32_t domain, uint32_t stride) {
    const uint32_t a = input * domain;
    const uint32_t f = a + (a + 0x7FFF) / 0xFFFF;
    GridAt g;
    g.base = (f >> 16) * stride;
    g.next = input == 0xFFFF ? g.base : g.base + stride;
    g.rest = static_cast<int32_t>(f & 0xFFFF);
    return g;
}

// One output channel of the tetrahedral interpolation, the sum in single precision.
uint16_t Tetrahedral(const uint16_t* t, const GridAt& x, const GridAt& y, const GridAt& z) {
    auto D = [t](uint32_t i, uint32_t j, uint32_t k) { return static_cast<int32_t>(t[i + j + k]); };
    const int32_t rx = x.rest, ry = y.rest, rz = z.rest;
    const uint32_t X0 = x.base, X1 = x.next, Y0 = y.base, Y1 = y.next, Z0 = z.base, Z1 = z.next;
    const int32_t c0 = D(X0, Y0, Z0);
    int32_t c1 = 0, c2 = 0, c3 = 0;
    if (rx >= ry && ry >= rz) {
        c1 = D(X1, Y0, Z0) - c0, c2 = D(X1, Y1, Z0) - D(X1, Y0, Z0), c3 = D(X1, Y1, Z1) - D(X1, Y1, Z0);
    } else if (rx >= rz && rz >= ry) {
        c1 = D(X1, Y0, Z0) - c0, c2 = D(X1, Y1, Z1) - D(X1, Y0, Z1), c3 = D(X1, Y0, Z1) - D(X1, Y0, Z0);
    } else if (rz >= rx && rx >= ry) {
        c1 = D(X1, Y0, Z1) - D(X0, Y0, Z1), c2 = D(X1, Y1, Z1) - D(X1, Y0, Z1), c3 = D(X0, Y0, Z1) - c0;
    } else if (ry >= rx && rx >= rz) {
        c1 = D(X1, Y1, Z0) - D(X0, Y1, Z0), c2 = D(X0, Y1, Z0) - c0, c3 = D(X1, Y1, Z1) - D(X1, Y1, Z0);
    } else if (ry >= rz && rz >= rx) {
        c1 = D(X1, Y1, Z1) - D(X0, Y1, Z1), c2 = D(X0, Y1, Z0) - c0, c3 = D(X0, Y1, Z1) - D(X0, Y1, Z0);
    } else if (rz >= ry && ry >= rx) {
        c1 = D(X1, Y1, Z1) - D(X0, Y1, Z1), c2 = D(X0, Y1, Z1) - D(X0, Y0, Z1), c3 = D(X0, Y0, Z1) - c0;
    }
    const float r = static_cast<float>(c1) * static_cast<float>(rx) + static_cast<float>(c2) * static_cast<float>(ry) +
                    static_cast<float>(c3) * static_cast<float>(rz);
    const int32_t rounded = _mm_cvtss_si32(_mm_set_ss(r + (r + 32767.0f) / 65535.0f + 32768.0f));
    return static_cast<uint16_t>(c0 + (rounded >> 16));
}

void PrecalculatedXFORMasmOPT(struct _cmstransform_struct* cargo, const void* in, void* out, cmsUInt32Number,
                              cmsUInt32Number, const cmsStride*) {
    const auto* d = static_cast<const WorkerData*>(_cmsGetTransformUserData(cargo));
    const auto* clut = static_cast<const _cmsStageCLutData*>(cmsStageData(d->grid));
    const cmsInterpParams& p = *clut->Params;
    const uint16_t* t = clut->Tab.T;
    const auto* src = static_cast<const uint8_t*>(in);
    auto* dst = static_cast<uint8_t*>(out);
    const size_t n = PixelCount(Geometry(cargo));
    // The rounding of the sum depends on the SSE control word: the default for this call.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    uint32_t previous = 0;
    uint8_t o[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = uint32_t{src[4 * i + 2]} << 16 | uint32_t{src[4 * i + 1]} << 8 | src[4 * i];
        if (i == 0 || key != previous) {
            const GridAt x = Locate(src[4 * i + 2] * 257u, p.Domain[0], p.opta[2]);
            const GridAt y = Locate(src[4 * i + 1] * 257u, p.Domain[1], p.opta[1]);
            const GridAt z = Locate(src[4 * i] * 257u, p.Domain[2], p.opta[0]);
            for (int c = 0; c < 3; ++c)
                o[c] = ByteOf16(Tetrahedral(t + c, x, y, z));
            previous = key;
        }
        dst[4 * i] = o[2];
        dst[4 * i + 1] = o[1];
        dst[4 * i + 2] = o[0];
        if (dst != src) dst[4 * i + 3] = src[4 * i + 3];
    }
    _mm_setcsr(saved);
}

// 8-bit, three channels in four bytes, not planar: what the workers read and write.
bool Bgra8(cmsUInt32Number format) {
    return T_BYTES(format) == 1 && T_CHANNELS(format) == 3 && T_EXTRA(format) == 1 && !T_PLANAR(format) &&
           !T_FLOAT(format);
}

cmsInt32Number Sample(const cmsUInt16Number in[], cmsUInt16Number out[], void* lut) {
    cmsPipelineEval16(in, out, static_cast<const cmsPipeline*>(lut));
    return TRUE;
}

WorkerData* BuildTable(const cmsPipeline* lut) {
    auto* d = static_cast<WorkerData*>(std::calloc(1, sizeof(WorkerData)));
    if (!d) return nullptr;
    d->table = static_cast<uint32_t*>(std::malloc(kTableEntries * sizeof(uint32_t)));
    if (!d->table) {
        std::free(d);
        return nullptr;
    }
    cmsUInt16Number in[3], o[3];
    for (uint32_t r = 0; r < 256; ++r)
        for (uint32_t g = 0; g < 256; ++g)
            for (uint32_t b = 0; b < 256; ++b) {
                in[0] = static_cast<cmsUInt16Number>(r * 257);
                in[1] = static_cast<cmsUInt16Number>(g * 257);
                in[2] = static_cast<cmsUInt16Number>(b * 257);
                cmsPipelineEval16(in, o, lut);
                const uint8_t entry[4] = {ByteOf16(o[2]), ByteOf16(o[1]), ByteOf16(o[0]), 0};
                std::memcpy(d->table + (r << 16 | g << 8 | b), entry, 4);
            }
    return d;
}

WorkerData* BuildGrid(cmsContext ctx, const cmsPipeline* lut) {
    auto* d = static_cast<WorkerData*>(std::calloc(1, sizeof(WorkerData)));
    if (!d) return nullptr;
    d->grid = cmsStageAllocCLut16bit(ctx, kGridPoints, 3, 3, nullptr);
    if (!d->grid || !cmsStageSampleCLut16bit(d->grid, Sample, const_cast<cmsPipeline*>(lut), 0)) {
        FreeWorkerData(ctx, d);
        return nullptr;
    }
    return d;
}

cmsBool Factory(_cmsTransform2Fn* xform, void** userData, _cmsFreeUserDataFn* freeData, cmsPipeline** lut,
                cmsUInt32Number* inputFormat, cmsUInt32Number* outputFormat, cmsUInt32Number* flags) {
    // Null transforms, gamut checks and every other choice stay Little CMS's own.
    if (*flags & (cmsFLAGS_NULLTRANSFORM | cmsFLAGS_GAMUTCHECK)) return FALSE;
    if (!lut || !*lut || !Bgra8(*inputFormat) || !Bgra8(*outputFormat)) return FALSE;
    if (cmsPipelineInputChannels(*lut) != 3 || cmsPipelineOutputChannels(*lut) != 3) return FALSE;
    const bool table = (*flags & kCmsTableWorker) && !(*flags & cmsFLAGS_NOCACHE) && !(*flags & kCmsInterpolationWorker);
    if (!table && !(*flags & kCmsInterpolationWorker)) return FALSE;
    WorkerData* d = nullptr;
    if (table) {
        d = BuildTable(*lut);
        if (d) *xform = PrecalculatedXFORMlutOPT;
    }
    // Without memory for the table the transform interpolates instead: it never runs without it.
    if (!d) {
        d = BuildGrid(cmsGetPipelineContextID(*lut), *lut);
        if (!d) return FALSE;
        *xform = PrecalculatedXFORMasmOPT;
    }
    *userData = d;
    *freeData = FreeWorkerData;
    return TRUE;
}

cmsPluginTransform kWorkers = {{cmsPluginMagicNumber, 2080, cmsPluginTransformSig, nullptr}, {.xform = Factory}};

} // namespace

void SetCmsGeometry(tCMSCTX& record, uint32_t width, uint32_t height, uint32_t stride) {
    record = tCMSCTX{width, height, stride, 0, 0, 8, 1};
}

cmsContext CreateCmsContext(tCMSCTX* record) {
    return cmsCreateContext(&kWorkers, record);
}

const uint32_t* CmsWorkerTable(cmsHTRANSFORM transform) {
    const auto* d = static_cast<const WorkerData*>(_cmsGetTransformUserData(static_cast<struct _cmstransform_struct*>(transform)));
    return d ? d->table : nullptr;
}
