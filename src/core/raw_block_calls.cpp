// The raw frame block calls: a field of a USB 3.0 camera exactly as it came, behind the mode
// state it was taken with, and that mode state given back to the virtual playback camera.
#include <cstdlib>
#include <cstring>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "families/family_runtime.h"
#include "families/field_worker.h"
#include "families/zg/zg_worker.h"
#include "image/raw_block.h"
#include "platform/pal.h"
#include "w5api/za.h"

namespace {

// Data bytes of the field in the current-field copy: the bytes the camera sent between header
// and trailer for a field the worker published in place in the transfer memory (its frame-block
// length is set), else the field's size by the profile, never more than its block holds behind
// the header; 0 without data.
uint64_t FieldDataBytes(const _CAMERA* cam, const FLD& field) {
    if (!field.data) return 0;
    const uint32_t inPlace = ZgFrameBlockLength(field);
    if (inPlace != 0) return inPlace > kZgHeaderBytes ? inPlace - kZgHeaderBytes : 0;
    constexpr uint64_t kBlockOverhead = sizeof(FLD) + kFieldDataAlign - 1;
    if (field.allocSize <= 0 || uint64_t(field.allocSize) < kBlockOverhead) return 0;
    const uint64_t n = FieldCapacity(cam);
    return n <= uint64_t(field.allocSize) - kBlockOverhead ? n : 0;
}

} // namespace

int32_t zaRetrieveRaw(HANDLE handle, DWORD timeoutMs, _RAWMETADATA** block, DWORD* size) {
    return InFrame(handle, kLockingCall, block != nullptr, [&](const CallContext& ctx) -> int32_t {
        if (ctx.cam->family != FAMILY_ZG || ctx.cam->virtualCamera) return ZA_OK;
        if (timeoutMs != 0) {
            FLD* taken = nullptr;
            if (zaWaitForField(handle, timeoutMs) != ZA_OK || zaAcquireField(handle, &taken) != ZA_OK)
                return ZA_OK;
        }
        const FLD& field = ctx.h->link->runtime->field.current;
        const uint64_t n = FieldDataBytes(ctx.cam, field);
        if (n == 0 || n > uint64_t{UINT32_MAX} - kRawHeaderSize) return ZA_OK;
        const DWORD need = static_cast<DWORD>(kRawHeaderSize + n);
        uint32_t allocated = 0;
        if (!*block) {
            *block = static_cast<_RAWMETADATA*>(
                VirtualAlloc(nullptr, need, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
            if (!*block) return ZA_OK;
            allocated = 1;
        } else if (!size || *size < need) {
            return ZA_OK;
        }
        UpdateRawStructure(**block, field.xmode, allocated);
        std::memcpy(reinterpret_cast<uint8_t*>(*block) + kRawHeaderSize, field.data, size_t(n));
        return ZA_OK;
    });
}

int32_t zaReleaseRaw(_RAWMETADATA* block) {
    if (!block) return ZA_ERR_NO_FRAME;
    if (block->signature != ZA_RAW_SIGNATURE) return ZA_ERR_RAW_SIGNATURE;
    if (block->allocated) std::free(block);
    return ZA_OK;
}

int32_t zaSetRawData(HANDLE handle, _RAWMETADATA* block) {
    if (!block) return ZA_ERR_NO_FRAME;
    // A header of another size or version would put foreign words into the mode state.
    if (int32_t refused = CheckRawBlock(block, kRawHeaderSize, 0)) return refused;
    return InFrame(handle, kLockingCall, [&](const CallContext& ctx) -> int32_t {
        if (ctx.cam->family != FAMILY_ZG || !ctx.cam->virtualCamera) return ZA_ERR_NOT_SUPPORTED;
        UpdateFrameRawStructure(ctx.h->link->runtime->field.current.xmode, *block);
        return ZA_OK;
    });
}
