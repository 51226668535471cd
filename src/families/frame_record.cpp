#include "families/frame_record.h"

#include <cstdlib>

#include "families/family_table.h"
#include "platform/align.h"

uint64_t FramePitch(uint64_t samples) {
    return (2 * samples + kFrameDataAlign - 1) & ~uint64_t{kFrameDataAlign - 1};
}

FrameGeometry WindowGeometry(const tXMODE& state) {
    return {FramePitch(state.windowWidth), state.windowHeight};
}

uint64_t ShadingExtent(int32_t family, const FLD& field) {
    if (family == kFamilyZg) {
        const FrameGeometry g = WindowGeometry(field.xmode);
        return g.lines * g.pitch;
    }
    const tMODE& mode = field.xmode.mode;
    const uint64_t lines = mode.Vtotal > 0 ? uint64_t(mode.Vtotal) + 2 : 2;
    return lines * FramePitch(mode.Htotal > 0 ? uint64_t(mode.Htotal) : 0);
}

bool ProvideFrame(tFLW*& frame, uint64_t pixelBytes) {
    const uint64_t need = sizeof(tFLW) + kFrameDataAlign - 1 + pixelBytes;
    if (frame && uint64_t(frame->allocSize) >= need) return true;
    std::free(frame);
    frame = nullptr;
    if (need > uint64_t{INT32_MAX}) return false;
    frame = static_cast<tFLW*>(std::calloc(1, size_t(need)));
    if (!frame) return false;
    frame->allocSize = int32_t(need);
    frame->data = AlignUp<uint16_t>(frame + 1, kFrameDataAlign);
    return true;
}
