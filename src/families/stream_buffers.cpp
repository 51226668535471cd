#include "families/stream_buffers.h"

#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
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
    const int32_t width = cam->profile.params.Hfield, height = cam->profile.params.Vfield;
    if (width <= 0 || height <= 0) return;
    const uint64_t lines = uint64_t(height) + kSpareLines;
    const uint64_t frameBytes = lines * FramePitch(uint64_t(width));
    const uint64_t workPitch = (kWorkBytesPerPixel * uint64_t(width) + kWorkPitchAlign - 1) & ~(kWorkPitchAlign - 1);
    FrameLock lock(link.camera->frameLock);
    if (!lock.held()) return;
    const bool hadFrame = ring.frame != nullptr && FrameBytes(*ring.frame) >= frameBytes;
    if (!hadFrame && ProvideFrame(ring.frame, frameBytes)) Touch(ring.frame->data, frameBytes);
    const uint64_t workBytes = CWNeeded(lines * workPitch);
    const bool hadWork = ring.cw != nullptr && uint64_t(ring.cw->size) >= workBytes;
    if (!hadWork && ProvideCW(ring.cw, workBytes, CWReuse::WhenLargeEnough))
        Touch(reinterpret_cast<uint8_t*>(ring.cw) + sizeof(CW), workBytes - sizeof(CW));
}
