// A user's program for the colour tests: opens the first camera through the exported qv calls,
// takes one RGB24 image of the simulated chart and prints the mean red, green and blue of the
// centre of each of its 24 patches, one patch a line ("r g b"), after a line with the image
// size and the "cfa" parameter. Every failure is one "error CALL STATUS" line.
#include <cstdio>

#include "w5api/qv.h"

namespace {

constexpr int kColumns = 6, kRows = 4, kHalfBlock = 4;

int Fail(const char* call, int status, HANDLE handle) {
    std::printf("error %s %d\n", call, status);
    if (handle != nullptr) qvCloseDevice(handle);
    return 1;
}

} // namespace

int main() {
    DWORD count = 0;
    if (int s = qvGetNumberDevices(&count); s != QV_OK || count == 0) return Fail("qvGetNumberDevices", s, nullptr);
    HANDLE handle = nullptr;
    if (int s = qvOpenDevice(0, &handle)) return Fail("qvOpenDevice", s, nullptr);
    if (int s = qvSetParamInt(handle, "imgdataformat", QV_RGB24)) return Fail("imgdataformat", s, handle);
    if (int s = qvSetParamInt(handle, "exposure", 10000)) return Fail("exposure", s, handle);
    if (int s = qvStartAcquisition(handle)) return Fail("qvStartAcquisition", s, handle);
    QV_IMG image{};
    image.size = sizeof image;
    if (int s = qvGetImage(handle, 5000, &image)) return Fail("qvGetImage", s, handle);
    int cfa = -1;
    qvGetParamInt(handle, "cfa", &cfa);
    std::printf("%ux%u cfa %d\n", unsigned(image.width), unsigned(image.height), cfa);
    const auto* pixels = static_cast<const unsigned char*>(image.bp);
    const unsigned w = image.width, h = image.height;
    // The chart fills the upper two thirds of the scene.
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const unsigned cx = (2 * column + 1) * w / (2 * kColumns), cy = (2 * row + 1) * (2 * h / 3) / (2 * kRows);
            double sum[3] = {0, 0, 0};
            int n = 0;
            for (unsigned y = cy - kHalfBlock; y <= cy + kHalfBlock; ++y) {
                for (unsigned x = cx - kHalfBlock; x <= cx + kHalfBlock; ++x, ++n) {
                    const unsigned char* p = pixels + (size_t(y) * w + x) * 3;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += p[c];
                }
            }
            // QV_RGB24 holds blue, green, red.
            std::printf("%.1f %.1f %.1f\n", sum[2] / n, sum[1] / n, sum[0] / n);
        }
    }
    qvCloseDevice(handle);
    return 0;
}
