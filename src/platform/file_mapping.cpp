// Named shared memory: POSIX shared-memory objects in the library's namespace.
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/handle.h"
#include "platform/trace.h"

namespace {

struct PalMapping {
    PalObject header{HandleKind::FileMapping};
    int descriptor = -1;
    void* address = nullptr;
    uint32_t length = 0;
};

constexpr size_t kMaxPath = 254;
// A creator sizes its new object right after creating it; an opener that finds it still
// empty gives it this many tries before it refuses the object.
constexpr int kEmptyObjectTries = 1000;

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

// An existing object must have the size we expect: a mismatch is refused, not trusted.
bool ExistingSizeMatches(int fd, uint32_t size) {
    for (int tries = 0; tries < kEmptyObjectTries; ++tries) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return false;
        if (st.st_size != 0 || size == 0) return uint64_t(st.st_size) == size;
        Sleep(1);
    }
    return false;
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
    const bool sized = existed ? ExistingSizeMatches(fd, size) : ftruncate(fd, off_t(size)) == 0;
    if (!sized) {
        if (existed) errno = EINVAL;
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

BOOL CloseFileMapping(PalObject* object) {
    auto* mapping = reinterpret_cast<PalMapping*>(object);
    munmap(mapping->address, mapping->length);
    close(mapping->descriptor);
    delete mapping;
    return 1;
}
