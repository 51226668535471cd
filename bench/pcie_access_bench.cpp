// The cost of one register access of a simulated PCI Express board under simcam, through the
// preloaded driver as the library makes it (one ioctl with the driver's record), against one
// round trip of a request and an answer over a UNIX sequenced-packet socket pair to another
// process: what every register access cost while the boards were reached that way. Contenders
// in turn (interleaved.h), each pass 1000 accesses:
//   socket round trip     the reference: a 120-byte request and a 24-byte answer
//   register write        the SPI control register, carried to the board
//   register read, board  the vector FIFO's count, a read the board must make
//   register read, page   the SPI data register, shown on the boards' register page
//   flash word            one 4-byte word of a flash read as the library makes it: the data
//                         register written, the control register read for the busy bit, the
//                         data register read
// Run it under simcam:
//   build/release/sim/simcam --pcie serial=0x30032,model=PXE5 -- build/release/bench/pcie_access_bench
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "interleaved.h"
#include "pcie/pcie_commands.h"

namespace {

namespace cmd = w5sim::pciecmd;

constexpr int kAccesses = 1000;
constexpr uint32_t kSpiControl = 0xA0, kSpiData = 0xA4, kFifoCount = 0x54;
constexpr uint32_t kFlashSelect4 = 0xC277, kFlashRelease = 0x27F, kFlashRead = 0x03000000;

// The driver's record (unused word, offset, width, count, value or answer address) and the
// answer, below 4 GiB as the driver's 32-bit address words need them.
struct Driver {
    int node = -1;
    uint32_t* record = nullptr;
    uint32_t* answer = nullptr;

    uint32_t read(uint32_t offset) {
        const uint32_t r[5] = {0, offset, 4, 1, uint32_t(uintptr_t(answer))};
        std::memcpy(record, r, sizeof r);
        if (ioctl(node, cmd::kRegisterRead, record) != 0) std::abort();
        return *answer;
    }
    void write(uint32_t offset, uint32_t value) {
        const uint32_t r[5] = {0, offset, 4, 1, value};
        std::memcpy(record, r, sizeof r);
        if (ioctl(node, cmd::kRegisterWrite, record) != 0) std::abort();
    }
};

// A child that answers each packet with a shorter one until its socket closes.
struct Echo {
    int socket = -1;
    pid_t child = -1;
    Echo() {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
        child = fork();
        if (child == 0) {
            close(pair[0]);
            char packet[120];
            while (recv(pair[1], packet, sizeof packet, 0) > 0)
                if (send(pair[1], packet, 24, MSG_NOSIGNAL) != 24) break;
            _exit(0);
        }
        close(pair[1]);
        socket = pair[0];
    }
    ~Echo() {
        close(socket);
        waitpid(child, nullptr, 0);
    }
    void roundTrip() const {
        char packet[120] = {};
        if (send(socket, packet, sizeof packet, MSG_NOSIGNAL) != ssize_t(sizeof packet) ||
            recv(socket, packet, sizeof packet, 0) != 24)
            std::abort();
    }
};

} // namespace

int main(int argc, char** argv) {
    const InterleavedOptions options = ParseInterleavedOptions(argc, argv);
    Driver d;
    d.node = open("/dev/tolb0", O_RDWR);
    void* memory =
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (d.node < 0 || memory == MAP_FAILED) {
        std::fprintf(stderr, "no simulated board: run this under simcam --pcie\n");
        return 1;
    }
    d.record = static_cast<uint32_t*>(memory);
    d.answer = d.record + 8;
    Echo echo;
    const std::vector<Comparison> comparisons = {
        {"one register access, 1000 a pass",
         [&] {
             return std::vector<Contender>{
                 {"socket round trip",
                  [&] {
                      for (int i = 0; i < kAccesses; ++i)
                          echo.roundTrip();
                  }},
                 {"register write",
                  [&] {
                      for (int i = 0; i < kAccesses; ++i)
                          d.write(kSpiControl, kFlashRelease);
                  }},
                 {"register read, board",
                  [&] {
                      for (int i = 0; i < kAccesses; ++i)
                          d.read(kFifoCount);
                  }},
                 {"register read, page",
                  [&] {
                      for (int i = 0; i < kAccesses; ++i)
                          d.read(kSpiData);
                  }},
                 {"flash word",
                  [&] {
                      d.write(kSpiControl, kFlashSelect4);
                      d.write(kSpiData, kFlashRead);
                      for (int i = 0; i < kAccesses; ++i) {
                          d.write(kSpiData, 0);
                          if (d.read(kSpiControl) & 0x80000000u)
                              std::abort(); // the engine is never busy here
                          d.read(kSpiData);
                      }
                      d.write(kSpiControl, kFlashRelease);
                  }},
             };
         }},
    };
    RunInterleaved(comparisons, options);
    close(d.node);
    return 0;
}
