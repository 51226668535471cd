// The parameter grammar and the conversions in both directions, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qv/param_values.h"

namespace {

// The first colon ends the name, the modifier keeps that colon and what follows it, and a text
// without a colon gets ":value". Thus "a:b:c" gives "a" and ":b:c", and "gain:" gives a bare colon
// as modifier. Each part is cut at 4095 characters, and the excess of a long name does not spill
// into the modifier.
TEST(ParamGrammar, SplitsAtTheFirstColonAndKeepsEachPartInItsBuffer) {
    const std::string long4095(4095, 'n'), long5000(5000, 'n');
    std::string longModifier = "x:";
    // From the colon on this is 5001 characters, of which the modifier keeps 4095: the colon and
    // 4094 letters.
    longModifier.append(5000, 'm');
    struct Case {
        std::string text, name, modifier;
    } cases[] = {
        {"exposure", "exposure", ":value"},
        {"width:max", "width", ":max"},
        {":min", "", ":min"},
        {"", "", ":value"},
        {"a:b:c", "a", ":b:c"},
        {"gain:", "gain", ":"},
        {long4095, long4095, ":value"},
        {long5000, long4095, ":value"},
        {longModifier, "x", longModifier.substr(1, 4095)},
    };
    for (const Case& c : cases) {
        ParamName out;
        std::memset(&out, 0x55, sizeof out); // the split must not rely on zeroed buffers
        ParseParameter(c.text.c_str(), out);
        // The buffer is compared up to its terminator; if the split left that out, the 0x55
        // filling would show as trailing U characters.
        EXPECT_EQ(out.name, c.name) << c.text.substr(0, 40);
        EXPECT_EQ(out.modifier, c.modifier) << c.text.substr(0, 40);
    }
}

// A caller's value: its bytes, the size it claims and its type.
struct Value {
    std::vector<char> bytes;
    uint32_t size;
    QV_PRM_TYPE type;
};
Value Int(int32_t v, uint32_t size = 4) {
    // Eight bytes for a four-byte value, so that a case claiming size 8 still points into memory
    // the vector owns.
    std::vector<char> b(8);
    std::memcpy(b.data(), &v, 4);
    return {b, size, PRM_TYPE_INT};
}
Value Float(float v, uint32_t size = 4) {
    std::vector<char> b(8);
    std::memcpy(b.data(), &v, 4);
    return {b, size, PRM_TYPE_FLOAT};
}
// A text in a buffer of `size` bytes (no terminator when the text fills it).
Value Text(const std::string& text, uint32_t size) {
    // At least one byte, because data() of an empty vector may be null and the size 0 cases are
    // about the size, not the pointer. The zero filling terminates a text shorter than its buffer;
    // Text("123456", 3) holds just 123 with no terminator.
    std::vector<char> b(std::max<size_t>(size, 1), '\0');
    std::memcpy(b.data(), text.data(), std::min<size_t>(text.size(), b.size()));
    return {b, size, PRM_TYPE_STRING};
}
Value Text(const std::string& text) { return Text(text, uint32_t(text.size() + 1)); }

// Numbers have to claim four bytes, texts at least one. A float loses its fraction toward zero,
// and 3e9, above the limit of 2147483647, gives INT32_MIN just as NaN does. Text differs: it skips
// leading blanks, stops at the first character that is no digit, and saturates toward its own
// sign, but it needs a digit.
TEST(ParamConversion, WriteSideToInteger) {
    struct Case {
        const char* what;
        Value in;
        int32_t status, out;
    } cases[] = {
        {"int", Int(-7), 0, -7},
        {"int of size 2", Int(5, 2), QV_WRONG_PARAM_SIZE, 0},
        {"int of size 8", Int(5, 8), QV_WRONG_PARAM_SIZE, 0},
        {"float truncated", Float(2.9f), 0, 2},
        {"negative float truncated", Float(-2.9f), 0, -2},
        {"float above the range", Float(3e9f), 0, INT32_MIN},
        {"NaN", Float(std::numeric_limits<float>::quiet_NaN()), 0, INT32_MIN},
        {"float of size 0", Float(1.0f, 0), QV_WRONG_PARAM_SIZE, 0},
        {"digits then letters", Text("  42abc"), 0, 42},
        {"signed text", Text("-15"), 0, -15},
        {"letters only", Text("abc"), QV_WRONG_PARAM_VALUE, 0},
        {"empty text", Text(""), QV_WRONG_PARAM_VALUE, 0},
        {"sign without digits", Text("-"), QV_WRONG_PARAM_VALUE, 0},
        {"text of size 0", Text("12", 0), QV_WRONG_PARAM_SIZE, 0},
        {"text read within its buffer", Text("123456", 3), 0, 123},
        {"too many digits saturate", Text("99999999999"), 0, INT32_MAX},
        {"too many negative digits", Text("-99999999999"), 0, INT32_MIN},
        {"unknown type", {Int(1).bytes, 4, QV_PRM_TYPE(3)}, QV_WRONG_PARAM_TYPE, 0},
    };
    for (const Case& c : cases) {
        int32_t out = 0;
        EXPECT_EQ(ParseParamInt(c.in.bytes.data(), c.in.size, c.in.type, &out), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(out, c.out) << c.what;
        }
    }
}

// An int is taken as unsigned on its way to float, so -1 becomes 4294967295, which rounds to
// 4294967296 as a float. Text is read no further than its claimed size: 2.75 with size 3 is seen
// as 2.7.
TEST(ParamConversion, WriteSideToFloat) {
    struct Case {
        const char* what;
        Value in;
        int32_t status;
        float out;
    } cases[] = {
        {"int read as unsigned", Int(-1), 0, 4294967295.0f},
        {"int", Int(3), 0, 3.0f},
        {"float", Float(-0.25f), 0, -0.25f},
        {"float of size 3", Float(1.0f, 3), QV_WRONG_PARAM_SIZE, 0},
        {"number then text", Text("1.5x"), 0, 1.5f},
        {"no number", Text("x1"), QV_WRONG_PARAM_VALUE, 0},
        {"text read within its buffer", Text("2.75", 3), 0, 2.7f},
        {"text of size 0", Text("1", 0), QV_WRONG_PARAM_SIZE, 0},
        {"unknown type", {Int(1).bytes, 4, QV_PRM_TYPE(-1)}, QV_WRONG_PARAM_TYPE, 0},
    };
    for (const Case& c : cases) {
        float out = 0;
        EXPECT_EQ(ParseParamFloat(c.in.bytes.data(), c.in.size, c.in.type, &out), c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(out, c.out) << c.what;
        }
    }
}

// What a read-side answer left in the caller's cells.
struct Answer {
    int32_t status;
    uint32_t size;
    QV_PRM_TYPE type;
    std::vector<char> buffer;
};

// Runs a formatter with a buffer of `capacity` bytes (filled with 'Z') and the type asked.
template <typename Formatter> Answer Ask(Formatter f, QV_PRM_TYPE type, uint32_t capacity = 4) {
    // The eight bytes beyond the capacity stay Z unless a formatter writes too far, which then
    // shows without leaving the vector. The size goes in as the room available and comes back as
    // the formatter left it.
    Answer a{0, capacity, type, std::vector<char>(capacity + 8, 'Z')};
    a.status = f(a.buffer.data(), &a.size, &a.type);
    return a;
}
template <typename Formatter> Answer SizeQuery(Formatter f) {
    // A null buffer asks for size and type alone. Both cells start with values that the tests do
    // not expect back, 1234 and 9, so a check passes just when the call has written them.
    Answer a{0, 1234, QV_PRM_TYPE(9), {}};
    a.status = f(nullptr, &a.size, &a.type);
    return a;
}
int32_t IntOf(const Answer& a) {
    int32_t v;
    // Needs four bytes in the buffer, which Ask provides at any capacity; a SizeQuery answer has
    // an empty buffer and must not come here.
    std::memcpy(&v, a.buffer.data(), 4);
    return v;
}
float FloatOf(const Answer& a) {
    float v;
    std::memcpy(&v, a.buffer.data(), 4);
    return v;
}
// Cuts by the returned size, so it works on unterminated answers and also checks that the size
// leaves the terminator out: 1234 in a buffer of 5 must come back with size 4.
std::string TextOf(const Answer& a) { return std::string(a.buffer.data(), a.size); }

TEST(ParamConversion, ReadSideOfIntegers) {
    auto minusOne = [](void* v, uint32_t* s, QV_PRM_TYPE* t) { return qvGetParamInfoInt(v, s, t, -1); };
    auto fourDigits = [](void* v, uint32_t* s, QV_PRM_TYPE* t) { return qvGetParamInfoInt(v, s, t, 1234); };
    auto hex = [](void* v, uint32_t* s, QV_PRM_TYPE* t) { return qvGetParamInfoIntHex(v, s, t, 0x00AB12); };

    Answer q = SizeQuery(minusOne);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.size, 4u);
    EXPECT_EQ(q.type, PRM_TYPE_INT);

