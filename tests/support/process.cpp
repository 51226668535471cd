#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace w5test {

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Forks with pipes on the child's standard input and output; the child runs inChild and
// exits with its result.
Child Start(const std::function<int()>& inChild) {
    // A child that died must fail the test, not kill it with SIGPIPE on the next line sent.
    signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    // Close-on-exec: a helper started later must not hold this one's pipes, or this one would
    // never see the end of its input while that one runs.
    if (pipe2(toChild, O_CLOEXEC) != 0) return {};
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        _exit(inChild());
    }
    close(toChild[0]);
    close(fromChild[1]);
    Child child;
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return child;
    }
    child.pid = pid;
    child.input = toChild[1];
    child.output = fromChild[0];
    return child;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reads up to a newline (which it drops) or to the end of the output, bounded by ms.
std::string Read(Child& child, bool oneLine, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{child.output, POLLIN, 0};
        const int polled = poll(&ready, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            ADD_FAILURE() << "process " << child.pid << " wrote no " << (oneLine ? "whole line" : "end of output")
                          << " within " << ms << " ms (so far: \"" << text << "\")";
            return {};
        }
        char c;
        const ssize_t got = read(child.output, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || (oneLine && c == '\n')) return text;
        text += c;
    }
}

} // namespace

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Kill();
        pid = other.pid;
        input = other.input;
        output = other.output;
        other.pid = other.input = other.output = -1;
    }
    return *this;
}

void Child::Kill() {
    CloseFd(input);
    CloseFd(output);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0); // SIGKILL ends it: this wait is short
    }
    pid = -1;
}

Child Spawn(const std::vector<std::string>& argv) {
    return Start([&argv] {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        return 127;
    });
}

Child Fork(const std::function<int()>& body) { return Start(body); }

std::string ReadLine(Child& child, int ms) { return Read(child, true, ms); }

std::string ReadAll(Child& child, int ms) { return Read(child, false, ms); }

void WriteLine(const Child& child, const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(child.input, text.data(), text.size());
}

int Finish(Child& child, int ms) {
    CloseFd(child.input);
    CloseFd(child.output);
    if (child.pid < 0) return -1;
    int status = 0;
    pid_t reaped = 0;
    const bool exited = WaitUntil(
        [&] {
            reaped = waitpid(child.pid, &status, WNOHANG);
            return reaped != 0;
        },
        ms);
    if (!exited) {
        ADD_FAILURE() << "process " << child.pid << " still runs after " << ms << " ms; killed";
        child.Kill();
        return -1;
    }
    child.pid = -1;
    return reaped > 0 ? ExitCode(status) : -1;
}

pid_t EndedProcessId() {
    Child child = Fork([] { return 0; });
    const pid_t pid = child.pid;
    EXPECT_EQ(Finish(child), 0);
    return pid;
}

uint32_t FirstIdPastMaximum() {
    FILE* f = std::fopen("/proc/sys/kernel/pid_max", "r");
    unsigned long value = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%lu", &value) != 1) value = 0;
        std::fclose(f);
    }
    return uint32_t(value);
}

Child IdleProcess() {
    return Fork([] {
        char c;
        (void)!read(STDIN_FILENO, &c, 1);
        return 0;
    });
}

} // namespace w5test
