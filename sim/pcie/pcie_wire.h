// The calls on a board's device node as they travel from a program simcam runs to the boards
// in simcam's own process.
//
// Each thread of the program has a connection of its own, a UNIX sequenced-packet socket: one
// request and one answer per call, a descriptor riding along where the call hands one out (the
// node's own file, kernel memory to map, the boards' register page, a register channel).
// Addresses in an ioctl request are the program's own: the boards copy its records and DMA into
// its pinned pages straight in its memory, as the driver would.
//
// The register requests of the whole program travel through one register channel
// (PcieChannel), memory that the program and the server both map, one request at a time: no
// message through the kernel while both sides are awake.
//
// The boards' register page (PcieRegisterPage), mapped read-only by every program, shows the
// registers whose read changes nothing, as they are now: a program reads them there without a
// round trip, and sees one board with every other process.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace w5sim {

// The environment variable through which simcam hands the server's socket name (abstract) on.
inline constexpr const char* kPcieSocketVariable = "W5SIM_PCIE_SOCKET";

enum class PcieCall : uint32_t { Open, Close, Ioctl, Mmap, Ppoll, Read, RegisterPage, RegisterChannel };

struct PcieRequest {
    uint32_t call;
    int32_t node;      // the server's node descriptor
    uint64_t a;        // ioctl command, mmap offset, poll events, read length
    uint64_t b;        // ioctl argument address, mmap length
    int64_t timeoutNs; // poll time-out, negative: none
    char path[64];     // open
};
struct PcieAnswer {
    int64_t result;
    int32_t error;   // errno when the result is negative
    uint32_t word;   // read: the completion word
    int16_t revents; // poll
    uint16_t spare;
    uint32_t values; // register channel: the values read that follow in the reply
};
static_assert(sizeof(PcieRequest) == 96 && offsetof(PcieRequest, path) == 32);
static_assert(sizeof(PcieAnswer) == 24 && offsetof(PcieAnswer, revents) == 16 &&
              offsetof(PcieAnswer, values) == 20);

// The register channel. The program places a register request (the ioctl's number and its
// record's five words as it holds them) and counts it in `placed`; the server makes it, answers
// in `reply` (and `values`, the values read) and counts it in `made`. Each side waits for the
// other's count, spinning a little and then sleeping on it (a futex), counted in its `...Asleep`
// word so that the other wakes it; each side shows the processor it last waited on in its
// `...Cpu` word, and does not spin while the other was last on its own processor. The server
// trusts nothing in it: it copies each request out once and checks it as any request, and ends
// the channel when the program counts a request it has not answered the last one for.
struct PcieSlot {
    uint32_t command;
    int32_t node;
    uint32_t record[5];
    uint32_t spare;
};
static_assert(sizeof(PcieSlot) == 32 && offsetof(PcieSlot, record) == 8);

// The most values a register request's answer carries: a read of the vector FIFO's whole depth.
// A request that reads more goes the ioctl's way.
inline constexpr uint32_t kPcieAnswerValues = 512;

struct PcieChannel {
    uint32_t placed;
    uint32_t serverAsleep;
    uint32_t made;
    uint32_t clientAsleep;
    PcieSlot slot;
    PcieAnswer reply;
    uint32_t values[kPcieAnswerValues];
    uint32_t serverCpu;
    uint32_t clientCpu;
};
static_assert(offsetof(PcieChannel, slot) == 16 && offsetof(PcieChannel, reply) == 48 &&
              offsetof(PcieChannel, values) == 72);

// Gives `word` its new count and wakes the side that sleeps on it.
void pcieSignal(uint32_t& word, uint32_t value, const uint32_t& asleep);
// Waits until `word` is no longer `seen`: true then, false when `timeoutMs` passed first. The
// waiter's processor goes to `cpu`; `peerCpu` is the other side's.
bool pcieAwait(uint32_t& word, uint32_t seen, uint32_t& asleep, uint32_t& cpu, const uint32_t& peerCpu,
               int timeoutMs);

// One board's registers as a read shows them now, where the read changes nothing. Written by the
// server under the boards' lock: `sequence` is odd while it writes. Bit i % 32 of asRead[i / 32]:
// a read of register 4i gives values[i] and changes nothing; clear: the read must be made. The
// same bit of asWritten: a write of values[i] (four bytes) to it changes nothing either.
inline constexpr uint32_t kPcieRegisterPageBoards = 16;
inline constexpr uint32_t kPcieRegisterWords = 64;
struct PcieBoardRegisters {
    uint32_t sequence;
    uint32_t spare;
    uint32_t asRead[kPcieRegisterWords / 32];
    uint32_t asWritten[kPcieRegisterWords / 32];
    uint32_t values[kPcieRegisterWords];
};
struct PcieRegisterPage {
    PcieBoardRegisters boards[kPcieRegisterPageBoards]; // by minor
};
static_assert(sizeof(PcieBoardRegisters) == 280 && offsetof(PcieBoardRegisters, values) == 24);
static_assert(sizeof(PcieRegisterPage) == 16 * 280);

// A register of a board as its page shows it: true with the value when a read of it gives that
// value and changes nothing, read whole between two writes of the server.
bool pcieRegisterOnPage(const PcieRegisterPage& page, uint32_t minor, uint32_t offset, uint32_t& value);
// True when the page shows that a write of `value`, four bytes wide, to the register changes
// nothing: the register holds that value and the write starts nothing.
bool pcieWriteChangesNothing(const PcieRegisterPage& page, uint32_t minor, uint32_t offset, uint32_t value);

// A request of a call on a node, every other word zero.
PcieRequest pcieRequest(PcieCall call, int node, uint64_t a = 0, uint64_t b = 0);
// The address of the abstract socket `name` (cut to what an address holds) and its length.
socklen_t pcieAbstractAddress(const char* name, sockaddr_un& address);

// One packet, with a descriptor when `fd` is not negative; false when it did not go whole.
bool pcieSendPacket(int socket, const void* data, size_t length, int fd);
// One packet into `data` (room for `most` bytes), and the descriptor that came with it (-1
// without; a descriptor that is not wanted is closed). The packet's whole length (more than
// `most` when it did not fit), 0 at the end of the stream, -1 on an error.
ssize_t pcieReceivePacket(int socket, void* data, size_t most, int* fd);

} // namespace w5sim
