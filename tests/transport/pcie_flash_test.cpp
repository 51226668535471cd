// The board's SPI engine: the NOR flash with the information record, the identification
// registers answered from it or from the FPGA, and the sensor's SPI bridge.
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <thread>
#include <vector>

#include "model_catalogue.h"
#include "pcie_fixture.h"
#include "transport/pcie/pcie_registers.h"
#include "w5api/w5status.h"

namespace {

using PcieFlashTest = PcieTest;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

TEST_F(PcieFlashTest, IdentificationComesFromTheInformationRecord) {
    uint32_t value = 0;
    ASSERT_EQ(zaReadQletPCIE(h, 0x4830, &value), 0);
    EXPECT_EQ(value, w5data::ModelCode("PXP5"));
    ASSERT_EQ(zaReadQletPCIE(h, 0x4858, &value), 0);
    EXPECT_EQ(value, 0x00120345u);
    ASSERT_EQ(zaReadQletPCIE(h, 0x485A, &value), 0);
    EXPECT_EQ(value, 7u);
    ASSERT_EQ(zaReadQletPCIE(h, 0x4834, &value), 0);
    EXPECT_EQ(value, 0x010203u);
    ASSERT_EQ(zaReadQletPCIE(h, 0x48BC, &value), 0);
    EXPECT_EQ(value, 0xB1D8C0u);
    EXPECT_EQ(zaReadQletPCIE(h, 0x4800, &value), ZA_ERR_NOT_SUPPORTED);
}

TEST_F(PcieFlashTest, WithoutARecordTheModelComesFromTheFpgaIdentifier) {
    struct Case {
        uint32_t fpga;
        int32_t result;
        uint32_t model;
    };
    const Case cases[] = {{0x1801, 0, w5data::ModelCode("PXP5")},
                          {0x0E20, 0, w5data::ModelCode("PXE5")},
                          {0x1324, 0, w5data::ModelCode("PXV3")}, // the MT9V034 board: a sensor driver serves it
                          {0xBEEF, ZA_ERR_UNKNOWN_HARDWARE, 0}};
    for (const Case& c : cases) {
        w5sim::PcieBoardConfig config;
        config.infoRecord = false;
        config.fpgaIdentifier = 0x55550000 | c.fpga;
        w5sim::pcieAttach(1, config);
        DeviceHandle* d = OpenHandle(1);
        ASSERT_NE(d, nullptr);
        uint32_t value = 0;
        EXPECT_EQ(zaReadQletPCIE(d, 0x4830, &value), c.result) << std::hex << c.fpga;
        if (c.result == 0) {
            EXPECT_EQ(value, c.model) << std::hex << c.fpga;
        }
        EXPECT_EQ(zaReadQletPCIE(d, 0x4858, &value), ZA_ERR_UNKNOWN_HARDWARE)
            << "no serial number without a record";
        Close(d);
    }
}

TEST_F(PcieFlashTest, EraseTakesWholeBlocksOnlyWhereAWholeBlockIsAsked) {
    ASSERT_EQ(zaEraseEEPROMPCIE(h, 0x20000, 0x10000), 0);
    EXPECT_EQ(board->flash.sectorErases, 1u);
    EXPECT_EQ(board->flash.subsectorErases, 0u);
    ASSERT_EQ(zaEraseEEPROMPCIE(h, 0x21000, 0x10000), 0);
    EXPECT_EQ(board->flash.sectorErases, 17u);
    EXPECT_EQ(board->flash.subsectorErases, 16u);
}

TEST_F(PcieFlashTest, ProgramsSplitAtPagesAndReadBackWhatWasWritten) {
    ASSERT_EQ(zaEraseEEPROMPCIE(h, 0x0, 0x1000), 0);
    std::vector<uint8_t> data = Pattern(10, 3);
    ASSERT_EQ(zaWriteEEPROMPCIE(h, 0x1FE, uint32_t(data.size()), data.data()), 0);
    EXPECT_EQ(board->flash.pagePrograms, 2u) << "2 bytes end the page, 8 go to the next";
    std::vector<uint8_t> back(14);
    ASSERT_EQ(zaReadEEPROMPCIE(h, 0x1FC, uint32_t(back.size()), back.data()), 0);
    EXPECT_EQ(back[0], 0xFF);
    EXPECT_EQ(back[1], 0xFF);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 2));
    EXPECT_EQ(back[12], 0xFF);

    // Lengths that leave 1 to 3 bytes after the whole words, at addresses off any boundary.
    ASSERT_EQ(zaEraseEEPROMPCIE(h, 0x3000, 0x1000), 0);
    uint32_t at = 0x3001;
    for (uint32_t length : {1u, 2u, 3u, 5u, 6u, 7u, 300u}) {
        std::vector<uint8_t> bytes = Pattern(length, uint8_t(length));
        ASSERT_EQ(zaWriteEEPROMPCIE(h, at, length, bytes.data()), 0) << length;
        std::vector<uint8_t> read(length);
        ASSERT_EQ(zaReadEEPROMPCIE(h, at, length, read.data()), 0) << length;
        EXPECT_EQ(read, bytes) << length;
        at += length + 1;
    }
}