    Answer i = Ask(minusOne, PRM_TYPE_INT);
    EXPECT_EQ(i.status, 0);
    EXPECT_EQ(IntOf(i), -1);
    EXPECT_EQ(i.buffer[4], 'Z'); // four bytes written, no more
    Answer f = Ask(minusOne, PRM_TYPE_FLOAT);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(FloatOf(f), 4294967295.0f);
    EXPECT_EQ(Ask(minusOne, PRM_TYPE_INT, 3).status, QV_WRONG_PARAM_SIZE); // the 4 bytes do not fit
    EXPECT_EQ(Ask(minusOne, QV_PRM_TYPE(5)).status, QV_WRONG_PARAM_TYPE);

    // As text: too small leaves the size; exactly as long is unterminated; one more is terminated.
    Answer small = Ask(fourDigits, PRM_TYPE_STRING, 3);
    EXPECT_EQ(small.status, QV_WRONG_PARAM_SIZE);
    EXPECT_EQ(small.size, 3u);
    EXPECT_EQ(small.buffer[3], 'Z');
    Answer exact = Ask(fourDigits, PRM_TYPE_STRING, 4);
    EXPECT_EQ(exact.status, 0);
    EXPECT_EQ(TextOf(exact), "1234");
    EXPECT_EQ(exact.buffer[4], 'Z');
    Answer roomy = Ask(fourDigits, PRM_TYPE_STRING, 5);
    EXPECT_EQ(TextOf(roomy), "1234");
    EXPECT_EQ(roomy.buffer[4], '\0');

