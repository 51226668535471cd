// Frames, intermediates and bitmaps for the image tests, in memory placed against guard pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "families/guarded_buffer.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "image/pixel_records.h"

// Bayer phases: which of red, green, blue sits at (row, column) of the frame.
enum class Phase { RGGB, BGGR, GBRG, GRBG };
inline constexpr Phase kPhases[] = {Phase::RGGB, Phase::BGGR, Phase::GBRG, Phase::GRBG};
int MosaicCode(Phase p);                    // the mode's mosaic code for the phase
int NextLine(Phase p);                      // the next-line flag for the phase
int ColourAt(Phase p, int row, int column); // 0 red, 1 green, 2 blue

using SampleFn = std::function<uint16_t(int row, int column)>;

// A field-header frame record of w x rows samples in the split line layout, pixels in a guarded
// buffer.
struct TestFrame {
    tFLW record{};
    std::unique_ptr<GuardedBuffer> pixels;
};
std::unique_ptr<TestFrame> MakeFrame(int w, int rows, int depth, const SampleFn& sample,
                                     GuardedBuffer::Place place = GuardedBuffer::Place::Back);

// A za frame record (lines of exactly w samples).
struct TestZaFrame {
    tFLWza record{};
    std::unique_ptr<GuardedBuffer> pixels;
};
std::unique_ptr<TestZaFrame> MakeZaFrame(int w, int rows, const SampleFn& sample, double black = 0);

tCCT DefaultParameters(uint32_t bytesPerPixel);

// An intermediate block placed so that the rows of its pixel area end at a guard page (or within
// 128 bytes of it). `like` is an intermediate of the same geometry made by the converter itself.
struct GuardedCW {
    std::unique_ptr<GuardedBuffer> buffer;
    CW* cw = nullptr;
};
GuardedCW GuardedLike(const CW& like);

// A bitmap request over the whole intermediate or a region of it, buffer against a guard page.
struct TestBitmap {
    ZAGETBITMAP record{};
    std::unique_ptr<GuardedBuffer> pixels;
    size_t bytes = 0;
};
std::unique_ptr<TestBitmap> MakeBitmap(uint32_t roiX, uint32_t roiY, uint32_t width, uint32_t height,
                                       uint32_t bytesPerPixel, bool planar = false);

std::vector<uint8_t> Pixels(const CW& cw);            // rows x pitch bytes of the intermediate
std::vector<uint8_t> Bytes(const TestBitmap& bitmap); // the whole bitmap buffer