TEST_F(PcieFlashTest, RefusesBadArgumentsAndAnswersWithinItsBoundsOnFaults) {
    uint8_t byte = 0;
    EXPECT_EQ(zaReadEEPROMPCIE(h, 0, 1, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaReadEEPROMPCIE(h, 0, 0, &byte), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaWriteEEPROMPCIE(h, 0x3FFFFF, 2, &byte), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaEraseEEPROMPCIE(h, 0xFFFFF000, 0x2000), ZA_ERR_INVALID_ARGUMENT) << "no wrap of the end";
    EXPECT_EQ(zaReadEEPROMPCIE(h, 0x3FFFFF, 1, &byte), 0);

    // The engine's busy bit never clears.
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::spiStuck, true);
    EXPECT_EQ(zaReadEEPROMPCIE(h, 0, 1, &byte), ZA_ERR_TIMEOUT);
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::spiStuck, false);
    // A flash that never finishes its erase.
    board->flash.eraseBusyPolls = ~0u;
    const uint64_t before = w5clock::MonotonicMs();
    EXPECT_EQ(zaEraseEEPROMPCIE(h, 0x8000, 0x1000), ZA_ERR_TIMEOUT);
    EXPECT_LE(w5clock::MonotonicMs() - before, 10000u);
    // A board that has gone.
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::gone, true);
    EXPECT_EQ(zaReadEEPROMPCIE(h, 0, 1, &byte), ZA_ERR_READ);
    EXPECT_NE(zaWriteEEPROMPCIE(h, 0, 1, &byte), 0);
}

TEST_F(PcieFlashTest, ReadReleasesTheEngineTheFpgaHolds) {
    board->registers[0x28 / 4] = 0x41;
    uint8_t record[8] = {};
    ASSERT_EQ(zaReadEEPROMPCIE(h, 0x1000, sizeof record, record), 0);
    EXPECT_EQ(w5sim::pcieRegister(*board, 0x28), 0x01u);
    EXPECT_EQ(record[0], 1) << "version 1";
}

// A process killed in the middle of a flash sequence leaves the chip as it stopped: selected
// in the middle of a page program, or busy with an erase. The next process's first read (the
// serial number at enumeration) ends that command and waits for the chip before it reads;
// before, its read command went into the dead page program (and its bytes onto the flash at
// the release), or a busy chip answered 0xFF, and the camera was counted as none.
TEST_F(PcieFlashTest, AReadEndsWhatAKilledProcessLeftOfAProgramOrAnErase) {
    auto send = [&](uint32_t control, uint32_t data) {
        ASSERT_TRUE(regWriteDWORD(h, kRegSpiControl, control));
        ASSERT_TRUE(regWriteDWORD(h, kRegSpiData, data));
    };
    auto writeEnable = [&] {
        send(0x277, 0x06000000);
        ASSERT_TRUE(regWriteDWORD(h, kRegSpiControl, 0x27F));
    };
    struct Left {
        const char* what;
        std::function<void()> leave;
    };
    board->flash.eraseBusyPolls = 20;
    const Left cases[] = {
        {"a page program, selected", [&] {
             writeEnable();
             send(0xC277, 0x02000000 + 0x200000);
             send(0xC277, 0x12345678);
         }},
        {"a sector erase, busy", [&] {
             writeEnable();
             send(0xC277, 0x20000000 + 0x201000);
             ASSERT_TRUE(regWriteDWORD(h, kRegSpiControl, 0x27F));
         }},
    };
    for (const Left& c : cases) {
        c.leave();
        uint32_t serial = 0;
        EXPECT_EQ(zaReadQletPCIE(h, 0x4858, &serial), 0) << c.what;
        EXPECT_EQ(serial, 0x00120345u) << c.what;
        // The record's first words are untouched: version 1, size 280.
        const std::vector<uint8_t> head = {1, 0, 0, 0, 24, 1, 0, 0};
        EXPECT_EQ(std::vector<uint8_t>(board->flash.memory.begin() + 0x1000, board->flash.memory.begin() + 0x1008),
                  head)
            << c.what;
    }
}

