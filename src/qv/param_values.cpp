/*
 * Converts parameter values between the caller's representation and a parameter's own type, in
 * both directions. On a write, the parse functions turn an int, float or text into a 32-bit
 * integer or float; on a read, the answer functions turn the stored value into the type held in
 * the caller's type cell. The ranged reads first pick one number out of value, minimum, maximum
 * and increment, then pass it to the same formatters. The functions keep no state between calls:
 * results go through the caller's pointers and the return value is 0 or a QV status.
 */
#include "qv/param_values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An int and a float both take four bytes, so one size test serves the two numeric types.
constexpr uint32_t kNumberSize = 4;
constexpr uint32_t kVersionTextSize = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Copies at most kParamTextSize - 1 characters of [from, to) and terminates.
void CopyPart(const char* from, size_t length, char (&to)[kParamTextSize]) {
    // The last byte is kept for the terminator: a part of 5000 characters keeps 4095, and the zero
    // lands on index 4095.
    if (length > kParamTextSize - 1) length = kParamTextSize - 1;
    std::memcpy(to, from, length);
    to[length] = '\0';
}

// A float truncated toward zero; outside the 32-bit range (and NaN) the processor's
// "integer indefinite" value.
int32_t TruncateSigned(float f) {
    // The upper bound is exclusive because 2^31 is no int32 value, and a NaN fails both
    // comparisons. Testing first matters, since casting a float outside the target range is
    // undefined in C++. -3.7 gives -3.
    if (f >= -2147483648.0f && f < 2147483648.0f) return static_cast<int32_t>(f);
    return INT32_MIN;
}

// As above, but values from 2^31 up to 2^32 come out as their unsigned 32-bit pattern.
int32_t TruncateWide(float f) {
    // 3000000000.0 becomes the unsigned 3000000000, whose bits read as int32 are -1294967296; a
    // caller who reads the cell as unsigned gets the number back.
    if (f >= 2147483648.0f && f < 4294967296.0f) return static_cast<int32_t>(static_cast<uint32_t>(f));
    return TruncateSigned(f);
}

// The integer is taken as unsigned, so -1 becomes 4294967295 and rounds to the float 4294967296.0.
float UnsignedToFloat(int32_t v) { return static_cast<float>(static_cast<uint32_t>(v)); }

// The size cell is capacity on entry and bytes written on return, so a larger buffer is accepted
// and reported back as 4.
int32_t AnswerNumber(void* value, uint32_t* size, QV_PRM_TYPE* type, const void* number) {
    // The caller's buffer must hold the 4-byte answer.
    if (*size < kNumberSize) return QV_WRONG_PARAM_SIZE;
    // A byte copy puts no alignment demand on the caller's buffer.
    std::memcpy(value, number, kNumberSize);
    *size = kNumberSize;
    (void)type;
    return QV_OK;
}

// A number answered as text: the buffer zero-filled, the text without its terminator.
int32_t AnswerFormatted(void* value, uint32_t* size, const char* text) {
    const size_t length = std::strlen(text);
    // Clearing the whole capacity first terminates the text whenever there is room: "25" in 8
    // bytes is followed by six zeros, while a 2-byte buffer gets no terminator. If the text is too
    // long, the buffer stays zeroed and *size is unchanged.
    std::memset(value, 0, *size);
    if (length > *size) return QV_WRONG_PARAM_SIZE;
    std::memcpy(value, text, length);
    *size = static_cast<uint32_t>(length);
    return QV_OK;
}

// The common answer of the integer forms: `text` is the value's text form.
int32_t AnswerInt(void* value, uint32_t* size, QV_PRM_TYPE* type, int32_t natural, const char* text,
                  uint32_t naturalSize, QV_PRM_TYPE naturalType) {
    // In a size query the type cell is output only; its incoming content is not looked at.
    if (value == nullptr) {
        *size = naturalSize;
        *type = naturalType;
        return QV_OK;
    }
    // From here the type cell is input: it names the wanted type and is left as it is.
    switch (*type) {
    case PRM_TYPE_INT:
        return AnswerNumber(value, size, type, &natural);
    case PRM_TYPE_FLOAT: {
        const float f = UnsignedToFloat(natural);
        return AnswerNumber(value, size, type, &f);
    }
    case PRM_TYPE_STRING:
        return AnswerFormatted(value, size, text);
    default:
        return QV_WRONG_PARAM_TYPE;
    }
}

} // namespace

