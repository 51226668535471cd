/*
 * Works out red, green and blue gains from raw mosaic frames and stores them in the camera's
 * colour filter settings. WhiteBalance takes one of two paths for a frame: the periodic automatic
 * estimate, which classifies 64 x 64 blocks by colour and moves the stored balance halfway to the
 * result, or a one-time balance on request from four means of the image centre. Both scale the
 * gains so that the smallest is 1.0, and both subtract the black level found in the bitmap record.
 */
#include "qv/qv_white_balance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

#include "camera_family.h"
#include "device/qv_device_setup.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kMosaicRGGB = 1, kMosaicBGGR = 4, kMosaicGRBG = 5, kMosaicGBRG = 6;
constexpr uint32_t kBlock = 64;              // pixels per block side
constexpr uint32_t kBlockCellsShift = 10;    // 32 x 32 cells of 2 x 2 pixels
constexpr uint64_t kMaxBlocks = 8192;
constexpr size_t kMaxColours = 512;
constexpr int64_t kNearColour = 384;         // colour distance and grey tolerance, in samples
constexpr double kFarColour = 10000;         // start of the nearest-colour search
constexpr double kBrightShare = 0.9;         // of full scale
constexpr float kMaxGain = 20.0f;
constexpr uint32_t kBalanceEvery = 4, kBalancePhase = 2; // frames since the mode change
constexpr size_t kBitmapBlack = 1;           // statistics of the bitmap record

// The flags are set but never cleared. A dark block stops accumulating, so its sums are partial
// and must not be used.
struct Block {
    bool dark = false;
    bool notBright = false;
    int64_t sum[3] = {0, 0, 0}; // red, green, blue; their means once accumulated
};

struct Colour {
    int64_t c[3];
};

struct Mean {
    int64_t sum[3] = {0, 0, 0};
    int64_t count = 0;
    void Add(const int64_t* c) {
        for (int k = 0; k < 3; ++k)
            sum[k] += c[k];
        ++count;
    }
    bool Get(Colour& out) const {
        if (count == 0) return false;
        for (int k = 0; k < 3; ++k)
            out.c[k] = sum[k] / count;
        return true;
    }
};

// Where red, the two greens and blue sit in a 2 x 2 cell: 0 top left, 1 top right, 2 bottom
// left, 3 bottom right.
struct CellPlaces {
    int r, g1, g2, b;
};

bool PlacesOf(uint32_t mosaic, int32_t family, CellPlaces& p) {
    if (family == FAMILY_ZE && mosaic == kMosaicBGGR) mosaic = kMosaicGRBG;
    switch (mosaic) {
    case kMosaicRGGB: p = {0, 1, 2, 3}; return true;
    case kMosaicBGGR: p = {3, 1, 2, 0}; return true;
    case kMosaicGRBG: p = {1, 0, 3, 2}; return true;
    case kMosaicGBRG: p = {2, 0, 3, 1}; return true;
    default: return false;
    }
}

double Distance(const int64_t* a, const int64_t* b) {
    const double d0 = double(a[0] - b[0]), d1 = double(a[1] - b[1]), d2 = double(a[2] - b[2]);
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

// The grid of whole 64 x 64 blocks that the frame's lines hold, at most kMaxBlocks blocks:
// a larger frame is measured over its upper rows of blocks.
struct Grid {
    uint32_t nx = 0, ny = 0;
};

// A 1280 x 1024 frame with full lines and origin 0 gives 20 x 16 blocks. With 100 blocks across,
// the cap leaves at most 8192 / 100 = 81 rows.
Grid GridOf(const ZAGETFRAME& f, uint32_t x0, uint32_t y0) {
    const uint64_t lineHalf = f.lineLength / 2; // samples of one half line
    const uint64_t columns = std::min<uint64_t>(f.width, lineHalf > x0 / 2 ? 2 * (lineHalf - x0 / 2) : 0);
    const uint64_t rows = std::min<uint64_t>(f.height, f.totalLines > y0 ? f.totalLines - y0 : 0);
    Grid g;
    g.nx = uint32_t(std::min<uint64_t>(columns / kBlock, kMaxBlocks));
    g.ny = g.nx ? uint32_t(std::min<uint64_t>(rows / kBlock, kMaxBlocks / g.nx)) : 0;
    return g;
}

void Accumulate(const ZAGETFRAME& f, uint32_t x0, uint32_t y0, const Grid& grid, const CellPlaces& p, double black,
                double bright, std::span<Block> blocks) {
    const auto* data = static_cast<const uint16_t*>(f.data);
    // A line stores its even columns in the first half and its odd ones in the second: with 1280
    // samples, columns 6 and 7 are at 3 and 643.
    const uint64_t line = f.lineLength, half = line / 2;
    for (uint32_t y = 0; y < grid.ny * kBlock; y += 2) {
        const uint16_t* top = data + (uint64_t(y0) + y) * line + x0 / 2;
        const uint16_t* bottom = top + line;
        for (uint32_t x = 0; x < grid.nx * kBlock; x += 2) {
            Block& b = blocks[uint64_t(y / kBlock) * grid.nx + x / kBlock];
            if (b.dark) continue;
            const uint64_t i = x / 2;
            const uint16_t cell[4] = {top[i], top[half + i], bottom[i], bottom[half + i]};
            const double r = cell[p.r], g1 = cell[p.g1], g2 = cell[p.g2], bl = cell[p.b];
            // With black at 64, one sample under 128 drops the whole block. The blocks that stay
            // have no sample below black, so their sums cannot turn negative before the shift.
            if (std::min({r, g1, g2, bl}) < 2 * black) b.dark = true;
            b.sum[0] += int64_t(r - black);
            b.sum[1] += int64_t((g1 + g2) / 2 - black);
            b.sum[2] += int64_t(bl - black);
            if (!b.notBright && std::min({r, g1, g2, bl}) < bright) b.notBright = true;
        }
    }
    for (Block& b : blocks)
        if (!b.dark)
            for (int64_t& s : b.sum)
                s >>= kBlockCellsShift;
}

// Blocks with more than two neighbours of a clearly different colour lie on edges.
bool OnEdge(std::span<const Block> blocks, const Grid& g, uint32_t bx, uint32_t by) {
    const Block& b = blocks[uint64_t(by) * g.nx + bx];
    int differing = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int64_t nx = int64_t(bx) + dx, ny = int64_t(by) + dy;
            // Neighbours that are dark or outside the grid count as not differing, so a corner
            // block is on an edge only when all three of its neighbours differ.
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= g.nx || ny >= g.ny) continue;
            const Block& n = blocks[uint64_t(ny) * g.nx + uint64_t(nx)];
            if (!n.dark && Distance(b.sum, n.sum) > kNearColour) ++differing;
        }
    return differing > 2;
}

