// Two cameras converting on two threads at once get the same bytes as each alone: every
// conversion owns its scratch.
#include <gtest/gtest.h>

#include <thread>

#include "image_frames.h"

namespace {

// One simulated camera's frame and settings. Convert can be called repeatedly, and a thread must
// have its own Camera because the frame and parameters are handed to the library by address or
// name without a lock.
struct Camera {
    std::unique_ptr<TestFrame> frame;
    tCCT parameters;
    int nextLine;
    bool colour;
    uint32_t width;

    std::vector<uint8_t> Convert() {
        // Starts null on every call, so no result carries over from the previous conversion.
        CW* cw = nullptr;
        // The two paths report success differently: 0 for colour, 1 for monochrome. Only the
        // colour path uses nextLine.
        if (colour)
            EXPECT_EQ(CR16BGRA64(cw, &frame->record, parameters, nextLine), 0);
        else
            EXPECT_EQ(MR16BGRA64(cw, &frame->record, parameters), 1);
        // Sized from the conversion's result, not from the frame.
        auto bitmap = MakeBitmap(0, 0, static_cast<uint32_t>(cw->width), static_cast<uint32_t>(cw->rows), 4);
        EXPECT_EQ(CR64BGRA32(&bitmap->record, cw), 1);
        std::vector<uint8_t> out = Pixels(*cw);
        const std::vector<uint8_t> bytes = Bytes(*bitmap);
        // The 32-bit bitmap's bytes follow the 64-bit pixels, so one comparison covers both
        // stages.
        out.insert(out.end(), bytes.begin(), bytes.end());
        FreeCW(cw);
        return out;
    }
};

Camera ColourCamera() {
    // Samples stay within 12 bits: row 59, column 199 gives 11112 % 4096 = 2920.
    Camera c{MakeFrame(200, 60, 12,
                       [](int r, int col) { return static_cast<uint16_t>((r * 131 + col * 17) % 4096); }),
             DefaultParameters(8), 0, true, 200};
    c.parameters.gammaY = 0.45;
    c.parameters.sharpness = 2;
    c.parameters.kR = 1.9;
    return c;
}

// Differs from ColourCamera in size, depth, mosaic, binning and gammas, so mixed-up scratch would
// change the bytes.
Camera OtherCamera() {
    Camera c{MakeFrame(130, 40, 14,
                       [](int r, int col) { return static_cast<uint16_t>((r * 977 + col * 3) % 16384); }),
             DefaultParameters(8), 1, true, 130};
    for (FLD& f : c.frame->record.fields)
        f.xmode.mode.zaMosaic = 4;
    c.parameters.binning = 2;
    c.parameters.gammaY = 0.6;
    c.parameters.gammaC = 0.3;
    c.parameters.kB = 2.5;
    c.frame->record.statistics[0] = 512;
    return c;
}

TEST(TwoCameras, ConcurrentConversionsEqualEachAlone) {
    Camera a = ColourCamera(), b = OtherCamera();
    // Both references are made before any thread starts.
    const std::vector<uint8_t> aloneA = a.Convert(), aloneB = b.Convert();
    auto run = [](Camera& cam, const std::vector<uint8_t>& expected, int& mismatches) {
        for (int i = 0; i < 40; ++i)
            if (cam.Convert() != expected) ++mismatches;
    };
    int badA = 0, badB = 0;
    // std::thread copies its arguments; std::ref lets the thread count into badA itself.
    std::thread ta(run, std::ref(a), std::cref(aloneA), std::ref(badA));
    std::thread tb(run, std::ref(b), std::cref(aloneB), std::ref(badB));
    ta.join();
    tb.join();
    // Each counter has one writer and is read only after the joins, so plain ints suffice.
    EXPECT_EQ(badA, 0);
    EXPECT_EQ(badB, 0);
}

} // namespace
