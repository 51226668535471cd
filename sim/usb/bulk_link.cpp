#include "usb/bulk_link.h"

#include <thread>

namespace w5sim {

void bulkLinkCarry(BulkLink& link, size_t bytes, double mbps) {
    if (link.start == std::chrono::steady_clock::time_point{}) link.start = std::chrono::steady_clock::now();
    link.bytes += bytes;
    const double micros = double(link.bytes) * 8 / mbps;
    std::this_thread::sleep_until(link.start + std::chrono::microseconds(uint64_t(micros)));
}

} // namespace w5sim
