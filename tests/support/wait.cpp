#include "support/wait.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace w5test {

bool WaitUntil(const std::function<bool()>& predicate, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int round = 0;; ++round) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        // Yield first, so a handover between threads is seen at once; then stop burning a core.
        if (round < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void Thread::Join(int ms) {
    if (!thread_.joinable()) return;
    if (!WaitUntil([this] { return Done(); }, ms)) {
        ADD_FAILURE() << "a test thread is still running after " << ms << " ms";
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    thread_.join();
}

} // namespace w5test
