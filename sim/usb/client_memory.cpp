/*
 * Finds which process of the test bed's family submitted a URB by comparing memory at the URB's
 * address, then reads, writes and checks that process's memory and copies its descriptors. The
 * process tree and the mappings are read from /proc afresh on each call, and nothing is cached.
 * The caller keeps the pid it was given and passes it to the other functions.
 */
#include "usb/client_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace w5sim {
namespace {

bool holds(pid_t pid, std::span<const uint8_t> urb, uintptr_t address) {
    std::vector<uint8_t> copy(urb.size());
    return readClientMemory(pid, address, copy) && std::memcmp(copy.data(), urb.data(), urb.size()) == 0;
}

pid_t parentOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char* end = std::strrchr(text, ')'); // the name may hold anything
    int parent = 0;
    // The state letter after the name is skipped and the parent follows: "7 (a) b) S 5" gives 5. A
    // process that has ended gives 0, which matches no member of the family.
    return end && std::sscanf(end + 1, " %*c %d", &parent) == 1 ? pid_t(parent) : 0;
}

// This process and its descendants.
std::vector<pid_t> family() {
    std::vector<std::pair<pid_t, pid_t>> all; // pid, parent
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            // Names that are not numbers give 0 and are passed over.
            const pid_t pid = pid_t(std::atoi(e->d_name));
            if (pid > 0) all.emplace_back(pid, parentOf(pid));
        }
        closedir(proc);
    }
    std::vector<pid_t> found{getpid()};
    // The list grows while it is walked, so grandchildren are found too. It is indexed because
    // push_back may move its storage.
    for (size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == found[i]) found.push_back(pid);
    return found;
}

} // namespace

pid_t clientProcessOf(std::span<const uint8_t> urb, uintptr_t address) {
    pid_t match = 0;
    for (pid_t pid : family()) {
        if (!holds(pid, urb, address)) continue;
        if (match != 0) return 0; // a copy (a fork) holds it too: which one submitted is unknown
        match = pid;
    }
    return match;
}

// A partial read counts as a failure, though the start of the buffer may already be overwritten.
bool readClientMemory(pid_t pid, uintptr_t address, std::span<uint8_t> bytes) {
    iovec local{bytes.data(), bytes.size()};
    iovec remote{reinterpret_cast<void*>(address), bytes.size()};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(bytes.size());
}

bool clientRangeMapped(pid_t pid, uintptr_t address, size_t length) {
    if (length == 0 || address + length < address) return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/maps", int(pid));
    FILE* maps = std::fopen(path, "r");
    if (maps == nullptr) return false;
    // The mappings come in the order of their addresses: the range is covered when readable ones
    // follow one another from its start past its end.
    uintptr_t covered = address;
    const uintptr_t end = address + length;
    char line[4352]; // a path is at most 4096 bytes
    while (covered < end && std::fgets(line, sizeof line, maps)) {
        unsigned long start = 0, stop = 0;
        char read = '-';
        if (std::sscanf(line, "%lx-%lx %c", &start, &stop, &read) != 3) break;
        // For 0x1800 to 0x3800, a mapping 0x1000-0x3000 moves the covered end to 0x3000, and one
        // from 0x3000 to 0x5000 completes it. A gap or an unreadable mapping in between ends the
        // search short of the end.
        if (stop <= covered) continue;
        if (start > covered || read != 'r') break;
        covered = stop;
    }
    std::fclose(maps);
    return covered >= end;
}

bool writeClientMemory(pid_t pid, uintptr_t address, std::span<const uint8_t> bytes) {
    iovec local{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    iovec remote{reinterpret_cast<void*>(address), bytes.size()};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == ssize_t(bytes.size());
}

int takeClientDescriptor(pid_t pid, int fd) {
    if (pid == getpid()) return fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int process = int(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) return -1;
    const int copy = int(syscall(SYS_pidfd_getfd, process, fd, 0)); // close-on-exec already
    // close may change errno, and the caller needs the one from pidfd_getfd.
    const int saved = errno;
    close(process);
    errno = saved;
    return copy;
}

} // namespace w5sim
