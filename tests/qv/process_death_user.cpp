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
// So every kill is followed by a fresh process that counts, opens, reads and streams. The
// trials print one line per step and "ok" at the end; the first step whose check fails prints
// "FAULT" after what it saw and ends the program with 1.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "w5api/qv.h"

namespace {

char kFileName[] = "killed_writer.txt";
// The last argument of a camera without a flash file system.
const char* const kNoVolume = "no-volume";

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
    if ((status = qvStartAcquisition(h)) != QV_OK) return "start answers " + std::to_string(status);
    for (int i = 0; i < 3; ++i) {
        QV_IMG image{};
        image.size = sizeof image;
        if ((status = qvGetImage(h, 10000, &image)) != QV_OK)
            return "image " + std::to_string(i) + " answers " + std::to_string(status);
    }
    return "";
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

struct Process {
    pid_t pid = -1;
    int output = -1;
};

Process Start(const std::string& self, const std::string& kind, bool volume) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // With a volume the list ends after the kind.
        const char* const last = volume ? nullptr : kNoVolume;
        execl(self.c_str(), self.c_str(), "step", kind.c_str(), last, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    return {pid, pipeFds[0]};
}

// The process's first line, or "" when none comes within ms.
std::string FirstLine(const Process& p, int ms) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd fd{p.output, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char c = 0;
        if (read(p.output, &c, 1) != 1 || c == '\n') return line;
        line += c;
    }
    return line;
}

// Kills and reaps the process; the status it ended with.
int End(Process& p, bool kill) {
    if (kill) ::kill(p.pid, SIGKILL);
    int status = 0;
    while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(p.output);
    return status;
}

int Trials(const std::string& self, int trials, unsigned seed, bool volume) {
    const std::vector<std::string> kinds =
        volume ? std::vector<std::string>{"flash", "param", "stream"} : std::vector<std::string>{"param", "stream"};
    std::mt19937 random(seed);
    // Each step counts, opens, reads and streams: seconds on a loaded machine.
    constexpr int kCheckMs = 120000;
    std::string killed = "nothing";
    for (int trial = 0; trial <= trials; ++trial) {
        const std::string kind = trial < trials ? kinds[size_t(trial) % kinds.size()] : "none";
        Process p = Start(self, kind, volume);
        const std::string seen = FirstLine(p, kCheckMs);
        std::printf("after %s: %s\n", killed.c_str(), seen.c_str());
        if (seen != "ok") {
            End(p, true);
            std::printf("FAULT\n");
            return 1;
        }
        if (kind == "none") {
            const int status = End(p, false);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::printf("FAULT: the last close\n");
                return 1;
            }
            break;
        }
        // The first moments of the work hold most of a write's steps: kill anywhere in 0-300 ms.
        const int killMs = int(random() % 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(killMs));
        End(p, true);
        killed = "trial " + std::to_string(trial) + " (" + kind + " killed after " + std::to_string(killMs) + " ms)";
        std::fflush(stdout);
    }
    std::printf("ok\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool volume = !(argc > 1 && std::strcmp(argv[argc - 1], kNoVolume) == 0);
    if (mode == "step" && argc > 2) return Step(argv[2], volume);
    if (mode == "trials" && argc > 3)
        return Trials("/proc/self/exe", std::atoi(argv[2]), unsigned(std::atoi(argv[3])), volume);
    std::fprintf(stderr, "usage: process_death_user trials N SEED [no-volume] | step flash|param|stream|none "
                         "[no-volume]\n");
    return 2;
}
