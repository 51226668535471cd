// The three calls of the USB 3.0 CCD family that belong to the library's interface. No model
// runs on that family, so they are not slots of any table: each works with any open camera's
// handle and context.
#pragma once

#include <cstdint>

#include "image/pixel_records.h"
#include "w5api/w5export.h"

struct _CAMERA;

// The common bitmap stage, except that the mode window's x counts in the region's origin also
// when the sensor layer drives the camera. 0; 11 for a null argument; otherwise as
// com_RetrieveBitmapAdv.
W5API_EXPORT int32_t zc_RetrieveBitmapAdv(void* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options);

// A camera's own profile as zf_ParseProfileFFS takes it, then the CCD geometry of every mode
// derived from its border counts. 20 without context; the first row error; 22 when a mode has
// no field or a zero binning, or names an AFE field entry the profile lacks (nothing derived).
W5API_EXPORT int32_t zc_ParseProfileFFS(void* h, char* text);

// Housing and chip temperature, both the one platinum sensor the camera's microcontroller
// reads. 20 without context, else 0 (the microcontroller's answers are not checked).
W5API_EXPORT int32_t zc_GetTemperatureEx(void* h, float* housing, float* chip);

// Degrees Celsius of the microcontroller's bridge reading r.
double ZcTemperatureOfReading(uint16_t r);