// Similar block colours merged into a list; its mean stands for the scene's colours.
bool ColourListMean(std::span<const Block> blocks, Colour& out) {
    std::array<Colour, kMaxColours> list;
    size_t used = 0;
    for (const Block& b : blocks) {
        if (b.dark) continue;
        double nearest = kFarColour;
        size_t at = 0;
        for (size_t i = 0; i < used; ++i)
            if (const double d = Distance(list[i].c, b.sum); d < nearest) nearest = d, at = i;
        if (used > 0 && nearest < kNearColour) {
            // The entry moves to the midpoint, so later blocks weigh more: 1000 merged with 1200
            // and then 1300 gives 1100 and then 1200.
            for (int k = 0; k < 3; ++k)
                list[at].c[k] = uint16_t((list[at].c[k] + b.sum[k]) / 2);
        } else if (used < kMaxColours) {
            list[used++] = {{uint16_t(b.sum[0]), uint16_t(b.sum[1]), uint16_t(b.sum[2])}};
        }
    }
    // Each entry counts once however many blocks it absorbed, so a large even area does not
    // outweigh small coloured objects.
    Mean m;
    for (size_t i = 0; i < used; ++i)
        m.Add(list[i].c);
    return m.Get(out);
}

bool IsGrey(const int64_t* c) {
    return std::abs(c[0] - c[1]) <= kNearColour && std::abs(c[0] - c[2]) <= kNearColour &&
           std::abs(c[2] - c[1]) <= kNearColour;
}

// Divides by the smallest, which becomes 1.0.
template <typename T>
void Normalise(T (&k)[3]) {
    // A copy, because the loop also divides the element it came from. Callers pass positive
    // values.
    const T smallest = std::min({k[0], k[1], k[2]});
    for (T& v : k)
        v /= smallest;
}

} // namespace

// Returns false and leaves gains untouched when the mosaic, origin or sample depth does not fit,
// no whole block lies in the frame, memory runs out or every block is dark.
bool EstimateWhiteBalance(const ZAGETFRAME& f, int32_t xOrigin, int32_t yOrigin, double black, int32_t family,
                          WbGains& gains) {
    CellPlaces places;
    if (!PlacesOf(f.mosaic2, family, places)) return false;
    if (f.data == nullptr || xOrigin < 0 || yOrigin < 0 || f.bitsPerSample > 16) return false;
    // An even column origin keeps the first pixel of a cell in the first half line: origin 5
    // becomes 4, which is sample 2 of each half.
    const uint32_t x0 = uint32_t(xOrigin) & ~1u, y0 = uint32_t(yOrigin);
    const Grid grid = GridOf(f, x0, y0);
    if (grid.nx == 0 || grid.ny == 0) return false;
    const size_t count = size_t(grid.nx) * grid.ny;
    const std::unique_ptr<Block[]> table(new (std::nothrow) Block[count]);
    if (!table) return false;
    const std::span<Block> blocks(table.get(), count);
    const double full = double(1u << f.bitsPerSample);
    Accumulate(f, x0, y0, grid, places, black, kBrightShare * full, blocks);

    Mean edge, bright, grey;
    for (uint32_t by = 0; by < grid.ny; ++by)
        for (uint32_t bx = 0; bx < grid.nx; ++bx) {
            const Block& b = blocks[uint64_t(by) * grid.nx + bx];
            if (b.dark) continue;
            if (OnEdge(blocks, grid, bx, by)) edge.Add(b.sum);
            if (!b.notBright) bright.Add(b.sum);
            if (b.notBright && IsGrey(b.sum)) grey.Add(b.sum);
        }
    Colour ref;
    // The chain stops at the first mean that has a block, so edge blocks decide whenever there are
    // any.
    if (!edge.Get(ref) && !bright.Get(ref) && !ColourListMean(blocks, ref) && !grey.Get(ref)) return false;

    float k[3] = {1.0f, 1.0f, 1.0f};
    // A zero channel leaves all gains at 1 instead of dividing by zero. Means of 400, 800 and 600
    // give t = 600 and gains 1.5, 0.75 and 1.0, which Normalise turns into 2.0, 1.0 and 1.33.
    if (ref.c[0] != 0 && ref.c[1] != 0 && ref.c[2] != 0) {
        const float t = float(ref.c[0] + ref.c[2] + ref.c[1]) / 3.0f;
        for (int i = 0; i < 3; ++i)
            k[i] = std::min(t / float(ref.c[i]), kMaxGain);
    }
    Normalise(k);
    gains = {k[0], k[1], k[2]};
    return true;
}

