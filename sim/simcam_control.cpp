/*
 * Takes text commands from a Unix stream socket in a directory and turns them into calls on the
 * simulated cameras. start() checks the directory, binds the socket and hands the listener to
 * door_, whose callback runs serveClient() for a client's descriptor. serveClient() cuts the
 * incoming bytes into lines, and run() parses a line, picks the camera by its index and returns a
 * one-line answer. The commands of all clients share one lock around the camera calls.
 */
#include "simcam_control.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace w5sim {
namespace {

// A count or index in decimal digits only, at most 1,000,000,000.
bool ParseNumber(const std::string& text, unsigned long& value) {
    // Digits only, because strtoul would also take signs and leading spaces. Leading zeros count
    // towards the ten characters, so 00000000001 is refused.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= 1000000000ul;
}

bool WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        // A stream socket may take only part of the text, so the loop goes on from `done`.
        // MSG_NOSIGNAL turns a client that has gone into an error here instead of a SIGPIPE that
        // would end the process.
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A process has a few clients at once; a further one is told so.
constexpr unsigned kMostClientsOfAProcess = 16;
constexpr unsigned kMostClients = 64;

} // namespace

SimcamControl::SimcamControl(std::vector<std::unique_ptr<ControlledCamera>> cameras)
    : cameras_(std::move(cameras)),
      door_(
          {kMostClientsOfAProcess, kMostClients}, [this](int fd, pid_t) { serveClient(fd); },
          [](int fd) { WriteAll(fd, "error: too many connections\n"); }) {}

SimcamControl::~SimcamControl() {
    // The door's callback uses this object, so the door closes while the cameras and their lock
    // still exist.
    door_.close();
    // The path is set only after a successful bind, so a failed start removes no file that was
    // there before.
    if (!path_.empty()) unlink(path_.c_str());
}

bool SimcamControl::start(const std::string& directory, std::string& error) {
    struct stat st{};
    if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "no directory " + directory;
        return false;
    }
    // Others could put their own socket in place of ours.
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        error = directory + " must belong to the user and be writable by no one else";
        return false;
    }
    const std::string path = directory + "/" + kControlSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a place too: with the 108 bytes of Linux, 107 characters is the
    // longest path.
    if (path.size() >= sizeof address.sun_path) {
        error = "path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Created 0600 from the start: no moment in which others may connect.
    const mode_t mask = umask(0177);
    const int bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Kept at once, since close() may change errno before the message is built.
    const int bindError = errno;
    umask(mask);
    if (bound != 0) {
        close(listener);
        error = path + ": " + std::strerror(bindError);
        return false;
    }
    // Set before the door opens, so that the destructor removes the socket file even when open()
    // fails.
    path_ = path;
    return door_.open(listener, error);
}

// Answers a client's lines strictly in order until it hangs up or an error occurs; an unfinished
// last line is dropped.
void SimcamControl::serveClient(int fd) {
    std::string line;
    bool tooLong = false;
    char chunk[256];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
                // Bytes beyond the limit are discarded up to the newline, which bounds the memory
                // and still gives one answer per line.
                if (line.size() < kControlLineMax)
                    line += chunk[i];
                else
                    tooLong = true;
                continue;
            }
            std::string answer = tooLong ? "error: line too long" : run(line);
            if (!WriteAll(fd, answer + "\n")) return;
            line.clear();
            tooLong = false;
        }
    }
}

std::string SimcamControl::run(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // The longest commands have four words, so a fifth is enough to show excess: "pulse 0 1 100 7"
    // stops here with five.
    for (std::string word; words.size() < 5 && in >> word;)
        words.push_back(word);
    if (words.empty()) return "error: empty command";
    const std::string& command = words[0];
    if (words.size() == 5) return "error: too many arguments";
    if (words.size() < 2) return "error: no camera given";
    // Every argument is a number but the level of "input".
    const bool levelCommand = command == "input";
    std::vector<unsigned long> numbers;
    for (size_t i = 1; i < words.size(); ++i) {
        // The level stays out of `numbers`: "input 0 2 high" gives {0, 2}, the camera and the
        // line.
        if (levelCommand && i == 3) break;
        unsigned long value = 0;
        if (!ParseNumber(words[i], value)) return "error: bad number \"" + words[i] + "\"";
        numbers.push_back(value);
    }
    if (numbers[0] >= cameras_.size()) return "error: no camera " + words[1];
    ControlledCamera& camera = *cameras_[numbers[0]];
    std::unique_lock cameras(camerasLock_);
    const size_t arguments = words.size() - 1;
    // The camera counts as an argument. This test comes first in the conditions below, as it
    // guarantees that numbers[1] and words[3] exist.
    const auto takes = [&](size_t least, size_t most) { return arguments >= least && arguments <= most; };

    if (command == "unplug" || command == "replug" || command == "outputs" || command == "pending") {
        if (!takes(1, 1)) return "error: too many arguments";
        if (command == "unplug") return camera.unplug();
        if (command == "replug") return camera.replug();
        if (command == "pending") return camera.pendingFaults();
        return camera.readOutputs();
    }
    if (command == "stall" || command == "overflow") {
        if (!takes(1, 2)) return "error: too many arguments";
        const unsigned after = arguments == 2 ? unsigned(numbers[1]) : 0;
        return command == "stall" ? camera.stallStream(after) : camera.overflowStream(after);
    }
    if (command == "fail") {
        if (!takes(2, 2) || numbers[1] == 0) return "error: fail takes a camera and a request count from 1";
        return camera.failRequest(unsigned(numbers[1]));
    }
    if (command == "input") {
        if (!takes(3, 3) || (words[3] != "high" && words[3] != "low") || numbers[1] == 0)
            return "error: input takes a camera, a line from 1 and high or low";
        return camera.driveInput(unsigned(numbers[1]), words[3] == "high");
    }
    if (command == "pulse") {
        if (!takes(2, 3) || numbers[1] == 0)
            return "error: pulse takes a camera, a line from 1 and a width in microseconds";
        const unsigned long width = arguments == 3 ? numbers[2] : 100;
        if (width == 0 || width > kControlPulseMax) return "error: a pulse lasts 1 to 1000000 microseconds";
        std::string answer = camera.driveInput(unsigned(numbers[1]), true);
        // When the line cannot be driven high, the client gets that answer at once, without the
        // wait.
        if (answer.rfind("ok", 0) != 0) return answer;
        cameras.unlock(); // others' commands go on during the pulse
        std::this_thread::sleep_for(std::chrono::microseconds(width));
        cameras.lock();
        // The line ends low whatever its level was before the pulse or became during the wait.
        return camera.driveInput(unsigned(numbers[1]), false);
    }
    return "error: unknown command \"" + command + "\"";
}

} // namespace w5sim
