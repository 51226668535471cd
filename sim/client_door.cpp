#include "client_door.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace w5sim {
namespace {

// A program's threads connect and ask at once: a few places in the waiting room are plenty for
// one process, and the room holds a few processes' worth.
constexpr size_t kWaitingOfAProcess = 16;
constexpr size_t kWaiting = 128;
// A client that has not asked by then never will.
constexpr auto kFirstRequestWait = std::chrono::seconds(10);
// Connections the system queues for the doorman, and those it takes from the queue before it
// looks at the waiting room again.
constexpr int kQueue = 64;
constexpr int kAcceptsInARound = 64;

void Wake(int event) {
    const uint64_t one = 1;
    while (write(event, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace

ClientDoor::ClientDoor(Limits limits, Serve serve, Refuse refuse)
    : limits_(limits), serve_(std::move(serve)), refuse_(std::move(refuse)) {}

ClientDoor::~ClientDoor() {
    close();
}

bool ClientDoor::open(int listener, std::string& error) {
    listener_ = listener;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // A short queue: a connection that finds it full waits its turn among the others that wait
    // (the system wakes them in order), rather than behind every connection a flood has queued.
    if (wake_ < 0 || fcntl(listener_, F_SETFL, O_NONBLOCK) != 0 || listen(listener_, kQueue) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    doorman_ = std::thread([this] { letIn(); });
    return true;
}

void ClientDoor::close() {
    if (doorman_.joinable()) {
        closing_ = true;
        Wake(wake_);
        doorman_.join();
    }
    for (const Waiting& w : waiting_)
        ::close(w.socket);
    waiting_.clear();
    waitingOf_.clear();
    {
        std::lock_guard guard(lock_);
        for (Served& s : served_)
            shutdown(s.socket, SHUT_RDWR);
    }
    for (Served& s : served_) {
        s.thread.join();
        ::close(s.socket);
    }
    served_.clear();
    for (int* fd : {&listener_, &wake_})
        if (*fd >= 0) ::close(std::exchange(*fd, -1));
}

void ClientDoor::letIn() {
    std::vector<pollfd> fds;
    while (!closing_) {
        fds = {{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
        Clock::time_point deadline = Clock::time_point::max();
        for (const Waiting& w : waiting_) {
            fds.push_back({w.socket, POLLIN | POLLRDHUP, 0});
            deadline = std::min(deadline, w.since + kFirstRequestWait);
        }
        const int timeoutMs =
            waiting_.empty()
                ? -1
                : int(std::max<int64_t>(
                      0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
        if (closing_) return;
        if (fds[0].revents != 0) {
            uint64_t count;
            while (read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
            }
            joinServedOut();
        }
        // The waiting room as it was polled: its connections that asked, hung up (what they asked
        // for then has no one to go to) or waited too long.
        const Clock::time_point now = Clock::now();
        std::vector<Waiting> stay;
        for (size_t i = 0; i < waiting_.size(); ++i) {
            const Waiting& w = waiting_[i];
            const short revents = fds[2 + i].revents;
            if (revents == 0 && now - w.since < kFirstRequestWait) {
                stay.push_back(w);
                continue;
            }
            if (--waitingOf_[w.pid] == 0) waitingOf_.erase(w.pid);
            if (revents == POLLIN)
                admit(w);
            else
                ::close(w.socket);
        }
        waiting_.swap(stay);
        if (fds[1].revents != 0) acceptWaiting();
    }
}

void ClientDoor::acceptWaiting() {
    for (int i = 0; i < kAcceptsInARound; ++i) {
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory for a while: the clients already in go on.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
            ::close(socket);
            continue;
        }
        makeRoomFor(peer.pid);
        waiting_.push_back({socket, peer.pid, Clock::now()});
        ++waitingOf_[peer.pid];
    }
}

void ClientDoor::makeRoomFor(pid_t pid) {
    pid_t loser = pid;
    if (auto mine = waitingOf_.find(pid); mine == waitingOf_.end() || mine->second < kWaitingOfAProcess) {
        if (waiting_.size() < kWaiting) return;
        loser = std::max_element(waitingOf_.begin(), waitingOf_.end(), [](const auto& a, const auto& b) {
                    return a.second < b.second;
                })->first;
    }
    // The oldest place comes first: the room is in the order its connections came.
    const auto oldest =
        std::find_if(waiting_.begin(), waiting_.end(), [loser](const Waiting& w) { return w.pid == loser; });
    ::close(oldest->socket);
    waiting_.erase(oldest);
    if (--waitingOf_[loser] == 0) waitingOf_.erase(loser);
}

void ClientDoor::admit(const Waiting& w) {
    std::lock_guard guard(lock_);
    if (servedOf_[w.pid] < limits_.servedOfAProcess && served_.size() < limits_.served) {
        Served& s = served_.emplace_back();
        s.socket = w.socket;
        s.pid = w.pid;
        try {
            s.thread = std::thread([this, &s] {
                serve_(s.socket, s.pid);
                shutdown(s.socket, SHUT_RDWR);
                {
                    std::lock_guard done(lock_);
                    if (--servedOf_[s.pid] == 0) servedOf_.erase(s.pid);
                }
                s.done = true;
                Wake(wake_);
            });
            ++servedOf_[w.pid];
            return;
        } catch (const std::system_error&) { // no thread to be had: refused as beyond its share
            served_.pop_back();
        }
    }
    if (servedOf_[w.pid] == 0) servedOf_.erase(w.pid);
    fcntl(w.socket, F_SETFL, O_NONBLOCK);
    refuse_(w.socket);
    ::close(w.socket);
}

void ClientDoor::joinServedOut() {
    std::list<Served> out;
    {
        std::lock_guard guard(lock_);
        for (auto it = served_.begin(); it != served_.end();) {
            auto next = std::next(it);
            if (it->done) out.splice(out.end(), served_, it);
            it = next;
        }
    }
    for (Served& s : out) {
        s.thread.join();
        ::close(s.socket);
    }
}

} // namespace w5sim