void ParseParameter(const char* text, ParamName& out) {
    // Clears both arrays, so the bytes behind a short name or modifier are zero rather than left
    // from an earlier use.
    std::memset(&out, 0, sizeof out);
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
        CopyPart(text, std::strlen(text), out.name);
        CopyPart(":value", 6, out.modifier);
        return;
    }
    // Only the first ':' splits. "a:b:c" gives the name "a" and the modifier ":b:c", which
    // ReadModifier then rejects with -1.
    CopyPart(text, static_cast<size_t>(colon - text), out.name);
    CopyPart(colon, std::strlen(colon), out.modifier);
}

// *out is written only when the result is 0, so a setter that returns early on an error has no
// number to use. Numeric writes must be exactly four bytes, unlike reads, which accept a larger
// capacity.
int32_t ParseParamInt(const void* value, uint32_t size, QV_PRM_TYPE type, int32_t* out) {
    switch (type) {
    case PRM_TYPE_INT:
        if (size != kNumberSize) return QV_WRONG_PARAM_SIZE;
        std::memcpy(out, value, kNumberSize);
        return QV_OK;
    case PRM_TYPE_FLOAT: {
        if (size != kNumberSize) return QV_WRONG_PARAM_SIZE;
        float f;
        std::memcpy(&f, value, kNumberSize);
        *out = TruncateSigned(f);
        return QV_OK;
    }
    case PRM_TYPE_STRING: {
        if (size == 0) return QV_WRONG_PARAM_SIZE;
        // As scanf "%d" reads, within the buffer: blanks, a sign, digits; the rest ignored.
        const char* text = static_cast<const char*>(value);
        const size_t length = strnlen(text, size);
        size_t i = 0;
        while (i < length && IsBlank(text[i])) ++i;
        bool negative = false;
        // The sign is consumed here, so a digit must follow at once: "-" alone and "- 5" both fail
        // the next test.
        if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (i >= length || text[i] < '0' || text[i] > '9') return QV_WRONG_PARAM_VALUE;
        int64_t magnitude = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
            magnitude = magnitude * 10 + (text[i] - '0');
            // The cap is 2^31, one above INT32_MAX, so that "-2147483648" is still reached
            // exactly. It also keeps the 64-bit product from overflowing on long digit runs.
            // "99999999999" ends as 2147483647, and with a minus sign as -2147483648.
            if (magnitude > int64_t{INT32_MAX} + 1) magnitude = int64_t{INT32_MAX} + 1; // saturate
        }
        const int64_t signedValue = negative ? -magnitude : magnitude;
        *out = static_cast<int32_t>(signedValue > INT32_MAX ? INT32_MAX : signedValue);
        return QV_OK;
    }
    default:
        return QV_WRONG_PARAM_TYPE;
    }
}

int32_t ParseParamFloat(const void* value, uint32_t size, QV_PRM_TYPE type, float* out) {
    switch (type) {
    case PRM_TYPE_INT: {
        if (size != kNumberSize) return QV_WRONG_PARAM_SIZE;
        int32_t i;
        std::memcpy(&i, value, kNumberSize);
        *out = UnsignedToFloat(i);
        return QV_OK;
    }
    case PRM_TYPE_FLOAT:
        if (size != kNumberSize) return QV_WRONG_PARAM_SIZE;
        std::memcpy(out, value, kNumberSize);
        return QV_OK;
    case PRM_TYPE_STRING: {
        if (size == 0) return QV_WRONG_PARAM_SIZE;
        // The text may fill its buffer without a terminator: read a terminated copy.
        const char* text = static_cast<const char*>(value);
        const std::string bounded(text, strnlen(text, size));
        char* end = nullptr;
        // Unlike the integer reader this takes exponents, and also "inf" and "nan", so range tests
        // after it must cope with a NaN.
        const float f = std::strtof(bounded.c_str(), &end);
        // An end pointer that has not moved means no number was found. Trailing text is ignored:
        // "1.5x" gives 1.5.
        if (end == bounded.c_str()) return QV_WRONG_PARAM_VALUE;
        *out = f;
        return QV_OK;
    }
    default:
        return QV_WRONG_PARAM_TYPE;
    }
}

int32_t qvGetParamInfoInt(void* value, uint32_t* size, QV_PRM_TYPE* type, int32_t natural) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", natural);
    return AnswerInt(value, size, type, natural, text, kNumberSize, PRM_TYPE_INT);
}

// Only the text form differs from the plain integer answer: 255 reads as "000000FF" when text is
// wanted and as the number 255 otherwise.
int32_t qvGetParamInfoIntHex(void* value, uint32_t* size, QV_PRM_TYPE* type, int32_t natural) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(natural));
    return AnswerInt(value, size, type, natural, text, kNumberSize, PRM_TYPE_INT);
}

