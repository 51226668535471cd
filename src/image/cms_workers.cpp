#include "image/cms_workers.h"

#include <lcms2_plugin.h>

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "image/cms_grid.h"
#include "image/cms_table.h"
#include "platform/interprocess.h"
#include "platform/large_table.h"

namespace {

constexpr size_t kTableEntries = size_t{1} << 24;
constexpr cmsUInt32Number kGridPoints = 49; // what Little CMS samples three channels with at high resolution

// What a transform of ours owns, released with the transform: the table, or the grid.
struct WorkerData {
    uint32_t* table;
    InterpolationGrid grid;
};

void FreeWorkerData(cmsContext, void* p) {
    auto* d = static_cast<WorkerData*>(p);
    if (!d) return;
    std::free(d->table);
    std::free(d->grid.nodes);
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
    auto index = [src](size_t i) {
        return uint32_t{src[4 * i + 2]} << 16 | uint32_t{src[4 * i + 1]} << 8 | src[4 * i];
    };
    // Many colours make each load a miss in a 64 MiB table: the loads of pixels further on are
    // started ahead, so that their misses overlap.
    constexpr size_t kAhead = 24;
    size_t i = 0;
    for (; i + kAhead < n; ++i) {
        _mm_prefetch(reinterpret_cast<const char*>(table + index(i + kAhead)), _MM_HINT_T0);
        std::memcpy(dst + 4 * i, table + index(i), 4);
    }
    for (; i < n; ++i)
        std::memcpy(dst + 4 * i, table + index(i), 4);
}

GridAt Locate(uint32_t input, uint32_t domain, uint32_t stride) {
    const uint32_t a = input * domain;
    const uint32_t f = a + (a + 0x7FFF) / 0xFFFF;
    return GridAt{(f >> 16) * stride, input == 0xFFFF ? 0 : stride, static_cast<float>(f & 0xFFFF)};
}

// The three outputs of one node as floats (the fourth lane is the spare value).
__m128 Node(const uint16_t* nodes, uint32_t at) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(nodes + at));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
}

// The path through the cube of each order of the fractions, indexed by (rx >= ry) << 2 |
// (rx >= rz) << 1 | (ry >= rz): the axes in the order the path takes them, the largest fraction
// first. Ties may take either of two paths; both give the same interpolation. Indexes 2 and 5
// cannot occur.
struct Path {
    uint8_t a, b, c;
};
constexpr Path kPaths[8] = {{2, 1, 0}, {1, 2, 0}, {0, 0, 0}, {1, 0, 2}, {2, 0, 1}, {0, 0, 0}, {0, 2, 1}, {0, 1, 2}};

// Tetrahedral interpolation of the three outputs in one register, without a branch on the
// order of the fractions (it changes from pixel to pixel); each axis weighs the difference it
// made. The sum and its rounding are single precision:
// out = c0 + (round(R + (R + 32767) / 65535 + 32768) >> 16), the division as a product.
// The result is the output pixel's bytes 0 to 2 (bytes of outputs 2, 1, 0); byte 3 is zero.
uint32_t Interpolate(const uint16_t* nodes, const GridAt (&g)[3]) {
    const Path& p = kPaths[(g[0].rest >= g[1].rest) << 2 | (g[0].rest >= g[2].rest) << 1 | (g[1].rest >= g[2].rest)];
    const uint32_t n0 = g[0].base + g[1].base + g[2].base;
    const uint32_t n1 = n0 + g[p.a].step, n2 = n1 + g[p.b].step, n3 = n2 + g[p.c].step;
    const __m128 v0 = Node(nodes, n0), v1 = Node(nodes, n1), v2 = Node(nodes, n2), v3 = Node(nodes, n3);
    const __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(v1, v0), _mm_set1_ps(g[p.a].rest)),
                                           _mm_mul_ps(_mm_sub_ps(v2, v1), _mm_set1_ps(g[p.b].rest))),
                                _mm_mul_ps(_mm_sub_ps(v3, v2), _mm_set1_ps(g[p.c].rest)));
    const __m128 t = _mm_add_ps(
        _mm_add_ps(r, _mm_mul_ps(_mm_add_ps(r, _mm_set1_ps(32767.0f)), _mm_set1_ps(1.0f / 65535.0f))),
        _mm_set1_ps(32768.0f));
    const __m128i sum = _mm_add_epi32(_mm_cvtps_epi32(v0), _mm_srai_epi32(_mm_cvtps_epi32(t), 16));
    // Bytes of the low 16 bits of each lane: (w * 65281 + 8388608) >> 24, with w * 65281 as
    // (w << 16) - (w << 8) + w in 32-bit lanes.
    const __m128i w = _mm_and_si128(sum, _mm_set1_epi32(0xFFFF));
    const __m128i scaled = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(w, 16), _mm_slli_epi32(w, 8)),
                                         _mm_add_epi32(w, _mm_set1_epi32(8388608)));
    // Outputs 2, 1, 0 into bytes 0, 1, 2; lane 3 (the spare value) dropped.
    const __m128i bytes = _mm_srli_epi32(_mm_shuffle_epi32(scaled, _MM_SHUFFLE(3, 0, 1, 2)), 24);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(packed)) & 0xFFFFFFu;
}

