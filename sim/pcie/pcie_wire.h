// The calls on a board's device node as they travel from a program simcam runs to the boards
// in simcam's own process: one request and one answer per call over a UNIX sequenced-packet
// socket, a descriptor riding along where the call hands one out (the node's own file, kernel
// memory to map). Addresses in a request are the program's own: the boards copy its records
// and DMA into its pinned pages straight in its memory, as the driver would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace w5sim {

// The environment variable through which simcam hands the server's socket name (abstract) on.
inline constexpr const char* kPcieSocketVariable = "W5SIM_PCIE_SOCKET";

enum class PcieCall : uint32_t { Open, Close, Ioctl, Mmap, Ppoll, Read };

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
    uint16_t spare[3];
};
static_assert(sizeof(PcieRequest) == 96 && offsetof(PcieRequest, path) == 32);
static_assert(sizeof(PcieAnswer) == 24 && offsetof(PcieAnswer, revents) == 16);

// One packet, with a descriptor when `fd` is not negative; false when it did not go whole.
bool pcieSendPacket(int socket, const void* data, size_t length, int fd);
// One packet of exactly `length` bytes, and the descriptor that came with it (-1 without);
// false on end of stream or a packet of another length.
bool pcieReceivePacket(int socket, void* data, size_t length, int* fd);

} // namespace w5sim
