// Fuzz entry for the bad-pixel list: a text through the parser, the correction-pixel choice and
// the correction of a small frame; traps when a bound does not hold afterwards. Built into the
// unit tests with a deterministic mutator, and as a libFuzzer target with clang (W5_LIBFUZZER).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text_rows.h"
#include "image/bad_pixel_list.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

void Place(const void*, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r) {
    *c = x;
    *r = y;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    BADPIXELSTATISTICS list{};
    BplCameraValues camera{-1, 2, 16, 0, 0};
    const int32_t status = ParseBadPixelText(text.c_str(), list, size & 1, camera, GetRow);
    require(status == 0 || status == 30 || status == 31);
    if (status != 0) {
        require(list.entries == nullptr && list.entry_count == 0);
        return 0;
    }
    require(std::memchr(list.sensor, '\0', sizeof list.sensor) && std::memchr(list.serial, '\0', sizeof list.serial));
    require(list.entry_count <= kMaxBplEntries && list.entries && list.entries[list.entry_count - 1].flags == BP_STOP);
    require(EvaluateCorrectionPixels(list, list.color, BplModeGeometry{24, 16, (size & 2) ? 2u : 1u, 0, 0}) == 0);
    for (uint32_t i = 0; i < list.entry_count; ++i)
        require(list.entries[i].n <= 4);
    std::vector<uint16_t> frame(24 * 16, 100);
    require(CorrectFrame(list, BplFrame{frame.data(), 24, 16, (size & 4) != 0, false}, Place, nullptr) == 0);
    std::free(list.entries);
    return 0;
}
