#include "simcam_control.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace w5sim {
namespace {

// A count or index in decimal digits only, at most 1,000,000,000.
bool ParseNumber(const std::string& text, unsigned long& value) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= 1000000000ul;
}

// Waits until `fd` can be read or a stop is asked for; false on the stop or an error.
bool WaitReadable(int fd, int stopFd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        return (fds[1].revents == 0) && (fds[0].revents != 0);
    }
}

bool WriteAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

SimcamControl::SimcamControl(UsbTestbed& bed, std::vector<int> cameras) : bed_(bed), cameras_(std::move(cameras)) {}

SimcamControl::~SimcamControl() {
    if (thread_.joinable()) {
        const char stop = 1;
        while (write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int fd : {listen_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0) close(fd);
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
    if (path.size() >= sizeof address.sun_path) {
        error = "path too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Created 0600 from the start: no moment in which others may connect.
    const mode_t mask = umask(0177);
    const int bound = bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    umask(mask);
    if (bound != 0) {
        error = path + ": " + std::strerror(bindError);
        return false;
    }
    path_ = path;
    if (listen(listen_, 4) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread(&SimcamControl::serve, this);
    return true;
}

void SimcamControl::serve() {
    while (WaitReadable(listen_, stopPipe_[0])) {
        int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serveClient(client);
        close(client);
    }
}

void SimcamControl::serveClient(int fd) {
    std::string line;
    bool tooLong = false;
    char chunk[256];
    while (WaitReadable(fd, stopPipe_[0])) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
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
    std::string command, extra;
    std::vector<std::string> words;
    for (std::string word; words.size() < 3 && in >> word;)
        words.push_back(word);
    if (words.empty()) return "error: empty command";
    if (in >> extra) return "error: too many arguments";
    command = words[0];
    std::vector<unsigned long> numbers;
    for (size_t i = 1; i < words.size(); ++i) {
        unsigned long value = 0;
        if (!ParseNumber(words[i], value)) return "error: bad number \"" + words[i] + "\"";
        numbers.push_back(value);
    }
    if (numbers.empty()) return "error: no camera given";
    if (numbers[0] >= cameras_.size()) return "error: no camera " + words[1];
    int& camera = cameras_[numbers[0]];
    const bool hasCount = numbers.size() == 2;
    const unsigned count = hasCount ? unsigned(numbers[1]) : 0;

    if (command == "unplug" || command == "replug") {
        if (hasCount) return "error: too many arguments";
        if (command == "unplug") {
            bed_.unplug(camera);
            return "ok";
        }
        const int plugged = bed_.replug(camera);
        if (plugged < 0) return "error: camera " + words[1] + " is plugged in";
        camera = plugged;
        return "ok";
    }
    if (command == "stall" || command == "overflow") {
        bed_.failStream(camera, command == "stall" ? StreamFault::Stall : StreamFault::Overflow, count);
        return "ok";
    }
    if (command == "fail") {
        if (!hasCount || count == 0) return "error: fail takes a camera and a request count from 1";
        bed_.failAfterRequests(camera, count - 1);
        return "ok";
    }
    return "error: unknown command \"" + command + "\"";
}

} // namespace w5sim
