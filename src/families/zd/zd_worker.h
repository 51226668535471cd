// The zd family's acquisition worker. The board's DMA engine writes each frame into the ring
// of pinned pages as chunks, each led by a 16-byte packet header; the transport hands over the
// pages of one finished frame at a time (made contiguous when it wrapped the ring). The worker
// publishes the field in place: its data points into the DMA memory.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;
struct FLD;
struct IH;

// Payload bytes of the field a header starts, by the mode state it names.
uint64_t ZdFieldBytes(const FLD& field);

// Thread routine of the WorkerThread slot.
uint32_t zd_WorkerThread(void* h);