    EXPECT_EQ(TextOf(Ask(hex, PRM_TYPE_STRING, 16)), "0000AB12");
    // Four bytes would hold the number as an int, but its text has eight digits: the room needed
    // depends on the type asked.
    EXPECT_EQ(Ask(hex, PRM_TYPE_STRING, 4).status, QV_WRONG_PARAM_SIZE);
}

// Versions are split into bytes from the highest down; the first is not padded, the others have
// two digits, in decimal or lower-case hex by the last argument. qvGetZFFw gives eight upper-case
// hex digits without dots.
TEST(ParamConversion, ReadSideOfVersionsAndFloats) {
    auto version = [](void* v, uint32_t* s, QV_PRM_TYPE* t) {
        return qvGetParamInfoIntVersion(v, s, t, 0x01020304, false);
    };
    auto hexVersion = [](void* v, uint32_t* s, QV_PRM_TYPE* t) {
        return qvGetParamInfoIntVersion(v, s, t, 0x0A0B0C1D, true);
    };
    auto zf = [](void* v, uint32_t* s, QV_PRM_TYPE* t) { return qvGetZFFw(v, s, t, 0x0A0B0C1D); };
    Answer q = SizeQuery(version);
    EXPECT_EQ(q.size, 64u);
    EXPECT_EQ(q.type, PRM_TYPE_STRING);
    EXPECT_EQ(TextOf(Ask(version, PRM_TYPE_STRING, 64)), "1.02.03.04");
    EXPECT_EQ(IntOf(Ask(version, PRM_TYPE_INT)), 0x01020304);
    EXPECT_EQ(TextOf(Ask(hexVersion, PRM_TYPE_STRING, 64)), "a.0b.0c.1d");
    EXPECT_EQ(TextOf(Ask(zf, PRM_TYPE_STRING, 64)), "0A0B0C1D");
    EXPECT_EQ(SizeQuery(zf).size, 64u);

    // 3e9 is too large for int32_t but fits uint32_t, and its bits are kept: 3000000000 -
    // 4294967296 = -1294967296. 1e10 fits neither and gives INT32_MIN, as NaN does. The write side
    // differs and turns 3e9 into INT32_MIN.
    struct Case {
        float natural;
        int32_t asInt;
    } cases[] = {{2.9f, 2}, {-2.9f, -2}, {3e9f, int32_t(uint32_t(3e9f))}, {1e10f, INT32_MIN},
                 {std::numeric_limits<float>::quiet_NaN(), INT32_MIN}};
    for (const Case& c : cases) {
        auto f = [&](void* v, uint32_t* s, QV_PRM_TYPE* t) { return qvGetParamInfoFloat(v, s, t, c.natural); };
        EXPECT_EQ(IntOf(Ask(f, PRM_TYPE_INT)), c.asInt) << c.natural;
    }
    auto quarter = [](void* v, uint32_t* s, QV_PRM_TYPE* t) { return qvGetParamInfoFloat(v, s, t, 0.25f); };
    EXPECT_EQ(SizeQuery(quarter).type, PRM_TYPE_FLOAT);
    EXPECT_EQ(FloatOf(Ask(quarter, PRM_TYPE_FLOAT)), 0.25f);
    EXPECT_EQ(TextOf(Ask(quarter, PRM_TYPE_STRING, 32)), "0.250000");
}

