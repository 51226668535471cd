// The vocabulary of named parameters: one row per name with its natural type, its getter and
// its setter. Each family of parameters keeps its rows in a file of its own; the access layer
// (param_access.cpp) looks a name up in all of them.
#pragma once

#include <cstdint>
#include <span>

#include "w5api/qv.h"

struct QV_DEVICE_SETUP;
class QvDeviceLock;

// A read: the caller's value cell, its size cell (capacity in, bytes written out) and its
// type cell (the type wanted). A null value is the size query.
struct ParamRead {
    HANDLE handle;
    QV_DEVICE_SETUP* setup;
    const char* modifier;
    void* value;
    uint32_t* size;
    QV_PRM_TYPE* type;
};

// A write, made under the device lock; the setters that choose a new mode through qvSetMode
// without the lock release it first.
struct ParamWrite {
    HANDLE handle;
    QV_DEVICE_SETUP* setup;
    const char* modifier;
    const void* value;
    uint32_t size;
    QV_PRM_TYPE type;
    QvDeviceLock* lock;
};

using ParamGetter = int32_t (*)(const ParamRead&);
using ParamSetter = int32_t (*)(const ParamWrite&);

struct ParamRow {
    const char* name;
    QV_PRM_TYPE natural;
    ParamGetter get; // null: write-only, reads answer 107
    ParamSetter set; // null: read-only, writes answer 109
    // The answer to a number outside the range the parameter reads as (":min" … ":max"),
    // given before its setter runs; 0: the setter's own tests answer it.
    int32_t outOfRange = QV_WRONG_PARAM_VALUE;
};

// The getter and setter of a side that no camera of this system has: it answers 106 (where a
// missing one would answer 107 or 109), and the parameter list does not offer it.
int32_t GetNotSupported(const ParamRead&);
int32_t SetNotSupported(const ParamWrite&);

// The families of parameters.
extern const std::span<const ParamRow> kExposureGeometryParams;
extern const std::span<const ParamRow> kModeParams;
extern const std::span<const ParamRow> kColourParams;
extern const std::span<const ParamRow> kTriggerIoParams;
extern const std::span<const ParamRow> kIdentificationParams;

// The row of a name, or null.
const ParamRow* FindParam(const char* name);
