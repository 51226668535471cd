/*
 * Runs a camera board through its driver node. Opens of one minor share a descriptor and a lock,
 * counted in a cache, while each open gets its own record. Register access, I2C transfers and page
 * lists go through DeviceIoControl, which copies the request into memory that 32-bit addresses
 * reach, appends the answer's address and issues the command. Without an open record the
 * descriptor is -1 and these calls fail before they reach the driver. I2C transfers hold the
 * board's lock for their several steps; PcieBoardSequence adds a lock on the node against other
 * processes.
 */
#include "transport/pcie/pcie_device.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>

#include "device/device_handle.h"
#include "platform/poll.h"
#include "platform/driver_port.h"
#include "platform/held_mutex.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/pcie/pcie_stream.h"
#include "w5api/w5status.h"

namespace {

inline void* const kClosedRecord = reinterpret_cast<void*>(intptr_t{-1});

// The board cache: one descriptor and lock per minor, shared by every open of the board.
struct BoardEntry {
    int32_t fd = -1; // -1 closed (descriptor 0 is a valid one)
    // Records that still borrow fd and lock; when it falls to 0 both are closed and the entry is
    // reset.
    uint32_t users = 0;
    HANDLE lock = nullptr;
    uint32_t sequenceDepth = 0; // nested board sequences of the thread holding the lock
};
// Guards opening, closing and the user counts. sequenceDepth is not under it: that field changes
// only while the board's own lock is held.
std::mutex fdmutex;
std::array<BoardEntry, kPcieMinors> boards;

// Bounds the wait for the board's lock and, separately, the poll for the node's lock, so entering
// a board sequence can take about 10 s before it gives up.
constexpr uint32_t kBoardLockWaitMs = 5000;
// The polls have no pause between them, so the bound is a number of register reads, not a time.
constexpr uint32_t kI2cPolls = 1000;
constexpr int32_t kI2cFailed = 52; // the sensor drivers' code for a failed serial-bus transfer

// FPGA I2C master.
enum : uint32_t {
    kI2cCommand = 0x90,
    kI2cStatus = 0x94,
    kI2cData = 0x98,
    kI2cBusy = 0x20000000, // any of bits 29 to 31
    kI2cWriteRegister = 0x842000,
    kI2cReadWord = 0x1000000 + 0xC82000,
    kI2cWriteWord = 0xCC2000,
};

// Memory below 4 GiB for the request blocks and results of one thread's driver calls.
class DriverScratch {
  public:
    // Two pages, so that filling the request block of a driver call cannot overwrite the result
    // area whose address that same request carries.
    static constexpr size_t kBytes = 2 * kPciePage;
    static constexpr size_t kBlockBytes = kPciePage; // the request block; results behind it
    ~DriverScratch() { FreeDriverMemory(base_, kBytes); }
    // Allocates on first use. After a failed allocation base_ stays null, so the next call tries
    // again.
    uint8_t* get() {
        if (base_ == nullptr) base_ = static_cast<uint8_t*>(AllocDriverMemory(kBytes));
        return base_;
    }

