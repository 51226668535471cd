// An owner that closes its camera while another process still holds it, and exits, as a user's
// programs do it: run under simcam with one camera whose family has a camera status thread (a
// PCI Express camera), through the exported calls only.
//   owner_close_user rounds N SERIAL   N rounds of: a fresh owner process opens and initialises
//                                      the camera (its status thread starts), a fresh holder
//                                      process opens it, the owner closes it and returns from
//                                      main, then the holder closes it and ends. Each process
//                                      must end with 0 and write no sanitiser's report (one
//                                      from a thread that runs on while the process exits may
//                                      lose the race to the exit's status of 0), the owner's
//                                      close must leave no thread running that its open
//                                      started, and once both have ended
//                                      the camera's context object (serial number SERIAL) must
//                                      be gone. One line a round and "ok" at the end, or what
//                                      failed and "FAULT" (exit status 1).
//   owner_close_user own               counts, opens and initialises the first camera, prints
//                                      "opened" (or what failed); at a line on its input closes
//                                      it and prints "closed threads=A/B": the process's
//                                      threads before the open and after the close
//   owner_close_user hold              counts and opens the first camera, prints "held
//                                      privileges=N"; at a line on its input closes it and
//                                      prints "closed"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/step_process.h"
#include "w5api/za.h"

namespace {

// A step reports within this: it counts the buses and opens the camera, slow under the
// sanitiser on a loaded machine. It bounds a step that hangs.
constexpr int kStepMs = 120000;

// The threads of this process now.
int Threads() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int n = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++n;
    closedir(tasks);
    return n;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Waits for a line (or the end) on standard input.
void AwaitLine() {
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

// Counts the cameras and opens the first; null after saying what failed.
HANDLE OpenFirst() {
    DWORD count = 0, serial = 0;
    int32_t status = zaGetNumberDevices(nullptr, &count);
    if (status != ZA_OK || count != 1) {
        Say("count answers " + std::to_string(status) + " with " + std::to_string(count) + " cameras");
        return nullptr;
    }
    if ((status = zaGetDevice(0, &serial)) != ZA_OK) {
        Say("zaGetDevice answers " + std::to_string(status));
        return nullptr;
    }
    HANDLE h = W5_NO_DEVICE;
    if ((status = zaInitialize(nullptr, serial, &h)) != ZA_OK) {
        Say("open answers " + std::to_string(status));
        return nullptr;
    }
    return h;
}

int Own() {
    const int before = Threads();
    HANDLE h = OpenFirst();
    if (h == nullptr) return 1;
    if (const int32_t status = zaInitializeHardware(h); status != ZA_OK) {
        Say("hardware initialisation answers " + std::to_string(status));
        return 1;
    }
    Say("opened");
    AwaitLine();
    const int32_t closed = zaUninitialize(h);
    Say(closed == ZA_OK ? "closed threads=" + std::to_string(before) + "/" + std::to_string(Threads())
                        : "close answers " + std::to_string(closed));
    return closed == ZA_OK ? 0 : 1; // returns from main while the holder still has the camera
}

int Hold() {
    HANDLE h = OpenFirst();
    if (h == nullptr) return 1;
    Say("held privileges=" + std::to_string(zaCheckPrivileges(h)));
    AwaitLine();
    const int32_t closed = zaUninitialize(h);
    Say(closed == ZA_OK ? "closed" : "close answers " + std::to_string(closed));
    return closed == ZA_OK ? 0 : 1;
}

// A step with a pipe to its standard input as well, and its standard error in a file: a
// sanitiser's report from a thread while the process exits may lose the race to the exit's
// status, so the report itself is looked for.
struct Process {
    steps::Step step;
    int input = -1;
    int errors = -1;
};

Process Start(const char* mode) {
    Process p;
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return p;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return p;
    }
    char errors[] = "/tmp/w5_owner_close_XXXXXX";
    p.errors = mkostemp(errors, O_CLOEXEC);
    if (p.errors >= 0) unlink(errors);
    p.step.started = steps::Clock::now();
    p.step.pid = fork();
    if (p.step.pid == 0) {
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        if (p.errors >= 0) dup2(p.errors, STDERR_FILENO);
        execl("/proc/self/exe", "/proc/self/exe", mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    p.input = input[1];
    p.step.output = output[0];
    return p;
}

void Tell(const Process& p) {
    (void)!write(p.input, "\n", 1);
}

// Reaps the process and passes on what it wrote to its standard error; its exit status, -1 when
// it did not exit normally in time, or kReported when a sanitiser reported.
constexpr int kReported = 1000;
int End(Process& p) {
    if (p.input >= 0) close(p.input);
    p.input = -1;
    const int status = steps::Reap(p.step, kStepMs);
    std::string errors;
    if (p.errors >= 0) {
        char block[4096];
        ssize_t n = 0;
        for (off_t at = 0; (n = pread(p.errors, block, sizeof block, at)) > 0; at += n)
            errors.append(block, size_t(n));
        close(p.errors);
        p.errors = -1;
    }
    (void)!write(STDERR_FILENO, errors.data(), errors.size());
    if (errors.find("Sanitizer:") != std::string::npos) return kReported;
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Fault(Process& a, Process& b, const std::string& what) {
    Say(what);
    Say("FAULT");
    steps::Kill(a.step);
    steps::Kill(b.step);
    End(a);
    End(b);
    return 1;
}

bool ContextObjectExists(unsigned long serial) {
    const char* space = std::getenv("W5API_SHM_NAMESPACE");
    char path[256];
    std::snprintf(path, sizeof path, "/dev/shm/%sw5api_%08lX", space ? space : "", serial);
    struct stat st {};
    return stat(path, &st) == 0;
}

int Rounds(int rounds, unsigned long serial) {
    for (int round = 0; round < rounds; ++round) {
        const std::string at = "round " + std::to_string(round) + ": ";
        Process owner = Start("own"), holder;
        std::string seen = steps::Line(owner.step, kStepMs);
        if (seen != "opened") return Fault(owner, holder, at + "owner: " + seen);
        holder = Start("hold");
        seen = steps::Line(holder.step, kStepMs);
        if (seen != "held privileges=52") return Fault(owner, holder, at + "holder: " + seen);

        Tell(owner);
        seen = steps::Line(owner.step, kStepMs);
        const size_t slash = seen.find('/');
        if (seen.rfind("closed threads=", 0) != 0 || slash == std::string::npos ||
            seen.substr(15, slash - 15) != seen.substr(slash + 1))
            return Fault(owner, holder, at + "owner's close: " + seen);
        if (const int status = End(owner); status != 0)
            return Fault(owner, holder,
                         at + (status == kReported ? "owner: a sanitiser's report"
                                                   : "owner ended with " + std::to_string(status)));

        Tell(holder);
        seen = steps::Line(holder.step, kStepMs);
        if (seen != "closed") return Fault(owner, holder, at + "holder's close: " + seen);
        if (const int status = End(holder); status != 0)
            return Fault(owner, holder,
                         at + (status == kReported ? "holder: a sanitiser's report"
                                                   : "holder ended with " + std::to_string(status)));
        if (ContextObjectExists(serial)) return Fault(owner, holder, at + "the context object is left");
        Say(at + "ok");
    }
    Say("ok");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "own") return Own();
    if (mode == "hold") return Hold();
    if (mode == "rounds" && argc > 3) return Rounds(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 0));
    std::fprintf(stderr, "usage: owner_close_user rounds N SERIAL | own | hold\n");
    return 2;
}
