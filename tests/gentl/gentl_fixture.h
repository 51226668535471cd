// The producer's library and system module opened for a test, everything closed after it.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "gentl/gentl_api.h"
#include "gentl/gentl_records.h"
#include "platform/trace.h"

namespace gentltest {

// The producer's trace lines, which several tests read, print at the verbose level.
inline const bool kVerboseTrace = (SetTraceLevel(1), true);

class GenTLSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&system), GC_ERR_SUCCESS);
    }
    void TearDown() override { EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS); }

    IF_HANDLE openInterface(const char* id) {
        IF_HANDLE iface = nullptr;
        EXPECT_EQ(TLOpenInterface(system, id, &iface), GC_ERR_SUCCESS) << id;
        return iface;
    }

    TL_HANDLE system = nullptr;
};

// A text answer asked for in the two steps a consumer takes: the size, then the text.
template <class Call> std::string TextOf(Call call) {
    size_t size = 0;
    if (call(nullptr, &size) != GC_ERR_SUCCESS || size == 0) return "<failed>";
    std::string text(size, '\x7f');
    if (call(text.data(), &size) != GC_ERR_SUCCESS) return "<failed>";
    if (text.back() != '\0') return "<unterminated>";
    text.pop_back();
    return text;
}

// An address as the trace lines print it.
inline std::string Hex(const void* p) {
    char text[32];
    snprintf(text, sizeof text, "0x%" PRIXPTR, reinterpret_cast<uintptr_t>(p));
    return text;
}

} // namespace gentltest
