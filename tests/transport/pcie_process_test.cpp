// Two processes write the flash of one board at once. The board lives in this process; a
// forked second process reaches it through a driver port that carries its register commands
// over a socket, and opens the board's node file of its own, so the node's lock is shared
// between the two as it is on a real board.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pcie_fixture.h"
#include "transport/pcie/pcie_driver.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kMaxValues = 512;

struct Request {
    uint32_t command;
    uint32_t record[5]; // the register request
};
struct Reply {
    int32_t result;
    int32_t error;
    uint32_t values[kMaxValues];
};

int g_socket = -1; // the second process's end

// The second process's port: its own node (for the lock), register commands to the board.
int RemoteIoctl(int fd, unsigned long command, void* argument) {
    if (command != kIoctlRegisterRead && command != kIoctlRegisterWrite && command != kIoctlRegisterReadN) {
        errno = ENOTTY;
        return -1;
    }
    (void)fd;
    Request request{uint32_t(command), {}};
    std::memcpy(request.record, argument, sizeof request.record);
    Reply reply{};
    if (send(g_socket, &request, sizeof request, 0) != ssize_t(sizeof request) ||
        recv(g_socket, &reply, sizeof reply, 0) < ssize_t(offsetof(Reply, values))) {
        errno = EIO;
        return -1;
    }
    if (reply.result < 0) {
        errno = reply.error;
        return -1;
    }
    const uint32_t count = command == kIoctlRegisterReadN ? request.record[3] : 1;
    if (command != kIoctlRegisterWrite)
        std::memcpy(reinterpret_cast<void*>(uintptr_t(request.record[4])), reply.values, count * 4);
    return 0;
}

DriverPort RemotePort() {
    DriverPort port = w5sim::PcieBoardPort();
    port.ioctl = RemoteIoctl;
    return port;
}

// Serves the second process's register commands on the board, through a node of its own.
void Serve(int socket) {
    const DriverPort& port = w5sim::PcieBoardPort();
    const int fd = port.open("/dev/tolb0", 0);
    auto* results = static_cast<uint32_t*>(AllocDriverMemory(kMaxValues * 4));
    auto* block = static_cast<uint8_t*>(AllocDriverMemory(kPciePage));
    Request request;
    while (recv(socket, &request, sizeof request, 0) == ssize_t(sizeof request)) {
        Reply reply{};
        const bool read = request.command != kIoctlRegisterWrite;
        if (read) request.record[4] = uint32_t(uintptr_t(results));
        std::memcpy(block, request.record, sizeof request.record);
        reply.result = request.record[3] <= kMaxValues ? port.ioctl(fd, request.command, block) : -1;
        reply.error = errno;
        if (read && reply.result == 0) std::memcpy(reply.values, results, request.record[3] * 4);
        if (send(socket, &reply, sizeof reply, 0) != ssize_t(sizeof reply)) break;
    }
    port.close(fd);
    FreeDriverMemory(results, kMaxValues * 4);
    FreeDriverMemory(block, kPciePage);
}

std::vector<uint8_t> Pattern(uint32_t round, uint8_t who) {
    std::vector<uint8_t> bytes(0x1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(who * 101 + round * 13 + i * 7);
    return bytes;
}

// Erases its sector, programs it across 16 pages and reads it back, round after round.
// The number of rounds that did not read back what was written, or -1 for a failed call.
int WriteRounds(DeviceHandle* h, uint32_t sector, uint8_t who, uint32_t rounds) {
    int wrong = 0;
    for (uint32_t round = 0; round < rounds; ++round) {
        std::vector<uint8_t> bytes = Pattern(round, who), back(bytes.size());
        if (zaEraseEEPROMPCIE(h, sector, 0x1000) != 0 ||
            zaWriteEEPROMPCIE(h, sector, uint32_t(bytes.size()), bytes.data()) != 0 ||
            zaReadEEPROMPCIE(h, sector, uint32_t(back.size()), back.data()) != 0)
            return -1;
        wrong += back != bytes;
        // An application does other work between its writes; the other process, polling the
        // node's lock, gets the board then.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return wrong;
}

class PcieProcessTest : public PcieTest {};

TEST_F(PcieProcessTest, TwoProcessesWritingTheFlashAtOnceNeverCorruptIt) {
    w5clock::UseVirtualClock(false); // the other process holds the board for real time
    Close(h);                        // each process opens the node on its own
    constexpr uint32_t kRounds = 12;
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(sockets[0]);
        g_socket = sockets[1];
        static const DriverPort remote = RemotePort();
        SetDriverPort(&remote);
        void* record = OpenDevicePCIE(0);
        if (record == INVALID_HANDLE_VALUE) _exit(90);
        DeviceHandle* d = NewDeviceHandle();
        d->record = record;
        d->signature = kHandleSignature;
        DPCIE_InitFtbl(d);
        const int wrong = WriteRounds(d, 0x30000, 2, kRounds);
        CloseDeviceHandle(d);
        _exit(wrong < 0 ? 91 : wrong);
    }
    close(sockets[1]);
    std::thread server(Serve, sockets[0]);
    DeviceHandle* mine = OpenHandle(0);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(WriteRounds(mine, 0x20000, 1, kRounds), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(sockets[0]);
    server.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "rounds the other process read back wrong (90, 91: failed calls)";
    // Both sectors hold their last round.
    std::vector<uint8_t> back(0x1000);
    ASSERT_EQ(zaReadEEPROMPCIE(mine, 0x20000, 0x1000, back.data()), 0);
    EXPECT_EQ(back, Pattern(kRounds - 1, 1));
    ASSERT_EQ(zaReadEEPROMPCIE(mine, 0x30000, 0x1000, back.data()), 0);
    EXPECT_EQ(back, Pattern(kRounds - 1, 2));
}

} // namespace
