// The camera profile parser: fills the profile record that the camera context embeds.
#pragma once

#include <cstdint>
#include <span>

#include "device/profile.h"

struct _CAMERA;

// Status of a profile row the parser refuses (too few fields, out of bounds).
constexpr int kProfileBadRow = 22;

// Parses one profile row into the profile; a null row resets the parser.
// Returns 0 (also for rows it ignores) or kProfileBadRow for a row that is
// malformed or would leave the tables' bounds; such a row changes nothing.
// Tabs in the row are turned into blanks.
int ProfileParseLine(tPROFILE* prof, char* row);

// A family's variant of the row format: keys it does not accept (their rows are skipped) and
// keys that keep fewer values than their field holds (the others are read and dropped).
struct ProfileKeyCap {
    const char* key;
    int values;
};
struct ProfileDialect {
    std::span<const char* const> refusedCameraKeys; // "-" rows
    std::span<const char* const> refusedKeys;       // ":" rows
    std::span<const ProfileKeyCap> capped;          // ":" rows
};
// ProfileParseLine in a family's dialect.
int ProfileParseLineAs(tPROFILE* prof, char* row, const ProfileDialect& dialect);

// Derives the mode words the text left unset for modes 0 .. ModeCnt - 1.
// apply_offsets: the rows came from a per-camera profile on top of the model's.
// Returns 0, or kProfileBadRow (nothing changed) when a mode cannot be derived:
// no fields, a zero divisor, a table index or alternate record out of range.
int ProfileDeriveModes(tPROFILE* prof, bool color, bool apply_offsets);

// A family's ParseLine slot.
using ParseLineSlot = int32_t (*)(_CAMERA*, char*);
// Hands every non-blank row of text, cut to rowBytes - 1 characters (at most 4095), to parse:
// all of them, or up to the first one refused (stopAtError). The first error, else 0.
int32_t ParseProfileRows(ParseLineSlot parse, _CAMERA* cam, const char* text, int rowBytes, bool stopAtError);
