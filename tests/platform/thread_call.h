// Runs a lambda on a platform thread, for tests that need a second thread.
#pragma once

#include <functional>
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/pal.h"
#include "support/wait.h"

namespace w5test {

class ThreadCall {
  public:
    explicit ThreadCall(std::function<DWORD()> body) : body_(std::move(body)) {
        handle_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~ThreadCall() {
        if (handle_) Join();
    }
    HANDLE handle() const { return handle_; }
    // Waits for the thread and returns what its body returned.
    DWORD Join() {
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
        return result_;
    }

  private:
    static DWORD Run(void* self) {
        auto* call = static_cast<ThreadCall*>(self);
        return call->result_ = call->body_();
    }
    std::function<DWORD()> body_;
    DWORD result_ = 0;
    HANDLE handle_ = nullptr;
};

// Under the virtual clock: waits, bounded in real time, until n threads are blocked in waits.
inline void AwaitBlockedWaiters(size_t n) {
    EXPECT_TRUE(WaitUntil([n] { return w5clock::VirtualWaiters() >= n; })) << n << " threads never blocked in a wait";
}

} // namespace w5test
