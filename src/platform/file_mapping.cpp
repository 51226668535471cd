// Named shared memory: POSIX shared-memory objects in the library's namespace.
#include <cerrno>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/handle.h"
#include "platform/process_state.h"
#include "platform/shared_object.h"
#include "platform/trace.h"

namespace {

struct PalMapping {
    PalObject header{HandleKind::FileMapping};
    int descriptor = -1;
    void* address = nullptr;
    uint32_t length = 0;
};

constexpr size_t kMaxPath = 254;
// Objects of another layout removed by one create: each one means that another process made
// an object of another layout in between.
constexpr int kRemakeTries = 10;

std::string ObjectPath(const char* name) {
    std::string path = SharedObjectPath(name);
    if (path.size() > kMaxPath) path.resize(kMaxPath);
    return path;
}

// Gives the object its size when it has none yet (its creator may have died before sizing
// it); an object of another size is refused, not trusted. Under the object's lock.
bool SizeObject(int fd, uint32_t size) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (uint64_t(st.st_size) == size || (st.st_size == 0 && ftruncate(fd, off_t(size)) == 0)) return true;
    if (st.st_size != 0) errno = EINVAL;
    return false;
}

// Maps the object's size bytes into a new handle; closes the descriptor on failure.
HANDLE MapDescriptor(int fd, uint32_t size) {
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
    return mapping;
}

// Closes a descriptor that failed a step, keeping the step's error.
void CloseFailed(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
}

enum class Layout { Expected, Stale, Owned };

// An empty object (new, or its creator died before sizing it) and an object of the expected
// size whose head is all zero (its creator died before stamping it) take the expected layout.
// An object of another one is stale when no live process owns it. Under the object's lock.
Layout LayoutOf(int fd, const SharedObjectLayout& expected, const char* path) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size == 0) return Layout::Expected;
    SharedObjectHead head{};
    const bool hasHead = uint64_t(st.st_size) >= sizeof head && pread(fd, &head, sizeof head, 0) == sizeof head;
    const bool unstamped = head.magic == 0 && head.layoutVersion == 0;
    const bool expectedHead =
        unstamped || (head.magic == expected.magic && head.layoutVersion == expected.layoutVersion);
    if (hasHead && uint64_t(st.st_size) == expected.size && expectedHead) return Layout::Expected;
    // Too small for a head: no layout of ours, and no owner to ask.
    if (hasHead && head.ownerProcessId != 0 && OwnerIsAlive(head.ownerProcessId)) {
        W5_TRACE(3, "Shared object %s of another build (layout %u) is in use by its owner, process %u: "
                    "this build (layout %u) leaves it alone\r\n",
                 path, head.layoutVersion, head.ownerProcessId, expected.layoutVersion);
        return Layout::Owned;
    }
    W5_TRACE(3, "Shared object %s of another build (layout %u) has no live owner: made anew with layout %u\r\n",
             path, head.layoutVersion, expected.layoutVersion);
    return Layout::Stale;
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
    const std::string path = ObjectPath(name);
    bool existed = false;
    const int fd = OpenLockedObject(path.c_str(), &existed);
    if (fd < 0) return nullptr;
    if (!SizeObject(fd, size)) {
        if (!existed) shm_unlink(path.c_str());
        CloseFailed(fd); // drops the lock
        return nullptr;
    }
    UnlockObject(fd);
    HANDLE mapping = MapDescriptor(fd, size);
    // Callers tell a new object from an existing one by errno after the call.
    if (mapping) errno = existed ? ERROR_ALREADY_EXISTS : 0;
    return mapping;
}

HANDLE CreateStampedMapping(const SharedObjectLayout& layout) {
    const std::string path = ObjectPath(layout.name);
    for (int tries = 0; tries < kRemakeTries; ++tries) {
        bool existed = false;
        const int fd = OpenLockedObject(path.c_str(), &existed);
        if (fd < 0) return nullptr;
        const Layout found = LayoutOf(fd, layout, path.c_str());
        if (found == Layout::Owned) {
            close(fd);
            errno = EBUSY;
            return nullptr;
        }
        if (found == Layout::Stale) {
            // Processes that still map it keep their copy; the next open makes a new one.
            shm_unlink(path.c_str());
            close(fd);
            continue;
        }
        if (!SizeObject(fd, layout.size)) {
            CloseFailed(fd);
            return nullptr;
        }
        HANDLE mapping = MapDescriptor(fd, layout.size);
        if (mapping) errno = existed ? ERROR_ALREADY_EXISTS : 0;
        return mapping;
    }
    errno = EAGAIN;
    return nullptr;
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
    return fd >= 0 && LockObject(fd);
}

BOOL UnlockFileMapping(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    if (fd < 0) return 0;
    UnlockObject(fd);
    return 1;
}

BOOL IsFileMappingRemoved(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    return fd >= 0 && IsObjectRemoved(fd);
}

BOOL JoinFileMapping(HANDLE mapping) {
    const int fd = DescriptorOf(mapping);
    return fd >= 0 && JoinObject(fd);
}

void RemoveFileMappingIfUnused(HANDLE mapping, const char* name) {
    const int fd = DescriptorOf(mapping);
    if (fd >= 0) RemoveIfLastUser(fd, ObjectPath(name).c_str());
}

BOOL CloseFileMapping(PalObject* object) {
    auto* mapping = reinterpret_cast<PalMapping*>(object);
    munmap(mapping->address, mapping->length);
    close(mapping->descriptor);
    delete mapping;
    return 1;
}
