#include "families/zf/zf_modes.h"

#include <cstddef>

#include "device/camera_context.h"
#include "device/mode_record.h"
#include "w5api/w5status.h"

namespace {

constexpr size_t kBaseFields = offsetof(SETMODE, chunkSelect); // fields 3 to 14
constexpr size_t kAllFields = sizeof(SETMODE);
constexpr uint32_t kChunkSelectUnit = 8;

bool Admits(const SETMODE& r, uint16_t version, size_t size) {
    return r.version >= version && r.size >= size;
}

// The mode in force as a caller names it: a raw variant by its mode's index.
uint32_t RequestedMode(const _CAMERA* cam) {
    const uint32_t mode = cam->currentMode;
    const uint32_t modes = cam->profile.ModeCnt > 0 ? uint32_t(cam->profile.ModeCnt) : 0;
    if (mode >= uint32_t(kModeRecords) || mode < modes) return mode;
    return uint32_t(cam->profile.Mode[mode].dwRDO) & kRdoRaw ? mode - modes : mode;
}

} // namespace

int32_t zf_GetModeEx(DeviceHandle*, _CAMERA* cam, SETMODE* request) {
    // A record that declares fewer bytes would be written past its end.
    if (request == nullptr || request->size < kBaseFields) return ZA_ERR_INVALID_ARGUMENT;
    SETMODE& r = *request;
    const ZfModeRequest& words = cam->zf.request;
    r.exposure = cam->exposure;
    r.mode = RequestedMode(cam);
    r.offsetX = cam->roiX, r.offsetY = cam->roiY, r.width = cam->roiWidth, r.height = cam->roiHeight;
    r.cycle = words.cycle, r.stage = words.stage, r.repeat = words.repeat, r.flush = words.flush;
    r.packetsPerBlock = cam->packetsPerTransferBlock;
    if (Admits(r, 1, offsetof(SETMODE, triggerA))) r.chunkSelect = uint16_t(cam->zf.chunkSelect / kChunkSelectUnit);
    if (Admits(r, 2, kAllFields)) r.triggerA = words.triggerA, r.triggerB = words.triggerB;
    if (Admits(r, 3, kAllFields)) r.sequenceFlag = 0;
    return ZA_OK;
}
