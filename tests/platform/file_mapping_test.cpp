// Named shared memory: creation and opening in the test's namespace, size checks, objects
// stamped with a layout meeting another build's, and processes racing to create the same object.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/pal.h"
#include "support/process.h"
#include "support/shared_object_file.h"
#include "support/test_env.h"

namespace {

// CreateFileMapping returns a handle for a new object and for an existing one alike, and only
// errno tells them apart, so each check of errno here must come before another call can change it.
TEST(FileMapping, SecondOpenSeesTheSameMemoryAndReportsIt) {
    HANDLE first = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "map_same");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(errno, ERROR_ALREADY_EXISTS);
    struct stat st {};
    // Opening by the path from ShmPath goes round CreateFileMapping, so it succeeds only if the
    // plain name "map_same" was placed under the test's own prefix.
    const int fd = shm_open(w5test::ShmPath("map_same").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0) << "the object lives in the test's namespace";
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    // The mask drops the file type bits that st_mode also carries; what is left must give access
    // to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The size is kept to the byte and not rounded up to a page, which the comparison of sizes on
    // a later open depends on.
    EXPECT_EQ(st.st_size, 64);

    errno = ERROR_ALREADY_EXISTS; // a stale value must not pass for "existed"
    HANDLE fresh = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "map_fresh");
    EXPECT_EQ(errno, 0);
    CloseHandle(fresh);

    HANDLE second = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "map_same");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(errno, ERROR_ALREADY_EXISTS);
    // A length of 0 asks for a view of the whole object. Each view comes from its own handle, so
    // the text written through one and read through the other shows that both handles reach the
    // same memory.
    auto* a = static_cast<char*>(MapViewOfFile(first, 0, 0, 0, 0));
    auto* b = static_cast<char*>(MapViewOfFile(second, 0, 0, 0, 0));
    std::strcpy(a, "shared");
    EXPECT_STREQ(b, "shared");
    EXPECT_EQ(CloseHandle(first), 1);
    EXPECT_EQ(CloseHandle(second), 1);
    EXPECT_EQ(shm_unlink(w5test::ShmPath("map_same").c_str()), 0) << "closing never removes the name";
    shm_unlink(w5test::ShmPath("map_fresh").c_str());
}

// One request is larger than the 12 bytes and one is smaller, so only an exact match will do. 4096
// and 12 bytes fill the same single page, so a comparison in pages would let the first one
// through.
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

// Runs body in two processes that start at once; true when one created the object and the
// other opened it (body's results).
bool OneCreatesOneOpens(const std::function<int()>& body) {
    int gate[2];
    if (pipe(gate) != 0) return false;
    w5test::Child children[2];
    for (w5test::Child& child : children) {
        child = w5test::Fork([&] {
            // A read reports the end of a pipe only when no process holds its write end. Each
            // child inherits a copy and must close it, or its own read would never return.
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1); // both start when the gate closes
            return body();
        });
    }
    // The parent gives up the last write end only after both children are forked. Both reads then
    // return 0 bytes, and the two bodies start as close together as the scheduler allows.
    close(gate[0]);
    close(gate[1]);
    // Both children are waited for before the results are compared, so a failure of the first
    // leaves no process behind.
    const int first = w5test::Finish(children[0]), second = w5test::Finish(children[1]);
    // Sorting the two results makes it irrelevant which child won. Codes 11 and 10 give 10 and 11
    // and pass; two creators give 10 and 10, and one creator with a failure gives 10 and 12, and
    // both fail.
    return std::min(first, second) == kCreated && std::max(first, second) == kOpened;
}

TEST(FileMapping, TwoProcessesCreatingAtOnceOneCreates) {
    // Who wins depends on timing, so one round proves little. Each round has a name of its own, so
    // that nothing left by one can decide the next.
    for (int round = 0; round < 20; ++round) {
        std::string name("map_race");
        name.append(std::to_string(round));
        EXPECT_TRUE(OneCreatesOneOpens([&] {
            HANDLE h = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, name.c_str());
            // The handle is tested first, because errno tells created from opened only when the
            // call succeeded.
            return !h ? kFailed : errno == ERROR_ALREADY_EXISTS ? kOpened : kCreated;
        })) << "round " << round;
        shm_unlink(w5test::ShmPath(name.c_str()).c_str());
    }
}

