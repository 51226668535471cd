#include "image/frame_average.h"

#include <algorithm>
#include <cstdlib>

#include "device/mode_record.h"

namespace {

template <typename T> struct Samples {
    T* data;
    size_t count;
};

// Restart: the frame becomes the accumulator, unchanged itself.
template <typename T> void Seed(const Samples<T>& s, double* acc) {
    for (size_t i = 0; i < s.count; ++i)
        acc[i] = s.data[i];
}

// Mode 1 while the count differs from N: 16-bit frames keep the running mean, saturated to
// 32767 on the way out; 8-bit frames keep the sum. Every truncated value is a mean of samples,
// so a 32-bit truncation holds it (and vectorises).
void AddMean(const Samples<uint16_t>& s, double* acc, uint32_t n) {
    for (size_t i = 0; i < s.count; ++i) {
        acc[i] = (acc[i] * n + s.data[i]) / (n + 1.0);
        s.data[i] = static_cast<uint16_t>(std::min(static_cast<int32_t>(acc[i]), 32767));
    }
}
void AddMean(const Samples<uint8_t>& s, double* acc, uint32_t n) {
    for (size_t i = 0; i < s.count; ++i) {
        acc[i] += s.data[i];
        s.data[i] = static_cast<uint8_t>(static_cast<int32_t>(acc[i] / (n + 1.0)));
    }
}

// Mode 1 with N frames accumulated: the held mean.
void Hold(const Samples<uint16_t>& s, const double* acc, uint32_t) {
    for (size_t i = 0; i < s.count; ++i)
        s.data[i] = static_cast<uint16_t>(std::min(static_cast<int32_t>(acc[i]), 32767));
}
void Hold(const Samples<uint8_t>& s, const double* acc, uint32_t n) {
    for (size_t i = 0; i < s.count; ++i)
        s.data[i] = static_cast<uint8_t>(static_cast<int32_t>(acc[i] / n));
}

// Recursive mean; the sample takes the low bits of the truncated accumulator.
template <typename T> void Recursive(const Samples<T>& s, double* acc, uint32_t strength) {
    const double keep = 1.0 - strength / 100.0;
    for (size_t i = 0; i < s.count; ++i) {
        acc[i] = acc[i] * keep + s.data[i] * (1.0 - keep);
        s.data[i] = static_cast<T>(static_cast<int32_t>(acc[i]));
    }
}

template <typename T> void Average(ZAAVERAGE& params, tAVERAGING& state, const Samples<T>& s) {
    if (params.mode != 1) {
        Recursive(s, state.accumulator, params.strength);
    } else if (state.frameCount == params.frames) {
        Hold(s, state.accumulator, state.frameCount);
        return;
    } else {
        AddMean(s, state.accumulator, state.frameCount);
    }
    ++state.frameCount;
}

} // namespace

void ReleaseAveraging(tAVERAGING& state) {
    std::free(state.accumulator);
    state.accumulator = nullptr;
}

void AveragingFrame(ZAAVERAGE& params, tAVERAGING& state, tFLW* frame) {
    if (!params.enable || !frame || !frame->data || frame->currentSlot < 0 || frame->currentSlot > 2) return;
    const FLD& field = frame->fields[frame->currentSlot];
    if (FrameRows(field) > AllocatedLines(field)) return;
    const uint32_t sampleSize = (static_cast<uint32_t>(field.xmode.mode.dwRDO) & kRdo8Bit) ? 1 : 2;
    const uint32_t perRow = frame->pitch / sampleSize;
    const uint32_t rows = FrameRows(field);
    const size_t count = size_t{perRow} * rows;
    if (rows != 0 && count / rows != perRow) return;

    uint8_t* bytes = reinterpret_cast<uint8_t*>(frame->data);
    const Samples<uint8_t> s8{bytes, count};
    const Samples<uint16_t> s16{frame->data, count};
    if (!state.accumulator || params.restart || perRow != state.samplesPerRow || rows != state.rows ||
        sampleSize != state.sampleSize) {
        state.samplesPerRow = perRow;
        state.rows = rows;
        state.sampleSize = sampleSize;
        state.frameCount = 1;
        params.restart = 0;
        ReleaseAveraging(state);
        if (count > SIZE_MAX / sizeof(double)) return;
        state.accumulator = static_cast<double*>(std::malloc(std::max<size_t>(count, 1) * sizeof(double)));
        if (!state.accumulator) return;
        if (sampleSize == 1)
            Seed(s8, state.accumulator);
        else
            Seed(s16, state.accumulator);
        return;
    }
    if (sampleSize == 1)
        Average(params, state, s8);
    else
        Average(params, state, s16);
}
