#include "platform/shared_object.h"

#include <cerrno>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/poll.h"

namespace {

// Tries of 1 ms for an object's lock; its holders keep it only for a few memory operations.
constexpr uint32_t kLockTries = 5000;
// Opens of an object whose name a last user removed meanwhile; each such open means another
// process made and removed the object in between.
constexpr int kOpenTries = 100;
// The byte of the users' marks; users lock bytes below it for themselves (the USB claim marks
// take 0 to 0xFFFF). Within the range of a 32-bit off_t.
constexpr off_t kUseByte = off_t(1) << 30;

// Opens the object, creating it when it does not exist. existed tells which happened.
int OpenOrCreate(const char* path, bool* existed) {
    for (;;) {
        int fd = shm_open(path, O_RDWR, 0600);
        if (fd >= 0) {
            *existed = true;
            return fd;
        }
        if (errno != ENOENT) return -1;
        fd = shm_open(path, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            *existed = false;
            return fd;
        }
        if (errno != EEXIST) return -1; // EEXIST: another process created it meanwhile
    }
}

// True when another process has marked itself as a user; a process's own marks never conflict
// with a lock it asks about.
bool HasOtherUser(int fd) {
    struct flock mark = ByteLock(kUseByte, F_WRLCK);
    return fcntl(fd, F_GETLK, &mark) != 0 || mark.l_type != F_UNLCK;
}

} // namespace

int OpenLockedObject(const char* path, bool* existed) {
    for (int tries = 0; tries < kOpenTries; ++tries) {
        const int fd = OpenOrCreate(path, existed);
        if (fd < 0) return -1;
        if (!LockObject(fd)) {
            const int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
        if (!IsObjectRemoved(fd)) return fd;
        close(fd); // drops the lock
    }
    errno = EAGAIN;
    return -1;
}

bool LockObject(int fd) {
    bool locked = false;
    const bool ended = w5clock::PollFor(kLockTries, 1, [&] {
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

void RemoveIfLastUser(int fd, const char* path) {
    if (!LockObject(fd)) return; // left in place: the next user's last close removes it
    if (!IsObjectRemoved(fd) && !HasOtherUser(fd)) shm_unlink(path);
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