// A stamped object of this test: a head and a counter of the processes that mapped it.
struct TestRecord {
    // The head takes the first 12 bytes, as magic, layout and owner id of 4 bytes each, and the
    // counter the last 4, which gives the 16 bytes that the trace texts below spell out.
    SharedObjectHead head;
    uint32_t mapped;
};
constexpr uint32_t kTestMagic = 0x54534554, kTestLayout = 5, kOtherLayout = 4;
// The name is the plain one that CreateStampedMapping takes; TestObjectPath gives the same
// object's path for the calls that go round it.
constexpr SharedObjectLayout kTestObject{"map_stamped", sizeof(TestRecord), kTestMagic, kTestLayout};

std::string TestObjectPath() {
    return w5test::ShmPath(kTestObject.name);
}

// Removes what a case that failed half-way left, so that the next test starts without it.
class StampedMapping : public ::testing::Test {
  protected:
    // TearDown also runs after a fatal assertion has left the test body. When the test has already
    // removed the object, the unlink merely fails and its result is ignored.
    void TearDown() override { shm_unlink(TestObjectPath().c_str()); }
};

// Which process id is written into the planted head. None leaves it 0, and of all these only Live
// can lead to a refusal.
enum class Owner { None, Ended, Live, Killed, Self, AllOnes, PastMaximum };

TEST_F(StampedMapping, AnotherLayoutIsMadeAnewUnlessALiveProcessOwnsIt) {
    struct Case {
        const char* what;
        uint32_t magic, layout;
        size_t size;
        Owner owner;
        bool refused;
        const char* said; // what the trace line calls the object, after its name
    };
    constexpr size_t kSize = sizeof(TestRecord); // 16
    // The object is refused only where a live owner can be read from it. The 8-byte case names a
    // live owner and is still made anew, since the owner's id would begin at byte 8, just past its
    // end.
    const Case cases[] = {
        {"another version, another size, ended owner", kTestMagic, kOtherLayout, kSize + 64, Owner::Ended,
         false, " of another build (layout 4)"},
        {"another version, same size, ended owner", kTestMagic, kOtherLayout, kSize, Owner::Ended, false,
         " of another build (layout 4)"},
        {"another magic, no owner", 0x12345678, kTestLayout, kSize, Owner::None, false,
         " of another kind (magic 12345678, 16 bytes)"},
        {"this layout at another size, no owner", kTestMagic, kTestLayout, kSize + 4, Owner::None, false,
         " of this build's layout 5 but 20 bytes, not 16"},
        // The first builds' data object: the magic, a count of processes where a layout word
        // would be, and a zero word; no owner to ask.
        {"the first builds' 12-byte record", kTestMagic, 3, 12, Owner::None, false,
         " of another build (12 bytes, no layout word)"},
        {"too small for a head", kTestMagic, kOtherLayout, 8, Owner::Live, false,
         " of another build (8 bytes, no layout word)"},
        {"a killed owner that is being reaped", kTestMagic, kOtherLayout, kSize + 64, Owner::Killed, false,
         " of another build (layout 4)"},
        // An earlier process of this one's id left it (ids are reused): nobody runs it now.
        {"this process's own id", kTestMagic, kOtherLayout, kSize + 64, Owner::Self, false,
         " of another build (layout 4)"},
        // kill() takes -1 for every process it may signal, and would find one.
        {"owner 0xFFFFFFFF", kTestMagic, kOtherLayout, kSize + 64, Owner::AllOnes, false,
         " of another build (layout 4)"},
        {"owner one past the system's largest id", kTestMagic, kOtherLayout, kSize + 64, Owner::PastMaximum,
         false, " of another build (layout 4)"},
        {"another version, live owner", kTestMagic, kOtherLayout, kSize + 64, Owner::Live, true,
         " of another build (layout 4)"},
        {"another magic, live owner", 0x12345678, kTestLayout, kSize, Owner::Live, true,
         " of another kind (magic 12345678, 16 bytes)"},
        {"this layout at another size, live owner", kTestMagic, kTestLayout, kSize + 4, Owner::Live, true,
         " of this build's layout 5 but 20 bytes, not 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the branches below so that an idle owner lasts until the end of the
        // case, after the object has been judged and inspected.
        w5test::Child owner;
        uint32_t ownerId = 0;
        if (c.owner == Owner::Ended) ownerId = uint32_t(w5test::EndedProcessId());
        if (c.owner == Owner::Live || c.owner == Owner::Killed) {
            owner = w5test::IdleProcess();
            ownerId = uint32_t(owner.pid);
        }
        // Until it is reaped, a killed process keeps its id, and kill with signal 0 still succeeds
        // on it. A check for life by that call alone would refuse this case.
        if (c.owner == Owner::Killed) kill(owner.pid, SIGKILL); // reaped only when the case ends
        if (c.owner == Owner::Self) ownerId = uint32_t(getpid());
        if (c.owner == Owner::AllOnes) ownerId = 0xFFFFFFFFu;
        if (c.owner == Owner::PastMaximum) ownerId = w5test::FirstIdPastMaximum();
        // A fatal assertion inside PlantObject leaves only that function. The wrapper ends the
        // test as well, so that no case is judged on an object that was never planted.
        ASSERT_NO_FATAL_FAILURE(w5test::PlantObject(TestObjectPath(), {c.magic, c.layout, ownerId}, c.size));

        testing::internal::CaptureStderr();
        HANDLE h = CreateStampedMapping(kTestObject);
        // errno is saved before the captured text is fetched, since that works on files and may
        // overwrite it.
        const int error = errno;
        const std::string trace = testing::internal::GetCapturedStderr();
        // The object is looked up again by its name, so this shows what the next process would
        // find and not merely what the returned handle refers to.
        const w5test::ObjectFound found = w5test::InspectObject(TestObjectPath());
        if (c.refused) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(error, EBUSY);
            EXPECT_NE(trace.find(TestObjectPath() + c.said + " is in use by its owner, process " +
                                 std::to_string(ownerId) + ": this build (layout 5) leaves it alone"),
                      std::string::npos)
                << trace;
            EXPECT_EQ(found.size, c.size) << "left as it was";
            EXPECT_EQ(found.head.layoutVersion, c.layout);
        } else {
            ASSERT_NE(h, nullptr);
            // Although the name existed before the call, the caller must see a plain creation,
            // because errno is what tells it that the object is its own to stamp.
            EXPECT_EQ(error, 0) << "a new object";
            EXPECT_NE(trace.find(TestObjectPath() + c.said + " has no live owner: made anew with layout 5"),
                      std::string::npos)
                << trace;
            EXPECT_EQ(found.size, kSize);
            EXPECT_EQ(found.head.magic, 0u) << "new and cleared, for its creator to stamp";
            EXPECT_EQ(found.head.ownerProcessId, 0u);
            CloseHandle(h);
        }
        // The cases share one name, so each must remove its object before the next is planted.
        shm_unlink(TestObjectPath().c_str());
    }
}

