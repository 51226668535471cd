// The zj timing-generator compilers: one program per mode change, from the new mode state
// (cur) and the one before it (prev). Free-running modes get a preamble that finishes the
// previous readout and two frames with the exposure fitted; triggered modes a waiting or an
// exposure program; PIV modes the same with the double-exposure events. They only write memory.
#pragma once

#include <cstdint>

#include "device/mode_state.h"
#include "device/zj_camera_words.h"

struct DeviceHandle;
struct _CAMERA;

// Compiles cur into W; with load 1 it builds the readout variants and an AR page (the loader),
// with 0 it checks (the mode request, on the scratch area). Chooses the triggered or PIV
// compiler by cur's trigger mode. Writes cur's bit counts and vertical positions, W's timing
// values and the context's mode timing. 0.
int32_t SetMode2Device(DeviceHandle* h, _CAMERA* cam, const tXMODE& prev, tXMODE& cur, tzjTWORK& W,
                       int32_t load);
int32_t SetMode2Device_Trig(DeviceHandle* h, _CAMERA* cam, const tXMODE& prev, tXMODE& cur, tzjTWORK& W,
                            int32_t load);
int32_t SetMode2Device_PIV(DeviceHandle* h, _CAMERA* cam, const tXMODE& prev, tXMODE& cur, tzjTWORK& W,
                           int32_t load);
