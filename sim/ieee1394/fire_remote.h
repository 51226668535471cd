// One simulated 1394 bus for several processes: the process that holds the bus (simcam, or a
// test) serves it on a UNIX socket, and a program that preloads the client library
// (libw5_firesim_preload.so) reaches it through the libraw1394 calls, so that every such program
// sees the same cameras: their flash, registers, channels, frames and triggers.
//
// Each handle of a client is a connection. A request is a FireRequest and `length` bytes; the
// answer a FireReply and `length` bytes. The answer to NewHandle carries the handle's wake
// descriptor (readable while packets wait for it), which the client polls as its own; Iterate
// answers with the waiting packets, each a 32-bit length and its bytes.
//
// No client is trusted: only processes of this user connect, a connection reaches only its own
// handle (its isochronous reception included), every size a request carries is bounded, a
// request the library would refuse gets the library's error, and one that cannot be read to its
// end ends its connection alone. A connection that ends has its handle destroyed. A process has
// at most 64 handles: the request of one more is refused with EMFILE (client_door.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace w5sim {

// The environment variable through which a client finds the bus (an abstract socket name);
// without it a client sees a bus without ports.
inline constexpr const char* kFireBusVariable = "W5SIM_IEEE1394_BUS";

namespace fireremote {
enum class Op : uint32_t {
    NewHandle = 1, // a = port
    BusresetNotify, // a = on
    Generation,
    Read,  // a = node, address, c = bytes to read
    Write, // a = node, address, the bytes follow
    ChannelModify, // a = channel, b = mode
    IsoRecvInit,   // a = channel, b = buffer packets, c = largest packet
    IsoRecvStart,
    IsoStop,
    IsoShutdown,
    Iterate,
};
struct FireRequest {
    uint32_t op;
    int32_t a;
    uint32_t b, c;
    uint64_t address;
    uint32_t length; // bytes that follow
    uint32_t reserved;
};
static_assert(sizeof(FireRequest) == 32 && offsetof(FireRequest, address) == 16);
struct FireReply {
    int32_t result;
    int32_t error; // errno of a failed call
    uint32_t length;
    uint32_t reserved;
};
static_assert(sizeof(FireReply) == 16);
// The longest block a read or write request moves: the largest asynchronous payload of the bus.
inline constexpr uint32_t kLongestBlock = 4096;
// The largest isochronous packet a handle receives (the packet header's 16-bit length) and the
// most bytes of a handle's receive ring.
inline constexpr uint32_t kLargestPacket = 0xFFFF;
inline constexpr uint32_t kMostRingBytes = 64u << 20;
} // namespace fireremote

// Serves this process's bus (fire_bus.h) from threads until it goes.
class FireBusServer {
  public:
    FireBusServer();
    ~FireBusServer();
    FireBusServer(const FireBusServer&) = delete;
    FireBusServer& operator=(const FireBusServer&) = delete;

    // Listens; false with a message in `error` when it cannot.
    bool start(std::string& error);
    // The name to hand clients in kFireBusVariable.
    const std::string& name() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace w5sim