// A stale object whose name cannot be removed (another user's in a sticky folder; here its name
// is a mount point, in a mount namespace of the process's own) is reported as such and refused,
// never announced as made anew.
TEST_F(StampedMapping, AStaleObjectThatCannotBeRemovedIsReportedAndLeftAlone) {
    // The owner has ended, so a refusal here can come only from the failed removal and not from a
    // live owner.
    const uint32_t ended = uint32_t(w5test::EndedProcessId());
    ASSERT_NO_FATAL_FAILURE(
        w5test::PlantObject(TestObjectPath(), {kTestMagic, kOtherLayout, ended}, sizeof(TestRecord) + 64));
    // Must differ from 0 and EBUSY, the exit codes that tell the outcome of the call itself.
    constexpr int kNoNamespace = 100;
    // The mount is made in a child, so that the namespace vanishes with it and the test process
    // keeps its own view of the file system.
    w5test::Child child = w5test::Fork([] {
        // On Linux, POSIX shared memory objects are files in /dev/shm, and the object's path
        // already begins with a slash.
        const std::string file = "/dev/shm" + TestObjectPath();
        // The order matters: the mounts are made private before the file is bound onto itself, or
        // the bind could spread to the namespace the child came from. As a mount point, the file
        // cannot be unlinked and the attempt gives EBUSY. These steps need privileges, hence the
        // way out when one fails.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return kNoNamespace;
        testing::internal::CaptureStderr();
        HANDLE h = CreateStampedMapping(kTestObject);
        const int error = errno;
        const std::string trace = testing::internal::GetCapturedStderr();
        (void)!write(STDOUT_FILENO, trace.data(), trace.size());
        // The exit code carries the saved errno to the parent; 0 stands for a handle that should
        // not have been given.
        return h == nullptr ? error : 0;
    });
    // The output is read before the child is waited for, so that the child cannot block on a full
    // pipe while the parent waits for its exit.
    const std::string trace = w5test::ReadAll(child);
    const int status = w5test::Finish(child);
    if (status == kNoNamespace) GTEST_SKIP() << "no mount namespace of its own for this process here";
    EXPECT_EQ(status, EBUSY) << "refused with the removal's error";
    // Two messages are expected: this one with the system's reason, and the next with the decision
    // taken and the layouts concerned.
    EXPECT_NE(trace.find(TestObjectPath() + " cannot be removed: " + std::strerror(EBUSY)), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(TestObjectPath() + " of another build (layout 4) has no live owner but stays: this "
                                            "build (layout 5) leaves it alone"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("made anew"), std::string::npos) << trace;
    // The parent looks from outside the child's namespace and still finds the planted object, 80
    // bytes long and with its old layout.
    const w5test::ObjectFound found = w5test::InspectObject(TestObjectPath());
    EXPECT_EQ(found.size, sizeof(TestRecord) + 64) << "left as it was";
    EXPECT_EQ(found.head.layoutVersion, kOtherLayout);
}

// The counterpart of the cases above: where magic, layout and size all match, the owner does not
// matter, and an object whose owner has ended is opened just the same. An object nobody stamped
// counts as this build's too.
TEST_F(StampedMapping, ThisLayoutAndUnstampedObjectsAreOpenedAsTheyAre) {
    const uint32_t self = uint32_t(getpid());
    struct Case {
        const char* what;
        SharedObjectHead head;
        size_t size;
    };
    const Case cases[] = {
        {"this layout", {kTestMagic, kTestLayout, self}, sizeof(TestRecord)},
        {"this layout, ended owner", {kTestMagic, kTestLayout, uint32_t(w5test::EndedProcessId())}, sizeof(TestRecord)},
        {"unstamped: its creator died before stamping it", {0, 0, 0}, sizeof(TestRecord)},
        {"empty: its creator died before sizing it", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(w5test::PlantObject(TestObjectPath(), c.head, c.size));
        testing::internal::CaptureStderr();
        HANDLE h = CreateStampedMapping(kTestObject);
        // errno is checked straight after the call, before the captured text is fetched.
        EXPECT_EQ(errno, ERROR_ALREADY_EXISTS);
        // Opening what fits is the ordinary case and must leave no trace line.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(h, nullptr);
        const auto* record = static_cast<const TestRecord*>(MapViewOfFile(h, 0, 0, 0, 0));
        // Opening does not stamp: the owner id is still the planted one, and 0 in the two cases
        // without a stamp.
        EXPECT_EQ(record->head.ownerProcessId, c.head.ownerProcessId);
        // For the empty object this shows that the open gave it its size, from 0 to 16 bytes; the
        // others keep theirs.
        EXPECT_EQ(w5test::InspectObject(TestObjectPath()).size, sizeof(TestRecord));
        CloseHandle(h);
        shm_unlink(TestObjectPath().c_str());
    }
}

// Two processes of this build both find another build's object with no live owner: one makes
// it anew, the other opens the new one, and both map the same memory.
TEST_F(StampedMapping, TwoProcessesFindingAStaleObjectShareTheNewOne) {
    const uint32_t ended = uint32_t(w5test::EndedProcessId());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // The stale object is planted afresh in each round and before the fork, so both children
        // can find it.
        ASSERT_NO_FATAL_FAILURE(
            w5test::PlantObject(TestObjectPath(), {kTestMagic, kOtherLayout, ended}, sizeof(TestRecord) + 64));
        // Neither child stamps the new object, so the second one meets a magic of 0 and opens it
        // as an unstamped object of the right size.
        EXPECT_TRUE(OneCreatesOneOpens([] {
            HANDLE h = CreateStampedMapping(kTestObject);
            if (!h) return kFailed;
            // Taken before MapViewOfFile, which may change errno.
            const int result = errno == ERROR_ALREADY_EXISTS ? kOpened : kCreated;
            auto* record = static_cast<TestRecord*>(MapViewOfFile(h, 0, 0, 0, 0));
            // Both processes may add at the same moment, and a plain increment could lose one of
            // the two.
            std::atomic_ref<uint32_t>(record->mapped).fetch_add(1);
            UnlockFileMapping(h);
            return result;
        }));
        TestRecord record{};
        // The count is read through the name and not through a child's mapping. Had one child
        // mapped an object whose name was then removed, its count would have gone there, and this
        // one would show 1.
        const int fd = shm_open(TestObjectPath().c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pread(fd, &record, sizeof record, 0), ssize_t(sizeof record));
        close(fd);
        EXPECT_EQ(record.mapped, 2u) << "both mapped the object that has the name";
        shm_unlink(TestObjectPath().c_str());
    }
}

} // namespace
