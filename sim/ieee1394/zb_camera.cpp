/*
 * Simulates a cooled chip's temperature behind a register port. Host writes fill the parameter
 * sets or switch the cooler, and a status read first moves the chip one step and then returns the
 * block, so regulation advances with polling, not with a clock. One mutex guards the shared state,
 * which the model and copies of the camera all use.
 */
#include "ieee1394/zb_camera.h"

#include <algorithm>
#include <mutex>

namespace w5sim {

namespace {
constexpr int kStatusWords = 10;
constexpr int kChip = 1, kHousing = 3;
constexpr uint16_t kTgReady = 0x0050; // no programs queued, ready bits 4 and 6
constexpr uint64_t kBitCommand = 0xFFFF00830000ull;
constexpr unsigned kCoolerBit = 0;
} // namespace

struct ZbCamera::State {
    mutable std::mutex mutex;
    std::array<int16_t, kStatusWords> status{int16_t(kTgReady), 2500, 2510, 2500, 2520, 2530, 2540, 2550, 2560, 2570};
    Set sets[2]{};
    unsigned received = 0;
    bool haveCameraSet = false;
    bool stopped = true; // control bit 0 set

    // The caller holds the mutex, which is not recursive, so read() cannot use running() here.
    bool runningLocked() const { return haveCameraSet && !stopped; }

    // One step of the regulation, then the block as the host reads it.
    bool read(uint64_t address, std::span<uint8_t> out) {
        if (address != zbcam::kStatus || out.size() > 2 * kStatusWords) return false;
        std::lock_guard lock(mutex);
        int16_t& chip = status[kChip];
        const int target = runningLocked() ? sets[0][0] : status[kHousing];
        const int step = runningLocked() ? zbcam::kStep : zbcam::kWarmStep;
        // The move never passes the target, so the result fits 16 bits: from 2500 toward -1000 one
        // read gives 2450; stopped with the housing at 2500, 2490 goes straight to 2500.
        chip = int16_t(chip + std::clamp(target - chip, -step, step));
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(uint16_t(status[i / 2]) >> (8 * (i % 2)));
        return true;
    }

    bool write(uint64_t address, std::span<const uint8_t> data) {
        std::lock_guard lock(mutex);
        if (address == kBitCommand && data.size() == 1) {
            // The low seven bits name the control bit and the top bit is its new value: 0x80 stops
            // the cooler, 0x00 releases it.
            if ((data[0] & 0x7F) == kCoolerBit) stopped = (data[0] & 0x80) != 0;
            return false; // the bus keeps the control bits as well
        }
        const int which = address == zbcam::kCameraSet ? 0 : address == zbcam::kCoolerSet ? 1 : -1;
        if (which < 0) return false;
        if (data.size() != 2 * zbcam::kWords) return true; // a partial set is not taken
        // Low byte first, and the cast restores the sign: 0x18, 0xFC make -1000.
        for (int i = 0; i < zbcam::kWords; ++i) sets[which][size_t(i)] = int16_t(data[2 * i] | data[2 * i + 1] << 8);
        haveCameraSet |= which == 0;
        ++received;
        return true;
    }
};

ZbCamera::ZbCamera() : state_(std::make_shared<State>()) {}

FireRegisterModel ZbCamera::model() const {
    // The lambdas own a share of the state, so the model keeps working after this ZbCamera is
    // gone.
    std::shared_ptr<State> s = state_;
    return {[s](uint64_t a, std::span<uint8_t> out) { return s->read(a, out); },
            [s](uint64_t a, std::span<const uint8_t> data) { return s->write(a, data); },
            {}, // the cooler has no timing generator,
            {}, // nor packets of its own
            {}};
}

ZbCamera::Set ZbCamera::cameraSet() const {
    std::lock_guard lock(state_->mutex);
    return state_->sets[0];
}

ZbCamera::Set ZbCamera::coolerSet() const {
    std::lock_guard lock(state_->mutex);
    return state_->sets[1];
}

unsigned ZbCamera::setsReceived() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

bool ZbCamera::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->runningLocked();
}

int16_t ZbCamera::word(int i) const {
    std::lock_guard lock(state_->mutex);
    // at() throws outside 0 to 9; a negative index becomes a huge size_t and throws too.
    return state_->status.at(size_t(i));
}

void ZbCamera::setWord(int i, int16_t value) {
    std::lock_guard lock(state_->mutex);
    state_->status.at(size_t(i)) = value;
}

} // namespace w5sim