int32_t qvGetParamInfoIntVersion(void* value, uint32_t* size, QV_PRM_TYPE* type, uint32_t natural, bool hex) {
    char text[kVersionTextSize];
    std::snprintf(text, sizeof text, hex ? "%x.%02x.%02x.%02x" : "%d.%02d.%02d.%02d", natural >> 24,
                  (natural >> 16) & 0xFF, (natural >> 8) & 0xFF, natural & 0xFF);
    return AnswerInt(value, size, type, static_cast<int32_t>(natural), text, kVersionTextSize, PRM_TYPE_STRING);
}

int32_t qvGetZFFw(void* value, uint32_t* size, QV_PRM_TYPE* type, uint32_t natural) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", natural);
    return AnswerInt(value, size, type, static_cast<int32_t>(natural), text, kVersionTextSize, PRM_TYPE_STRING);
}

int32_t qvGetParamInfoFloat(void* value, uint32_t* size, QV_PRM_TYPE* type, float natural) {
    if (value == nullptr) {
        *size = kNumberSize;
        *type = PRM_TYPE_FLOAT;
        return QV_OK;
    }
    switch (*type) {
    case PRM_TYPE_INT: {
        // The wide form keeps values from 2^31 to below 2^32 as a bit pattern, which the
        // write-side conversion of a float does not.
        const int32_t i = TruncateWide(natural);
        return AnswerNumber(value, size, type, &i);
    }
    case PRM_TYPE_FLOAT:
        return AnswerNumber(value, size, type, &natural);
    case PRM_TYPE_STRING: {
        char text[64];
        // Six decimals, so 0.5 reads "0.500000". The largest float needs 39 digits before the
        // point, which still fits the 64 bytes.
        std::snprintf(text, sizeof text, "%f", static_cast<double>(natural));
        return AnswerFormatted(value, size, text);
    }
    default:
        return QV_WRONG_PARAM_TYPE;
    }
}

// The size query reports the fixed maximum, not this text's length. A buffer that is too small is
// zeroed, and *size then holds the length needed, so the caller can retry.
int32_t qvGetParamInfoString(void* value, uint32_t* size, QV_PRM_TYPE* type, const char* text, uint32_t length) {
    if (value == nullptr) {
        *size = static_cast<uint32_t>(kParamTextSize);
        *type = PRM_TYPE_STRING;
        return QV_OK;
    }
    if (*type != PRM_TYPE_STRING) return QV_WRONG_PARAM_TYPE;
    std::memset(value, 0, *size);
    if (*size < length) {
        *size = length;
        return QV_WRONG_PARAM_SIZE;
    }
    std::memcpy(value, text, length);
    *size = length;
    return QV_OK;
}

// The order of the table is a contract: the index returned selects from the {current, min, max,
// inc} arrays below.
int ReadModifier(const char* modifier) {
    static constexpr const char* kModifiers[] = {":value", ":min", ":max", ":inc"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(modifier, kModifiers[i]) == 0) return i;
    return -1;
}

// The number the modifier picks, answered by the formatter of its type.
template <typename T, typename Answer>
int32_t PickAndAnswer(const char* modifier, const T (&picks)[4], Answer answer) {
    // The modifier is tested before the value pointer is looked at, so even a size query with an
    // unknown modifier is refused.
    const int pick = ReadModifier(modifier);
    if (pick < 0) return QV_NOT_SUPPORTED_PARAM_INFO;
    return answer(picks[pick]);
}

int32_t GetInfoInt(const char* modifier, void* value, uint32_t* size, QV_PRM_TYPE* type, int32_t current,
                   int32_t min, int32_t max, int32_t inc) {
    const int32_t picks[] = {current, min, max, inc};
    return PickAndAnswer(modifier, picks, [&](int32_t v) { return qvGetParamInfoInt(value, size, type, v); });
}

int32_t GetInfoFloat(const char* modifier, void* value, uint32_t* size, QV_PRM_TYPE* type, float current,
                     float min, float max, float inc) {
    const float picks[] = {current, min, max, inc};
    return PickAndAnswer(modifier, picks, [&](float v) { return qvGetParamInfoFloat(value, size, type, v); });
}

const char* InterfaceText(int32_t family) {
    switch (family) {
    case 0:
    case 1:
        return "1394";
    case 2:
        return "USB2.0";
    case 3:
        return "TOLBANE";
    case 5:
    case 6:
        return "USB3.0";
    default:
        return "unknown";
    }
}

int32_t GetDeviceInterface(int32_t family, void* value, uint32_t* size, QV_PRM_TYPE* type) {
    const char* text = InterfaceText(family);
    return qvGetParamInfoString(value, size, type, text, static_cast<uint32_t>(std::strlen(text)));
}
