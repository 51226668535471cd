// The za family's frame record: fields merged into it line by line, and the frame calls'
// reads of it (descriptions, single raw samples, one colour plane).
#pragma once

#include <cstdint>

#include "device/frame_records.h"
#include "w5api/w5export.h"
#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;

// The pipeline's header words of a frame of the record (its lines those of the frame).
ZaFrameWords ZaFrameWordsOf(const ZaModeRecord& frameRecord);
// The camera's current za frame record in this process; null without one.
tFLWza* ZaFrameOf(const DeviceHandle* h);

// The field into the frame (frame is the za record, see ZaFrameSlot): 0; 11 for a field whose
// geometry its block does not hold; 15 when the frame cannot be allocated (the old one freed).
// The Bayer form copies the samples unchanged and marks the frame raw; the shading form
// corrects them with the two tables, which have the frame's layout.
[[nodiscard]] int32_t za_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
[[nodiscard]] int32_t za_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
[[nodiscard]] int32_t za_UpdateFrameBufferShading(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* offset,
                                                  uint8_t* gain);

// 1 when the frame holds the last field of a frame, else 0 (also without frame).
int32_t za_IsFrameComplete(DeviceHandle* h, _CAMERA* cam);

// The frame's description, or without a frame that of the mode in force or waiting. 0.
int32_t za_RetrieveFrame(DeviceHandle* h, _CAMERA* cam, ZAGETFRAME* out);
// The same with the active area's origin. The result of the description.
int32_t za_RetrieveFrameEx(DeviceHandle* h, _CAMERA* cam, ZAGETFRAMEEX* out);
int32_t za_RetrieveFrameBayerEx(DeviceHandle* h, _CAMERA* cam, ZAGETFRAMEEX* out);
// One quarter plane of the frame into the plane buffer: 0; 36 without frame; 15 without memory.
int32_t za_RetrieveFramePlaneEx(DeviceHandle* h, _CAMERA* cam, ZAGETFRAMEEX* out, uint32_t plane);
// One sample at (x, y) of the mode's window (GetRawPixel) or of the whole line (GetRawPixelEx):
// 0, or 11 for a null output, no frame, or a place outside the window or the frame.
int32_t za_GetRawPixel(DeviceHandle* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
int32_t za_GetRawPixelEx(DeviceHandle* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
