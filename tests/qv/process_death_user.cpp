// A user's program that is killed while it works the camera, and the program that comes after
// it; run under simcam with one camera by the process death test, through the exported qv
// calls only.
//   process_death_user trials N SEED [no-volume]
//                                      N steps of the three kinds in turn, each killed
//                                      (SIGKILL) at a random moment of its work, then a last
//                                      step "none"; a camera without a flash file system
//                                      (no-volume) has steps of the last two kinds only
//   process_death_user step flash|param|stream|none [no-volume]
//                                      counts and opens the camera, reads the flash file (a
//                                      camera without a volume answers 33) and three images,
//                                      prints "ok" (or what failed), then writes a flash file,
//                                      sets parameters or reads images until killed ("none":
//                                      closes the camera and ends)
//   process_death_user restarts N      N streaming processes in a row, each killed (SIGKILL)
//                                      the moment it reports its first image, and the next
//                                      started at once, as a supervisor restarts a program
//                                      that crashed; each must report its first image, with
//                                      no call retried
//   process_death_user streamer        counts and opens the camera (prints "opened"), starts it
//                                      and reads an image, each once (no retry), prints
//                                      "streaming" (or what failed), then reads images until
//                                      killed
//   process_death_user upgrade SERIAL MS
//                                      a streamer killed while streaming, whose camera context
//                                      (the camera's serial number SERIAL) is then left as a
//                                      program of the previous build leaves it, and the next
//                                      streamer, which must stream within MS of its start
// A killed process is reaped only once the next one has reported, so that the next one meets
// it going or gone but unreaped, as a supervisor that restarts first and reaps later leaves
// it. The trials print one line per step and "ok" at the end; the first step whose check fails
// prints "FAULT" after what it saw and ends the program with 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "step_process.h"
#include "w5api/qv.h"

namespace {

char kFileName[] = "killed_writer.txt";
// The last argument of a camera without a flash file system.
const char* const kNoVolume = "no-volume";
// A process that does not end by itself when its work is done, or a killed one, is reaped
// within this.
constexpr int kReapMs = 10000;
// A step or a restarted process reports within this: it counts, opens and streams, and its
// start makes and touches the stream's buffers: seconds on a loaded machine. It bounds a process
// that hangs; bench/restart_bench measures how long they take.
constexpr int kReportMs = 120000;

HANDLE OpenCamera(std::string& failure) {
    // The bus measurement would take most of each trial's time.
    (void)qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0);
    DWORD count = 0;
    HANDLE h = nullptr;
    QV_RETURN status = qvGetNumberDevices(&count);
    if (status != QV_OK || count != 1) {
        failure = "count answers " + std::to_string(status) + " with " + std::to_string(count) + " cameras";
        return nullptr;
    }
    if ((status = qvOpenDevice(0, &h)) != QV_OK) {
        failure = "open answers " + std::to_string(status);
        return nullptr;
    }
    return h;
}

// Starts the camera and reads `images` images; "" or what failed.
std::string Stream(HANDLE h, int images) {
    QV_RETURN status = qvStartAcquisition(h);
    if (status != QV_OK) return "start answers " + std::to_string(status);
    for (int i = 0; i < images; ++i) {
        QV_IMG image{};
        image.size = sizeof image;
        if ((status = qvGetImage(h, 10000, &image)) != QV_OK)
            return "image " + std::to_string(i) + " answers " + std::to_string(status);
    }
    return "";
}

// Counts and opens the camera, reads the flash file and three images; "" or what failed.
std::string Check(HANDLE& h, bool volume) {
    std::string failure;
    if ((h = OpenCamera(failure)) == nullptr) return failure;
    // Whatever the killed writer left: the file's last whole content, or no file.
    std::string buffer(8192, '\0');
    DWORD size = DWORD(buffer.size());
    QV_RETURN status = QV_OK;
    if ((status = qvReadFileFFS(h, kFileName, buffer.data(), &size)) != (volume ? QV_OK : QV_INVALID_FFS))
        return "flash read answers " + std::to_string(status);
    return Stream(h, 3);
}

