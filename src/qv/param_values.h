// Values of the named parameters: the "name[:modifier]" grammar, the write-side conversion of
// the caller's int, float or text into a parameter's own type, and the read-side answers that
// turn a parameter's value into the type the caller asks for.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "w5api/qv.h"

inline constexpr size_t kParamTextSize = 4096; // name and modifier buffers; 4095 characters each

// A parameter text split at its first ':'. Without a ':' the modifier is ":value".
struct ParamName {
    char name[kParamTextSize];
    char modifier[kParamTextSize]; // the ':' included
};

// Splits the text; each part is cut to 4095 characters (no vocabulary name or modifier comes
// near that length, so a cut text matches none).
void ParseParameter(const char* text, ParamName& out);

// Caller's value into a 32-bit integer or float. Texts are read within their buffer `size`.
int32_t ParseParamInt(const void* value, uint32_t size, QV_PRM_TYPE type, int32_t* out);
int32_t ParseParamFloat(const void* value, uint32_t size, QV_PRM_TYPE type, float* out);

// The read-side answers. A null value is the size query: *size and *type get the natural ones.
int32_t qvGetParamInfoInt(void* value, uint32_t* size, QV_PRM_TYPE* type, int32_t natural);
int32_t qvGetParamInfoIntHex(void* value, uint32_t* size, QV_PRM_TYPE* type, int32_t natural);
// A version word: its four bytes, most significant first, as decimal or hexadecimal parts.
int32_t qvGetParamInfoIntVersion(void* value, uint32_t* size, QV_PRM_TYPE* type, uint32_t natural, bool hex);
// The cooled CCD cameras' FPGA version: eight hexadecimal digits.
int32_t qvGetZFFw(void* value, uint32_t* size, QV_PRM_TYPE* type, uint32_t natural);
int32_t qvGetParamInfoFloat(void* value, uint32_t* size, QV_PRM_TYPE* type, float natural);
int32_t qvGetParamInfoString(void* value, uint32_t* size, QV_PRM_TYPE* type, const char* text, uint32_t length);

// 0 ":value", 1 ":min", 2 ":max", 3 ":inc"; -1 any other modifier.
int ReadModifier(const char* modifier);

// Picks the number the modifier asks for (":value", ":min", ":max", ":inc"; else 107).
int32_t GetInfoInt(const char* modifier, void* value, uint32_t* size, QV_PRM_TYPE* type, int32_t current,
                   int32_t min, int32_t max, int32_t inc);
int32_t GetInfoFloat(const char* modifier, void* value, uint32_t* size, QV_PRM_TYPE* type, float current,
                     float min, float max, float inc);

// The interface text of a camera family ("1394", "USB2.0", "TOLBANE", "USB3.0", "unknown").
const char* InterfaceText(int32_t family);
int32_t GetDeviceInterface(int32_t family, void* value, uint32_t* size, QV_PRM_TYPE* type);

// Inclusive range tests; a NaN is in no range.
template <std::integral T> bool InRange(T v, T lo, T hi) { return v >= lo && v <= hi; }
inline bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }
