// Processes loading and unloading the library share one attached-process count in the
// shared data object, which the last one to unload removes.
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/shared_data.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

// The shared data object as another process sees it; false when it does not exist.
bool ReadSharedData(SharedDataRecord* record) {
    const int fd = shm_open(w5test::ShmPath(kSharedDataName).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    const bool complete = pread(fd, record, sizeof *record, 0) == sizeof *record;
    close(fd);
    return complete;
}

struct Loader {
    w5test::Child child;
    void Load() {
        child = w5test::Spawn({W5_LOAD_HELPER, W5_LIBRARY});
        ASSERT_EQ(w5test::ReadLine(child), "loaded");
    }
    void Unload() {
        w5test::WriteLine(child, "unload");
        ASSERT_EQ(w5test::ReadLine(child), "unloaded");
        ASSERT_EQ(w5test::Finish(child), 0);
    }
};

void ExpectAttached(uint32_t count) {
    SharedDataRecord record{};
    ASSERT_TRUE(ReadSharedData(&record));
    EXPECT_EQ(record.magic, kSharedDataMagic);
    EXPECT_EQ(record.nAttachedProcess, count);
    EXPECT_EQ(record.reserved, 0u);
}

TEST(LoadUnload, ProcessesShareTheAttachedCount) {
    SharedDataRecord record{};
    ASSERT_FALSE(ReadSharedData(&record)) << "this test process must not load the library";
    Loader a, b, c;
    ASSERT_NO_FATAL_FAILURE(a.Load());
    ExpectAttached(1);
    ASSERT_NO_FATAL_FAILURE(b.Load());
    ExpectAttached(2);
    ASSERT_NO_FATAL_FAILURE(a.Unload());
    ExpectAttached(1);
    ASSERT_NO_FATAL_FAILURE(c.Load());
    ExpectAttached(2);
    ASSERT_NO_FATAL_FAILURE(b.Unload());
    ExpectAttached(1);
    ASSERT_NO_FATAL_FAILURE(c.Unload());
    EXPECT_FALSE(ReadSharedData(&record)) << "the last unload removes the object";
    EXPECT_EQ(errno, ENOENT);
}

// An object stamped by another build is neither counted into nor removed.
TEST(LoadUnload, ASharedDataObjectOfAnotherLayoutIsLeftAlone) {
    const int fd = shm_open(w5test::ShmPath(kSharedDataName).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const SharedDataRecord foreign{0x12345678, 7, 0};
    ASSERT_EQ(pwrite(fd, &foreign, sizeof foreign, 0), ssize_t(sizeof foreign));
    close(fd);

    Loader a;
    ASSERT_NO_FATAL_FAILURE(a.Load());
    ASSERT_NO_FATAL_FAILURE(a.Unload());
    SharedDataRecord record{};
    ASSERT_TRUE(ReadSharedData(&record));
    EXPECT_EQ(record.magic, foreign.magic);
    EXPECT_EQ(record.nAttachedProcess, foreign.nAttachedProcess);
    shm_unlink(w5test::ShmPath(kSharedDataName).c_str());
}

} // namespace
