// The calibration table of a USB 3.0 CMOS camera in its context: one table at a time, of
// entries {frequency, A, B} or {frequency, A, B, C}, one entry per frequency step of the range
// freq_min..freq_max. It lives in the sensor layer's words (the sensor drivers read it), so its
// capacity is fixed: a range that needs more entries is refused like an empty one.
#pragma once

#include <cstdint>

struct _CAMERA;

// Entries the range and step give; 0 when the range is empty, the step 0 or the table would
// not fit.
uint32_t ZgTableEntries(const _CAMERA* cam);
// Drops the table and, when words names a layout and the range allows, builds a zeroed one of
// that layout. Called whenever the range, the step or a table record changes it.
void ZgRebuildTable(_CAMERA* cam, uint32_t words);
// The entry of the selected frequency when a table of that layout exists and the selected
// frequency lies in the range; else null.
uint16_t* ZgSelectedEntry(_CAMERA* cam, uint32_t words);
