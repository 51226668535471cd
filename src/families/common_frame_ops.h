// The common frame operations over the current frame record and the current-field copy of
// the field ring: completeness, the frame descriptions and the field information. None of
// them talks to the camera; the exported frame calls run them under the camera mutex.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;
struct tFLW;
struct FLD;
struct FieldRing;

// 1 when the last merged field completes its frame, else 0 (also without a frame).
[[nodiscard]] int32_t com_IsFrameComplete(DeviceHandle* h, _CAMERA* cam);
// The frame's pixels and the geometry of its current field's mode state; 36 without a frame.
[[nodiscard]] int32_t com_RetrieveFrame(DeviceHandle* h, _CAMERA* cam, ZAGETFRAME* out);
// The family's RetrieveFrame, then the origin of the field's mode; 36 without a frame.
[[nodiscard]] int32_t com_RetrieveFrameEx(DeviceHandle* h, _CAMERA* cam, ZAGETFRAMEEX* out);
// As com_RetrieveFrameEx, with the whole pitch as line length for 8-bit modes.
[[nodiscard]] int32_t com_RetrieveFrameBayerEx(DeviceHandle* h, _CAMERA* cam, ZAGETFRAMEEX* out);
// One colour plane (0 R, 1 G of the red line, 2 G of the blue line, 3 B) of a Bayer frame
// into the plane buffer; 36 without a frame, 11 for another plane, 15 without memory.
[[nodiscard]] int32_t com_RetrieveFramePlaneEx(DeviceHandle* h, _CAMERA* cam, ZAGETFRAMEEX* out, uint32_t plane);
// The current-field copy as far as the caller's version and size admit.
[[nodiscard]] int32_t com_GetFieldInfo(DeviceHandle* h, _CAMERA* cam, FIELDINFO* info);

// The header copy of the frame's current field.
const FLD& CurrentField(const tFLW& frame);
// The ring's plane buffer with room for bytes at a 128-byte boundary; null without memory.
uint8_t* PlaneData(FieldRing& ring, uint64_t bytes);
// Pixel bytes of the frame block behind its data pointer.
uint64_t FrameBytes(const tFLW& frame);
