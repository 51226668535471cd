// The ceiling of the simulated USB 3.0 link: a simulated camera streams 1280 x 1024 fields of
// 10-bit packed samples as fast as the host takes them (its own pace off), and a plain libusb
// reader in a child process, as a program under simcam, takes them without looking at them
// (transfers of 1 MiB, several in flight, as the library's ring keeps them). It reports
// fields/s and MB/s with no processing, and the CPU of the simulator (this process) and of
// the reader; beside them the memcpy rate of the same bytes, what the link must at least copy.
// Before the stream the reader times a round of control transfers (a 2-byte vendor read each,
// as the library's register accesses are): the cost of one request through the simulated link.
//   tests/isolate build/release/bench/sim_link_bench [seconds] [transfers in flight]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libusb-1.0/libusb.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "usb/umockdev_preload.h"
#include "usb/usb_testbed.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1280, kHeight = 1024;
constexpr int kTransfer = 1 << 20;
constexpr uint8_t kStreamEndpoint = 0x81;
// The field block of the simulated camera: header, packed samples, trailer.
constexpr size_t kBlock = 16 + size_t(kWidth) * kHeight * 10 / 8 + 2;

struct Counts {
    uint64_t fields = 0, bytes = 0;
    double seconds = 0, cpu = 0;
    int failed = 0;
};

constexpr int kRequests = 2000;

// The reader's round of requests, and the simulator's CPU over it.
struct RequestRound {
    double seconds = 0, cpu = 0;
    int failed = 0;
};

struct Reader {
    Counts counts;
    size_t inField = 0;
    bool stopping = false;
};

double Cpu(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void LIBUSB_CALL Completed(libusb_transfer* t) {
    auto* r = static_cast<Reader*>(t->user_data);
    if (t->status != LIBUSB_TRANSFER_COMPLETED) {
        if (t->status != LIBUSB_TRANSFER_CANCELLED) ++r->counts.failed;
        return;
    }
    r->counts.bytes += uint64_t(t->actual_length);
    r->inField += size_t(t->actual_length);
    if (r->inField >= kBlock) {
        ++r->counts.fields;
        r->inField = 0;
    }
    if (!r->stopping && libusb_submit_transfer(t) != 0) ++r->counts.failed;
}

// Times kRequests control transfers; a byte on `report` marks the start, the round follows.
void TimeRequests(libusb_device_handle* usb, int report) {
    (void)!write(report, "s", 1);
    RequestRound round;
    const double cpu0 = Cpu(RUSAGE_SELF);
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        unsigned char version[2] = {0, 0};
        round.failed += libusb_control_transfer(usb, 0xC0, 0xC0, 0, 0, version, 2, 1000) != 2;
    }
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.cpu = Cpu(RUSAGE_SELF) - cpu0;
    (void)!write(report, &round, sizeof round);
}

// The child: opens the camera by bus and address, times requests, reads for `seconds` and reports.
Counts Read(uint16_t deviceId, double seconds, int inFlight, int report) {
    Counts failed;
    failed.failed = 1;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return failed;
    libusb_device_handle* usb = nullptr;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n && !usb; ++i)
        if ((libusb_get_bus_number(list[i]) << 8 | libusb_get_device_address(list[i])) == deviceId)
            libusb_open(list[i], &usb);
    libusb_free_device_list(list, 1);
    if (!usb || libusb_claim_interface(usb, 0) != 0) return failed;
    TimeRequests(usb, report);
    // The controller streams (request 0xD0); the FPGA's switches are set by the parent.
    if (libusb_control_transfer(usb, 0x40, 0xD0, 0, 0, nullptr, 0, 1000) != 0) return failed;

    Reader r;
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(inFlight), std::vector<uint8_t>(kTransfer));
    std::vector<libusb_transfer*> transfers;
    for (auto& buffer : buffers) {
        libusb_transfer* t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(t, usb, kStreamEndpoint, buffer.data(), kTransfer, Completed, &r, 5000);
        if (libusb_submit_transfer(t) != 0) ++r.counts.failed;
        transfers.push_back(t);
    }
    const double cpu0 = Cpu(RUSAGE_SELF);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end && r.counts.failed == 0) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout(ctx, &tv);
    }
    r.counts.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.counts.cpu = Cpu(RUSAGE_SELF) - cpu0;
    r.stopping = true;
    for (libusb_transfer* t : transfers)
        libusb_cancel_transfer(t);
    for (int rounds = 0; rounds < 20; ++rounds) {
        timeval tv{0, 20000};
        libusb_handle_events_timeout(ctx, &tv);
    }
    (void)libusb_control_transfer(usb, 0x40, 0xD1, 0, 0, nullptr, 0, 1000);
    for (libusb_transfer* t : transfers)
        libusb_free_transfer(t);
    libusb_release_interface(usb, 0);
    libusb_close(usb);
    libusb_exit(ctx);
    return r.counts;
}

