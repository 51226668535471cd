// Processes loading and unloading the library share one attached-process count in the
// shared data object, which the last one to unload removes; another build's object is made
// anew or left alone by whether its owner lives.
#include <cerrno>
#include <csignal>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/shared_data.h"
#include "support/process.h"
#include "support/shared_object_file.h"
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
    EXPECT_EQ(record.layoutVersion, kSharedDataLayoutVersion);
    EXPECT_NE(record.ownerProcessId, 0u);
    EXPECT_EQ(record.nAttachedProcess, count);
}

// Removes what a test that failed half-way left, so that the next test starts without it.
class LoadUnload : public ::testing::Test {
  protected:
    void TearDown() override { shm_unlink(w5test::ShmPath(kSharedDataName).c_str()); }
};

TEST_F(LoadUnload, ProcessesShareTheAttachedCount) {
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

// A killed process never unloads: the last process to unload removes the object all the same.
TEST_F(LoadUnload, TheLastUnloadAfterAKilledProcessRemovesTheObject) {
    Loader killed, a, b;
    ASSERT_NO_FATAL_FAILURE(killed.Load());
    ASSERT_NO_FATAL_FAILURE(a.Load());
    ASSERT_NO_FATAL_FAILURE(b.Load());
    kill(killed.child.pid, SIGKILL); // before its input closes, which would end it cleanly
    killed.child.Kill();
    ASSERT_NO_FATAL_FAILURE(a.Unload());
    SharedDataRecord record{};
    EXPECT_TRUE(ReadSharedData(&record)) << "b still has the library loaded";
    ASSERT_NO_FATAL_FAILURE(b.Unload());
    EXPECT_FALSE(ReadSharedData(&record));
    EXPECT_EQ(errno, ENOENT);
}

void PlantSharedData(const void* words, size_t size) {
    const int fd = shm_open(w5test::ShmPath(kSharedDataName).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, words, size, 0), ssize_t(size));
    close(fd);
}

// Objects that killed processes left: an earlier build's 12-byte record without a layout
// version or owner, one of another layout whose owner has ended, and one whose creator was
// killed before it stamped it. The next load takes each up as this build's.
TEST_F(LoadUnload, AnObjectWithoutALiveOwnerIsTakenUp) {
    const uint32_t earlierBuild[3] = {kSharedDataMagic, 3, 0};
    const SharedDataRecord otherLayout{kSharedDataMagic, kSharedDataLayoutVersion + 1,
                                       uint32_t(w5test::EndedProcessId()), 5};
    const SharedDataRecord unstamped{};
    struct Planted {
        const void* words;
        size_t size;
        const char* said; // how the trace calls it; null: it says nothing
    };
    // The earlier build's second word counts processes: no layout word, whatever its value.
    const Planted planted[] = {{earlierBuild, sizeof earlierBuild,
                                " of another build (12 bytes, no layout word) has no live owner: made anew"},
                               {&otherLayout, sizeof otherLayout,
                                " of another build (layout 3) has no live owner: made anew with layout 2"},
                               {&unstamped, sizeof unstamped, nullptr}};
    for (const Planted& p : planted) {
        ASSERT_NO_FATAL_FAILURE(PlantSharedData(p.words, p.size));
        // The helper writes to this process's standard error, captured from before it starts.
        testing::internal::CaptureStderr();
        Loader a;
        a.Load();
        const std::string trace = testing::internal::GetCapturedStderr();
        if (p.said != nullptr)
            EXPECT_NE(trace.find(w5test::ShmPath(kSharedDataName) + p.said), std::string::npos) << trace;
        else
            EXPECT_EQ(trace, "");
        ExpectAttached(1);
        ASSERT_NO_FATAL_FAILURE(a.Unload());
        SharedDataRecord record{};
        EXPECT_FALSE(ReadSharedData(&record)) << "the unload removes the object";
    }
}

