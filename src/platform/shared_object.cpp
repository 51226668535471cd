#include "platform/shared_object.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/poll.h"
#include "platform/trace.h"

namespace {

// How long a wait for an object's lock lasts: its holders keep it for a few memory operations,
// so one that keeps it this long is stuck.
constexpr uint32_t kLockWaitMs = 5000;
constexpr DWORD kLockPollMs = 1;
// Opens of an object whose name a last user removed meanwhile; each such open means another
// process made and removed the object in between.
constexpr int kOpenTries = 100;
// The byte of the users' marks; users lock bytes below it for themselves (the USB claim marks
// take 0 to 0xFFFF). Within the range of a 32-bit off_t.
constexpr off_t kUseByte = off_t(1) << 30;

// What a name that is no shared-memory object is, for the trace.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "no regular object";
}

// Where the system keeps the objects (glibc's folder on Linux): only to say in the trace what a
// name that cannot be opened is.
constexpr const char* kObjectFolder = "/dev/shm";

// ", it is a directory" and the like for a name that is no regular object, else "".
std::string WhatIsThere(const char* path) {
    struct stat st {};
    if (lstat((std::string(kObjectFolder) + path).c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
    return std::string(", it is ") + (S_ISLNK(st.st_mode) ? "a symbolic link" : KindOf(st.st_mode));
}

// Whether an existing object may be used: a shared-memory object of this user that no other
// user may write. Another user could otherwise write the words its owner reads. Anything else
// is left as it is, with a trace line naming it (errno EBUSY, as for an object in use).
bool MayUse(int fd, const char* path) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        W5_TRACE(3, "Shared object %s cannot be examined: %s\r\n", path, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        W5_TRACE(3, "Shared object %s is %s: left as it is\r\n", path, KindOf(st.st_mode));
        errno = EBUSY;
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        W5_TRACE(3,
                 "Shared object %s belongs to user %u with mode %04o: only an object of this user (%u) "
                 "that no other user may write is used; left as it is\r\n",
                 path, unsigned(st.st_uid), unsigned(st.st_mode & 07777), unsigned(geteuid()));
        errno = EBUSY;
        return false;
    }
    return true;
}

// Opens the object, creating it when it does not exist. existed tells which happened. Names
// are never followed (shm_open refuses a symbolic link); what is found is left as it is.
int OpenOrCreate(const char* path, bool* existed) {
    for (;;) {
        int fd = shm_open(path, O_RDWR, 0600);
        if (fd >= 0) {
            if (!MayUse(fd, path)) {
                const int error = errno;
                close(fd);
                errno = error;
                return -1;
            }
            *existed = true;
            return fd;
        }
        if (errno != ENOENT) {
            const int error = errno;
            W5_TRACE(3, "Shared object %s cannot be opened: %s%s; left as it is\r\n", path,
                     std::strerror(error), WhatIsThere(path).c_str());
            errno = error;
            return -1;
        }
        fd = shm_open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            *existed = false;
            return fd;
        }
        if (errno != EEXIST) { // EEXIST: another process created it meanwhile
            W5_TRACE(3, "Shared object %s cannot be created: %s\r\n", path, std::strerror(errno));
            return -1;
        }
    }
}

// True when another process has marked itself as a user; a process's own marks never conflict
// with a lock it asks about.
bool HasOtherUser(int fd) {
    struct flock mark = ByteLock(kUseByte, F_WRLCK);
    return fcntl(fd, F_GETLK, &mark) != 0 || mark.l_type != F_UNLCK;
}

void CloseKeepingError(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
}

} // namespace

int OpenLockedObject(const char* path, bool* existed) {
    for (int tries = 0; tries < kOpenTries; ++tries) {
        const int fd = OpenOrCreate(path, existed);
        if (fd < 0) return -1;
        if (!LockObject(fd)) {
            W5_TRACE(3, "Shared object %s: its lock was not had within %u ms (%s)\r\n", path, kLockWaitMs,
                     std::strerror(errno));
            CloseKeepingError(fd);
            return -1;
        }
        if (!IsObjectRemoved(fd)) return fd;
        close(fd); // drops the lock
    }
    W5_TRACE(3, "Shared object %s was removed by its last user at each of %d opens\r\n", path, kOpenTries);
    errno = EAGAIN;
    return -1;
}

bool LockObject(int fd) {
    bool locked = false;
    const bool ended = w5clock::PollWithin(kLockWaitMs, kLockPollMs, [&] {
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        return locked || (errno != EWOULDBLOCK && errno != EINTR);
    });
    if (!ended) errno = ETIMEDOUT;
    return locked;
}

void UnlockObject(int fd) {
    flock(fd, LOCK_UN);
}

bool IsObjectRemoved(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_nlink == 0;
}

struct flock ByteLock(off_t byte, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

bool JoinObject(int fd) {
    struct flock mark = ByteLock(kUseByte, F_RDLCK);
    return fcntl(fd, F_SETLK, &mark) == 0;
}

bool RemoveObject(const char* path) {
    if (shm_unlink(path) == 0 || errno == ENOENT) return true; // ENOENT: another process removed it
    W5_TRACE(3, "Shared object %s cannot be removed: %s\r\n", path, std::strerror(errno));
    return false;
}

void RemoveIfLastUser(int fd, const char* path) {
    if (!LockObject(fd)) {
        W5_TRACE(3, "Shared object %s is left in place: its lock was not had within %u ms (%s)\r\n", path,
                 kLockWaitMs, std::strerror(errno));
        return; // the next user's last close removes it
    }
    if (!IsObjectRemoved(fd) && !HasOtherUser(fd)) RemoveObject(path);
    UnlockObject(fd);
}

int OpenUsedObject(const char* name) {
    bool existed = false;
    const int fd = OpenLockedObject(SharedObjectPath(name).c_str(), &existed);
    if (fd < 0) return -1;
    const bool joined = JoinObject(fd);
    UnlockObject(fd);
    if (joined) return fd;
    close(fd);
    return -1;
}

void CloseUsedObject(int fd, const char* name) {
    RemoveIfLastUser(fd, SharedObjectPath(name).c_str());
    close(fd); // drops this process's marks on the object
}
