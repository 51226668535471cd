// The flash low level: volume addresses of a sub-array turned into calls of the bound
// camera's flash operations, with every access checked against the sub-array first.
#include "flashfs/flash_device.h"

#include "flashfs/flash_format.h"

#include <cstdio>
#include <cstring>
#include <mutex>

using namespace flashfs;

namespace {

// Carries each read, write and erase from a sub-array offset to a callback of the bound camera.
// The glue fills one shared binding and the built-in sub-array table; FLASH_Init then looks a name
// up in the current table, and the row it finds is the device number for later calls. Read, write
// and erase test that the row is open and the range fits, take a lock of that row, add the row's
// start and call the callback, whose nonzero result becomes one flash status. FLASH_DriverInit
// closes every row, so FLASH_Init has to follow it.
struct Binding {
    void* device = nullptr;
    ZAFS_READ read = nullptr;
    ZAFS_WRITE write = nullptr;
    ZAFS_ERASE erase = nullptr;
    uint32_t blockSize = 0x1000;
};

// One per table row, so callbacks for different sub-arrays may run at the same time.
struct SubArrayState {
    std::mutex readWrite; // around every read and write callback
    std::mutex erase;     // around every erase callback
    bool open = false;
};

Binding gBinding;
SubArrayInfo gSubArrays[kSubArrayCount] = {
    {"kerrnel", 0, 0, 0x20000, 0x8000000, 8},
    {"zaf1", 0, 0x20000, 0x20000, 0, 8},
    {"zaf2", 0, 0x40000, 0x40000, 0, 8},
};
// The table is kept by pointer, not copied: one passed to FLASH_DriverInit must outlive its use
// here.
const SubArrayInfo* gArrays = gSubArrays;
uint32_t gArrayCount = kSubArrayCount;
SubArrayState gDevices[kSubArrayCount];

// Two bounds, because the current table may have fewer rows than gDevices.
bool OpenDevice(uint32_t device) {
    return device < kSubArrayCount && device < gArrayCount && gDevices[device].open;
}

// The range lies inside the sub-array; an access may end exactly at its end.
bool Inside(uint32_t device, uint32_t offset, uint32_t length) {
    uint32_t size = gArrays[device].size;
    // Subtracting after the first test avoids the wrap of offset + length. With size 0x20000 and
    // offset 0x1FF00, length 0x100 fits exactly and 0x101 does not.
    return offset <= size && length <= size - offset;
}

} // namespace

// Three words for each row (device, start, size): row 1 takes words[3] to words[5]. Names stay as
// they are.
void zafsSetConfig(void* handle, const uint32_t words[9]) {
    gBinding.device = handle;
    for (uint32_t row = 0; row < kSubArrayCount; ++row) {
        gSubArrays[row].device = words[3 * row];
        gSubArrays[row].start = words[3 * row + 1];
        gSubArrays[row].size = words[3 * row + 2];
    }
}

void zafsSetFunctions(ZAFS_READ read, ZAFS_WRITE write, ZAFS_ERASE erase, uint32_t blockSize) {
    gBinding.read = read;
    gBinding.write = write;
    gBinding.erase = erase;
    gBinding.blockSize = blockSize;
}

// Open rows stay open, but their reads, writes and erases then return the flash error statuses.
void zafsNULLFunctions(void) {
    gBinding.read = nullptr;
    gBinding.write = nullptr;
    gBinding.erase = nullptr;
}

const SubArrayInfo* FLASH_SubArrays() {
    return gSubArrays;
}

int32_t FLASH_DriverInit(const SubArrayInfo* table, uint32_t count) {
    if (table == nullptr || count > kSubArrayCount) return kBadArgument;
    gArrays = table;
    gArrayCount = count;
    for (SubArrayState& d : gDevices) d.open = false;
    return kOk;
}

// There is no open count: opening a row again succeeds, and a single FLASH_Shutdown closes it for
// all its users.
int32_t FLASH_Init(const char* name, uint32_t* device, FlashInfo* info) {
    if (name == nullptr || device == nullptr) return kBadArgument;
    for (uint32_t row = 0; row < gArrayCount; ++row) {
        if (gArrays[row].name == nullptr || std::strcmp(gArrays[row].name, name) != 0) continue;
        if (info) {
            *info = FlashInfo{};
            info->alignment = kAlignment;
            info->blockSize = gBinding.blockSize;
            // A size of 0x20000 with blocks of 0x1000 gives 32; an unset block size gives 0
            // instead of a division by zero.
            info->blockCount = gBinding.blockSize ? gArrays[row].size / gBinding.blockSize : 0;
            info->flag = 1;
            info->start = gArrays[row].start;
            info->size = gArrays[row].size;
        }
        *device = row;
        gDevices[row].open = true;
        return kOk;
    }
    return kNoSubArray;
}

