// The ze family's acquisition worker and bus test. The camera sends each field as one block
// (16-byte header, the scrambled payload, trailer word 0xF000), walked as
// families/block_stream.h says; descrambling and unpacking wait for the frame update. The bus
// test checks the camera's counter pattern (families/ze/ze_scramble.h).
#pragma once

#include <cstdint>

#include "families/block_stream.h"

struct DeviceHandle;
struct _CAMERA;
struct tXMODE;
struct FLD;
struct IH;

inline constexpr uint16_t kZeTrailer = 0xF000;
inline constexpr uint32_t kZeMaxHeaderWord = 100000; // packets a field may take
inline constexpr uint32_t kZeSpareRunLimit = 5;      // error counts below this are not kept

// Payload bytes of a field of the mode state at that sample depth.
uint64_t ZePayloadLength(const tXMODE& mode, uint32_t bitsPerSample);

// Takes the transfer memory and the snapshot events of the running stream: 0, 11 or 15.
[[nodiscard]] int32_t ZeStreamReady(DeviceHandle* h, BlockStreamCursor& at);
// One transfer of the stream into fields: 0, or 15 when a field record could not be allocated.
[[nodiscard]] int32_t ZeTakeTransfer(DeviceHandle* h, BlockStreamCursor& at, uint8_t* transfer, uint32_t length);

// Slot U12_16, for a worker that hands over packet by packet: descrambles the packet's
// payload, then unpacks it into the field when it belongs to it. 1 when the field is full.
int32_t ze_U12_16(_CAMERA* cam, FLD*& field, IH* packet);

// Thread routines of the WorkerThread and BusSpeedThread slots.
uint32_t ze_WorkerThread(void* h);
uint32_t ze_BusSpeedThread(void* h);
