// Named shared memory: POSIX shared-memory objects in the library's namespace.
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/handle.h"
#include "platform/poll.h"
#include "platform/trace.h"

namespace {

struct PalMapping {
    PalObject header{HandleKind::FileMapping};
    int descriptor = -1;
    void* address = nullptr;
    uint32_t length = 0;
};

constexpr size_t kMaxPath = 254;
// Tries of 1 ms for an object's lock; its holders keep it only for a few memory operations.
constexpr uint32_t kLockTries = 5000;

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

bool LockDescriptor(int fd) {
    bool locked = false;
    const bool ended = w5clock::PollFor(kLockTries, 1, [&] {
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        return locked || (errno != EWOULDBLOCK && errno != EINTR);
    });
    if (!ended) errno = ETIMEDOUT;
    return locked;
}

// Gives the object its size when it has none yet (its creator may have died before sizing
// it); an object of another size is refused, not trusted.
bool SizeObject(int fd, uint32_t size) {
    if (!LockDescriptor(fd)) return false;
    struct stat st {};
    bool sized = fstat(fd, &st) == 0 &&
                 (uint64_t(st.st_size) == size || (st.st_size == 0 && ftruncate(fd, off_t(size)) == 0));
    if (!sized && errno == 0) errno = EINVAL;
    const int error = errno;
    flock(fd, LOCK_UN);
    errno = error;
    return sized;
}

int DescriptorOf(HANDLE handle) {
    PalMapping* mapping = RecordOf<PalMapping>(handle, HandleKind::FileMapping);
    return mapping ? mapping->descriptor : -1;
}

} // namespace

HANDLE CreateFileMapping(HANDLE file, void* attributes, DWORD protection, DWORD sizeHigh, DWORD size,
                         const char* name) {
    if (file != INVALID_HANDLE_VALUE || attributes || protection != PAGE_READWRITE || sizeHigh != 0)
        W5_TRACE(3, "Unsupported arguments passed to CreateFileMapping\n");
    if (!name) {
        errno = EINVAL;
        return nullptr;
    }
    std::string path = SharedObjectPath(name);
    if (path.size() > kMaxPath) path.resize(kMaxPath);

    bool existed = false;
    const int fd = OpenOrCreate(path.c_str(), &existed);
    if (fd < 0) return nullptr;
    errno = 0;
    if (!SizeObject(fd, size)) {
        const int error = errno;
        if (!existed) shm_unlink(path.c_str());
        close(fd);
        errno = error;
        return nullptr;
    }
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    auto* mapping = address != MAP_FAILED ? new (std::nothrow) PalMapping : nullptr;
    if (!mapping) {
        const int error = address == MAP_FAILED ? errno : ENOMEM;
        if (address != MAP_FAILED) munmap(address, size);
        close(fd);
        errno = error;
        return nullptr;
    }
    mapping->descriptor = fd;
    mapping->address = address;
    mapping->length = size;
    // Callers tell a new object from an existing one by errno after the call.
    errno = existed ? ERROR_ALREADY_EXISTS : 0;
    return mapping;
}

void* MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, DWORD bytes) {
    PalMapping* mapping = RecordOf<PalMapping>(handle, HandleKind::FileMapping);
    if (!mapping) return nullptr;
    if (access || offsetHigh || offsetLow || bytes)
        W5_TRACE(3, "Unsupported arguments passed to MapViewOfFile\n");
    return mapping->address;
}

BOOL LockFileMapping(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    return fd >= 0 && LockDescriptor(fd);
}

BOOL UnlockFileMapping(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    return fd >= 0 && flock(fd, LOCK_UN) == 0;
}

BOOL IsFileMappingRemoved(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 && st.st_nlink == 0;
}

BOOL CloseFileMapping(PalObject* object) {
    auto* mapping = reinterpret_cast<PalMapping*>(object);
    munmap(mapping->address, mapping->length);
    close(mapping->descriptor);
    delete mapping;
    return 1;
}
