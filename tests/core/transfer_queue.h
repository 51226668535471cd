// The transfers a test's fake camera has sent and its fake transport has not handed out yet:
// the test pushes, the worker thread waits and takes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct TransferQueue {
    std::mutex mutex;
    std::condition_variable more;
    std::deque<std::vector<uint8_t>> waiting;

    void Push(std::vector<uint8_t> transfer) {
        {
            std::lock_guard lock(mutex);
            waiting.push_back(std::move(transfer));
        }
        more.notify_all();
    }
    // True when a transfer waits, after a millisecond at the most.
    bool Wait() {
        std::unique_lock lock(mutex);
        return more.wait_for(lock, std::chrono::milliseconds(1), [this] { return !waiting.empty(); });
    }
    // Moves the oldest transfer into `into`; false when none waits.
    bool Take(std::vector<uint8_t>& into) {
        std::lock_guard lock(mutex);
        if (waiting.empty()) return false;
        into = std::move(waiting.front());
        waiting.pop_front();
        return true;
    }
};
