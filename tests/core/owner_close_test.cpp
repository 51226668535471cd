// What an owner that has closed its last handle leaves behind while another process still
// holds the camera, and who removes the context object.
#include <gtest/gtest.h>

#include <string>

#include "context_object.h"
#include "support/process.h"
#include "w5api/za.h"

namespace {

TEST(CoreOwnerClose, AClosedOwnerStaysOwnerAndTheLastCloseAnywhereRemovesTheObject) {
    HANDLE owner = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &owner), ZA_OK);
    ASSERT_EQ(zaCheckPrivileges(owner), ZA_OK);

    w5test::Child holder = w5test::Spawn({CAMERA_HELPER, "hold"});
    EXPECT_EQ(w5test::ReadLine(holder), "open=0");
    EXPECT_EQ(w5test::ReadLine(holder), "privileges=52");

    // The owner closes first: it stays the owner while it lives, so a newcomer cannot drive the camera.
    ASSERT_EQ(zaUninitialize(owner), ZA_OK);
    EXPECT_TRUE(ContextObjectExists(kVirtualSerial));
    w5test::Child newcomer = w5test::Spawn({CAMERA_HELPER, "report"});
    std::string privileges;
    for (std::string line = w5test::ReadLine(newcomer); !line.empty(); line = w5test::ReadLine(newcomer))
        if (line.rfind("privileges=", 0) == 0) privileges = line;
    EXPECT_EQ(privileges, "privileges=52");
    EXPECT_EQ(w5test::Finish(newcomer), 0);

    // The owner opens again and drives the camera again.
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &owner), ZA_OK);
    EXPECT_EQ(zaCheckPrivileges(owner), ZA_OK);
    ASSERT_EQ(zaUninitialize(owner), ZA_OK);

    // The non-owner's close is the last one anywhere: the object goes with it.
    w5test::WriteLine(holder, "close");
    EXPECT_EQ(w5test::ReadLine(holder), "close=0");
    EXPECT_EQ(w5test::Finish(holder), 0);
    EXPECT_FALSE(ContextObjectExists(kVirtualSerial));

    // With nobody attached, the next process owns a fresh context.
    w5test::Child next = w5test::Spawn({CAMERA_HELPER, "hold"});
    EXPECT_EQ(w5test::ReadLine(next), "open=0");
    EXPECT_EQ(w5test::ReadLine(next), "privileges=0");
    w5test::WriteLine(next, "close");
    EXPECT_EQ(w5test::ReadLine(next), "close=0");
    EXPECT_EQ(w5test::Finish(next), 0);
    EXPECT_FALSE(ContextObjectExists(kVirtualSerial));
}

} // namespace