double MemcpyMBps() {
    std::vector<uint8_t> from(kBlock, 1), to(kBlock);
    const auto start = Clock::now();
    constexpr int kCopies = 200;
    for (int i = 0; i < kCopies; ++i) {
        from[size_t(i)] = uint8_t(i);
        std::memcpy(to.data(), from.data(), kBlock);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return to[kCopies - 1] == kCopies - 1 ? kCopies * double(kBlock) / 1e6 / seconds : 0;
}

} // namespace

int main(int argc, char** argv) {
    w5sim::reexecUnderUmockdev(argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const int inFlight = argc > 2 ? std::atoi(argv[2]) : 2;
    w5sim::UsbTestbed bed;
    w5sim::Usb3CameraConfig config;
    config.firmwareMinor = 6; // requests as control transfers
    const int camera = bed.addUsb3Camera(config);
    bed.setStreamFormat(camera, {kWidth, kHeight, 10, true});
    bed.setStreamContent(camera, w5sim::StreamContent::Gradient);
    bed.setStreamPace(camera, w5sim::StreamPace::HostReads);
    bed.setFpgaRegister(camera, 2, 91); // the FPGA passes fields, free running
    bed.setFpgaRegister(camera, 4, 2);

    int report[2];
    if (pipe(report) != 0) return 1;
    const double simCpu0 = Cpu(RUSAGE_SELF);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const Counts c = Read(bed.deviceId(camera), seconds, inFlight, report[1]);
        (void)!write(report[1], &c, sizeof c);
        _exit(0);
    }
    // Only the reader holds the writing end: a reader that dies ends the read.
    close(report[1]);
    char started = 0;
    RequestRound round;
    bool got = read(report[0], &started, 1) == 1;
    const double requestsCpu0 = Cpu(RUSAGE_SELF);
    got = got && read(report[0], &round, sizeof round) == ssize_t(sizeof round);
    const double requestsCpu = Cpu(RUSAGE_SELF) - requestsCpu0;
    Counts c;
    got = got && read(report[0], &c, sizeof c) == ssize_t(sizeof c);
    const double simCpu = Cpu(RUSAGE_SELF) - simCpu0;
    waitpid(child, nullptr, 0);
    if (!got || c.failed || c.seconds <= 0 || round.failed) {
        std::printf("the reader failed\n");
        return 1;
    }
    std::printf("%d control transfers: %.0f us each; CPU per request: reader %.0f us, simulator %.0f us\n", kRequests,
                1e6 * round.seconds / kRequests, 1e6 * round.cpu / kRequests, 1e6 * requestsCpu / kRequests);
    std::printf("%d transfers of 1 MiB in flight, %.1f s: %.1f fields/s, %.0f MB/s; simulator %.0f %% of a core, "
                "reader %.0f %%; memcpy %.0f MB/s\n",
                inFlight, c.seconds, double(c.fields) / c.seconds, double(c.bytes) / 1e6 / c.seconds,
                100 * simCpu / c.seconds, 100 * c.cpu / c.seconds, MemcpyMBps());
    return 0;
}
