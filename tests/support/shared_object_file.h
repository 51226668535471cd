// A library shared-memory object as another process leaves it or finds it: its size and the
// head at its start.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/file.h>

#include "platform/pal.h"
#include "support/process.h"

namespace w5test {

// Makes the object at path (which must not exist) of size bytes, with as much of head as fits.
inline void PlantObject(const std::string& path, const SharedObjectHead& head, size_t size) {
    const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    const size_t written = std::min(size, sizeof head);
    ASSERT_EQ(pwrite(fd, &head, written, 0), ssize_t(written));
    close(fd);
}

// The user that objects of "another user" are given to: nobody.
inline constexpr uid_t kOtherUser = 65534;

// Gives the object at path to user uid with mode, as a program of that user leaves it; false
// when this process may not (it is not root).
inline bool GiveObject(const std::string& path, uid_t uid, mode_t mode) {
    const int fd = shm_open(path.c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    const bool given = fchown(fd, uid, gid_t(-1)) == 0 && fchmod(fd, mode) == 0;
    close(fd);
    return given;
}

// An object that is not this user's alone: another user's, or one that others may write.
struct ForeignObject {
    const char* what;
    bool otherUser;
    mode_t mode;
    uid_t uid() const { return otherUser ? kOtherUser : geteuid(); }
    // What the trace line that refuses it says after the object's name.
    std::string refusal() const {
        char text[64];
        std::snprintf(text, sizeof text, " belongs to user %u with mode %04o", unsigned(uid()),
                      unsigned(mode));
        return text;
    }
};
inline constexpr ForeignObject kForeignObjects[] = {
    {"another user's, mode 0600", true, 0600},
    {"another user's, mode 0666", true, 0666},
    {"this user's, mode 0666", false, 0666},
};

// The object's owner and mode, as the system keeps them; false when there is no such object.
inline bool ObjectOwner(const std::string& path, uid_t* uid, mode_t* mode) {
    struct stat st {};
    if (stat(("/dev/shm" + path).c_str(), &st) != 0) return false;
    *uid = st.st_uid;
    *mode = st.st_mode & 07777;
    return true;
}

// Whether the object exists, told without opening it: a process that closes a descriptor of an
// object loses every record lock it holds on it, its marks as the object's user among them.
inline bool ObjectExists(const std::string& path) {
    struct stat st {};
    return stat(("/dev/shm" + path).c_str(), &st) == 0;
}

struct ObjectFound {
    size_t size = 0; // 0 also when there is no such object
    SharedObjectHead head{};
};

inline ObjectFound InspectObject(const std::string& path) {
    ObjectFound found;
    const int fd = shm_open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return found;
    struct stat st {};
    if (fstat(fd, &st) == 0) found.size = size_t(st.st_size);
    (void)!pread(fd, &found.head, sizeof found.head, 0);
    close(fd);
    return found;
}

// How long the library waits for an object's lock that another process keeps, before it gives up.
inline constexpr int kObjectLockWaitMs = 5000;
// How far past that a waiting call may answer: ten times its quiet figure, and the bench's
// target. bench/lock_wait_bench saw a load at least 31 ms past the bound (its own time; 77 ms
// with the address sanitiser), an open 3 ms, with nothing beside the calls; on a machine loaded
// as CI's is, calls came up to 0.64 s late.
inline constexpr int kObjectLockLateMs = 1000;

// A call that waited for the lock of the object at path while another process kept it: its
// report line "KEY=MS" says it waited the whole bound and answered no later than
// kObjectLockLateMs after it, and its trace names the object.
inline void ExpectWaitedTheBound(const std::string& line, const std::string& key, const std::string& trace,
                                 const std::string& path) {
    ASSERT_EQ(line.rfind(key + "=", 0), 0u) << line;
    const long ms = std::atol(line.c_str() + key.size() + 1);
    EXPECT_GE(ms, kObjectLockWaitMs) << "it waited its bound";
    EXPECT_LE(ms, kObjectLockWaitMs + kObjectLockLateMs);
    EXPECT_NE(trace.find(path + ": its lock was not had within " + std::to_string(kObjectLockWaitMs) + " ms"),
              std::string::npos)
        << trace;
}

// A process that makes the object (when missing), takes its lock and keeps it until its input
// closes; it has the lock once it has printed "held".
inline Child HoldObjectLock(const std::string& path) {
    Child holder = Fork([path] {
        const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
        (void)!write(STDOUT_FILENO, "held\n", 5);
        char c;
        (void)!read(STDIN_FILENO, &c, 1);
        return 0;
    });
    EXPECT_EQ(ReadLine(holder), "held");
    return holder;
}

} // namespace w5test
