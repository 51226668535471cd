#include "families/stream_buffers.h"

#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/mode_state.h"
#include "families/bit_lock.h"
#include "families/common_frame_ops.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "families/frame_record.h"
#include "image/cw_buffer.h"

namespace {

// Colour work holds four 16-bit channels a pixel, the most any conversion keeps.
constexpr uint64_t kWorkBytesPerPixel = 8;
constexpr uint64_t kWorkPitchAlign = 128;
// Lines behind the field that the frame updates keep spare.
constexpr uint64_t kSpareLines = 2;

void Touch(void* block, uint64_t bytes) {
    std::memset(block, 0, size_t(bytes));
}

} // namespace

void PrepareStreamBuffers(DevLinkEntry& link) {
    const _CAMERA* cam = link.camera;
    FieldRing& ring = link.runtime->field;
    // The largest of the profile's field and the modes stored for the stream: their windows
    // and, for the families that build the whole mode, their totals.
    uint64_t width = uint64_t(std::max(cam->profile.params.Hfield, 0));
    uint64_t height = uint64_t(std::max(cam->profile.params.Vfield, 0));
    for (const tXMODE& m : cam->modeRing) {
        if (m.sequence == kEmptyModeEntry) continue;
        width = std::max({width, uint64_t(m.windowWidth), uint64_t(std::max(m.mode.Htotal, 0))});
        height = std::max({height, uint64_t(m.windowHeight), uint64_t(std::max(m.mode.Vtotal, 0))});
    }
    if (width == 0 || height == 0) return;
    const uint64_t lines = height + kSpareLines;
    const uint64_t frameBytes = lines * FramePitch(width);
    const uint64_t workPitch = (kWorkBytesPerPixel * width + kWorkPitchAlign - 1) & ~(kWorkPitchAlign - 1);
    FrameLock lock(link.camera->frameLock);
    if (!lock.held()) return;
    const bool hadFrame = ring.frame != nullptr && FrameBytes(*ring.frame) >= frameBytes;
    if (!hadFrame && ProvideFrame(ring.frame, frameBytes)) Touch(ring.frame->data, frameBytes);
    const uint64_t workBytes = CWNeeded(lines * workPitch);
    const bool hadWork = ring.cw != nullptr && uint64_t(ring.cw->size) >= workBytes;
    if (!hadWork && ProvideCW(ring.cw, workBytes, CWReuse::WhenLargeEnough))
        Touch(reinterpret_cast<uint8_t*>(ring.cw) + sizeof(CW), workBytes - sizeof(CW));
}
