// Named objects that the last of their users removes: the system's record of users outlives a
// killed process's count, and a process that is just opening an object never keeps one whose
// name is gone.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/pal.h"
#include "platform/shared_object.h"
#include "support/process.h"
#include "support/shared_object_file.h"
#include "support/test_env.h"

namespace {

constexpr const char* kName = "used_object";

bool NameExists() {
    return w5test::ObjectExists(w5test::ShmPath(kName));
}

// A process that opens the object as a user, says so and holds it until its input closes.
w5test::Child Holder() {
    return w5test::Fork([] {
        const int fd = OpenUsedObject(kName);
        if (fd < 0) return 1;
        (void)!write(STDOUT_FILENO, "open\n", 5);
        char c;
        (void)!read(STDIN_FILENO, &c, 1);
        CloseUsedObject(fd, kName);
        return 0;
    });
}

TEST(SharedObject, TheLastUserRemovesTheNameAKilledOneDoesNotKeepIt) {
    w5test::Child first = Holder(), second = Holder();
    ASSERT_EQ(w5test::ReadLine(first), "open");
    ASSERT_EQ(w5test::ReadLine(second), "open");
    ASSERT_EQ(w5test::Finish(second), 0);
    EXPECT_TRUE(NameExists()) << "the first still uses it";
    kill(first.pid, SIGKILL); // before its input closes, which would end it cleanly
    first.Kill();
    EXPECT_TRUE(NameExists()) << "a killed process removes nothing";

    const int fd = OpenUsedObject(kName);
    ASSERT_GE(fd, 0);
    CloseUsedObject(fd, kName);
    EXPECT_FALSE(NameExists()) << "the killed process no longer counts as a user";
}

// Processes opening and closing at once: each open gets the object that has the name, never one
// a last close removed while it was opening, and a process that holds it throughout keeps it.
TEST(SharedObject, OpensRacingLastClosesAlwaysGetTheNamedObject) {
    constexpr int kRounds = 300;
    auto churn = [] {
        return w5test::Fork([] {
            for (int round = 0; round < kRounds; ++round) {
                const int fd = OpenUsedObject(kName);
                if (fd < 0) return 1;
                const bool removed = IsObjectRemoved(fd);
                CloseUsedObject(fd, kName);
                if (removed) return 2;
            }
            return 0;
        });
    };
    {
        w5test::Child a = churn(), b = churn(), c = churn();
        EXPECT_EQ(w5test::Finish(a), 0);
        EXPECT_EQ(w5test::Finish(b), 0);
        EXPECT_EQ(w5test::Finish(c), 0);
        EXPECT_FALSE(NameExists());
    }

    const int held = OpenUsedObject(kName);
    ASSERT_GE(held, 0);
    w5test::Child a = churn(), b = churn();
    EXPECT_EQ(w5test::Finish(a), 0);
    EXPECT_EQ(w5test::Finish(b), 0);
    EXPECT_FALSE(IsObjectRemoved(held)) << "others' last closes left it to its holder";
    CloseUsedObject(held, kName);
    EXPECT_FALSE(NameExists());
}

// What another user, or a hostile program, may leave under an object's name before the library
// opens it. Only a shared-memory object of this user that no other user may write is used, by
// the objects' users (the USB claims) and by the stamped objects (camera contexts, the shared
// data object) alike; nothing is followed, changed or removed, and the trace line names the
// object and says what it is.
enum class Planted { LinkToObject, DanglingLink, Fifo, Directory, Object };

struct HostileCase {
    const char* what;
    Planted planted;
    bool otherUser;   // an Object of kOtherUser, else of this user
    mode_t mode;      // an Object's
    int error;        // the refusal's errno; 0: the object is used
    std::string said; // the trace after the object's name ("" when used)
};

std::string FilePath(const std::string& shmPath) {
    return "/dev/shm" + shmPath;
}

// What is under the name now: its type and, for an object, owner, mode and size.
std::string Seen(const std::string& shmPath) {
    struct stat st {};
    if (lstat(FilePath(shmPath).c_str(), &st) != 0) return "nothing";
    char text[96];
    std::snprintf(text, sizeof text, "type %o user %u mode %04o size %lld", unsigned(st.st_mode & S_IFMT),
                  unsigned(st.st_uid), unsigned(st.st_mode & 07777), static_cast<long long>(st.st_size));
    return text;
}

TEST(SharedObject, NoNameThatIsNotThisUsersOwnObjectIsUsedFollowedOrChanged) {
    const std::string self = std::to_string(geteuid());
    // shm_open never follows a link (ELOOP), and gives EINVAL for a directory (EISDIR of open()).
    const std::string loop =
        std::string(" cannot be opened: ") + std::strerror(ELOOP) + ", it is a symbolic link; left as it is";
    const HostileCase cases[] = {
        {"a symbolic link to an object", Planted::LinkToObject, false, 0, ELOOP, loop},
        {"a symbolic link to nothing", Planted::DanglingLink, false, 0, ELOOP, loop},
        {"a FIFO", Planted::Fifo, false, 0, EBUSY, " is a FIFO: left as it is"},
        {"a directory", Planted::Directory, false, 0, EINVAL,
         std::string(" cannot be opened: ") + std::strerror(EINVAL) + ", it is a directory; left as it is"},
        {"another user's object, mode 0600", Planted::Object, true, 0600, EBUSY,
         " belongs to user 65534 with mode 0600: only an object of this user (" + self +
             ") that no other user may write is used; left as it is"},
        {"another user's object, mode 0666", Planted::Object, true, 0666, EBUSY,
         " belongs to user 65534 with mode 0666"},
        {"this user's object that others may write", Planted::Object, false, 0666, EBUSY,
         " belongs to user " + self + " with mode 0666"},
        {"this user's object that its group may write", Planted::Object, false, 0620, EBUSY,
         " belongs to user " + self + " with mode 0620"},
        {"this user's object", Planted::Object, false, 0600, 0, ""},
        {"this user's object that others may read", Planted::Object, false, 0644, 0, ""},
    };
    constexpr const char* kHostile = "hostile_name";
    constexpr const char* kTarget = "hostile_target";
    constexpr uint32_t kObjectSize = 16; // unstamped: zeros, which the stamped open takes as its own
    const std::string path = w5test::ShmPath(kHostile), target = w5test::ShmPath(kTarget);
    const std::string nowhere = w5test::ShmPath("hostile_nowhere");
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        switch (c.planted) {
        case Planted::LinkToObject:
            ASSERT_NO_FATAL_FAILURE(w5test::PlantObject(target, {}, kObjectSize));
            ASSERT_EQ(symlink(FilePath(target).c_str(), FilePath(path).c_str()), 0);
            break;
        case Planted::DanglingLink:
            ASSERT_EQ(symlink(FilePath(nowhere).c_str(), FilePath(path).c_str()), 0);
            break;
        case Planted::Fifo:
            ASSERT_EQ(mkfifo(FilePath(path).c_str(), 0600), 0);
            break;
        case Planted::Directory:
            ASSERT_EQ(mkdir(FilePath(path).c_str(), 0700), 0);
            break;
        case Planted::Object:
            ASSERT_NO_FATAL_FAILURE(w5test::PlantObject(path, {}, kObjectSize));
            if (!w5test::GiveObject(path, c.otherUser ? w5test::kOtherUser : geteuid(), c.mode)) {
                shm_unlink(path.c_str());
                GTEST_SKIP() << "objects cannot be given to another user here (not root)";
            }
            break;
        }
        const std::string before = Seen(path), targetBefore = Seen(target);

        testing::internal::CaptureStderr();
        const int used = OpenUsedObject(kHostile);
        const int usedError = errno;
        HANDLE stamped = CreateStampedMapping({kHostile, kObjectSize, 0x54534554, 1});
        const int stampedError = errno;
        const std::string trace = testing::internal::GetCapturedStderr();
        if (c.error == 0) {
            EXPECT_GE(used, 0);
            EXPECT_NE(stamped, nullptr);
            EXPECT_EQ(trace, "");
        } else {
            EXPECT_EQ(used, -1);
            EXPECT_EQ(usedError, c.error);
            EXPECT_EQ(stamped, nullptr);
            EXPECT_EQ(stampedError, c.error);
            EXPECT_NE(trace.find(path + c.said), std::string::npos) << trace;
        }
        EXPECT_EQ(Seen(path), before) << "left as it was";
        EXPECT_EQ(Seen(target), targetBefore) << "a link's target is never touched";
        EXPECT_EQ(Seen(nowhere), "nothing") << "nor made through a link";
        if (stamped != nullptr) CloseHandle(stamped);
        if (used >= 0) CloseUsedObject(used, kHostile);
        if (c.planted == Planted::Directory) rmdir(FilePath(path).c_str());
        unlink(FilePath(path).c_str());
        unlink(FilePath(target).c_str());
    }
}

} // namespace
