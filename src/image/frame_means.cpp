#include "image/frame_means.h"

#include <cstddef>

#include "image/frame_stage.h"

namespace {

struct MeanWindow {
    const uint8_t* lines; // first byte of the frame
    size_t stride;        // bytes per line
    size_t oddHalf;       // bytes from the even-column half to the odd-column half
    uint32_t halfBytes;   // bytes of one half line
    uint32_t rows;        // rows in the frame
};

uint32_t SumSamples(const uint8_t* p, uint32_t samples) {
    const uint16_t* s = reinterpret_cast<const uint16_t*>(p);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < samples; ++i)
        sum += s[i];
    return sum;
}

int32_t Means(const MeanWindow& m, uint32_t x, uint32_t y, uint32_t w, uint32_t h, float out[4]) {
    // Blocks of 16 columns start at a multiple of 16; 64-bit sums so that no limit wraps.
    const uint64_t start = (uint64_t{x} + 15) & ~uint64_t{15};
    const uint32_t columns = w & ~15u;
    if (w < 16 || h == 0 || start + w > m.halfBytes || uint64_t{y} + h > m.rows) return kStatusRefused;
    for (int k = 0; k < 4; ++k)
        out[k] = 0.0f;
    // Column c of a phase sits at byte c of its half line, so the window starts at byte `start`.
    const uint32_t samples = columns / 2;
    for (uint32_t r = y; r < y + h; ++r) {
        const uint8_t* line = m.lines + r * m.stride + start;
        const float even = static_cast<float>(SumSamples(line, samples)) / static_cast<float>(columns) * 2.0f;
        const float odd =
            static_cast<float>(SumSamples(line + m.oddHalf, samples)) / static_cast<float>(columns) * 2.0f;
        float* row = out + ((r & 1) ? 2 : 0);
        row[0] += even;
        row[1] += odd;
    }
    for (int k = 0; k < 4; ++k)
        out[k] = out[k] / static_cast<float>(h) * 2.0f;
    return 0;
}

} // namespace

int32_t MR16MEAN(tFLW* frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, float out[4]) {
    if (!frame || !out || !frame->data || frame->currentSlot < 0 || frame->currentSlot > 2)
        return kStatusRefused;
    const FLD& field = frame->fields[frame->currentSlot];
    if (FrameRows(field) > AllocatedLines(field) || frame->pitch % 4 != 0) return kStatusRefused;
    const MeanWindow m{reinterpret_cast<const uint8_t*>(frame->data), frame->pitch, frame->pitch / 2u,
                       frame->pitch / 2u, FrameRows(field)};
    return Means(m, x, y, w, h, out);
}

int32_t M16MEAN(tFLWza* frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, float out[4]) {
    if (!frame || !out || !frame->data) return kStatusRefused;
    const ZaFrameWords& f = frame->words;
    if (f.rows > f.lineCount || f.lineWidth % 2 != 0) return kStatusRefused;
    // The odd half starts where the frame assembly puts it, W bytes in (for the za lines, W a
    // multiple of 64, that is also the first multiple of 16 at or above W).
    const MeanWindow m{reinterpret_cast<const uint8_t*>(frame->data), size_t{2} * f.lineWidth, f.lineWidth,
                       f.lineWidth, f.rows};
    return Means(m, x, y, w, h, out);
}
