// The PCI Express device node: the board cache, register access, the driver's 32-bit
// address words, the DMA page list and the sensor's I2C registers.
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "pcie_fixture.h"
#include "transport/pcie/pcie_driver.h"

namespace {

// An I2C sensor: 16-bit registers of device 0x5D.
struct I2cSensor {
    std::map<uint8_t, uint16_t> registers;
    static bool Read(void* self, uint8_t device, uint8_t reg, uint16_t& value) {
        auto& s = *static_cast<I2cSensor*>(self);
        if (device != 0x5D) return false;
        value = s.registers[reg];
        return true;
    }
    static bool Write(void* self, uint8_t device, uint8_t reg, uint16_t value) {
        if (device != 0x5D) return false;
        static_cast<I2cSensor*>(self)->registers[reg] = value;
        return true;
    }
};

using PcieDeviceTest = PcieTest;

TEST_F(PcieDeviceTest, OpensOfOneBoardShareItsDescriptorAndLockUntilTheLastClose) {
    w5sim::pcieAttach(3);
    DeviceHandle* a = OpenHandle(3);
    DeviceHandle* b = OpenHandle(3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(PcieDeviceOf(a)->fd, PcieDeviceOf(b)->fd);
    EXPECT_EQ(PcieDeviceOf(a)->boardLock, PcieDeviceOf(b)->boardLock);
    EXPECT_STREQ(PcieDeviceOf(a)->path, "/dev/tolb3");
    Close(a);
    uint32_t id = 0;
    EXPECT_EQ(regReadDWORD(b, 0x68, &id), 1) << "the other open keeps the node";
    // A board that leaves now cannot be opened again, and closing the last open frees its slot.
    Close(b);
    EXPECT_EQ(OpenDevicePCIE(16), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenDevicePCIE(5), INVALID_HANDLE_VALUE) << "no board at minor 5";
    EXPECT_EQ(CloseDevicePCIE(INVALID_HANDLE_VALUE), 1);
}

TEST_F(PcieDeviceTest, ReadsAreWholeWordsNarrowedAndWritesKeepTheirWidth) {
    board->registers[0x68 / 4] = 0xABCD1801;
    uint16_t word = 0;
    uint8_t byte = 0;
    ASSERT_EQ(regReadWORD(h, 0x68, &word), 1);
    ASSERT_EQ(regReadBYTE(h, 0x68, &byte), 1);
    EXPECT_EQ(word, 0x1801);
    EXPECT_EQ(byte, 0x01);
    // A write of 1 or 2 bytes changes only those bytes of the register.
    ASSERT_EQ(regWriteDWORD(h, 0xB0, 0x11223344), 1);
    ASSERT_EQ(regWriteBYTE(h, 0xB0, 0xAA), 1);
    EXPECT_EQ(w5sim::pcieRegister(*board, 0xB0), 0x112233AAu);
    ASSERT_EQ(regWriteWORD(h, 0xB0, 0xBBCC), 1);
    EXPECT_EQ(w5sim::pcieRegister(*board, 0xB0), 0x1122BBCCu);
    // Several reads of the FIFO in one command.
    for (uint32_t v : {0x40000001u, 0x40000002u, 0x40000003u})
        w5sim::pciePushVector(*board, v);
    uint32_t vectors[3] = {};
    ASSERT_EQ(regReadDWORDs(h, 0x58, vectors, 3), 1);
    EXPECT_EQ(vectors[2], 0x40000003u);
}

TEST_F(PcieDeviceTest, EveryAddressHandedToTheDriverFitsItsThirtyTwoBitWords) {
    // The caller's result lies on its stack, above 4 GiB on 64-bit builds: the read still
    // reaches it, through memory the driver can address.
    uint32_t onStack = 0;
    ASSERT_EQ(regReadDWORD(h, 0x20, &onStack), 1);
    EXPECT_EQ(onStack, 0x010203u);
    // The driver refuses a record it cannot address.
    if (!FitsDriverAddress(&onStack)) {
        uint8_t record[24] = {};
        EXPECT_LT(GetDriverPort().ioctl(PcieDeviceOf(h)->fd, kIoctlRegisterRead, record), 0);
        EXPECT_EQ(errno, EFAULT);
    }
    void* low = AllocDriverMemory(3 * kPciePage);
    ASSERT_NE(low, nullptr);
    EXPECT_TRUE(FitsDriverAddress(static_cast<uint8_t*>(low) + 3 * kPciePage - 1));
    FreeDriverMemory(low, 3 * kPciePage);
}

TEST_F(PcieDeviceTest, PageListCoversAnUnalignedBufferAndClosesItsRing) {
    uint8_t* memory = static_cast<uint8_t*>(AllocDriverMemory(4 * kPciePage));
    ASSERT_NE(memory, nullptr);
    LOCK_USER_MODE_MEMORY_INPARAMS lock{uint32_t(uintptr_t(memory + 100)), 10000, 4, 0};
    LOCK_USER_MODE_MEMORY_OUTPARAMS pages[4] = {};
    PcieStream s{};
    const uint32_t first = SetPageList(h, &s, &lock, sizeof lock, pages, sizeof pages, 0, 3000);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(lock.pages, 3u) << "three pieces";
    auto* ring = reinterpret_cast<const PcieDmaDescriptor*>(uintptr_t(s.kernelAnswer.userAddress));
    EXPECT_EQ(first, s.kernelAnswer.busAddress + 20) << "descriptor 1 starts the ring";
    const uint32_t words[] = {3996, 4096, 8192 + 1908};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ring[i].control, words[i]) << i;
        EXPECT_EQ(ring[i].busAddress, pages[i].busAddress) << i;
    }
    // Too short for a tail of 3000 pages: the ring is descriptor 1 alone, pointing at itself,
    // and the last descriptor ends the chain.
    EXPECT_EQ(s.ringPages, 1u);
    EXPECT_EQ(ring[1].next, first);
    EXPECT_EQ(ring[2].next, kDmaEndOfChain);
    EXPECT_EQ(w5sim::pciePinnedPages(), 3u);
    EXPECT_EQ(ClearPageList(h, &s, pages, sizeof pages, &lock, sizeof lock), 1);
    EXPECT_EQ(w5sim::pciePinnedPages(), 0u);
    EXPECT_EQ(w5sim::pcieKernelBlocks(), 0u);
    FreeDriverMemory(memory, 4 * kPciePage);
}

