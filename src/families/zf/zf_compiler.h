// The zf timing-generator compiler: turns one mode state into a program (a head that finishes
// the previous mode's readout and places the exposure, optional trigger entries, and a field
// loop) and an AR page of AFE words. It only writes memory; the loader sends the results.
#pragma once

#include <cstdint>

#include "device/mode_state.h"
#include "device/zf_camera_words.h"

struct _CAMERA;

// Compiles `cur` following `prev` (which may be `cur` itself) into `t`; with `build` 1 it also
// builds an AR page at t's AR page index and advances it. Writes cur's sample depths and
// vertical positions, and the four mode timing values into `t` and the context. 0, or 11 when
// the bus cannot carry the sensor's data bits (the program is complete either way).
[[nodiscard]] int32_t SetMode2Device(_CAMERA* cam, const tXMODE& prev, tXMODE& cur, tTWORK& t, int32_t build);

// Builds one AR page for `cur` at t's AR page index, `word` as its last trailer word, and
// advances the index.
void LoadAR(const _CAMERA* cam, const tXMODE& cur, tTWORK& t, int32_t word);