int32_t BalanceFromMeans(const float u[4], uint32_t mosaic, WbGains& factors) {
    // The negated test also rejects NaN.
    if (!(u[0] > 0 && u[1] > 0 && u[2] > 0 && u[3] > 0)) return ZA_ERR_SHADING_LOW;
    // The three factors share t, which cancels out in Normalise, so only the ratios between the
    // means matter.
    const double t = ((double(u[1]) + u[2]) * 0.5 + (double(u[0]) + u[3])) / 3;
    const double diagonal = (double(u[1]) + u[2]) * 0.5, antidiagonal = (double(u[0]) + u[3]) * 0.5;
    double k[3];
    switch (mosaic) {
    case kMosaicRGGB: k[0] = t / u[0], k[1] = t / diagonal, k[2] = t / u[3]; break;
    case kMosaicBGGR: k[2] = t / u[0], k[1] = t / diagonal, k[0] = t / u[3]; break;
    case kMosaicGBRG: k[2] = t / u[1], k[1] = t / antidiagonal, k[0] = t / u[2]; break;
    case kMosaicGRBG: k[0] = t / u[1], k[1] = t / antidiagonal, k[2] = t / u[2]; break;
    default: return ZA_OK;
    }
    Normalise(k);
    factors = {k[0], k[1], k[2]};
    return ZA_OK;
}

void AutomaticWB(const ZAGETFRAMEEX* frame, QV_DEVICE_SETUP* setup, const ZAGETBITMAP* bitmap) {
    WbGains gains;
    if (!EstimateWhiteBalance(frame->frame, frame->Horigin, frame->Vorigin, bitmap->statistics[kBitmapBlack],
                              setup->family, gains))
        return;
    // Going halfway damps jumps between estimates: from 1.0 towards a steady 2.0 the balance goes
    // 1.5, 1.75, 1.875.
    for (int i = 0; i < 3; ++i)
        setup->filter.whiteBalance[i] = (gains[i] + setup->filter.whiteBalance[i]) * 0.5;
}

int32_t WhiteBalance(HANDLE handle, const ZAGETFRAMEEX* frame, QV_DEVICE_SETUP* setup, const ZAGETBITMAP* bitmap) {
    if (frame == nullptr || setup == nullptr || bitmap == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    // Matches field numbers 2, 6, 10 and so on. This path also drops a pending manual request,
    // even when the estimate finds nothing usable.
    if (bitmap->data && setup->auto_wb && frame->frame.fieldNumber % kBalanceEvery == kBalancePhase &&
        frame->frame.mosaic2 != 0) {
        AutomaticWB(frame, setup, bitmap);
        setup->manual_wb_request = 0;
        return ZA_OK;
    }
    // A request measures the centre of the last image, so it waits for the first one.
    if (!setup->manual_wb_request || !bitmap->data) return ZA_OK;
    // Cleared before measuring, so a request that fails is not retried on the next frame.
    setup->manual_wb_request = 0;
    // Starting at 7/16 with a size of 1/8 centres the window: a stride of 1280 gives 560 to 719.
    const DWORD x = bitmap->stride * 7 / 16, y = bitmap->height * 7 / 16;
    float means[4];
    if (int32_t result = zaGetMeans(handle, x, y, bitmap->stride / 8, bitmap->height / 8, means)) return result;
    const auto black = float(bitmap->statistics[kBitmapBlack]);
    // A mean at or below black becomes zero or negative, which BalanceFromMeans answers with
    // ZA_ERR_SHADING_LOW.
    for (float& m : means)
        m -= black;
    // Starts from the stored balance, which is written back unchanged for a mosaic that
    // BalanceFromMeans does not list.
    WbGains factors{setup->filter.whiteBalance[0], setup->filter.whiteBalance[1], setup->filter.whiteBalance[2]};
    if (int32_t result = BalanceFromMeans(means, frame->frame.mosaic2, factors)) return result;
    for (int i = 0; i < 3; ++i)
        setup->filter.whiteBalance[i] = factors[i];
    return ZA_OK;
}
