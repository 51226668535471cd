// The zf family's acquisition worker: the camera's isochronous packets into fields of the
// field ring, on the worker common to the packet families.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct _CAMERA;
struct FLD;
struct IH;

inline constexpr uint32_t kZfStreamFlags = 9;
inline constexpr uint32_t kZfStreamBuffers = 10;

// Slot WorkerThread: runs one acquisition of the camera of h. 20 without a camera context,
// else the worker's end code.
uint32_t zf_WorkerThread(void* h);

// A field block for the profile's field geometry at field, reused when large enough, with its
// header filled from the packet as the worker fills it when a field starts. 0; 11 without a
// camera or packet; 15 without memory (field keeps its old block).
W5API_EXPORT int32_t zf_CheckFieldBuffer(_CAMERA* cam, FLD*& field, IH* packet);
