// Streaming glue: how the families' acquisition threads start, feed and stop streaming.
// They never call the transport's streaming slots themselves: these calls run the slots in
// their fixed order, undo a partial start and turn transport waits into status codes.
// Internal to the library. A handle of -1 (or null) gives 1; a handle whose camera another
// process owns gives 52; an empty slot gives 12.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// Resources (a: what the transport's resource calculation needs, b and c: passed to its
// InitResources), acquisition over `buffers` (3..32, else 11), then the camera's video
// stream (image) or data path (data). A failing step undoes the earlier ones.
[[nodiscard]] int32_t zaStartImageStreaming(DeviceHandle* h, _CAMERA* cam, uint32_t a, uint32_t b, uint32_t c,
                              uint32_t buffers);
[[nodiscard]] int32_t zaStartDataStreaming(DeviceHandle* h, _CAMERA* cam, uint32_t a, uint32_t b, uint32_t c,
                             uint32_t buffers);
// 0 when the current buffer is ready; 10 on time-out; 9 when the wait failed while the
// camera is present; else the presence query's code (1: the camera is gone).
[[nodiscard]] int32_t zaWaitForImage(DeviceHandle* h, _CAMERA* cam, uint32_t milliseconds);
// Takes the ready buffer: 0 with its address in *image (its length in the side table's
// stream area); on failure *image is null and the transport's code is returned.
[[nodiscard]] int32_t zaAcquireFirstImage(DeviceHandle* h, _CAMERA* cam, void** image);
// For transports that deliver one image at a time; takes the context itself (20 without).
[[nodiscard]] int32_t zaAcquireImage(DeviceHandle* h, void** image);
// Stops the camera's output while it is present, then the acquisition, then frees the
// resources; the acquisition stop's result.
[[nodiscard]] int32_t zaStopImageStreaming(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t zaStopDataStreaming(DeviceHandle* h, _CAMERA* cam);
// The transport's maximum packet size, 2048 when it cannot be read or reads 0; 11 for a
// null size, 20 without context; the register read's result.
[[nodiscard]] int32_t zaGetStreamingChunkSize(DeviceHandle* h, uint32_t* size);