  private:
    uint8_t* base_ = nullptr;
};
// One per thread, so driver calls on different threads need no lock for it. Within a thread only
// one small DriverBlock may be alive at a time, since each starts at the same address.
thread_local DriverScratch scratch;

// Keeps the low 32 bits, so it is right only for addresses below 4 GiB; null gives 0.
uint32_t Address32(const void* p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

// A block of driver memory for one call: the thread's scratch when it fits, else its own.
class DriverBlock {
  public:
    explicit DriverBlock(size_t bytes) : bytes_(bytes) {
        // A block of 4096 bytes still uses the scratch; 4097 bytes get an allocation of their own,
        // which the destructor frees.
        if (bytes <= DriverScratch::kBlockBytes) {
            p_ = scratch.get();
        } else {
            p_ = static_cast<uint8_t*>(AllocDriverMemory(bytes));
            own_ = true;
        }
        // The scratch still holds the bytes of the thread's previous call. A null data() means
        // there was no memory, and the caller has to test for it.
        if (p_ != nullptr) std::memset(p_, 0, bytes);
    }
    ~DriverBlock() {
        if (own_) FreeDriverMemory(p_, bytes_);
    }
    // A copy would free an owned block twice.
    DriverBlock(const DriverBlock&) = delete;
    DriverBlock& operator=(const DriverBlock&) = delete;
    uint8_t* data() const { return p_; }

  private:
    size_t bytes_;
    uint8_t* p_ = nullptr;
    bool own_ = false;
};

// The results of a register read: behind the request block in the thread's scratch.
uint32_t* ResultArea() {
    uint8_t* base = scratch.get();
    return base ? reinterpret_cast<uint32_t*>(base + DriverScratch::kBlockBytes) : nullptr;
}
// 1024 words: the 4096 bytes behind the request block, divided by 4.
constexpr uint32_t kResultWords = (DriverScratch::kBytes - DriverScratch::kBlockBytes) / sizeof(uint32_t);

// Answers -1 for a handle without an open record. DeviceIoControl refuses that, which is why the
// register helpers do not check the handle themselves.
int32_t DriverFd(const DeviceHandle* h) {
    const PcieDevice* d = PcieDeviceOf(h);
    return d != nullptr ? d->fd : -1;
}

// The driver stores the words through the address in request.value, not through the command's
// output, so the output is null here. A count of 0 or above 1024 answers 0 without a read, and
// values is written only on success.
int32_t ReadRegisterArray(DeviceHandle* h, uint32_t offset, uint32_t* values, uint32_t count,
                          uint32_t command) {
    uint32_t* result = ResultArea();
    if (result == nullptr || count == 0 || count > kResultWords) return 0;
    PcieRegisterRequest request{};
    request.offset = offset;
    request.width = 4;
    request.count = count;
    request.value = Address32(result);
    if (!DeviceIoControl(DriverFd(h), command, &request, sizeof request, nullptr, 0, nullptr, nullptr)) {
        W5_TRACE(4, "regReadDWORD: Error read reg %X error %08X\r\n", offset, uint32_t(errno));
        return 0;
    }
    std::memcpy(values, result, count * sizeof(uint32_t));
    return 1;
}

// The value travels inside the request, so unlike a read this needs no result memory.
int32_t WriteRegister(DeviceHandle* h, uint32_t offset, uint32_t width, uint32_t value) {
    PcieRegisterRequest request{};
    request.offset = offset;
    request.width = width;
    request.count = 1;
    request.value = value;
    return DeviceIoControl(DriverFd(h), kIoctlRegisterWrite, &request, sizeof request, nullptr, 0, nullptr,
                           nullptr);
}

// Polls the I2C master's status until it is idle: true when idle, false when still busy after
// every poll or when a read failed (failed set).
bool I2cIdle(DeviceHandle* h, bool& failed) {
    uint32_t status = kI2cBusy;
    for (uint32_t i = 0; i < kI2cPolls; ++i) {
        if (!regReadDWORD(h, kI2cStatus, &status)) {
            failed = true;
            return false;
        }
        // Comparing with bit 29 tests bits 29 to 31 together: 0x1FFFFFFF is idle, while 0x20000000
        // and anything above it is busy.
        if (status < kI2cBusy) return true;
    }
    return false;
}

} // namespace

// The cast is unchecked: only null and the all-ones mark are filtered out, so the handle's record
// must be one that OpenDevicePCIE made.
PcieDevice* PcieDeviceOf(const DeviceHandle* h) {
    if (h == nullptr || h->record == nullptr || h->record == kClosedRecord) return nullptr;
    return static_cast<PcieDevice*>(h->record);
}

void* OpenDevicePCIE(uint32_t minor) {
    if (minor >= kPcieMinors) return kClosedRecord;
    std::lock_guard guard(fdmutex);
    BoardEntry& board = boards[minor];
    char path[kPciePathLength];
    std::snprintf(path, sizeof path, "/dev/tolb%u", minor);
    const DriverPort& port = GetDriverPort();
    // Only the first open of a board opens the node and creates the lock; later ones find both in
    // the entry.
    const bool fresh = board.fd < 0;
    if (fresh) {
        const int fd = port.open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (minor == 0) W5_TRACE(0, "Can not open TOLBANE driver\n");
            return kClosedRecord;
        }
        // The entry is filled only once descriptor and lock both exist, so a failure here leaves
        // the board closed and the next open starts afresh.
        HANDLE lock = CreateMutex(nullptr, 0, nullptr);
        if (lock == nullptr) {
            port.close(fd);
            return kClosedRecord;
        }
        board.fd = fd;
        board.lock = lock;
    }
    auto* d = static_cast<PcieDevice*>(std::calloc(1, sizeof(PcieDevice)));
    if (d == nullptr) {
        // Undo the open only if this call made it; otherwise other records are still using the
        // descriptor and lock.
        if (fresh && board.users == 0) {
            port.close(board.fd);
            CloseHandle(board.lock);
            board = BoardEntry{};
        }
        return kClosedRecord;
    }
    ++board.users;
    d->fd = board.fd;
    d->boardLock = board.lock;
    d->minor = minor;
    std::memcpy(d->path, path, sizeof path);
    return d;
}

// Finds the board by the record's descriptor, not by its minor. The record is freed even when no
// board matches, so it must not be used or closed again.
int32_t CloseDevicePCIE(void* record) {
    if (record == nullptr || record == kClosedRecord) return 1;
    auto* d = static_cast<PcieDevice*>(record);
    {
        std::lock_guard guard(fdmutex);
        BoardEntry* board = nullptr;
        for (BoardEntry& b : boards)
            if (b.fd >= 0 && b.fd == d->fd && b.users > 0) board = &b;
        if (board == nullptr) {
            W5_TRACE(0, "Tried to close not opened device!!!\n");
        } else if (--board->users == 0) {
            // The last record is going, so no thread may still be using this descriptor or holding
            // the lock.
            GetDriverPort().close(board->fd);
            CloseHandle(board->lock);
            *board = BoardEntry{};
        }
    }
    std::free(d);
    return 1;
}

// The block sent is the input, then a 4-byte answer address, then room for the answer if it is
// bounced. Commands on kernel memory get extra work on this side: the mapping is made after the
// driver allocates and removed before the driver frees.
int32_t DeviceIoControl(int32_t fd, uint32_t command, const void* input, uint32_t inputLength, void* output,
                        uint32_t outputLength, uint32_t* /*bytesReturned*/, void* /*overlapped*/) {
    if (fd < 0) return 0;
    const DriverPort& port = GetDriverPort();
    // The driver reads the record with the output address as its last word; both must fit
    // its 32-bit words, so an output above 4 GiB goes through driver memory.
    const bool bounce = output != nullptr && !FitsDriverAddress(static_cast<uint8_t*>(output) + outputLength);
    // A register read has 20 bytes of input and no output, so it sends 24 bytes with the last word
    // 0. A bounced output of 2000 bytes would make it 2024, with the answer at offset 24.
    const size_t blockBytes = size_t(inputLength) + 4 + (bounce ? outputLength : 0);
    DriverBlock block(blockBytes);
    if (block.data() == nullptr) return 0;
    uint8_t* answer = bounce ? block.data() + inputLength + 4 : static_cast<uint8_t*>(output);
    if (input != nullptr) std::memcpy(block.data(), input, inputLength);
    const uint32_t answerAddress = Address32(answer);
    std::memcpy(block.data() + inputLength, &answerAddress, 4);

    if (command == kIoctlDummy) W5_TRACE(0, "Dummy ioctl was called\n");
    if (command == kIoctlFreeKernelMemory && input != nullptr && inputLength >= sizeof(PcieKernelMemory)) {
        PcieKernelMemory record;
        std::memcpy(&record, input, sizeof record);
        // Unmap before the driver is asked to free the memory; if the unmap fails, the command is
        // not sent.
        if (record.userAddress != 0 &&
            port.munmap(reinterpret_cast<void*>(uintptr_t(record.userAddress)), record.size) != 0)
            return 0;
    }
    if (port.ioctl(fd, command, block.data()) < 0) return 0;
    // The driver's answer gives only the bus address for the mapping; the user address is filled
    // in here, once the memory is mapped.
    if (command == kIoctlAllocKernelMemory && answer != nullptr && outputLength >= sizeof(PcieKernelMemory) &&
        inputLength >= sizeof(PcieKernelMemory)) {
        PcieKernelMemory request, reply;
        std::memcpy(&request, input, sizeof request);
        std::memcpy(&reply, answer, sizeof reply);
        int flags = MAP_SHARED;
#if defined(__x86_64__)
        // Asks for a mapping in the low 2 GiB. Without this flag the address check after the mmap
        // decides whether the result is usable.
        flags |= MAP_32BIT;
#endif
        void* mapping =
            port.mmap(nullptr, request.size, PROT_READ | PROT_WRITE, flags, fd, off_t(reply.busAddress));
        // The last byte is tested, not the one behind it, because the whole mapping has to be
        // reachable with 32-bit addresses.
        if (mapping == MAP_FAILED || !FitsDriverAddress(static_cast<uint8_t*>(mapping) + request.size - 1)) {
            if (mapping != MAP_FAILED) port.munmap(mapping, request.size);
            // Nothing is mapped any more, so the memory goes back with a direct command that
            // reuses the block; its first 28 bytes become the record to free.
            reply.userAddress = 0;
            std::memcpy(block.data(), &reply, sizeof reply);
            port.ioctl(fd, kIoctlFreeKernelMemory, block.data());
            return 0;
        }
        // The size stays with the record, whether or not the driver echoes it: the unmap needs it.
        reply.userAddress = Address32(mapping);
        reply.size = request.size;
        std::memcpy(answer, &reply, sizeof reply);
    }
    // Reached only on success, so a bounced output stays untouched when the command fails.
    if (bounce) std::memcpy(output, answer, outputLength);
    return 1;
}

int32_t DeviceIoCtl(DeviceHandle* h, uint32_t command, const void* input, uint32_t inputLength, void* output,
                    uint32_t outputLength) {
    return DeviceIoControl(DriverFd(h), command, input, inputLength, output, outputLength, nullptr, nullptr);
}

int32_t regReadDWORD(DeviceHandle* h, uint32_t offset, uint32_t* value) {
    return ReadRegisterArray(h, offset, value, 1, kIoctlRegisterRead);
}
// Reads the full 32-bit word at the offset and keeps its low half; value is left alone on failure.
// regReadBYTE does the same with the low 8 bits.
int32_t regReadWORD(DeviceHandle* h, uint32_t offset, uint16_t* value) {
    uint32_t word = 0;
    if (!ReadRegisterArray(h, offset, &word, 1, kIoctlRegisterRead)) return 0;
    *value = uint16_t(word);
    return 1;
}
int32_t regReadBYTE(DeviceHandle* h, uint32_t offset, uint8_t* value) {
    uint32_t word = 0;
    if (!ReadRegisterArray(h, offset, &word, 1, kIoctlRegisterRead)) return 0;
    *value = uint8_t(word);
    return 1;
}
// Limited to 1024 words a call; a larger count answers 0 without reading, so the caller has to
// split it.
int32_t regReadDWORDs(DeviceHandle* h, uint32_t offset, uint32_t* values, uint32_t count) {
    return ReadRegisterArray(h, offset, values, count, kIoctlRegisterReadN);
}
int32_t regWriteDWORD(DeviceHandle* h, uint32_t offset, uint32_t value) {
    if (WriteRegister(h, offset, 4, value)) return 1;
    W5_TRACE(4, "regWriteDWORD: Error write reg %X error %08X\r\n", offset, uint32_t(errno));
    return 0;
}
int32_t regWriteWORD(DeviceHandle* h, uint32_t offset, uint16_t value) {
    return WriteRegister(h, offset, 2, value);
}
int32_t regWriteBYTE(DeviceHandle* h, uint32_t offset, uint8_t value) {
    return WriteRegister(h, offset, 1, value);
}

int32_t WaitForTransferComplete(DeviceHandle* h, HANDLE /*event*/, uint32_t milliseconds) {
    const int fd = DriverFd(h);
    if (fd < 0) return -1;
    const DriverPort& port = GetDriverPort();
    pollfd node{fd, POLLIN, 0};
    // 1500 ms becomes 1 s and 500000000 ns.
    const timespec timeout{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    sigset_t all;
    // With signals blocked during the wait, a handler cannot cut it short and make it look like an
    // error.
    sigfillset(&all);
    const int ready = port.ppoll(&node, 1, &timeout, &all);
    if (ready < 0) return -1;
    if (ready == 0) return WAIT_TIMEOUT;
    // Tested before the read, so an error or hang-up is reported as -1 even if data is waiting
    // too.
    if (node.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    uint32_t word = 0;
    ssize_t got;
    // The signal mask held only inside ppoll, so an interrupted read is repeated here. A short
    // read counts as an error.
    do {
        got = port.read(fd, &word, sizeof word);
    } while (got < 0 && errno == EINTR);
    return got == ssize_t(sizeof word) ? 0 : -1;
}

// Two transfers: the first sends the register number, the second fetches its word. The board's
// lock spans both, so another thread's transfer cannot change the selected register in between.
int32_t ReadWordI2C(DeviceHandle* h, uint8_t device, uint8_t reg, uint16_t* value) {
    PcieDevice* d = PcieDeviceOf(h);
    HeldMutex lock(d ? d->boardLock : nullptr, kBoardLockWaitMs);
    if (!lock.held()) {
        W5_TRACE(3, "zaWriteQlet access failed\r\n");
        return kI2cFailed;
    }
    bool failed = false;
    I2cIdle(h, failed); // a master still busy here is tried anyway
    // The register number goes in the top byte and the device address in bits 25 to 31: register
    // 0x12 gives 0x12000000, device 0x48 gives 0x90000000 before the command bits are added.
    if (failed || !regWriteDWORD(h, kI2cData, uint32_t(reg) << 24) ||
        !regWriteDWORD(h, kI2cCommand, (uint32_t(device) << 25) + kI2cWriteRegister))
        return kI2cFailed;
    // Only a failed status read stops the transfer here; a master still busy after the polls gets
    // the read command anyway.
    I2cIdle(h, failed);
    if (failed || !regWriteDWORD(h, kI2cCommand, (uint32_t(device) << 25) + kI2cReadWord)) return kI2cFailed;
    // This wait has to end idle, because the data register holds the answer only once the transfer
    // is over.
    if (!I2cIdle(h, failed)) return kI2cFailed;
    // The word arrives in the upper half: 0x12340000 gives 0x1234.
    uint32_t data = 0;
    if (!regReadDWORD(h, kI2cData, &data)) return kI2cFailed;
    *value = uint16_t(data >> 16);
    return ZA_OK;
}

int32_t WriteWordI2C(DeviceHandle* h, uint8_t device, uint8_t reg, uint16_t value) {
    PcieDevice* d = PcieDeviceOf(h);
    HeldMutex lock(d ? d->boardLock : nullptr, kBoardLockWaitMs);
    if (!lock.held()) {
        W5_TRACE(3, "zaWriteQlet acq access failed\r\n");
        return kI2cFailed;
    }
    // Register and value share one data word, so a single transfer is enough: register 0x30 with
    // value 0x1234 gives 0x30123400.
    if (!regWriteDWORD(h, kI2cData, (uint32_t(reg) << 24) + (uint32_t(value) << 8)) ||
        !regWriteDWORD(h, kI2cCommand, (uint32_t(device) << 25) + kI2cWriteWord))
        return kI2cFailed;
    // A write the master has not finished after every poll did not happen.
    bool failed = false;
    return I2cIdle(h, failed) ? ZA_OK : kI2cFailed;
}

PcieBoardSequence::PcieBoardSequence(DeviceHandle* h)
    : dev_(PcieDeviceOf(h)), held_(false), nodeLocked_(false) {
    // The mutex comes first because a flock belongs to the open descriptor, which all threads here
    // share: it keeps out other processes but not other threads.
    if (dev_ == nullptr || WaitForSingleObject(dev_->boardLock, kBoardLockWaitMs) != WAIT_OBJECT_0) return;
    // The outermost sequence takes the depth from 0 to 1 and goes on to lock the node. A nested
    // one finds 1 or more and leaves nodeLocked_ false.
    if (boards[dev_->minor].sequenceDepth++ > 0) { // the node's lock is this thread's already
        held_ = true;
        return;
    }
    // Another process on the same board: the node's lock, polled within the same bound.
    const DriverPort& port = GetDriverPort();
    // A blocking flock has no time-out, so the lock is tried without blocking until the bound is
    // reached.
    const bool ended = w5clock::PollWithin(kBoardLockWaitMs, 1, [&] { // polls of 1 ms
        nodeLocked_ = port.flock(dev_->fd, LOCK_EX | LOCK_NB) == 0;
        // A node without locks ends the poll too: the board lock alone.
        return nodeLocked_ || (errno != EWOULDBLOCK && errno != EINTR);
    });
    if (!ended) {
        // The depth is restored before the mutex is released, since the mutex is what protects it.
        --boards[dev_->minor].sequenceDepth;
        ReleaseMutex(dev_->boardLock);
        return;
    }
    held_ = true;
}

// The node is unlocked before the mutex is released. In the other order, a second thread could
// take the node's lock on the same descriptor and then lose it to this unlock. It must run on the
// thread that built the object, which owns the mutex.
PcieBoardSequence::~PcieBoardSequence() {
    if (!held_) return;
    if (--boards[dev_->minor].sequenceDepth == 0 && nodeLocked_) GetDriverPort().flock(dev_->fd, LOCK_UN);
    ReleaseMutex(dev_->boardLock);
}

uint32_t SetPageList(DeviceHandle* h, PcieStream* s, LOCK_USER_MODE_MEMORY_INPARAMS* lock,
                     uint32_t lockLength, LOCK_USER_MODE_MEMORY_OUTPARAMS* pages, uint32_t pagesLength,
                     uint32_t /*unused*/, uint32_t tailPages) {
    if (s == nullptr || lock == nullptr || pages == nullptr) return 0;
    // When pinning fails there is nothing to undo; later failures go through ClearPageList.
    if (!DeviceIoCtl(h, kIoctlLockUserMemory, lock, lockLength, pages, pagesLength)) return 0;
    // Takes the smaller of the requested pages and what the array holds: 2000 bytes of pages give
    // at most 100 entries, and so 2000 bytes of descriptors.
    const uint32_t entries = std::min(lock->pages, pagesLength / uint32_t(sizeof *pages));
    // Cleared first, so that after a failed allocation ClearPageList sees no user address and only
    // unpins.
    s->kernelRequest = PcieKernelMemory{};
    s->kernelAnswer = PcieKernelMemory{};
    s->kernelRequest.size = entries * uint32_t(sizeof(PcieDmaDescriptor));
    const bool mapped =
        entries > 0 && DeviceIoCtl(h, kIoctlAllocKernelMemory, &s->kernelRequest, sizeof s->kernelRequest,
                                   &s->kernelAnswer, sizeof s->kernelAnswer);
    uint32_t n = 0;
    if (mapped) {
        auto* ring = reinterpret_cast<PcieDmaDescriptor*>(uintptr_t(s->kernelAnswer.userAddress));
        const uint32_t bus = s->kernelAnswer.busAddress;
        // Entry 3 with 4096 bytes gets control 2 × 8192 | 4096 = 20480 and a next address of bus +
        // 80. The loop stops at the first zero bus address, so n is the number of pages really
        // pinned.
        for (; n < entries && pages[n].busAddress != 0; ++n)
            ring[n] =
                PcieDmaDescriptor{pages[n].busAddress, 0, (n == 0 ? 0 : (n - 1) * 8192) | pages[n].length,
                                  bus + (n + 1) * uint32_t(sizeof(PcieDmaDescriptor)), 0};
        // Descriptor 0 (the partial first page) never reaches the DMA engine: the ring runs
        // from descriptor 1 and leaves the tail behind it for the copy of a wrapped frame.
        // A list too short for either has no ring.
        const uint32_t last = n > tailPages ? n - tailPages - 1 : n - std::min(n, 2u);
        // With 100 pages and a tail of 10, last is 89: descriptors 1 to 89 are the ring, 89 links
        // back to 1, and 90 to 99 are the tail, whose last one ends the chain. If tailPages is not
        // below n, last is n - 2 and one tail page remains.
        if (last >= 1) {
            ring[last].next = bus + uint32_t(sizeof(PcieDmaDescriptor));
            ring[n - 1].next = kDmaEndOfChain;
            s->ringPages = last;
            s->tailPages = n - 1 - last;
            // Tells the caller how many entries of pages are in use.
            lock->pages = n;
            return bus + uint32_t(sizeof(PcieDmaDescriptor));
        }
    }
    // The buffer is pinned by now, so this path has to unpin it and free the descriptor memory if
    // that was mapped.
    ClearPageList(h, s, pages, pagesLength, lock, lockLength);
    return 0;
}

// Frees the descriptors before unpinning, so they do not outlive the pages they name. A null
// stream only unpins.
int32_t ClearPageList(DeviceHandle* h, PcieStream* s, LOCK_USER_MODE_MEMORY_OUTPARAMS* pages,
                      uint32_t pagesLength, LOCK_USER_MODE_MEMORY_INPARAMS* lock, uint32_t lockLength) {
    if (s != nullptr && s->kernelAnswer.userAddress != 0) {
        // Passes the answer, not the request, because it holds the user and bus addresses. A
        // failed free is only traced, and the buffer is still unpinned.
        if (!DeviceIoCtl(h, kIoctlFreeKernelMemory, &s->kernelAnswer, sizeof s->kernelAnswer, nullptr, 0))
            W5_TRACE(4, "IOCTL_FREE_KERNEL_MEMORY\r\n");
        // Cleared so that a second call does not free the same memory again.
        s->kernelAnswer = PcieKernelMemory{};
    }
    return DeviceIoCtl(h, kIoctlUnlockUserMemory, pages, pagesLength, lock, lockLength);
}
