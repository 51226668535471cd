#include "platform/process_state.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/poll.h"

namespace {

constexpr DWORD kGoingPollMs = 1;
constexpr uint32_t kGoingOwnerWaitMs = 2000;
// The kernel's ceiling of /proc/sys/kernel/pid_max, where that cannot be read.
constexpr uint32_t kPidMaxLimit = 4u << 20;

// The system's largest process id. Read at each call: the administrator may raise it.
uint32_t PidMax() {
    const int fd = open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC);
    char text[16] = {};
    const ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0) close(fd);
    const unsigned long value = n > 0 ? std::strtoul(text, nullptr, 10) : 0;
    // pid_max is one past the largest id the kernel hands out.
    return value > 1 && value <= kPidMaxLimit ? uint32_t(value - 1) : kPidMaxLimit;
}

// The text of /proc/PID/NAME, at most size - 1 bytes; false when it cannot be read.
bool ReadProcFile(uint32_t pid, const char* name, char* text, size_t size) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%u/%s", pid, name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t length = 0;
    for (;;) {
        const ssize_t n = read(fd, text + length, size - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += size_t(n);
        if (length == size - 1) break;
    }
    close(fd);
    text[length] = '\0';
    return length > 0;
}

// The value after `key` (a line's start, "\nName:") in /proc/PID/status, in the base given;
// 0 when the line is missing.
unsigned long long StatusValue(const char* status, const char* key, int base) {
    const char* at = std::strstr(status, key);
    return at != nullptr ? std::strtoull(at + std::strlen(key), nullptr, base) : 0;
}

// The state letter of the status's "State:" line; 0 when it is missing.
char StateLetter(const char* status) {
    const char* at = std::strstr(status, "\nState:");
    if (at == nullptr) return 0;
    at += std::strlen("\nState:");
    while (*at == ' ' || *at == '\t')
        ++at;
    return *at;
}

} // namespace

bool NamesOneProcess(uint32_t pid) {
    return pid != 0 && pid <= PidMax();
}

ProcessState StateOfProcess(uint32_t pid) {
    if (!NamesOneProcess(pid)) return ProcessState::Gone;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcessState::Gone;
    char status[4096];
    if (!ReadProcFile(pid, "status", status + 1, sizeof status - 1)) return ProcessState::Alive;
    status[0] = '\n'; // every key, the first line's too, follows a line break
    // Z: a zombie, or a first thread that ended while others run on (they are counted);
    // X: being reaped.
    const char state = StateLetter(status);
    if ((state == 'Z' && StatusValue(status, "\nThreads:", 10) <= 1) || state == 'X')
        return ProcessState::Gone;
    // kill() queues a SIGKILL on the process as a whole (ShdPnd); the group's exit gives every
    // thread one (SigPnd of the first thread).
    constexpr unsigned long long kKillBit = 1ull << (SIGKILL - 1);
    if ((StatusValue(status, "\nShdPnd:", 16) | StatusValue(status, "\nSigPnd:", 16)) & kKillBit)
        return ProcessState::Going;
    return ProcessState::Alive;
}

ProcessState WaitWhileGoing(uint32_t pid, uint32_t ms) {
    ProcessState state = ProcessState::Going;
    w5clock::PollWithin(ms, kGoingPollMs, [&] {
        state = StateOfProcess(pid);
        return state != ProcessState::Going;
    });
    return state;
}

bool OwnerIsAlive(uint32_t pid) {
    ProcessState state = StateOfProcess(pid);
    if (state == ProcessState::Going) state = WaitWhileGoing(pid, kGoingOwnerWaitMs);
    return state == ProcessState::Alive;
}
