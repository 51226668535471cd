// The zj timing-generator program primitives: appending entries (with the electronic shutter
// pulse and the PIV events placed inside a run), the readout-pattern variants stretched to the
// bus, and the AR page of AFE words of one mode. The work areas are camera context data.
#pragma once

#include <cstdint>

#include "device/mode_state.h"
#include "device/zj_camera_words.h"

struct _CAMERA;

inline constexpr uint32_t kZjRestart = 0x8000; // flag: the running count starts anew

// Index of the directory entry called `name` among W's patterns, or -1.
int32_t ZjFindPattern(const tzjTWORK& W, const char* name);
// Seconds of one repetition of a pattern of W at W's clock; 0 when it is missing.
double ZjRepeatTime(const tzjTWORK& W, const char* name);

// Appends `count` repetitions of a pattern: its index, or the program length unchanged when
// the count is 0, the pattern is missing or the program is full. loop < 0: the next entry
// follows; 0: entry 0 follows; >= 1: a loop back to that entry.
int32_t PT1(tzjTWORK& W, uint32_t count, const char* name, uint32_t flags, int32_t loop, uint32_t value);
// PT1 with the shutter pattern "SHT" placed once per count section where the running count
// reaches the shutter position; the index of the last entry appended.
int32_t PT(tzjTWORK& W, uint32_t count, const char* name, uint32_t flags, int32_t loop, uint32_t value);

// The PIV events of a run, seconds from the start of the program.
struct ZjPivEvents {
    double t5, t21, t29;
};
// PT with the PIV events that fall inside the run placed at their times.
int32_t PV(tzjTWORK& W, const ZjPivEvents& events, uint32_t count, const char* name, uint32_t flags,
           int32_t loop, uint32_t value);

// Stretches the line end of a readout pattern's words so that one line takes at least the bus
// time of one line of `mode`; the new period (end + 1), or 0 for no words.
int32_t AdjRD(const _CAMERA* cam, uint32_t* words, int32_t n, const tXMODE& mode);

// Where readout slot `slot` starts in the timing image, in words.
int64_t ZjReadoutSlotStart(const tzjTWORK& W, int32_t slot);

// The two readout variants of prev and cur as the last two patterns of W, in a readout slot
// that already holds them or the current one; their names into prevName and curName.
int32_t CopyRD(const _CAMERA* cam, const tXMODE& prev, const tXMODE& cur, tzjTWORK& W,
               char (&prevName)[kProfileNameBytes], char (&curName)[kProfileNameBytes]);

// Builds the AR page of `mode` at W's AR page index and advances it; the slot used.
int32_t zj_LoadAR(const _CAMERA* cam, const tXMODE& mode, tzjTWORK& W, uint32_t loadCounter);

// A readout pattern: its name begins with "RD", in either case.
bool ZjIsReadoutPattern(const char* name);
