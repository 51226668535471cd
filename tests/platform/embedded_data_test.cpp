// Embedded data objects are found through the library's own handle, even when the library
// was loaded with RTLD_LOCAL and its symbols are not in the global scope.
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/pal.h"

namespace {

std::string FileContent(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EmbeddedData, FoundByIdAfterLoadWithRtldLocal) {
    void* library = dlopen(W5_RESOURCE_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto size = reinterpret_cast<DWORD (*)(DWORD)>(dlsym(library, "w5probe_SizeofResource"));
    auto load = reinterpret_cast<const void* (*)(DWORD)>(dlsym(library, "w5probe_LoadResource"));
    ASSERT_NE(size, nullptr);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_binary____Include_KELLMARN_GenTL_System_xml0_start"), nullptr)
        << "the data must not be reachable through the global scope for this test to mean anything";

    const std::string expected = FileContent(W5_SYSTEM_XML);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(size(118), expected.size());
    const char* data = static_cast<const char*>(load(118));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, expected.size()), expected);
    EXPECT_EQ(data[expected.size()], '\0'); // texts can be read as C strings

    for (DWORD absent : {132u, 0u, 3u, 999u}) {
        EXPECT_EQ(size(absent), 0u) << absent;
        EXPECT_EQ(load(absent), nullptr) << absent;
    }
    EXPECT_EQ(dlclose(library), 0);
}

} // namespace
