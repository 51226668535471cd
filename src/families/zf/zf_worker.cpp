/*
 * Starts an acquisition by resetting the context's unpacking state before the common field worker
 * takes over, and separately prepares a field block from a single packet.
 */
#include "families/zf/zf_worker.h"

#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "families/camera_time.h"
#include "families/field_ring.h"
#include "families/field_worker.h"
#include "families/packet_header.h"
#include "w5api/w5status.h"

uint32_t zf_WorkerThread(void* handle) {
    auto* h = static_cast<DeviceHandle*>(handle);
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    // Set before the run, because the worker's parameters below take the transfer size from this
    // word.
    cam->packetsPerTransfer = cam->packetsPerTransferBlock;
    // Unpacking starts afresh: no packet before the first, nothing carried.
    cam->zf.lastPacket = kZfNoPacket;
    cam->zf.carryCount = 0;
    // The camera's chunk: the packets it sends, which the worker walks and unpacks.
    return RunFieldWorker(h, {cam->packetsPerTransfer, kZfStreamFlags, 0, kZfStreamBuffers}, cam->zf.chunkBytes);
}

int32_t zf_CheckFieldBuffer(_CAMERA* cam, FLD*& field, IH* packet) {
    if (cam == nullptr || packet == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    IH header;
    // The header is read from a local copy, so the packet pointer needs no particular alignment.
    std::memcpy(&header, packet, sizeof header);
    if (!ProvideFieldBlock(field, FieldCapacity(cam))) return ZA_ERR_NO_MEMORY;
    // Reached only once the block is large enough, since the header goes into it.
    StartField(*field, cam, header, FieldTimeStamp(header.cycleTime, cam->timeOffset, getSysTime()));
    return ZA_OK;
}

W5API_PLAIN_NAME(int32_t, zf_CheckFieldBuffer, (_CAMERA * cam, FLD*& field, IH* packet), (cam, field, packet))
