// A USB camera belongs to one process at a time: while this process holds it, a second
// process neither lists nor opens it; once it is closed, the second process gets it.
#include <string>

#include "support/process.h"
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

} // namespace
} // namespace usb30test
