// The zf timing-generator program and AR page primitives: the pattern lookup, appending
// program entries (with the electronic shutter pulse inserted where its position falls) and
// the AFE entries of an AR page. The work area (tTWORK) is camera context data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/profile.h"
#include "device/zf_camera_words.h"

// Index of the pattern called `name` (exact), or -1.
int32_t getTS(const tTGPATTERNS& patterns, const char* name);
// Appends `count` repetitions of a pattern: its index, or the program length unchanged
// when the count is 0, the pattern is unknown or the program is full. index < 0: the next
// entry follows; else the entry loops back to `index`.
int32_t PT1(tTWORK& t, const tTGPATTERNS& patterns, uint32_t count, const char* name, uint32_t flags,
            int32_t index, int32_t value);
// PT1, with the shutter pattern "SHT" inserted where the shutter position falls inside the
// repetitions; the index of the last entry appended.
int32_t PT(tTWORK& t, const tTGPATTERNS& patterns, uint32_t count, const char* name, uint32_t flags,
           int32_t index, int32_t value);

// An AFE entry of an AR page: tag bits 0-2, register bits 3-14, data bits 15-39.
uint64_t ZfAfeEntry(uint32_t tag, uint32_t reg, uint32_t data);
// An entry that carries a 32-bit word in bits 3-34.
uint64_t ZfAfeWordEntry(uint32_t tag, uint32_t word);
// Entry i (0-23) of an AR page, five bytes little-endian.
void ZfPutAfeEntry(uint8_t* page, uint32_t i, uint64_t entry);
// LOC packing of an edge triple: (X0 & 0x3F) | (X1 & 0x3F) << 8 | (X2 & 1) << 16.
uint32_t ZfLocPacking(const int32_t x[3]);
// The six drive strengths, 4 bits apart (each masked to 13 bits).
uint32_t ZfHdsPacking(const int32_t hds[6]);
// The three SHLOC words, 6 bits each.
uint32_t ZfShlocPacking(const int32_t x[3]);
// LOC packing with the polarity word inverted: the second output's channel.
uint32_t ZfLocInverted(const int32_t x[3]);
