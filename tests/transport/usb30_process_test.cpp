// A USB camera belongs to one process at a time: while this process holds it, a second
// process neither lists nor opens it; once it is closed, the second process gets it. A program
// killed while it still lets go of its camera makes the next open wait, and then give it. The
// object in which processes mark their claims goes with the last of them.
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/process.h"
#include "support/shared_object_file.h"
#include "support/test_env.h"
#include "transport/usb30_fixture.h"
#include "w5api/za.h"

namespace usb30test {
namespace {

using Usb30Process = Usb30Bed;

struct Seen {
    std::string count, open;
};

Seen SecondProcess(uint32_t serial) {
    w5test::Child child = w5test::Spawn({SECOND_PROCESS, std::to_string(serial)});
    Seen seen{w5test::ReadLine(child), w5test::ReadLine(child)};
    EXPECT_EQ(w5test::Finish(child), 0);
    return seen;
}

TEST_F(Usb30Process, SecondProcessCannotOpenACameraThisOneHolds) {
    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(nullptr, kNewSerial, &h), 0);
    Seen held = SecondProcess(kNewSerial);
    EXPECT_EQ(held.count, "1"); // only the camera nobody holds
    EXPECT_EQ(held.open, "56");
    EXPECT_EQ(zaUninitialize(h), 0);

    Seen freed = SecondProcess(kNewSerial);
    EXPECT_EQ(freed.count, "2");
    EXPECT_EQ(freed.open, "0");
}

// The killed program's helper holds the claim for kHoldMs after the kill, as a program that is
// still shutting down does; the open waits for a going holder ten times that long before it
// takes the camera as held by a live program.
TEST_F(Usb30Process, AnOpenWaitsForAKilledProgramThatStillHoldsTheCamera) {
    static constexpr int kHoldMs = 200;
    w5test::Child owner = w5test::Spawn({GOING_OWNER, std::to_string(kNewSerial)});
    ASSERT_EQ(w5test::ReadLine(owner), "held");
    kill(owner.pid, SIGKILL);
    waitpid(owner.pid, nullptr, 0);
    owner.pid = -1;
    ASSERT_TRUE(bed.claimed(newCam)) << "the claim ended with the killed program: nothing to wait for";
    w5test::Thread letGo([&owner] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
        ::close(owner.input); // the helper ends, and its claim with it
        owner.input = -1;
    });
    HANDLE h = W5_NO_DEVICE;
    EXPECT_EQ(zaInitialize(nullptr, kNewSerial, &h), 0);
    letGo.Join();
    if (h != W5_NO_DEVICE) {
        EXPECT_EQ(zaUninitialize(h), 0);
    }
}

bool ClaimMarksExist() {
    return w5test::ObjectExists(w5test::ShmPath("w5api_UsbClaims"));
}

TEST_F(Usb30Process, TheClaimMarksObjectGoesWithItsLastUser) {
    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(nullptr, kNewSerial, &h), 0);
    EXPECT_TRUE(ClaimMarksExist());
    EXPECT_EQ(SecondProcess(kOldSerial).open, "0");
    EXPECT_TRUE(ClaimMarksExist()) << "this process's claim is still marked in it";
    EXPECT_EQ(zaUninitialize(h), 0);
    EXPECT_FALSE(ClaimMarksExist());

    EXPECT_EQ(SecondProcess(kNewSerial).open, "0");
    EXPECT_FALSE(ClaimMarksExist()) << "a process alone removes it at its last close";
}

} // namespace
} // namespace usb30test
