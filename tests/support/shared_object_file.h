// A library shared-memory object as another process leaves it or finds it: its size and the
// head at its start.
#pragma once

#include <algorithm>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/pal.h"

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

} // namespace w5test
