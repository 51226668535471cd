// Named shared memory: creation and opening in the test's namespace, size checks, and
// two processes racing to create the same object.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/pal.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

TEST(FileMapping, SecondOpenSeesTheSameMemoryAndReportsIt) {
    HANDLE first = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "map_same");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(errno, ERROR_ALREADY_EXISTS);
    struct stat st {};
    const int fd = shm_open(w5test::ShmPath("map_same").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0) << "the object lives in the test's namespace";
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 64);

    errno = ERROR_ALREADY_EXISTS; // a stale value must not pass for "existed"
    HANDLE fresh = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "map_fresh");
    EXPECT_EQ(errno, 0);
    CloseHandle(fresh);

    HANDLE second = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "map_same");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(errno, ERROR_ALREADY_EXISTS);
    auto* a = static_cast<char*>(MapViewOfFile(first, 0, 0, 0, 0));
    auto* b = static_cast<char*>(MapViewOfFile(second, 0, 0, 0, 0));
    std::strcpy(a, "shared");
    EXPECT_STREQ(b, "shared");
    EXPECT_EQ(CloseHandle(first), 1);
    EXPECT_EQ(CloseHandle(second), 1);
    EXPECT_EQ(shm_unlink(w5test::ShmPath("map_same").c_str()), 0) << "closing never removes the name";
    shm_unlink(w5test::ShmPath("map_fresh").c_str());
}

TEST(FileMapping, ExistingObjectOfAnotherSizeIsRefused) {
    HANDLE first = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, "map_size");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "map_size"), nullptr);
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "map_size"), nullptr);
    CloseHandle(first);
    shm_unlink(w5test::ShmPath("map_size").c_str());
}

TEST(FileMapping, NullHandleAndNameAreRefused) {
    EXPECT_EQ(MapViewOfFile(nullptr, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, nullptr), nullptr);
}

// Exit codes of the racing children.
constexpr int kCreated = 10, kOpened = 11, kFailed = 12;

TEST(FileMapping, TwoProcessesCreatingAtOnceOneCreates) {
    for (int round = 0; round < 20; ++round) {
        std::string name("map_race");
        name.append(std::to_string(round));
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        w5test::Child children[2];
        for (w5test::Child& child : children) {
            child = w5test::Fork([&] {
                close(gate[1]);
                char c;
                (void)!read(gate[0], &c, 1); // both start when the gate closes
                HANDLE h =
                    CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, name.c_str());
                return !h ? kFailed : errno == ERROR_ALREADY_EXISTS ? kOpened : kCreated;
            });
        }
        close(gate[0]);
        close(gate[1]);
        int results[2];
        for (int i = 0; i < 2; ++i)
            results[i] = w5test::Finish(children[i]);
        EXPECT_EQ(std::min(results[0], results[1]), kCreated) << "round " << round;
        EXPECT_EQ(std::max(results[0], results[1]), kOpened) << "round " << round;
        shm_unlink(w5test::ShmPath(name.c_str()).c_str());
    }
}

} // namespace
