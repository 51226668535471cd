// The FPGA registers of a PCI Express camera board that the transport uses (byte offsets).
#pragma once

#include <cstdint>

enum PcieRegister : uint32_t {
    kRegDescriptorLow = 0x10,
    kRegDescriptorHigh = 0x14,
    kRegDmaMode = 0x18,
    kRegDmaInfo = 0x1C, // DMA1_INFO
    kRegFpgaVersion = 0x20,
    kRegInit = 0x28,
    kRegFrameRateMode = 0x50,
    kRegFifoCount = 0x54,
    kRegFifoData = 0x58,
    kRegFpgaId = 0x68,
    kRegPacketizer = 0x84, // PACKETIZER_SIZE
    kRegSpiControl = 0xA0,
    kRegSpiData = 0xA4,
};

enum : uint32_t {
    kInitDmaHold = 0x01,
    kInitSpiHold = 0x40,
    kInitStopped = 0xFFFEFFAF,
};

// The flash information record: u32 version (1), u32 size (280), model code, serial number,
// hardware number.
inline constexpr uint32_t kPcieInfoAddress = 0x1000;
struct PcieInfoHead {
    uint32_t version;
    uint32_t size;
    uint32_t modelCode;
    uint32_t serialNumber;
    uint32_t hardwareNumber;
};
static_assert(sizeof(PcieInfoHead) == 20);
inline constexpr uint32_t kPcieInfoVersion = 1;
inline constexpr uint32_t kPcieInfoSize = 280;
