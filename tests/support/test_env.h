// Small helpers for tests that run under tests/isolate: the test's own namespace and
// module directory.
#pragma once

#include <string>

namespace w5test {

// The path under which the library names a shared-memory object in this test's namespace.
std::string ShmPath(const char* name);

// Writes a file into the test's module directory and returns its full path.
std::string WriteModuleFile(const char* name, const std::string& content);

} // namespace w5test
