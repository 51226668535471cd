// The zg family's acquisition worker and bus-speed thread. The camera sends each field as one
// block (16-byte header, samples, trailer word 0xFFF0), walked as families/block_stream.h says.
#pragma once

#include <cstdint>

#include "families/block_stream.h"

struct DeviceHandle;
struct FLD;
struct _CAMERA;
struct tXMODE;

inline constexpr uint16_t kZgTrailer = 0xFFF0;
inline constexpr uint16_t kZgFirstWord = 0xFE01; // checked when the camera reports kZgCapFirstWord
inline constexpr uint32_t kZgCapFirstWord = 0x10;
inline constexpr uint32_t kZgHeaderBytes = 16;
inline constexpr uint32_t kZgMinPacketsPerTransfer = 64;
inline constexpr uint32_t kZgMaxPacketsPerTransfer = 1024;

// One byte per sample: only a mode that delivers 8-bit data. The 8 data bits of a deeper mode
// travel as its other depths do, one 16-bit sample each.
bool ZgEightBitSamples(const tXMODE& mode);

// Bytes between a field's header and its trailer: the window of the mode state the field was
// taken with, at the sample size of the mode, packed as the header's flags say.
uint64_t ZgPayloadLength(const tXMODE& mode, uint8_t flags);

// The field's frame-block length (payload and header), kept in the field header's family words.
uint32_t& ZgFrameBlockLength(FLD& field);
uint32_t ZgFrameBlockLength(const FLD& field);

// The configured packets per transfer, within the range a mode request accepts.
uint32_t ZgPacketsPerTransfer(const _CAMERA* cam);

using ZgStreamCursor = BlockStreamCursor;

// Takes the transfer memory of the running stream: 0, or 11 when it does not hold a ring.
[[nodiscard]] int32_t ZgStreamReady(DeviceHandle* h, ZgStreamCursor& at);
// One transfer of the stream (length bytes arrived at transfer): finds field headers,
// publishes complete fields in the field ring. 0, or 15 when a field record could not be
// allocated (the worker ends).
[[nodiscard]] int32_t ZgTakeTransfer(DeviceHandle* h, ZgStreamCursor& at, uint8_t* transfer, uint32_t length);

// Thread routines of the WorkerThread and BusSpeedThread slots.
uint32_t zg_WorkerThread(void* h);
uint32_t zg_BusSpeedThread(void* h);