TEST_F(PcieFlashTest, DetectedGeometryIsTheFixedLayout) {
    EXPECT_EQ(zaDetectEEPROMsizePCIE(h), ZA_ERR_NO_CONTEXT);
    _CAMERA& cam = Camera();
    ASSERT_EQ(zaDetectEEPROMsizePCIE(h), 0);
    EXPECT_EQ(cam.flash.flashSize, 0x400000u);
    EXPECT_EQ(cam.flash.sectorSize, 4096u);
    EXPECT_EQ(cam.flash.volume2Start, 0x190000u);
    EXPECT_EQ(cam.flash.factoryInfoAddress, 0x1000u);
}

// The sensor behind the SPI bridge, keeping every write in order.
struct SpiSensor {
    std::map<uint8_t, uint16_t> registers;
    std::vector<std::pair<uint8_t, uint16_t>> writes;
    static uint16_t Read(void* self, uint8_t reg) { return static_cast<SpiSensor*>(self)->registers[reg]; }
    static void Write(void* self, uint8_t reg, uint16_t value) {
        auto& s = *static_cast<SpiSensor*>(self);
        s.registers[reg] = value;
        s.writes.emplace_back(reg, value);
    }
};

uint32_t WriteCommand(uint8_t reg, uint16_t value) {
    return (uint32_t(0x80 | reg) << 24) | (uint32_t(value) << 8);
}

TEST_F(PcieFlashTest, BridgeWritesOfTwoThreadsNeverInterleaveWithEachOtherOrTheFlash) {
    SpiSensor sensor;
    board->sensor.self = &sensor;
    board->sensor.spiRead = SpiSensor::Read;
    board->sensor.spiWrite = SpiSensor::Write;
    ASSERT_EQ(PcieSpiBridgeTransfer(h, WriteCommand(11, 0x0002), nullptr), 0);
    uint16_t value = 0;
    ASSERT_EQ(PcieSpiBridgeTransfer(h, uint32_t(11) << 24, &value), 0);
    EXPECT_EQ(value, 0x0002);

    constexpr int kWrites = 200;
    std::atomic<int> failures{0};
    auto writer = [&](uint8_t reg) {
        for (int i = 0; i < kWrites; ++i)
            if (PcieSpiBridgeTransfer(h, WriteCommand(reg, uint16_t(i)), nullptr) != 0) ++failures;
    };
    std::vector<uint8_t> read(64);
    std::vector<uint8_t> expected(64);
    ASSERT_EQ(zaReadEEPROMPCIE(h, 0x1000, 64, expected.data()), 0);
    std::thread a(writer, 20), b(writer, 21);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(zaReadEEPROMPCIE(h, 0x1000, 64, read.data()), 0);
        EXPECT_EQ(read, expected);
    }
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(board->spiFrameErrors, 0u);
    // Each register got its values in order, every one of them.
    std::map<uint8_t, int> next;
    for (auto [reg, v] : sensor.writes) {
        if (reg == 20 || reg == 21) {
            EXPECT_EQ(v, next[reg]++) << int(reg);
        }
    }
    EXPECT_EQ(next[20], kWrites);
    EXPECT_EQ(next[21], kWrites);
}

} // namespace
