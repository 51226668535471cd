// What the trial programs run under simcam (and bench/restart_bench) share: each step of a
// trial is the program itself started again as a process of its own, a user's program that a
// trial lets run, kills or lets end; its standard output comes back through a pipe, one line a
// report, read with a bound. Nothing here waits without one.
#pragma once

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace steps {

using Clock = std::chrono::steady_clock;

struct Step {
    pid_t pid = -1;
    int output = -1;
    Clock::time_point started;
};

// Runs this program again with the arguments, its standard output into a pipe.
inline Step Start(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    Step step;
    step.started = Clock::now();
    step.pid = fork();
    if (step.pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>("/proc/self/exe")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    step.output = fds[0];
    if (step.pid < 0) {
        close(step.output);
        step.output = -1;
    }
    return step;
}

// Milliseconds since the step started.
inline long long Age(const Step& step) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - step.started).count();
}

// The step's next line; "" when it ends its output first or no whole line comes before `ms`
// have passed since it started.
inline std::string Line(const Step& step, long long ms) {
    std::string line;
    for (;;) {
        const long long left = ms - Age(step);
        if (left <= 0) return "";
        pollfd fd{step.output, POLLIN, 0};
        const int ready = poll(&fd, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return "";
        char c = 0;
        if (read(step.output, &c, 1) != 1) return "";
        if (c == '\n') return line;
        line += c;
    }
}

// SIGKILL, without waiting for the step to go.
inline void Kill(const Step& step) {
    if (step.pid > 0) kill(step.pid, SIGKILL);
}

// Reaps the step (killing it when it has not ended within `ms` of real time) and closes its
// pipe; the status it ended with, or -1 when it had to be killed.
inline int Reap(Step& step, int ms) {
    if (step.pid <= 0) return -1;
    int status = -1;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const pid_t done = waitpid(step.pid, &status, WNOHANG);
        if (done == step.pid || (done < 0 && errno != EINTR)) break;
        if (Clock::now() >= end) {
            kill(step.pid, SIGKILL);
            while (waitpid(step.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            status = -1;
            break;
        }
        usleep(1000);
    }
    close(step.output);
    step = Step{};
    return status;
}

} // namespace steps