// The check, then the work of its kind until killed ("none": the camera is closed).
int Step(const std::string& kind, bool volume) {
    HANDLE h = nullptr;
    const std::string failure = Check(h, volume);
    std::printf("%s\n", failure.empty() ? "ok" : failure.c_str());
    std::fflush(stdout);
    if (!failure.empty() || kind == "none") {
        const QV_RETURN closed = h ? qvCloseDevice(h) : QV_OK;
        return failure.empty() && closed == QV_OK ? 0 : 1;
    }
    // Flash files are refused during acquisition.
    if (kind != "stream") (void)qvStopAcquisition(h);
    // Files of several sizes, so that a kill finds the file system at every step of a write.
    std::string text(6000, 'x');
    for (unsigned round = 0;; ++round) {
        if (kind == "flash") {
            const size_t size = 1 + round * 977 % text.size();
            std::memset(text.data(), 'a' + int(round % 26), size);
            (void)qvWriteFileFFS(h, kFileName, text.data(), int(size));
        } else if (kind == "param") {
            (void)qvSetParamInt(h, "exposure", int32_t(1000 + round % 7 * 3000));
            int32_t gain = 0;
            (void)qvGetParamInt(h, "gain", &gain);
        } else {
            QV_IMG image{};
            image.size = sizeof image;
            (void)qvGetImage(h, 2000, &image);
        }
    }
}

int Streamer() {
    std::string failure;
    HANDLE h = OpenCamera(failure);
    if (h != nullptr) {
        std::printf("opened\n"); // how far a restart came, should it not stream in time
        std::fflush(stdout);
        failure = Stream(h, 1);
    }
    std::printf("%s\n", failure.empty() ? "streaming" : failure.c_str());
    std::fflush(stdout);
    if (!failure.empty()) return 1;
    for (;;) {
        QV_IMG image{};
        image.size = sizeof image;
        (void)qvGetImage(h, 2000, &image);
    }
}

// Reaps the killed step, if any.
void ReapKilled(steps::Step& killed) {
    if (killed.pid > 0) steps::Reap(killed, kReapMs);
}

int Fault(steps::Step& running, steps::Step& killed, const char* what = "") {
    steps::Kill(running);
    steps::Reap(running, kReapMs);
    ReapKilled(killed);
    std::printf("FAULT%s\n", what);
    return 1;
}

int Trials(int trials, unsigned seed, bool volume) {
    const std::vector<std::string> kinds =
        volume ? std::vector<std::string>{"flash", "param", "stream"} : std::vector<std::string>{"param", "stream"};
    std::mt19937 random(seed);
    std::string killedWhat = "nothing";
    steps::Step killed;
    for (int trial = 0; trial <= trials; ++trial) {
        const std::string kind = trial < trials ? kinds[size_t(trial) % kinds.size()] : "none";
        std::vector<std::string> args{"step", kind};
        if (!volume) args.push_back(kNoVolume);
        steps::Step p = steps::Start(args);
        const std::string seen = steps::Line(p, kReportMs);
        std::printf("after %s: %s\n", killedWhat.c_str(), seen.c_str());
        ReapKilled(killed);
        if (seen != "ok") return Fault(p, killed);
        if (kind == "none") {
            const int status = steps::Reap(p, kReapMs);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fault(p, killed, ": the last close");
            break;
        }
        // The first moments of the work hold most of a write's steps: kill anywhere in 0-300 ms.
        const int killMs = int(random() % 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(killMs));
        steps::Kill(p);
        killed = p;
        killedWhat = "trial " + std::to_string(trial) + " (" + kind + " killed after " +
                     std::to_string(killMs) + " ms)";
        std::fflush(stdout);
    }
    std::printf("ok\n");
    return 0;
}

