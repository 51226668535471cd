/*
 * Paces transfers against the link's running total, so a late wake-up delays no later transfer.
 */
#include "usb/bulk_link.h"

#include <thread>

namespace w5sim {

std::chrono::steady_clock::time_point bulkLinkDue(BulkLink& link, size_t bytes, double mbps) {
    if (link.start == std::chrono::steady_clock::time_point{}) link.start = std::chrono::steady_clock::now();
    // Mbit/s are bits per microsecond: 48000 bytes at 384 take 1000.
    const double micros = double(link.bytes + bytes) * 8 / mbps;
    return link.start + std::chrono::microseconds(uint64_t(micros));
}

void bulkLinkCarry(BulkLink& link, size_t bytes, double mbps) {
    std::this_thread::sleep_until(bulkLinkDue(link, bytes, mbps));
    link.bytes += bytes;
}

} // namespace w5sim
