// The IEEE 1394 transport's ports, registers, presence and flash on the simulated bus.
#include <cstring>

#include "transport/ieee1394/fire_device.h"
#include "transport/ieee1394/fire_transport.h"
#include "transport/ieee1394_fixture.h"
#include "model_catalogue.h"
#include "w5api/w5status.h"

using namespace firetest;

namespace {

using PortTest = FireBed;

TEST_F(PortTest, PortNumbersAboveFifteenAreRefusedAndHighBitsIgnored) {
    for (int i = 0; i < 4; ++i) addCamera(100 + i);
    EXPECT_EQ(OpenDevice1394(16), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenDevice1394(0x20010), INVALID_HANDLE_VALUE);
    void* record = OpenDevice1394(0x10003);
    ASSERT_NE(record, INVALID_HANDLE_VALUE);
    EXPECT_EQ(static_cast<Fire1394Device*>(record)->port, 3u);
    EXPECT_STREQ(static_cast<Fire1394Device*>(record)->path, "/dev/fw3");
    EXPECT_EQ(CloseDevice1394(record), 0);
    EXPECT_EQ(CloseDevice1394(INVALID_HANDLE_VALUE), 0);
}

TEST_F(PortTest, TwoRecordsShareThePortUntilTheLastCloses) {
    addCamera(100);
    void* a = OpenDevice1394(0);
    void* b = OpenDevice1394(0);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_EQ(static_cast<Fire1394Device*>(a)->lock, static_cast<Fire1394Device*>(b)->lock);
    raw1394handle_t loop = FireLoopHandle(0);
    ASSERT_NE(loop, nullptr);
    CloseDevice1394(a);
    EXPECT_EQ(FireLoopHandle(0), loop);
    CloseDevice1394(b);
    EXPECT_EQ(FireLoopHandle(0), nullptr);
}

TEST_F(PortTest, APortWithoutBusIsSkipped) {
    EXPECT_EQ(OpenDevice1394(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FireLoopHandle(0), nullptr);
}

TEST_F(PortTest, IdentityRegistersAnswerAndValuesTravelInHostOrder) {
    const int port = addCamera(4711);
    DeviceHandle* h = open(4711);
    ASSERT_NE(h, nullptr);
    uint32_t value = 0;
    EXPECT_EQ(zaReadQlet1394(h, 0x4858, &value), 0);
    EXPECT_EQ(value, 4711u);
    EXPECT_EQ(zaReadQlet1394(h, 0x4830, &value), 0);
    EXPECT_EQ(std::memcmp(&value, "F1ZF", 4), 0);
    EXPECT_EQ(zaReadQlet1394(h, 0x48BC, &value), 0);
    EXPECT_EQ(value, 4096u);

    EXPECT_EQ(zaWriteQlet1394(h, 0x614, 0x80), 0);
    EXPECT_EQ(Bus().space(port, 0xFFFFF0008614ull, 4), (std::vector<uint8_t>{0x80, 0, 0, 0}));
    EXPECT_EQ(Bus().busQuadlet(port, 0x614), 0x80000000u);

    uint8_t block[128];
    for (unsigned i = 0; i < sizeof block; ++i) block[i] = uint8_t(i * 7);
    EXPECT_EQ(zaWriteBlockRaw1394(h, 0xFFFF, 0xF0010000, sizeof block, block), 0);
    EXPECT_EQ(Bus().space(port, 0xFFFFF0010000ull, 128), std::vector<uint8_t>(block, block + 128));
    uint8_t back[128] = {};
    EXPECT_EQ(zaReadBlock1394(h, 0x8000, sizeof back, back), 0);
    EXPECT_EQ(std::memcmp(back, block, sizeof back), 0);
}

TEST_F(PortTest, OversizedBlocksFailBeforeTheBusAndBusFailuresMapToTheirCodes) {
    const int port = addCamera(1);
    DeviceHandle* h = open(1);
    ASSERT_NE(h, nullptr);
    Bus().clearWrites(port);
    uint8_t block[129] = {};
    EXPECT_EQ(zaReadBlockRaw1394(h, 0xFFFF, 0, 129, block), 7);
    EXPECT_EQ(zaWriteBlockRaw1394(h, 0xFFFF, 0, 129, block), 8);
    EXPECT_EQ(zaWriteBlock1394(h, 0, 129, block), 8);
    EXPECT_TRUE(Bus().writes(port).empty());

    struct Case {
        w5sim::FireOp op;
        int32_t (*call)(DeviceHandle*);
        int32_t expected;
    };
    const Case cases[] = {
        {w5sim::FireOp::Read, [](DeviceHandle* d) { uint32_t v; return zaReadQlet1394(d, 0x4858, &v); }, 2},
        {w5sim::FireOp::Write, [](DeviceHandle* d) { return zaWriteQlet1394(d, 0x614, 0); }, 3},
        {w5sim::FireOp::Read, [](DeviceHandle* d) { uint8_t b[8]; return zaReadBlock1394(d, 0, 8, b); }, 7},
        {w5sim::FireOp::Write, [](DeviceHandle* d) { uint8_t b[8] = {}; return zaWriteBlockRaw1394(d, 0xFFFF, 0xF0008000, 8, b); }, 8},
    };
    for (const Case& c : cases) {
        Bus().failTransactions(port, c.op, 1);
        EXPECT_EQ(c.call(h), c.expected);
        EXPECT_EQ(c.call(h), 0); // the device stays usable
    }
}

TEST_F(PortTest, RegisterAddressesAreFormedInSixtyFourBits) {
    const int port = addCamera(1);
    DeviceHandle* h = open(1);
    ASSERT_NE(h, nullptr);
    // 0xF0008000 + 0x0FFF8000 carries into the high part: past the 48-bit space, refused.
    EXPECT_EQ(zaWriteQlet1394(h, 0x0FFF8000, 1), 3);
    EXPECT_EQ(zaWriteQlet1394(h, 0x0FFF7FFC, 0x01020304), 0);
    EXPECT_EQ(Bus().space(port, 0xFFFFFFFFFFFCull, 4), (std::vector<uint8_t>{4, 3, 2, 1}));
}

// A camera whose bus was reset since its open is gone for that record, also once it answers
// again: nothing more is sent to it (it is a new node, without the settings it was given),
// while an open after the reset, even beside the old record on the same port, reaches it.
TEST_F(PortTest, ABusResetOrUnplugMakesTheCameraGone) {
    const int port = addCamera(5);
    DeviceHandle* h = open(5);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(IsDeviceExist1394(h), 0);
    Bus().busReset(port);
    EXPECT_EQ(IsDeviceExist1394(h), 1);
    EXPECT_EQ(IsDeviceExist1394(h), 1);
    Bus().clearWrites(port);
    EXPECT_EQ(zaWriteQlet1394(h, 0x48CC, 1), 3);
    EXPECT_TRUE(Bus().writes(port).empty());

    const int other = addCamera(6);
    DeviceHandle* g = open(6);
    ASSERT_NE(g, nullptr);
    Bus().unplug(other);
    EXPECT_EQ(IsDeviceExist1394(g), 1);
    uint32_t v = 0;
    EXPECT_EQ(zaReadQlet1394(g, 0x4858, &v), 2);
    Bus().replug(other);
    EXPECT_EQ(IsDeviceExist1394(g), 1);
    EXPECT_EQ(zaReadQlet1394(g, 0x4858, &v), 2);
    DeviceHandle* again = open(6);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(IsDeviceExist1394(again), 0);
    EXPECT_EQ(zaReadQlet1394(again, 0x4858, &v), 0);
    EXPECT_EQ(v, 6u);
}

// Flash: size detection, the bounds, write-erase-read round trips and failures.
using FlashTest = FireBed;

TEST_F(FlashTest, SizeDetectionFollowsTheMirror) {
    for (uint32_t bytes : {0x40000u, 0x80000u}) {
        const uint32_t serial = bytes >> 12;
        addCamera(serial, bytes);
        DeviceHandle* h = open(serial);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(zaDetectEEPROMsize1394(h), 0);
        const FlashLayout& f = camera(h)->flash;
        EXPECT_EQ(f.flashSize, bytes);
        EXPECT_EQ(f.sectorSize, 4096u);
        EXPECT_EQ(f.reservedSize, 0x50000u);
        EXPECT_EQ(f.lowestWritableAddress, 0x50000u);
        EXPECT_EQ(f.factoryInfoAddress, 0x4F000u);
        EXPECT_EQ(f.secondFactoryAddress, 0x4F100u);
    }
}

TEST_F(FlashTest, AFailedProbeLeavesTheSizeUnknownAndTheNextCallDetectsAgain) {
    const int port = addCamera(9, 0x80000);
    DeviceHandle* h = open(9);
    ASSERT_NE(h, nullptr);
    Bus().failTransactions(port, w5sim::FireOp::Read, 1, 1);
    EXPECT_EQ(zaDetectEEPROMsize1394(h), 7);
    EXPECT_EQ(camera(h)->flash.flashSize, 0u);
    EXPECT_EQ(camera(h)->flash.volume2Start, 0x60000u);
    uint8_t b[4];
    EXPECT_EQ(zaReadEEPROM1394(h, 0, 4, b), 0);
    EXPECT_EQ(camera(h)->flash.flashSize, 0x80000u);
}

// A process killed after it sent a sector erase leaves the chip busy, answering reads with
// 0xFF; the next process's size detection and reads wait for the erase to end. Before they
// did, both mirror probes read 0xFF alike and the 512 KB flash passed for 256 KB, which put
// the volume at 0x60000 beyond it for every later process of that context.
TEST_F(FlashTest, DetectionAndReadsWaitForAnEraseADeadProcessLeftRunning) {
    const int port = addCamera(9, 0x80000);
    DeviceHandle* h = open(9);
    ASSERT_NE(h, nullptr);
    Bus().setFlashBusyPolls(port, 0, 20);
    // The erase command of zaEraseEEPROM1394, its process gone before the first status poll.
    auto eraseLeftRunning = [&](uint32_t sector) {
        ASSERT_EQ(zaWriteQlet1394(h, 0x48EC, 0x500100), 0);
        ASSERT_EQ(zaWriteQlet1394(h, 0x48E0, 6), 0);
        ASSERT_EQ(zaWriteQlet1394(h, 0x48E8, 0x20000000 | sector), 0);
    };
    eraseLeftRunning(0x61000);
    EXPECT_EQ(zaDetectEEPROMsize1394(h), 0);
    EXPECT_EQ(camera(h)->flash.flashSize, 0x80000u);

    // The fixture's factory bytes at the mirror test address are 1 to 32.
    std::vector<uint8_t> factory(32), back(32);
    for (unsigned i = 0; i < factory.size(); ++i) factory[i] = uint8_t(i + 1);
    eraseLeftRunning(0x62000);
    EXPECT_EQ(zaReadEEPROM1394(h, 0x8000, 32, back.data()), 0);
    EXPECT_EQ(back, factory);
    EXPECT_EQ(Bus().flash(port, 0x62000, 4096), std::vector<uint8_t>(4096, 0xFF));
}

// The five calls an application reaches directly take the handle zaInitialize gave it.
TEST_F(FlashTest, ExportedCallsWorkOnTheApplicationsHandle) {
    const int port = addCamera(9, 0x80000);
    HANDLE handle = open(9);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(zaDetectEEPROMsize1394(handle), 0);
    EXPECT_EQ(camera(ToDevice(handle))->flash.flashSize, 0x80000u);
    std::vector<uint8_t> data(40);
    for (unsigned i = 0; i < data.size(); ++i) data[i] = uint8_t(3 * i + 1);
    EXPECT_EQ(zaEraseEEPROM1394(handle, 0x52000, 4096), 0);
    EXPECT_EQ(Bus().flash(port, 0x52000, 4096), std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(zaWriteEEPROM1394(handle, 0x52020, uint32_t(data.size()), data.data()), 0);
    EXPECT_EQ(Bus().flash(port, 0x52020, 40), data);
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(zaReadEEPROM1394(handle, 0x52020, uint32_t(back.size()), back.data()), 0);
    EXPECT_EQ(back, data);
    // The register block read: the serial number register, as the camera holds it.
    uint32_t serial = 0;
    EXPECT_EQ(zaReadBlock1394(handle, 0x4858, 4, &serial), 0);
    EXPECT_EQ(serial, 9u);
    EXPECT_EQ(zaReadBlock1394(handle, 0x4858, 129, back.data()), 7);
    // Bounds as the transport keeps them: below the lowest writable address nothing is sent.
    EXPECT_EQ(zaWriteEEPROM1394(handle, 0x1000, 4, data.data()), 11);
    EXPECT_EQ(zaEraseEEPROM1394(handle, 0x52800, 4096), 11);

    // What the application may get wrong is refused before the bus is touched.
    EXPECT_EQ(zaReadEEPROM1394(handle, 0x52020, 4, nullptr), 11);
    EXPECT_EQ(zaReadBlock1394(handle, 0x4858, 4, nullptr), 11);
    EXPECT_EQ(zaWriteEEPROM1394(handle, 0x52020, 4, nullptr), 11);
    int notAHandle = 0;
    for (HANDLE bad : {W5_NO_DEVICE, HANDLE(nullptr), HANDLE(&notAHandle)}) {
        EXPECT_EQ(zaDetectEEPROMsize1394(bad), 1);
        EXPECT_EQ(zaReadEEPROM1394(bad, 0, 4, back.data()), 1);
        EXPECT_EQ(zaWriteEEPROM1394(bad, 0x52020, 4, data.data()), 1);
        EXPECT_EQ(zaEraseEEPROM1394(bad, 0x52000, 4096), 1);
        EXPECT_EQ(zaReadBlock1394(bad, 0x4858, 4, &serial), 1);
    }
    // A camera on another bus: the virtual camera.
    HANDLE other = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, w5data::kVirtualSerialNumber, &other), ZA_OK);
    EXPECT_EQ(zaDetectEEPROMsize1394(other), 12);
    EXPECT_EQ(zaReadBlock1394(other, 0x4858, 4, &serial), 12);
    EXPECT_EQ(zaUninitialize(other), ZA_OK);
}

TEST_F(FlashTest, WriteEraseAndReadRoundTrip) {
    const int port = addCamera(9, 0x80000);
    DeviceHandle* h = open(9);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> data(100);
    for (unsigned i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ 0x5A);
    EXPECT_EQ(zaEraseEEPROM1394(h, 0x51000, 1), 0);
    EXPECT_EQ(zaWriteEEPROM1394(h, 0x51010, uint32_t(data.size()), data.data()), 0);
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(zaReadEEPROM1394(h, 0x51010, uint32_t(back.size()), back.data()), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(Bus().flash(port, 0x51010, 100), data);

    // A length that is not a multiple of the sector still erases the whole last sector.
    EXPECT_EQ(zaEraseEEPROM1394(h, 0x51000, 4097 - 4096), 0);
    EXPECT_EQ(Bus().flash(port, 0x51000, 4096), std::vector<uint8_t>(4096, 0xFF));
    EXPECT_EQ(zaReadEEPROM1394(h, 0, 0, back.data()), 0);
}

TEST_F(FlashTest, BoundsAreCheckedBeforeAnythingIsSent) {
    const int port = addCamera(9, 0x40000);
    DeviceHandle* h = open(9);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(zaDetectEEPROMsize1394(h), 0);
    // The other cameras' layout reserves up to 0x50000, beyond this small flash.
    camera(h)->flash.lowestWritableAddress = 0x20000;
    Bus().clearWrites(port);
    uint8_t data[32] = {};
    EXPECT_EQ(zaWriteEEPROM1394(h, 0x1FFFF, 1, data), 11);
    EXPECT_EQ(zaEraseEEPROM1394(h, 0x20800, 4096), 11); // not sector-aligned
    EXPECT_EQ(Bus().writes(port).size(), 1u);             // the erase's prepare word only
    Bus().clearWrites(port);
    // A piece must end inside the flash, or the mirror overwrites its start.
    EXPECT_EQ(zaWriteEEPROM1394(h, 0x3FFF0, 32, data), 11);
    EXPECT_EQ(zaEraseEEPROM1394(h, 0x40000, 4096), 11);
    EXPECT_EQ(zaReadEEPROM1394(h, 0x3FFF0, 32, data), 11);
    EXPECT_EQ(zaWriteEEPROM1394(h, 0x3FFE0, 32, data), 0);
    for (const w5sim::FireWrite& w : Bus().writes(port))
        if (w.address < 0xFFFFF0008000ull) {
            EXPECT_EQ(w.address, 0xFFFF00000000ull + 0x3FFE0);
        }
}

TEST_F(FlashTest, FailedWritesAndAStuckBusyBitAreReported) {
    const int port = addCamera(9, 0x80000);
    DeviceHandle* h = open(9);
    ASSERT_NE(h, nullptr);
    uint8_t data[40] = {};
    EXPECT_EQ(zaDetectEEPROMsize1394(h), 0);
    // Prepare, write enable, then the block of the first piece.
    Bus().failTransactions(port, w5sim::FireOp::Write, 1, 2);
    EXPECT_EQ(zaWriteEEPROM1394(h, 0x60000, sizeof data, data), 8);
    Bus().failTransactions(port, w5sim::FireOp::Write, 1, 1);
    EXPECT_EQ(zaWriteEEPROM1394(h, 0x60000, sizeof data, data), 3);
    Bus().failTransactions(port, w5sim::FireOp::Read, 1, 1);
    EXPECT_EQ(zaEraseEEPROM1394(h, 0x60000, 4096), 2);
    // The erase ended with the chip still busy: the next write waits for it, then writes.
    uint8_t pattern[4] = {1, 2, 3, 4};
    EXPECT_EQ(zaWriteEEPROM1394(h, 0x60000, 4, pattern), 0);
    EXPECT_EQ(Bus().flash(port, 0x60000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));

    w5clock::UseVirtualClock(true);
    Bus().setFlashBusyPolls(port, 1000000, 1000000);
    EXPECT_EQ(zaWriteEEPROM1394(h, 0x60000, 4, data), 10);
    EXPECT_EQ(zaEraseEEPROM1394(h, 0x61000, 4096), 10);
}

} // namespace
