// The PCI Express camera's device node: opening and closing with the per-board lock that
// every open of a board shares, the ioctl wrapper, FPGA register access, the DMA page list
// over a pinned user buffer, the wait for a transfer completion and the sensor registers
// behind the FPGA's I2C master. The register helpers answer 1 on success, 0 on failure.
#pragma once

#include <cstdint>

#include "transport/pcie/pcie_driver.h"
#include "w5api/w5types.h"

struct DeviceHandle;
struct _CAMERA;
struct PcieStream;

inline constexpr size_t kPciePathLength = 4096;

struct PcieDevice {
    int32_t fd;       // the board's descriptor, shared by every record of the board
    HANDLE boardLock; // recursive; shared likewise
    uint32_t minor;
    char path[kPciePathLength];
};

// A new record, or all-ones for a minor of 16 or more, a node that does not open, or no
// memory or lock.
void* OpenDevicePCIE(uint32_t minor);
// Frees the record (the all-ones record is ignored); the board's descriptor and lock go
// with its last record. Always 1.
int32_t CloseDevicePCIE(void* record);

// 1 on success, 0 on failure. The output, when given, receives the driver's answer.
int32_t DeviceIoControl(int32_t fd, uint32_t command, const void* input, uint32_t inputLength, void* output,
                        uint32_t outputLength, uint32_t* bytesReturned, void* overlapped);
int32_t DeviceIoCtl(DeviceHandle* h, uint32_t command, const void* input, uint32_t inputLength, void* output,
                    uint32_t outputLength);

int32_t regReadBYTE(DeviceHandle* h, uint32_t offset, uint8_t* value);
int32_t regReadWORD(DeviceHandle* h, uint32_t offset, uint16_t* value);
int32_t regReadDWORD(DeviceHandle* h, uint32_t offset, uint32_t* value);
int32_t regWriteBYTE(DeviceHandle* h, uint32_t offset, uint8_t value);
int32_t regWriteWORD(DeviceHandle* h, uint32_t offset, uint16_t value);
int32_t regWriteDWORD(DeviceHandle* h, uint32_t offset, uint32_t value);
// count successive reads of one register (the FIFO) in one command.
int32_t regReadDWORDs(DeviceHandle* h, uint32_t offset, uint32_t* values, uint32_t count);

// Pins the buffer of the lock request, builds the descriptor ring in kernel memory and closes
// it, leaving tailPages pages behind the ring; the bus address of descriptor 1, or 0.
uint32_t SetPageList(DeviceHandle* h, PcieStream* s, LOCK_USER_MODE_MEMORY_INPARAMS* lock,
                     uint32_t lockLength, LOCK_USER_MODE_MEMORY_OUTPARAMS* pages, uint32_t pagesLength,
                     uint32_t unused, uint32_t tailPages);
// Frees the descriptor memory and unpins the buffer; the unlock command's result.
int32_t ClearPageList(DeviceHandle* h, PcieStream* s, LOCK_USER_MODE_MEMORY_OUTPARAMS* pages,
                      uint32_t pagesLength, LOCK_USER_MODE_MEMORY_INPARAMS* lock, uint32_t lockLength);

// 0 completed, 258 time-out, -1 error.
int32_t WaitForTransferComplete(DeviceHandle* h, HANDLE event, uint32_t milliseconds);

// Sensor registers through the FPGA's I2C master: 0 or 52.
int32_t ReadWordI2C(DeviceHandle* h, uint8_t device, uint8_t reg, uint16_t* value);
int32_t WriteWordI2C(DeviceHandle* h, uint8_t device, uint8_t reg, uint16_t value);

// The board's lock, also held across processes through the node: held for a whole
// sequence of several register accesses (flash, SPI bridge). Bounded wait.
class PcieBoardSequence {
  public:
    explicit PcieBoardSequence(DeviceHandle* h);
    ~PcieBoardSequence();
    PcieBoardSequence(const PcieBoardSequence&) = delete;
    PcieBoardSequence& operator=(const PcieBoardSequence&) = delete;
    bool held() const { return held_; }

  private:
    PcieDevice* dev_;
    bool held_;
    bool nodeLocked_;
};

// The device record of a live PCI Express handle, else null.
PcieDevice* PcieDeviceOf(const DeviceHandle* h);
