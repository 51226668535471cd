// Faults a simulated controller applies to the requests it receives, on a test's demand.
#pragma once

#include <cstdint>
#include <vector>

namespace w5sim {

struct RequestFaults {
    // Each covers that many of the next requests with that code.
    struct ByCode {
        uint8_t bRequest;
        unsigned count;
        bool silent; // true: never answered, false: answered as failed
    };
    std::vector<ByCode> byCode;
    long unplugAfter = -1; // unplug when this many more requests have arrived
    long failAfter = -1;   // fail the request after this many more have arrived
};

enum class FaultHit { None, Unplug, Failed, Silent };

// What happens to the request that arrives now; counts it against the armed faults.
inline FaultHit takeFault(RequestFaults& f, uint8_t bRequest) {
    if (f.unplugAfter >= 0 && f.unplugAfter-- == 0) return FaultHit::Unplug;
    if (f.failAfter >= 0 && f.failAfter-- == 0) return FaultHit::Failed;
    for (auto it = f.byCode.begin(); it != f.byCode.end(); ++it) {
        if (it->bRequest != bRequest) continue;
        FaultHit hit = it->silent ? FaultHit::Silent : FaultHit::Failed;
        if (--it->count == 0) f.byCode.erase(it);
        return hit;
    }
    return FaultHit::None;
}

} // namespace w5sim
