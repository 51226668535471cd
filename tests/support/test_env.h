// Small helpers for tests that run under tests/isolate: the test's own namespace and
// module directory, and helper processes that inherit them.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace w5test {

// The path under which the library names a shared-memory object in this test's namespace.
std::string ShmPath(const char* name);

// Writes a file into the test's module directory and returns its full path.
std::string WriteModuleFile(const char* name, const std::string& content);

// A helper process with a pipe to its standard input and one from its standard output.
struct Child {
    pid_t pid = -1;
    int input = -1;  // write end: the child's standard input
    int output = -1; // read end: the child's standard output
};

// Starts argv[0] with the test's environment (and so its namespace and module directory).
Child Spawn(const std::vector<std::string>& argv);
// One line from the child without its newline; empty at end of file.
std::string ReadLine(const Child& child);
void WriteLine(const Child& child, const std::string& line);
// Closes the pipes and returns the exit status, or -1 when the child did not exit normally.
int Finish(Child& child);

} // namespace w5test
