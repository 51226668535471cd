// What the first use of memory costs on this machine, apart from page faults: a stream's ring
// of 40 fields of 1,638,400 bytes (a W5-U3-V1M field), zeroed by the thread that makes it, as
// a stream's start makes its ring. Then, three passes each: the kernel writes every field into
// the ring (a socket receive, as the simulated USB link and a real usbfs transfer deliver
// data) and another thread reads every field and splits its bytes in two (as the line copy
// does). On a machine where a page zeroed once is in place for every thread and for the
// kernel, the first pass costs what the later ones cost; where the first pass is several times
// slower, a stream loses fields at its start however well its buffers were made ready.
//   build/release/bench/first_touch_bench
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kField = 1638400;
constexpr size_t kFields = 40;
constexpr int kPasses = 3;

double MsSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

bool SendAll(int socket, const uint8_t* data, size_t bytes) {
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = send(socket, data + done, bytes - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool ReceiveAll(int socket, uint8_t* data, size_t bytes) {
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = read(socket, data + done, bytes - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

int main() {
    std::vector<uint8_t> ring(kField * kFields); // zeroed here, by the thread that makes it
    std::vector<uint8_t> even(kField / 2), odd(kField / 2);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        std::perror("socketpair");
        return 1;
    }
    std::atomic<bool> ok{true};
    volatile uint32_t kept = 0; // the split's results are used, so that it is not left out
    std::thread camera([&] {
        const std::vector<uint8_t> field(kField, 1);
        for (int pass = 0; pass < kPasses; ++pass)
            for (size_t i = 0; i < kFields && ok; ++i) ok = ok && SendAll(pair[1], field.data(), kField);
    });
    std::printf("pass  kernel writes the ring, ms  another thread splits it, ms\n");
    for (int pass = 0; pass < kPasses && ok; ++pass) {
        // The link's thread receives the fields, the reader's thread splits them, as in a stream.
        double receiveMs = 0, splitMs = 0;
        std::thread link([&] {
            const Clock::time_point received = Clock::now();
            for (size_t i = 0; i < kFields && ok; ++i) ok = ReceiveAll(pair[0], &ring[i * kField], kField);
            receiveMs = MsSince(received);
        });
        link.join();
        std::thread reader([&] {
            const Clock::time_point split = Clock::now();
            for (size_t i = 0; i < kFields; ++i) {
                const uint8_t* in = &ring[i * kField];
                for (size_t j = 0; j < kField; j += 2) {
                    even[j / 2] = in[j];
                    odd[j / 2] = in[j + 1];
                }
                kept = kept + even[i] + odd[i];
            }
            splitMs = MsSince(split);
        });
        reader.join();
        std::printf("%4d  %27.1f  %30.1f\n", pass, receiveMs, splitMs);
    }
    shutdown(pair[0], SHUT_RDWR); // a sender still waiting after a failed pass ends
    camera.join();
    close(pair[0]);
    close(pair[1]);
    return ok ? 0 : 1;
}
