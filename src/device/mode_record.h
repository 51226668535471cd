// The mode record (tMODE, published with the field header in w5api/za_field.h, since every
// field header carries the mode it was taken with): one readout mode of a camera as its
// profile describes it. Mode records live in the shared camera context too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "w5api/za.h"
#include "w5api/za_field.h"

constexpr int kModeRecords = 64;

// dwRDO flags
constexpr uint32_t kRdo8Bit = 0x8;    // 8-bit samples
constexpr uint32_t kRdoRaw = 0x10;    // raw variant of a mode
constexpr uint32_t kRdoHasAlt = 0x20; // alternate record at index + number of modes

// HW_Aux flags
constexpr uint32_t kAuxHighLineFreq = 0x1;
constexpr uint32_t kAuxColorBin = 0x2;
constexpr uint32_t kAuxSkipNotBin = 0x4;

// The caller-visible views (w5api/za.h): the first 7 and the first 27 fields of a mode record.
static_assert(sizeof(ZAMODE) == 28 && offsetof(ZAMODE, dwRDO) == offsetof(tMODE, dwRDO));
static_assert(sizeof(ZAMODEX) == 168 && offsetof(ZAMODEX, description) == offsetof(tMODE, description));
static_assert(offsetof(ZAMODEX, Hshift) == offsetof(tMODE, Hshift));
static_assert(offsetof(ZAMODEX, Vorigin) == offsetof(tMODE, Vorigin));
