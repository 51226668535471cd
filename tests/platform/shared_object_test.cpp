// Named objects that the last of their users removes: the system's record of users outlives a
// killed process's count, and a process that is just opening an object never keeps one whose
// name is gone.
#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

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

} // namespace
