// The time a USB link takes to carry a camera's bulk data. A camera answers its bus test once
// its link has had the time to carry each transfer, so a host measures the link, however fast
// it reads, and never more than the link carries.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace w5sim {

// What a link moves of a camera's bulk stream, in Mbit/s: a high-speed (USB 2.0) link and a
// SuperSpeed one.
inline constexpr double kHighSpeedBulkMbps = 384, kSuperSpeedBulkMbps = 3600;
// What either link moves while other traffic shares it: below every camera's minimum.
inline constexpr double kBusyBulkMbps = 100;

// A bus test on a link: when the link began to carry it and the bytes it carried since.
struct BulkLink {
    std::chrono::steady_clock::time_point start{}; // none until the first transfer
    uint64_t bytes = 0;
};

// When the link, at `mbps` from its first transfer on, will have carried `bytes` more; the
// first transfer starts the link now. Nothing counts as carried yet.
std::chrono::steady_clock::time_point bulkLinkDue(BulkLink& link, size_t bytes, double mbps);

// Returns once the link has carried `bytes` more (bulkLinkDue), and counts them. The wait is a
// few milliseconds at most (a transfer of the host's size at link rate); the caller holds the
// test bed meanwhile, as the busy link holds the bus.
void bulkLinkCarry(BulkLink& link, size_t bytes, double mbps);

} // namespace w5sim
