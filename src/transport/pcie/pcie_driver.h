// What the library sends the PCI Express camera driver ("/dev/tolb%d") and what it gets
// back. The driver defines these records: their words are little-endian 32-bit, addresses
// in them are 32-bit user addresses, so everything handed to the driver lies below 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kPcieMinors = 16;
inline constexpr uint32_t kPciePage = 4096;

// ioctl commands of type 'x'.
enum : uint32_t {
    kIoctlRegisterRead = 0xC0147801,
    kIoctlRegisterWrite = 0x40147802,
    kIoctlLockUserMemory = 0xC0147803,
    kIoctlUnlockUserMemory = 0x40147804,
    kIoctlAllocKernelMemory = 0xC0207805,
    kIoctlFreeKernelMemory = 0xC0207806,
    kIoctlStart = 0x40187807,
    kIoctlDummy = 0x7808,
    kIoctlRegisterReadN = 0xC0147809,
};

struct PcieRegisterRequest {
    uint8_t bar; // always 0
    uint8_t pad[3];
    uint32_t offset; // bytes
    uint32_t width;  // 1, 2 or 4
    uint32_t count;
    uint32_t value; // writes: the value; reads: user address of the result array
};
static_assert(sizeof(PcieRegisterRequest) == 20);
static_assert(offsetof(PcieRegisterRequest, value) == 16);

struct PcieStartRequest {
    uint32_t fd;
    uint32_t words[5]; // 2, 0, 52, 1, 0
};
static_assert(sizeof(PcieStartRequest) == 24);

struct LOCK_USER_MODE_MEMORY_INPARAMS {
    uint32_t address; // user address of the buffer
    uint32_t size;    // bytes
    uint32_t pages;   // page entries the answer array holds
    uint32_t last;    // 0
};
static_assert(sizeof(LOCK_USER_MODE_MEMORY_INPARAMS) == 16);

struct LOCK_USER_MODE_MEMORY_OUTPARAMS {
    uint32_t length;     // bytes of the buffer in this page
    uint32_t busAddress; // 0 ends the list
    uint8_t driver[12];
};
static_assert(sizeof(LOCK_USER_MODE_MEMORY_OUTPARAMS) == 20);

struct PcieKernelMemory {
    uint32_t userAddress; // of the library's mapping
    uint32_t busAddress;  // also the offset to map
    uint32_t words[4];
    uint32_t size; // bytes
};
static_assert(sizeof(PcieKernelMemory) == 28);

// One entry of the DMA descriptor ring, written by the library into kernel memory.
struct PcieDmaDescriptor {
    uint32_t busAddress;
    uint32_t zero0;
    uint32_t control; // (index × 8192) | piece length
    uint32_t next;    // bus address of the next descriptor; 1 ends the chain
    uint32_t zero1;
};
static_assert(sizeof(PcieDmaDescriptor) == 20);
inline constexpr uint32_t kDmaEndOfChain = 1;