int Restarts(int restarts) {
    steps::Step killed;
    for (int process = 0; process <= restarts; ++process) {
        steps::Step p = steps::Start({"streamer"});
        std::string seen = steps::Line(p, kReportMs), opened = "not opened";
        if (seen == "opened") {
            opened = "opened after " + std::to_string(steps::Age(p)) + " ms";
            seen = steps::Line(p, kReportMs);
        }
        std::printf("process %d: %s after %lld ms (%s)\n", process, seen.empty() ? "nothing" : seen.c_str(),
                    steps::Age(p), opened.c_str());
        ReapKilled(killed);
        if (seen != "streaming") return Fault(p, killed);
        steps::Kill(p);
        killed = p;
        std::fflush(stdout);
    }
    ReapKilled(killed);
    std::printf("ok\n");
    return 0;
}

// The camera context as a killed program of the previous build (layout 21) leaves it: its first
// three words are the magic "W5CX" (0x58433557), the layout and the owner's process id, where
// every layout keeps them, and it is 8 bytes shorter than layout 24's: layout 23 added two words
// after the attached processes (the IEEE 1394 channel an owner holds, and a pad word) and made
// the settings' last pad word their sequence word, of the same size; layout 24 made the two
// words the channel and the bus generation of its allocation. What lies behind the head is never
// read by another build. False when the context is not there.
bool LeaveAsPreviousBuild(unsigned long serial, pid_t owner) {
    const char* space = std::getenv("W5API_SHM_NAMESPACE");
    char name[256];
    std::snprintf(name, sizeof name, "/%sw5api_%08lX", space ? space : "", serial);
    const int fd = shm_open(name, O_RDWR, 0);
    if (fd < 0) return false;
    struct stat st {};
    const uint32_t head[3] = {0x58433557, 21, uint32_t(owner)};
    const bool left = fstat(fd, &st) == 0 && st.st_size > 8 && ftruncate(fd, st.st_size - 8) == 0 &&
                      pwrite(fd, head, sizeof head, 0) == ssize_t(sizeof head);
    close(fd);
    return left;
}

int Upgrade(unsigned long serial, int boundMs) {
    steps::Step previous = steps::Start({"streamer"});
    std::string seen = steps::Line(previous, boundMs);
    if (seen == "opened") seen = steps::Line(previous, boundMs);
    std::printf("previous build's program: %s\n", seen.empty() ? "nothing" : seen.c_str());
    steps::Step none;
    if (seen != "streaming") return Fault(previous, none);
    steps::Kill(previous);
    if (!LeaveAsPreviousBuild(serial, previous.pid)) return Fault(previous, none, ": no camera context to leave");

    // Met while the killed program is still going or an unreaped zombie.
    steps::Step next = steps::Start({"streamer"});
    seen = steps::Line(next, boundMs);
    if (seen == "opened") seen = steps::Line(next, boundMs);
    std::printf("next program: %s after %lld ms\n", seen.empty() ? "nothing" : seen.c_str(), steps::Age(next));
    ReapKilled(previous);
    if (seen != "streaming") return Fault(next, none);
    steps::Kill(next);
    ReapKilled(next);
    std::printf("ok\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool volume = !(argc > 1 && std::strcmp(argv[argc - 1], kNoVolume) == 0);
    if (mode == "step" && argc > 2) return Step(argv[2], volume);
    if (mode == "trials" && argc > 3) return Trials(std::atoi(argv[2]), unsigned(std::atoi(argv[3])), volume);
    if (mode == "streamer") return Streamer();
    if (mode == "restarts" && argc > 2) return Restarts(std::atoi(argv[2]));
    if (mode == "upgrade" && argc > 3) return Upgrade(std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: process_death_user trials N SEED [no-volume] | step flash|param|stream|none "
                         "[no-volume] | restarts N | streamer | upgrade SERIAL MS\n");
    return 2;
}
