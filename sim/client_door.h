// The door of one of simcam's socket servers: who is let in, and how far one client can crowd
// out the others. Every process of the user may connect, as often as it likes, and say nothing.
//
// One thread (the doorman) accepts every connection at once and keeps those that have not yet
// sent their first request in a waiting room that it polls, where nothing waits on one client:
// a process has a few places there, and when the room is full the process with the most places
// loses its oldest; a place is given up after a time without a request. A connection whose first
// request has come is served by a thread of its own, so that a slow or silent client holds up
// no one else; a process has only so many of them, and a request beyond that gets the server's
// refusal (a driver's "too many open files"). A process of another user is hung up on at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace w5sim {

class ClientDoor {
  public:
    struct Limits {
        unsigned servedOfAProcess; // connections served at once for one process
        unsigned served;           // and for all of them
    };
    // Serves a connection of process `pid` until the client goes, in a thread of its own; the
    // door hangs up and closes the socket after it.
    using Serve = std::function<void(int socket, pid_t pid)>;
    // Answers the first request of a connection beyond its process's share with the server's
    // refusal. The socket does not block: a client that does not read loses the answer.
    using Refuse = std::function<void(int socket)>;

    ClientDoor(Limits limits, Serve serve, Refuse refuse);
    ClientDoor(const ClientDoor&) = delete;
    ClientDoor& operator=(const ClientDoor&) = delete;
    ~ClientDoor();

    // Takes the bound socket `listener` (closed here in any case) and lets clients in; false
    // with the reason in `error`.
    bool open(int listener, std::string& error);
    // Lets no one in any more, hangs up on every connection and waits until each is served out.
    void close();

  private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        int socket;
        pid_t pid;
        Clock::time_point since;
    };
    struct Served {
        int socket;
        pid_t pid;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void letIn();
    void acceptWaiting();
    // Makes room in the waiting room for a connection of `pid`.
    void makeRoomFor(pid_t pid);
    // Serves a connection whose first request has come, or refuses it.
    void admit(const Waiting& w);
    void joinServedOut();

    const Limits limits_;
    const Serve serve_;
    const Refuse refuse_;
    int listener_ = -1;
    int wake_ = -1; // the doorman's: a connection was served out, or the door closes
    std::atomic<bool> closing_{false};
    std::thread doorman_;
    std::vector<Waiting> waiting_; // the doorman's own, in the order they came
    std::map<pid_t, size_t> waitingOf_;
    std::mutex lock_;
    std::list<Served> served_;
    std::map<pid_t, unsigned> servedOf_;
};

} // namespace w5sim