int32_t FLASH_Read(uint32_t device, void* buffer, uint32_t offset, uint32_t length) {
    if (!OpenDevice(device)) return kFlashBadDevice;
    if (!Inside(device, offset, length)) {
        std::fprintf(stderr, "FlashDevRead attempted to access %d bytes of data at %06X\n", int(length), offset);
        return kBadArgument;
    }
    std::lock_guard guard(gDevices[device].readWrite);
    if (gBinding.read == nullptr ||
        gBinding.read(gBinding.device, gArrays[device].start + offset, length, static_cast<uint8_t*>(buffer)) != 0)
        return kFlashRead;
    return kOk;
}

int32_t FLASH_Write(uint32_t device, const void* data, uint32_t offset, uint32_t length) {
    if (!OpenDevice(device)) return kFlashBadDevice;
    if (!Inside(device, offset, length)) {
        std::fprintf(stderr, "FlashDevWrite attempted to access %d bytes of data at 0x%x\n", int(length), offset);
        return kBadArgument;
    }
    std::lock_guard guard(gDevices[device].readWrite);
    // The transport's write takes a mutable pointer but only reads the bytes.
    if (gBinding.write == nullptr ||
        gBinding.write(gBinding.device, gArrays[device].start + offset, length,
                       const_cast<uint8_t*>(static_cast<const uint8_t*>(data))) != 0)
        return kFlashWrite;
    return kOk;
}

int32_t FLASH_Erase(uint32_t device, uint32_t offset) {
    if (!OpenDevice(device)) return kFlashBadDevice;
    uint32_t block = gBinding.blockSize;
    // Only the offset is tested; Geometry in media.cpp refuses a sub-array whose start is not
    // block aligned.
    if (block == 0 || offset % block != 0) {
        std::fprintf(stderr, "FlashDevEraseBlock address was not block aligned: %06X\n", offset);
        return kBadArgument;
    }
    if (!Inside(device, offset, block)) return kBadArgument;
    std::lock_guard guard(gDevices[device].erase);
    if (gBinding.erase == nullptr || gBinding.erase(gBinding.device, gArrays[device].start + offset, block) != 0)
        return kFlashErase;
    return kOk;
}

int32_t FLASH_Copy(uint32_t device, uint32_t destination, uint32_t source, uint32_t length, void* buffer,
                   uint32_t bufferSize) {
    if (!OpenDevice(device)) return kFlashBadDevice;
    if (length == 0) return kOk;
    // Summed in 64 bits so the ends cannot wrap. Copying 0x200 bytes from 0x1100 to 0x1000
    // overlaps; 0x100 bytes only touch and pass.
    bool overlap = destination < source + uint64_t(length) && source < destination + uint64_t(length);
    if (!Inside(device, destination, length) || !Inside(device, source, length) || overlap || buffer == nullptr ||
        bufferSize == 0) {
        std::fprintf(stderr, "FlashDevCopy attempted to modify %d bytes of data at 0x%x\n", int(length), destination);
        std::fprintf(stderr, "FlashDevCopy attempted to access %d bytes of data at 0x%x\n", int(length), source);
        return kBadArgument;
    }
    // The locks are taken anew for each piece, and a failure leaves earlier pieces written. A
    // length of 0x250 with a 0x100 buffer goes as 0x100, 0x100 and 0x50.
    for (uint32_t done = 0; done < length;) {
        uint32_t piece = length - done < bufferSize ? length - done : bufferSize;
        if (FLASH_Read(device, buffer, source + done, piece) != kOk) return kFlashRead;
        if (FLASH_Write(device, buffer, destination + done, piece) != kOk) return kFlashWrite;
        done += piece;
    }
    return kOk;
}

// Closing a row that is already closed also succeeds.
int32_t FLASH_Shutdown(uint32_t device) {
    if (device >= kSubArrayCount) return kFlashBadDevice;
    gDevices[device].open = false;
    return kOk;
}

// Closes nothing: rows stay open until FLASH_Shutdown or the next FLASH_DriverInit.
int32_t FLASH_DriverShutdown() {
    return kOk;
}
