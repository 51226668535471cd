// A program's connection to simcam's control channel (SIMCAM_CONTROL, `simcam --control DIR`):
// one command a line, one answer a line.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace w5test {

class SimcamControlChannel {
  public:
    SimcamControlChannel() { connectChannel(); }
    ~SimcamControlChannel() {
        if (fd_ >= 0) close(fd_);
    }
    SimcamControlChannel(const SimcamControlChannel&) = delete;
    SimcamControlChannel& operator=(const SimcamControlChannel&) = delete;

    bool open() const { return fd_ >= 0; }
    // The answer line, or "error: ..." when the channel fails or simcam sends nothing more of
    // its answer for kAnswerSeconds. simcam hangs up on a connection that has asked nothing for
    // a while (a client that never asks holds no place there): a first request after such a
    // pause goes on a new connection. The hang-up is known before anything is sent, so no
    // request is sent twice.
    std::string ask(const std::string& line) const {
        const std::string out = line + "\n";
        if (!send(out) && !((errno == EPIPE || errno == ECONNRESET) && connectChannel() && send(out)))
            return "error: no control channel";
        std::string answer;
        for (char c = 0; c != '\n';) {
            if (read(fd_, &c, 1) != 1) return "error: no answer";
            if (c != '\n') answer += c;
        }
        return answer;
    }

  private:
    bool connectChannel() const {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        const char* path = std::getenv("SIMCAM_CONTROL");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (!path || std::strlen(path) >= sizeof address.sun_path) return false;
        std::strcpy(address.sun_path, path);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // An answer that never comes ends the ask with an error rather than holding the program.
        const timeval bound{kAnswerSeconds, 0};
        if (fd_ >= 0 && (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0 ||
                         connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)) {
            close(fd_);
            fd_ = -1;
        }
        return fd_ >= 0;
    }
    bool send(const std::string& out) const {
        return fd_ >= 0 && ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
    }

    // simcam answers at once; a loaded machine may hold it up for a while.
    static constexpr time_t kAnswerSeconds = 30;

    mutable int fd_ = -1; // a new connection after simcam hung up
};

} // namespace w5test