// A live process of another build keeps its object: it is neither counted into nor removed.
TEST_F(LoadUnload, AnotherBuildsObjectWithALiveOwnerIsLeftAlone) {
    w5test::Child owner = w5test::IdleProcess();
    const SharedDataRecord foreign{kSharedDataMagic, kSharedDataLayoutVersion + 1, uint32_t(owner.pid), 7};
    ASSERT_NO_FATAL_FAILURE(PlantSharedData(&foreign, sizeof foreign));

    // The helper writes to this process's standard error, captured from before it starts.
    testing::internal::CaptureStderr();
    Loader a;
    a.Load();
    a.Unload();
    const std::string trace = testing::internal::GetCapturedStderr();
    const std::string refusal = w5test::ShmPath(kSharedDataName) + " of another build (layout " +
                                std::to_string(foreign.layoutVersion) + ") is in use by its owner, process " +
                                std::to_string(owner.pid) + ": this build (layout " +
                                std::to_string(kSharedDataLayoutVersion) + ") leaves it alone";
    EXPECT_NE(trace.find(refusal), std::string::npos) << trace;
    SharedDataRecord record{};
    ASSERT_TRUE(ReadSharedData(&record));
    EXPECT_EQ(record.layoutVersion, foreign.layoutVersion);
    EXPECT_EQ(record.nAttachedProcess, foreign.nAttachedProcess);
}

// Another build found the object with no live owner and made its own under the name: the last
// unload of this build removes nothing of it.
TEST_F(LoadUnload, TheLastUnloadLeavesANameThatIsAnotherObjectsNow) {
    Loader a;
    ASSERT_NO_FATAL_FAILURE(a.Load());
    ASSERT_EQ(shm_unlink(w5test::ShmPath(kSharedDataName).c_str()), 0);
    const SharedDataRecord other{kSharedDataMagic, kSharedDataLayoutVersion + 1, uint32_t(getpid()), 1};
    ASSERT_NO_FATAL_FAILURE(PlantSharedData(&other, sizeof other));
    ASSERT_NO_FATAL_FAILURE(a.Unload());
    SharedDataRecord record{};
    ASSERT_TRUE(ReadSharedData(&record));
    EXPECT_EQ(record.layoutVersion, other.layoutVersion);
}

// A data object that another user made, or that others may write, is never used: the load goes
// on without it (as without any shared data object), the trace names the object, its owner and
// mode, and the object stays as it was: not counted into, not removed.
TEST_F(LoadUnload, ADataObjectThatIsNotThisUsersAloneIsLeftAsItWas) {
    const std::string path = w5test::ShmPath(kSharedDataName);
    for (const w5test::ForeignObject& c : w5test::kForeignObjects) {
        SCOPED_TRACE(c.what);
        const SharedDataRecord planted{kSharedDataMagic, kSharedDataLayoutVersion, 0, 7};
        ASSERT_NO_FATAL_FAILURE(PlantSharedData(&planted, sizeof planted));
        if (!w5test::GiveObject(path, c.uid(), c.mode))
            GTEST_SKIP() << "objects cannot be given to another user here (not root)";

        // The helper writes to this process's standard error, captured from before it starts.
        testing::internal::CaptureStderr();
        Loader a;
        a.Load();
        a.Unload();
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_NE(trace.find(path + c.refusal()), std::string::npos) << trace;
        EXPECT_NE(trace.find("CreateFileMapping failed = 0x10"), std::string::npos) << trace; // EBUSY
        uid_t uid = 0;
        mode_t mode = 0;
        ASSERT_TRUE(w5test::ObjectOwner(path, &uid, &mode));
        EXPECT_EQ(uid, c.uid());
        EXPECT_EQ(mode, c.mode);
        SharedDataRecord record{};
        ASSERT_TRUE(ReadSharedData(&record));
        EXPECT_EQ(record.nAttachedProcess, 7u);
        shm_unlink(path.c_str());
    }
}

// A process that keeps the data object's lock holds up a load for the wait's bound, in clock
// time, and no longer: the load then goes on without the object.
TEST_F(LoadUnload, ALoadWaitingForTheDataObjectsLockGoesOnAfterTheBound) {
    const std::string path = w5test::ShmPath(kSharedDataName);
    w5test::Child holder = w5test::HoldObjectLock(path);
    testing::internal::CaptureStderr();
    w5test::Child loader = w5test::Spawn({W5_LOAD_HELPER, W5_LIBRARY, "timed"});
    constexpr int kReadMs = 10 * w5test::kObjectLockWaitMs;
    const std::string loaded = w5test::ReadLine(loader, kReadMs);
    const std::string took = w5test::ReadLine(loader);
    w5test::WriteLine(loader, "unload");
    EXPECT_EQ(w5test::ReadLine(loader), "unloaded");
    EXPECT_EQ(w5test::Finish(loader), 0);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, "loaded");
    w5test::ExpectWaitedTheBound(took, "load_ms", trace, path);
    EXPECT_EQ(w5test::Finish(holder), 0);
}

} // namespace
