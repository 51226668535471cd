// Bounded waits for tests: a broken build must fail in seconds, never at the ctest limit.
// Bounds are real time, also under the virtual clock, which only moves when a test moves it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace w5test {

// How long a test waits for something that should happen at once (a thread to reach a
// wait, a helper process to answer): generous for sanitizer builds on a busy machine.
constexpr int kPatienceMs = 10000;

// Polls predicate until it holds or ms milliseconds pass; true when it held.
bool WaitUntil(const std::function<bool()>& predicate, int ms = kPatienceMs);

// A thread whose join is bounded. A body still running after the bound fails the test and
// ends the process: a stuck thread cannot be stopped, and the test's frame it uses is gone.
class Thread {
  public:
    template <class Body>
    explicit Thread(Body&& body)
        : done_(std::make_shared<std::atomic<bool>>(false)),
          thread_([body = std::forward<Body>(body), done = done_]() mutable {
              body();
              *done = true;
          }) {}
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() { Join(); }

    bool Done() const { return *done_; }
    void Join(int ms = kPatienceMs);

  private:
    std::shared_ptr<std::atomic<bool>> done_;
    std::thread thread_;
};

} // namespace w5test