TEST_F(PcieDeviceTest, RingLeavesItsTailForWrappedFrames) {
    const uint32_t pages = 3010;
    uint8_t* memory = static_cast<uint8_t*>(AllocDriverMemory(size_t(pages) * kPciePage));
    ASSERT_NE(memory, nullptr);
    LOCK_USER_MODE_MEMORY_INPARAMS lock{uint32_t(uintptr_t(memory)), pages * kPciePage, pages + 1, 0};
    std::vector<LOCK_USER_MODE_MEMORY_OUTPARAMS> entries(pages + 1);
    const uint32_t length = uint32_t(entries.size() * sizeof entries[0]);
    PcieStream s{};
    const uint32_t first = SetPageList(h, &s, &lock, sizeof lock, entries.data(), length, 0, 3000);
    ASSERT_NE(first, 0u);
    auto* ring = reinterpret_cast<const PcieDmaDescriptor*>(uintptr_t(s.kernelAnswer.userAddress));
    EXPECT_EQ(s.ringPages, pages - 3000 - 1);
    EXPECT_EQ(s.tailPages, 3000u);
    EXPECT_EQ(ring[s.ringPages].next, first) << "the ring's last page leads back to descriptor 1";
    EXPECT_EQ(ring[pages - 1].next, kDmaEndOfChain);
    EXPECT_EQ(ClearPageList(h, &s, entries.data(), length, &lock, sizeof lock), 1);
    FreeDriverMemory(memory, size_t(pages) * kPciePage);
}

TEST_F(PcieDeviceTest, I2cRegistersReadThroughAnOutParameterAndFailAsFiftyTwo) {
    I2cSensor sensor;
    board->sensor.self = &sensor;
    board->sensor.i2cRead = I2cSensor::Read;
    board->sensor.i2cWrite = I2cSensor::Write;
    ASSERT_EQ(WriteWordI2C(h, 0x5D, 0x07, 0x1F82), 0);
    EXPECT_EQ(sensor.registers[0x07], 0x1F82);
    uint16_t value = 0;
    ASSERT_EQ(ReadWordI2C(h, 0x5D, 0x07, &value), 0);
    EXPECT_EQ(value, 0x1F82);
    // The value 52 is a value, not a failure.
    sensor.registers[0x08] = 52;
    ASSERT_EQ(ReadWordI2C(h, 0x5D, 0x08, &value), 0);
    EXPECT_EQ(value, 52);

    // A master that stays busy: both directions fail, within their polls.
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::i2cStuck, true);
    value = 0x1234;
    EXPECT_EQ(ReadWordI2C(h, 0x5D, 0x07, &value), 52);
    EXPECT_EQ(value, 0x1234) << "nothing written on failure";
    EXPECT_EQ(WriteWordI2C(h, 0x5D, 0x07, 1), 52);
    // A board that has gone.
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::i2cStuck, false);
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::gone, true);
    EXPECT_EQ(ReadWordI2C(h, 0x5D, 0x07, &value), 52);
    EXPECT_EQ(WriteWordI2C(h, 0x5D, 0x07, 1), 52);
}

TEST_F(PcieDeviceTest, TransferWaitTimesOutReadsTheCompletionWordAndReportsAGoneBoard) {
    board->autoFrames = false;
    EXPECT_EQ(WaitForTransferComplete(h, nullptr, 5), 258);
    w5sim::pciePushVector(*board, 0x40000000);
    EXPECT_EQ(WaitForTransferComplete(h, nullptr, 5), 0);
    EXPECT_EQ(WaitForTransferComplete(h, nullptr, 5), 258) << "the word was taken";
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::gone, true);
    EXPECT_EQ(WaitForTransferComplete(h, nullptr, 5), -1);
}

} // namespace
