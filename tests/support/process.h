// Helper processes for tests: started with the test's environment (and so its namespace
// and module directory), talked to over pipes, and never waited for without a bound. A
// child still running when its Child goes out of scope (a failed assertion returned early)
// is killed and reaped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/wait.h"

namespace w5test {

// A helper process with a pipe to its standard input and one from its standard output.
class Child {
  public:
    Child() = default;
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Kill(); }

    // SIGKILL, then reap; nothing when no child runs.
    void Kill();

    pid_t pid = -1;
    int input = -1;  // write end: the child's standard input
    int output = -1; // read end: the child's standard output
};

// Executes argv[0] with argv.
Child Spawn(const std::vector<std::string>& argv);
// Runs body in a forked copy of this process, which exits with body's result.
Child Fork(const std::function<int()>& body);

// One line from the child without its newline; empty at end of file, and empty with a
// test failure when no whole line comes within ms.
std::string ReadLine(Child& child, int ms = kPatienceMs);
// Everything the child writes until it closes its output; empty with a test failure when
// that does not happen within ms.
std::string ReadAll(Child& child, int ms = kPatienceMs);
void WriteLine(const Child& child, const std::string& line);
// Closes the pipes and returns the exit status, or -1 when the child did not exit normally.
// A child that has not exited within ms fails the test and is killed.
int Finish(Child& child, int ms = kPatienceMs);

// The id of a process that ran and has been reaped: no process has it.
pid_t EndedProcessId();
// The first id past the system's largest process id: the value of /proc/sys/kernel/pid_max
// (proc(5)); 0 when it cannot be read.
uint32_t FirstIdPastMaximum();
// A process that does nothing until its input closes: Finish ends it.
Child IdleProcess();

} // namespace w5test