void PrecalculatedXFORMasmOPT(struct _cmstransform_struct* cargo, const void* in, void* out, cmsUInt32Number,
                              cmsUInt32Number, const cmsStride*) {
    CmsInterpolate(cargo, in, out, PixelCount(Geometry(cargo)), FastestImpl());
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
    d->table = static_cast<uint32_t*>(LargeTableAlloc(kTableEntries * sizeof(uint32_t)));
    if (!d->table) {
        std::free(d);
        return nullptr;
    }
    if (!FillCmsTableSeparable(lut, d->table)) FillCmsTableByPipeline(lut, d->table);
    return d;
}

WorkerData* BuildGrid(cmsContext ctx, const cmsPipeline* lut) {
    cmsStage* grid = cmsStageAllocCLut16bit(ctx, kGridPoints, 3, 3, nullptr);
    auto* d = static_cast<WorkerData*>(std::calloc(1, sizeof(WorkerData)));
    if (grid && d && cmsStageSampleCLut16bit(grid, Sample, const_cast<cmsPipeline*>(lut), 0)) {
        const auto* clut = static_cast<const _cmsStageCLutData*>(cmsStageData(grid));
        const cmsInterpParams& p = *clut->Params;
        d->grid.nodes = static_cast<uint16_t*>(std::calloc(clut->nEntries + 1, sizeof(uint16_t)));
        if (d->grid.nodes) std::memcpy(d->grid.nodes, clut->Tab.T, clut->nEntries * sizeof(uint16_t));
        // Input 0 (red) strides by opta[2], input 2 (blue) by opta[0].
        for (int axis = 0; axis < 3; ++axis) {
            d->grid.domain[axis] = p.Domain[axis];
            d->grid.stride[axis] = p.opta[2 - axis];
            for (uint32_t v = 0; v < 256; ++v)
                d->grid.axes[axis][v] = Locate(v * 257, p.Domain[axis], p.opta[2 - axis]);
        }
    }
    if (grid) cmsStageFree(grid);
    if (d && !d->grid.nodes) {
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

void CmsInterpolate(cmsHTRANSFORM transform, const void* in, void* out, size_t pixels, Impl impl) {
    const auto* d = static_cast<const WorkerData*>(_cmsGetTransformUserData(static_cast<struct _cmstransform_struct*>(transform)));
    const InterpolationGrid& grid = d->grid;
    const auto* src = static_cast<const uint8_t*>(in);
    auto* dst = static_cast<uint8_t*>(out);
    // The rounding of the sum depends on the SSE control word: the default for this call.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80);
    uint32_t previous = 0, colour = 0;
    auto one = [&](size_t i, bool first) {
        uint32_t pixel;
        std::memcpy(&pixel, src + 4 * i, 4);
        const uint32_t key = pixel & 0xFFFFFFu;
        if (first || key != previous) {
            const GridAt g[3] = {grid.axes[0][key >> 16], grid.axes[1][(key >> 8) & 0xFF], grid.axes[2][key & 0xFF]};
            colour = Interpolate(grid.nodes, g);
            previous = key;
        }
        // Byte 3 stays as it was.
        pixel = (pixel & 0xFF000000u) | colour;
        std::memcpy(dst + 4 * i, &pixel, 4);
    };
    size_t i = 0;
    if (pixels > 0) one(i++, true);
    if (WantsAvx2(impl) && RetInterProcessData()->avx2)
        i += InterpolateAvx2(grid, src + 4 * i, dst + 4 * i, pixels - i, previous, colour);
    for (; i < pixels; ++i)
        one(i, false);
    _mm_setcsr(saved);
}
