// Register and block transactions, presence, the stack version and the transport table.
#include <cerrno>

#include "device/device_handle.h"
#include "device/resource_lock.h"
#include "platform/trace.h"
#include "transport/ieee1394/fire_device.h"
#include "transport/ieee1394/fire_transport.h"
#include "w5api/w5status.h"

namespace {

enum class Direction { Read, Write };

// One bus transaction under the port's transport lock: lockFailed when the lock is not
// obtained, failed when the bus refuses, the calling thread has no handle or the camera is
// gone since the open (nothing is sent then), else 0.
int32_t Transact(DeviceHandle* h, Direction direction, uint64_t address, uint32_t length, void* buffer,
                 const char* lockWarning, int32_t lockFailed, int32_t failed) {
    if (!LockResourceAccess(h)) {
        W5_TRACE(3, "%s", lockWarning);
        return lockFailed;
    }
    raw1394handle_t bus = FireLiveHandle(h);
    int rc = -1;
    if (bus != nullptr) {
        auto* quadlets = static_cast<quadlet_t*>(buffer);
        rc = direction == Direction::Read ? raw1394_read(bus, kFireCameraNode, address, length, quadlets)
                                          : raw1394_write(bus, kFireCameraNode, address, length, quadlets);
    }
    const int error = errno;
    unLockResourceAccess(h);
    if (rc == 0) return ZA_OK;
    errno = error;
    return failed;
}

uint64_t RegisterAddress(uint32_t reg) {
    return kFireRegisterSpace + reg;
}

uint64_t RawAddress(uint16_t high, uint32_t low) {
    return uint64_t(high) << 32 | low;
}

int32_t ReadBlock(DeviceHandle* h, uint64_t address, uint32_t length, void* buffer, const char* lockWarning,
                  const char* failure) {
    if (length > kFireLargestBlock) return ZA_ERR_BLOCK_READ;
    const int32_t result =
        Transact(h, Direction::Read, address, length, buffer, lockWarning, ZA_ERR_TIMEOUT, ZA_ERR_BLOCK_READ);
    if (result == ZA_ERR_BLOCK_READ) W5_TRACE(3, failure, errno);
    return result;
}

int32_t WriteBlock(DeviceHandle* h, uint64_t address, uint32_t length, void* data, const char* lockWarning,
                   const char* failure) {
    if (length > kFireLargestBlock) return ZA_ERR_BLOCK_WRITE;
    const int32_t result =
        Transact(h, Direction::Write, address, length, data, lockWarning, ZA_ERR_TIMEOUT, ZA_ERR_BLOCK_WRITE);
    if (result == ZA_ERR_BLOCK_WRITE) W5_TRACE(3, "%s", failure);
    return result;
}

} // namespace

int32_t zaReadQlet1394(DeviceHandle* h, uint32_t reg, uint32_t* value) {
    return Transact(h, Direction::Read, RegisterAddress(reg), 4, value, "zaReadQlet acq hRWMutex failed\r\n",
                    ZA_ERR_TIMEOUT, ZA_ERR_READ);
}

int32_t zaWriteQlet1394(DeviceHandle* h, uint32_t reg, uint32_t value) {
    return Transact(h, Direction::Write, RegisterAddress(reg), 4, &value, "zaWriteQlet acq hRWMutex failed\r\n",
                    ZA_ERR_WRITE, ZA_ERR_WRITE);
}

int32_t zaReadBlockRaw1394(DeviceHandle* h, uint16_t high, uint32_t low, uint32_t length, void* buffer) {
    return ReadBlock(h, RawAddress(high, low), length, buffer, "zaReadBlockRaw acq hRWMutex failed\r\n",
                     "za40ReadBlockRaw fails %X\r\n");
}

int32_t zaWriteBlockRaw1394(DeviceHandle* h, uint16_t high, uint32_t low, uint32_t length, void* data) {
    return WriteBlock(h, RawAddress(high, low), length, data, "zaWriteBlockRaw acq hRWMutex failed\r\n",
                      "zaWriteBlockRaw fails\r\n");
}

int32_t zaReadBlock1394(DeviceHandle* h, uint32_t reg, uint32_t length, void* buffer) {
    return ReadBlock(h, RegisterAddress(reg), length, buffer, "za40ReadBlock acq hRWMutex failed\r\n",
                     "za40ReadBlock fails %X\r\n");
}

int32_t zaWriteBlock1394(DeviceHandle* h, uint32_t reg, uint32_t length, void* data) {
    return WriteBlock(h, RegisterAddress(reg), length, data, "zaWriteBlock acq hRWMutex failed\r\n",
                      "zaWriteBlock fails\r\n");
}

// A generation that moved on since the open means the camera may have left, so it counts as
// gone. Measured from the open, not from the port's set-up: a camera opened again after a
// replug, while the old record still holds the port, is present.
int32_t IsDeviceExist1394(DeviceHandle* h) {
    return FireLiveHandle(h) == nullptr ? 1 : 0;
}

int32_t GetSYSVersion1394(DeviceHandle*, uint32_t* version) {
    if (version == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *version = W5_RAW1394_VERSION;
    return ZA_OK;
}

// StartDataStream and StopDataStream stay empty: callers answer 12.
constexpr TransportTable kFire1394Table{
    .CloseDevice = CloseDevice1394,
    .zaReadQlet = zaReadQlet1394,
    .zaWriteQlet = zaWriteQlet1394,
    .zaReadBlockRaw = zaReadBlockRaw1394,
    .zaWriteBlockRaw = zaWriteBlockRaw1394,
    .zaReadBlock = zaReadBlock1394,
    .zaWriteBlock = zaWriteBlock1394,
    .StopImageAcquisition = StopImageAcquisition1394,
    .StartImageAcquisition = StartImageAcquisition1394,
    .AcquireFirstImage = AcquireFirstImage1394,
    .AcquireImage = AcquireImage1394,
    .FreeResources = FreeResources1394,
    .InitResources = InitResources1394,
    .IsDeviceExist = IsDeviceExist1394,
    .GetSYSVersion = GetSYSVersion1394,
    .CalculateResources = CalculateResources1394,
    .StartVideoStream = StartVideoStream1394,
    .StopVideoStream = StopVideoStream1394,
    .zaReadEEPROM = zaReadEEPROM1394,
    .zaWriteEEPROM = zaWriteEEPROM1394,
    .zaEraseEEPROM = zaEraseEEPROM1394,
    .zaDetectEEPROMsize = zaDetectEEPROMsize1394,
    .WaitForImage = WaitForImage1394,
    .ReleaseAllocatedMemory = ReleaseAllocatedMemory1394,
};

DeviceHandle* D1394_InitFtbl(DeviceHandle* h) {
    h->ops = kFire1394Table;
    return h;
}
