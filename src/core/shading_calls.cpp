// Flat-field (shading) tables: an offset and a gain per pixel, built from constants or from a
// dark and an evenly lit frame, for the shaded frame update.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/call_frame.h"
#include "core/model_identification.h"
#include "device/camera_context.h"
#include "device/mode_record.h"
#include "w5api/za.h"

namespace {

constexpr uint64_t kSpareRows = 16;
constexpr size_t kTableAlign = 16; // the shaded line copy loads the tables 16 bytes at a time
constexpr int32_t kLevelHigh = 4000;
constexpr int32_t kLevelLow = 256;
constexpr uint32_t kUnityGain = 0x4000;
constexpr uint32_t kMaxGain = 32767;
constexpr size_t kBins = 65536;
constexpr int kGroups = 4;

void FreeTables(ZASHADING& shading) {
    std::free(shading.offset);
    std::free(shading.gain);
    shading.offset = shading.gain = nullptr;
}

uint16_t* NewTable(uint64_t entries) {
    if (entries == 0 || entries > (SIZE_MAX - kTableAlign) / sizeof(uint16_t)) return nullptr;
    const size_t bytes = (size_t(entries) * sizeof(uint16_t) + kTableAlign - 1) & ~(kTableAlign - 1);
    return static_cast<uint16_t*>(std::aligned_alloc(kTableAlign, bytes));
}

uint64_t Positive(int64_t v) {
    return v > 0 ? uint64_t(v) : 0;
}

struct Extent {
    uint64_t width, height;
};

// The largest frame the camera's modes give (their raw variants included): tables beyond it
// would correct pixels no frame has.
Extent LargestFrame(const _CAMERA& cam) {
    Extent e{0, 0};
    const int32_t records = std::clamp(2 * cam.profile.ModeCnt, 0, kModeRecords);
    for (int32_t i = 0; i < records; ++i) {
        const tMODE& m = cam.profile.Mode[i];
        e.width = std::max({e.width, Positive(m.Htotal), Positive(m.dwCx)});
        e.height = std::max({e.height, Positive(m.Vtotal), Positive(m.dwCy)});
    }
    if (IsInterlineCcd(cam)) {
        const ZaProfileKeys& k = cam.za.keys;
        e.width = std::max(e.width, Positive(k.Htotal));
        e.height = std::max(e.height, Positive(k.Vtotal) * Positive(k.Fields));
    }
    return e;
}

// Frees the old tables and allocates (height + 16) rows of width entries for each. 0; 11 for
// an empty frame or one larger than the camera's modes give; 15 without memory.
int32_t AllocateTables(const _CAMERA& cam, ZASHADING& shading, DWORD width, DWORD height) {
    FreeTables(shading);
    const Extent largest = LargestFrame(cam);
    if (width == 0 || height == 0 || width > largest.width || height > largest.height)
        return ZA_ERR_INVALID_ARGUMENT;
    const uint64_t rows = uint64_t{height} + kSpareRows;
    const uint64_t entries = rows <= UINT64_MAX / width ? rows * width : 0;
    shading.offset = NewTable(entries);
    shading.gain = NewTable(entries);
    shading.width = width;
    shading.height = height;
    if (!shading.offset || !shading.gain) {
        FreeTables(shading);
        return ZA_ERR_NO_MEMORY;
    }
    return ZA_OK;
}

// Colour group of a pixel: first or second half of an even or odd row.
int GroupOf(uint64_t row, uint64_t column, uint64_t half) {
    return int(row & 1) * 2 + (column < half ? 0 : 1);
}

// Visits every pixel of the whole row pairs and half rows with its group.
template <class Visit> void ForEachPixel(uint64_t width, uint64_t height, Visit visit) {
    const uint64_t half = width / 2;
    for (uint64_t r = 0; r < height / 2 * 2; ++r)
        for (uint64_t c = 0; c < 2 * half; ++c)
            visit(r * width + c, GroupOf(r, c, half));
}

// The level below which lie all but the brightest half percent of the group's pixels.
int32_t BrightLevel(const uint32_t* histogram, uint64_t pixels) {
    const auto threshold = uint64_t(0.005 * double(pixels));
    if (threshold == 0) return int32_t(kBins - 1);
    uint64_t sum = 0;
    for (int32_t bin = int32_t(kBins - 1); bin >= 0; --bin) {
        sum += histogram[bin];
        if (sum >= threshold) return bin - 1;
    }
    return -1;
}

} // namespace

int32_t zaInitializeShading(HANDLE handle, ZASHADING* shading, DWORD width, DWORD height, DWORD offset,
                            DWORD gain) {
    return InFrame(handle, kCheckedCall, shading != nullptr, [&](const CallContext& ctx) -> int32_t {
        if (int32_t result = AllocateTables(*ctx.cam, *shading, width, height)) return result;
        const uint64_t entries = uint64_t{width} * height;
        std::fill_n(shading->offset, entries, uint16_t(offset));
        std::fill_n(shading->gain, entries, uint16_t(gain));
        return ZA_OK;
    });
}

int32_t zaCalculateShading(HANDLE handle, ZASHADING* shading, DWORD width, DWORD height, const uint16_t* dark,
                           const uint16_t* flat) {
    return InFrame(handle, kCheckedCall, shading && dark && flat, [&](const CallContext& ctx) -> int32_t {
        if (int32_t result = AllocateTables(*ctx.cam, *shading, width, height)) return result;
        // The histograms belong to this call, so calls for several cameras may run at once.
        std::vector<uint32_t> histograms;
        if (histograms.max_size() < kGroups * kBins) return ZA_ERR_NO_MEMORY;
        histograms.assign(kGroups * kBins, 0);
        const uint64_t n = (uint64_t{width} * height) >> 2;

        std::array<double, kGroups> sums{};
        ForEachPixel(width, height, [&](uint64_t i, int k) {
            sums[k] += dark[i];
            ++histograms[k * kBins + flat[i]];
        });
        std::array<int32_t, kGroups> levels{};
        for (int k = 0; k < kGroups; ++k)
            levels[k] = BrightLevel(&histograms[k * kBins], n);
        if (std::any_of(levels.begin(), levels.end(), [](int32_t l) { return l > kLevelHigh; }))
            return ZA_ERR_SHADING_HIGH;
        if (std::any_of(levels.begin(), levels.end(), [](int32_t l) { return l < kLevelLow; }))
            return ZA_ERR_SHADING_LOW;

        std::array<uint32_t, kGroups> targets{};
        for (int k = 0; k < kGroups; ++k) {
            const auto mean = int64_t(sums[k] / double(n));
            targets[k] = uint32_t((levels[k] - mean) & 0xFFFF) * kUnityGain;
        }
        ForEachPixel(width, height, [&](uint64_t i, int k) {
            const uint32_t divisor = flat[i] > dark[i] ? uint32_t(flat[i] - dark[i]) : 1;
            shading->offset[i] = dark[i];
            shading->gain[i] = uint16_t(std::min(targets[k] / divisor, kMaxGain));
        });
        // The interline CCD's dark and dummy columns open each half row: they stay uncorrected.
        if (IsInterlineCcd(*ctx.cam)) {
            const ZaProfileKeys& k = ctx.cam->za.keys;
            const uint64_t half = width / 2;
            const uint64_t m = std::min((Positive(k.Hdummy) + Positive(k.HblackLeft)) / 2, half);
            for (uint64_t r = 0; r < height / 2 * 2; ++r)
                for (uint64_t start : {uint64_t{0}, half})
                    std::fill_n(shading->gain + r * width + start, m, uint16_t(kUnityGain));
        }
        return ZA_OK;
    });
}