// Reading a text as a number is refused. A size query gives 4096, not the 6 of this text, and a
// buffer that is too small gets the length needed, where the integer formatter left the size
// alone.
TEST(ParamConversion, ReadSideOfTexts) {
    auto text = [](void* v, uint32_t* s, QV_PRM_TYPE* t) { return qvGetParamInfoString(v, s, t, "USB3.0", 6); };
    Answer q = SizeQuery(text);
    EXPECT_EQ(q.size, 4096u);
    EXPECT_EQ(q.type, PRM_TYPE_STRING);
    EXPECT_EQ(Ask(text, PRM_TYPE_INT, 16).status, QV_WRONG_PARAM_TYPE);
    EXPECT_EQ(Ask(text, PRM_TYPE_FLOAT, 16).status, QV_WRONG_PARAM_TYPE);
    Answer small = Ask(text, PRM_TYPE_STRING, 5);
    EXPECT_EQ(small.status, QV_WRONG_PARAM_SIZE);
    EXPECT_EQ(small.size, 6u); // the length needed
    EXPECT_EQ(small.buffer[5], 'Z');
    Answer exact = Ask(text, PRM_TYPE_STRING, 6);
    EXPECT_EQ(TextOf(exact), "USB3.0");
    EXPECT_EQ(exact.buffer[6], 'Z');
    EXPECT_EQ(Ask(text, PRM_TYPE_STRING, 7).buffer[6], '\0');
}

// The four numbers differ, so a mixed-up pick shows. Modifiers match exactly, case included:
// ":Value" is refused like the bare colon.
TEST(ParamConversion, ModifiersPickTheirNumber) {
    struct Case {
        const char* modifier;
        int32_t status, value;
    } cases[] = {{":value", 0, 10}, {":min", 0, 1}, {":max", 0, 99}, {":inc", 0, 3},
                 {":direct_update", QV_NOT_SUPPORTED_PARAM_INFO, 0}, {":Value", QV_NOT_SUPPORTED_PARAM_INFO, 0},
                 {":", QV_NOT_SUPPORTED_PARAM_INFO, 0}};
    for (const Case& c : cases) {
        int32_t i = -5;
        uint32_t size = 4;
        QV_PRM_TYPE type = PRM_TYPE_INT;
        EXPECT_EQ(GetInfoInt(c.modifier, &i, &size, &type, 10, 1, 99, 3), c.status) << c.modifier;
        if (c.status == 0) {
            EXPECT_EQ(i, c.value) << c.modifier;
        }
        float f = -5;
        type = PRM_TYPE_FLOAT;
        EXPECT_EQ(GetInfoFloat(c.modifier, &f, &size, &type, 10, 1, 99, 3), c.status) << c.modifier;
        if (c.status == 0) {
            EXPECT_EQ(f, float(c.value)) << c.modifier;
        }
    }
}

TEST(ParamConversion, InterfaceTextsOfFamiliesAndTransports) {
    // The index is the family number: 0 and 1 share a text, as do 5 and 6. Numbers outside the
    // table, such as -1, must answer "unknown" too.
    const char* expected[] = {"1394", "1394", "USB2.0", "TOLBANE", "unknown", "USB3.0", "USB3.0", "unknown"};
    for (int32_t family = 0; family < 8; ++family) EXPECT_STREQ(InterfaceText(family), expected[family]);
    EXPECT_STREQ(InterfaceText(-1), "unknown");
}

// Both ends belong to the range. Ordered comparisons with NaN are false, so InRange has to ask
// whether the value lies inside; asking whether it lies outside would let NaN pass.
TEST(ParamConversion, RangesRefuseNaN) {
    EXPECT_TRUE(InRange(0.3f, 0.3f, 1.0f));
    EXPECT_FALSE(InRange(0.29f, 0.3f, 1.0f));
    EXPECT_FALSE(InRange(std::numeric_limits<float>::quiet_NaN(), -8.0f, 8.0f));
}

} // namespace
