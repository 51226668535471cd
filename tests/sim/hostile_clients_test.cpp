// simcam's PCI Express and IEEE 1394 servers against clients that talk their wire protocols
// directly and ask for what is not theirs: another client's node, a descriptor of simcam's that is
// no node, another or a dead client's memory, absurd sizes, messages cut short or garbled, a
// client that leaves in the middle of a request. Each request is refused with the error a driver
// or libraw1394 gives, and after each one simcam still runs, still takes new clients, and the
// well-behaved client (steady_client) still takes images from its two cameras.
//
// Clients that ask for much, each within its rights (a huge buffer locked, a flood of
// connections, silent connections, many reception rings), starve no one: simcam's memory stays
// bounded and goes back once they have gone, new programs count every camera meanwhile, and the
// well-behaved client waits for no image longer than a frame period and a little (more than it
// waits anyway on a loaded machine).
//
// The well-behaved client streams board 0 and the 1394 camera at port 0; the hostile clients
// (this process and its forked children) do what is their own on board 1 and port 1, so that
// their own doings take nothing from its stream.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ieee1394/fire_remote.h"
#include "ieee1394/fire_socket.h"
#include "pcie/pcie_commands.h"
#include "pcie/pcie_wire.h"
#include "support/process.h"
#include "support/resident_memory.h"
#include "support/wait.h"

namespace {

using namespace w5sim;
namespace cmd = w5sim::pciecmd;
using fireremote::FireReply;
using fireremote::FireRequest;
using fireremote::Op;

constexpr const char* kCameras = "--pcie serial=0x30032,model=PXE5 --pcie serial=0x30031,model=PXP5 "
                                 "--ieee1394 serial=65554,model=F1ZB --ieee1394 serial=65553,model=F1ZF";
// The well-behaved client's cameras ("device_sn"): the PXE5 (board 0) and the F1ZB (port 0).
constexpr const char* kSteadyCameras = "00030032 00010012";
constexpr const char* kOwnBoard = "/dev/tolb1";
constexpr int kOwnPort = 1;
constexpr uint16_t kCameraNode = 0xFFC0; // node 0 of the local bus

// The name of an errno value, or what a call gave when it did not fail.
std::string Named(int64_t result, int error) {
    if (result >= 0) return "ok";
    const char* name = strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

// One of simcam's servers as a client reaches it: an abstract socket, or a file.
struct Server {
    std::string name;
    int type;
    bool file;
};

// A connection to the server; -1 when none is had. One that does not wait gives up at once
// when the server's queue is full, one that waits after a bound (as it does for an answer).
int Reach(const Server& server, bool wait) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (server.file) {
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, server.name.c_str(), sizeof address.sun_path - 1);
    } else {
        length = pcieAbstractAddress(server.name.c_str(), address);
    }
    const int s = socket(AF_UNIX, server.type | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    const timeval limit{10, 0};
    if (s >= 0) {
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    if (s >= 0 && connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

int Connect(const std::string& name, int type) {
    return Reach({name, type, false}, true);
}

// True once the peer has closed its end (within a bound).
bool Hangs(int socket) {
    pollfd p{socket, POLLRDHUP, 0};
    return poll(&p, 1, w5test::kPatienceMs) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// A page below 4 GiB, as the driver's 32-bit address words need their records.
struct DriverPage {
    uint32_t* words = static_cast<uint32_t*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ~DriverPage() { munmap(words, 4096); }
    uint64_t at(size_t word) const { return uintptr_t(words + word); }
};

// A client of the PCI Express server that speaks its wire directly: a connection for its calls,
// and one that becomes its register channel.
struct PcieClient {
    std::string name;
    int socket = -1;
    int channelSocket = -1;
    int channelFile = -1;
    PcieChannel* channel = nullptr;
    uint32_t placed = 0;

    explicit PcieClient(const std::string& server) : name(server), socket(Connect(server, SOCK_SEQPACKET)) {}
    ~PcieClient() {
        if (channel != nullptr) munmap(channel, sizeof *channel);
        if (channelFile >= 0) close(channelFile);
        if (channelSocket >= 0) close(channelSocket);
        if (socket >= 0) close(socket);
    }

    // One packet out, one answer back, and the descriptor that comes with it (closed when it is
    // not asked for).
    PcieAnswer Send(const void* packet, size_t length, int* descriptor = nullptr) const {
        PcieAnswer a{-1, ENODEV, 0, 0, 0, 0};
        int fd = -1;
        if (!pcieSendPacket(socket, packet, length, -1) ||
            pcieReceivePacket(socket, &a, sizeof a, &fd) != sizeof a)
            a = PcieAnswer{-1, ENODEV, 0, 0, 0, 0};
        if (descriptor != nullptr)
            *descriptor = fd;
        else if (fd >= 0)
            close(fd);
        return a;
    }
    PcieAnswer Call(const PcieRequest& q, int* descriptor = nullptr) const {
        return Send(&q, sizeof q, descriptor);
    }
    std::string Named(const PcieRequest& q) const {
        const PcieAnswer a = Call(q);
        return ::Named(a.result, a.error);
    }
    int Open(const char* path) const {
        PcieRequest q = pcieRequest(PcieCall::Open, -1);
        std::strncpy(q.path, path, sizeof q.path);
        return int(Call(q).result);
    }
    PcieAnswer Ioctl(int node, unsigned long command, uint64_t argument) const {
        return Call(pcieRequest(PcieCall::Ioctl, node, command, argument));
    }
    bool OpenChannel() {
        PcieAnswer a{};
        int fd = -1;
        const PcieRequest q = pcieRequest(PcieCall::RegisterChannel, -1);
        channelSocket = Connect(name, SOCK_SEQPACKET);
        if (pcieSendPacket(channelSocket, &q, sizeof q, -1) &&
            pcieReceivePacket(channelSocket, &a, sizeof a, &fd) == sizeof a && fd >= 0) {
            void* view = mmap(nullptr, sizeof(PcieChannel), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            channel = view == MAP_FAILED ? nullptr : static_cast<PcieChannel*>(view);
        }
        channelFile = fd;
        return channel != nullptr;
    }
    // One register request through the channel: the answer, or ENODEV when none comes.
    PcieAnswer Register(unsigned long command, int node, const uint32_t (&record)[5]) {
        if (channel == nullptr && !OpenChannel()) return PcieAnswer{-1, ENODEV, 0, 0, 0, 0};
        channel->slot =
            PcieSlot{uint32_t(command), node, {record[0], record[1], record[2], record[3], record[4]}, 0};
        pcieSignal(channel->placed, ++placed, channel->serverAsleep);
        const bool made = w5test::WaitUntil(
            [&] { return std::atomic_ref(channel->made).load(std::memory_order_acquire) == placed; });
        return made ? channel->reply : PcieAnswer{-1, ENODEV, 0, 0, 0, 0};
    }
};

// A handle of the 1394 bus, spoken to directly.
struct FireClient {
    int socket = -1;
    explicit FireClient(const std::string& name) : socket(Connect(name, SOCK_STREAM)) {}
    ~FireClient() {
        if (socket >= 0) close(socket);
    }
    // A request and its bytes out; the reply back (its bytes read and dropped, a descriptor
    // kept in `wake` when one comes); ENODEV when none comes.
    FireReply Call(Op op, int32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint64_t address = 0,
                   const std::vector<uint8_t>& bytes = {}, int* wake = nullptr) const {
        const FireRequest q{uint32_t(op), a, b, c, address, uint32_t(bytes.size()), 0};
        return Raw(&q, sizeof q, bytes, wake);
    }
    FireReply Raw(const void* header, size_t length, const std::vector<uint8_t>& bytes = {},
                  int* wake = nullptr) const {
        FireReply r{-1, ENODEV, 0, 0};
        int passed = -1;
        if (!SendAll(socket, header, length) || !SendAll(socket, bytes.data(), bytes.size()) ||
            !ReceiveWithDescriptor(socket, &r, sizeof r, passed) || r.length > (1u << 24))
            return FireReply{-1, ENODEV, 0, 0};
        std::vector<uint8_t> answer(r.length);
        if (!ReceiveAll(socket, answer.data(), answer.size())) return FireReply{-1, ENODEV, 0, 0};
        if (wake != nullptr)
            *wake = passed;
        else if (passed >= 0)
            close(passed);
        return r;
    }
    std::string Named(Op op, int32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint64_t address = 0,
                      const std::vector<uint8_t>& bytes = {}) const {
        const FireReply r = Call(op, a, b, c, address, bytes);
        return ::Named(r.result, r.error);
    }
};

// What simcam holds open: its descriptors and what each is.
std::vector<std::pair<int, std::string>> Descriptors(pid_t pid) {
    std::vector<std::pair<int, std::string>> found;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(folder.c_str());
    for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] == '.') continue;
        char target[256] = {};
        const ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
        found.emplace_back(std::atoi(e->d_name), n > 0 ? std::string(target, size_t(n)) : "");
    }
    if (d != nullptr) closedir(d);
    return found;
}

size_t Count(pid_t pid, const std::string& what) {
    size_t n = 0;
    for (const auto& [fd, target] : Descriptors(pid))
        n += target.find(what) != std::string::npos;
    return n;
}
// A process that runs: one that has ended stays a zombie until this test, its parent, reaps it.
bool Runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t state = line.rfind(") ");
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

// The memory simcam holds, in KiB.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

const std::string kNodeFile = "memfd:tolb (deleted)";
const std::string kKernelMemory = "memfd:tolb-kernel (deleted)";

// A client of its own in a forked process: opens board 1, allocates kernel memory and locks a
// buffer there, tells the bus address of each ("<kernel> <locked>"), and holds them until its
// input ends.
w5test::Child HoldingClient(const std::string& name) {
    return w5test::Fork([name] {
        PcieClient c(name);
        DriverPage page;
        const int node = c.Open(kOwnBoard);
        uint32_t* alloc = page.words;           // record of 7 words, answer address
        uint32_t* allocAnswer = page.words + 8; // 7 words
        uint32_t* lock = page.words + 16;       // address, size, entries, 0, answer address
        uint32_t* lockAnswer = page.words + 24; // one entry of 5 words
        uint8_t* buffer = reinterpret_cast<uint8_t*>(page.words) + 2048;
        alloc[6] = 4096;
        alloc[7] = uint32_t(page.at(8));
        lock[0] = uint32_t(uintptr_t(buffer));
        lock[1] = 512;
        lock[2] = 1;
        lock[4] = uint32_t(page.at(24));
        if (node < 0 || c.Ioctl(node, cmd::kAllocKernel, page.at(0)).result != 0 ||
            c.Ioctl(node, cmd::kLock, page.at(16)).result != 0)
            return 1;
        std::printf("%u %u\n", allocAnswer[1], lockAnswer[1]);
        std::fflush(stdout);
        char line[8];
        while (std::fgets(line, sizeof line, stdin)) {
        }
        return 0;
    });
}

int ConnectPath(const std::string& path) {
    return Reach({path, SOCK_STREAM, true}, true);
}

// The hostile clients below tell, in a line each, once their load is on; they keep it until
// they are killed. They run below everything else: what the well-behaved client waits for is then
// what simcam does for them, not the processor they take for themselves.
w5test::Child Hostile(const std::function<int()>& body) {
    return w5test::Fork([&body] {
        setpriority(PRIO_PROCESS, 0, 19);
        return body();
    });
}

// Locks a buffer of 768 MiB of board 1, unlocks it, and again every 50 ms: tells once it has
// locked it twice (a process may hold 1 GiB).
w5test::Child LockingClient(const std::string& name) {
    return Hostile([name] {
        constexpr uint32_t kBytes = 768u << 20, kPages = kBytes / 4096;
        // The buffer and the lock's answer below 4 GiB, where the driver's 32-bit words reach.
        constexpr int kLow = MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE;
        void* buffer = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, kLow, -1, 0);
        void* entries = mmap(nullptr, kPages * 20, PROT_READ | PROT_WRITE, kLow, -1, 0);
        PcieClient c(name);
        DriverPage page;
        const int node = c.Open(kOwnBoard);
        if (buffer == MAP_FAILED || entries == MAP_FAILED || node < 0) return 1;
        uint32_t* lock = page.words; // address, size, entries, 0, answer address
        uint32_t* unlock = page.words + 8;
        lock[0] = uint32_t(uintptr_t(buffer));
        lock[1] = kBytes;
        lock[2] = kPages;
        lock[4] = uint32_t(uintptr_t(entries));
        for (int locks = 1;; ++locks) {
            const PcieAnswer a = c.Ioctl(node, cmd::kLock, page.at(0));
            if (locks == 2 || a.result != 0) {
                std::printf("%s\n", a.result == 0 ? "locked" : Named(a.result, a.error).c_str());
                std::fflush(stdout);
            }
            if (a.result != 0) pause();
            unlock[0] = kBytes;
            unlock[1] = static_cast<uint32_t*>(entries)[1]; // the first entry's bus address
            c.Ioctl(node, cmd::kUnlock, page.at(8));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

// Connects to each server as fast as it can, and keeps its newest connections open, silent.
w5test::Child FloodingClient(const std::vector<Server>& servers) {
    return Hostile([servers] {
        for (const Server& server : servers)
            std::thread([server] {
                std::deque<int> held;
                for (;;) {
                    if (const int s = Reach(server, true); s >= 0) held.push_back(s);
                    if (held.size() > 100) {
                        close(held.front());
                        held.pop_front();
                    }
                }
            }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("flooding\n");
        std::fflush(stdout);
        pause();
        return 0;
    });
}

// Opens 500 connections to each server and says nothing on any.
w5test::Child SilentClient(const std::vector<Server>& servers) {
    return Hostile([servers] {
        for (const Server& server : servers)
            for (int i = 0; i < 500; ++i)
                Reach(server, false);
        std::printf("silent\n");
        std::fflush(stdout);
        pause();
        return 0;
    });
}

// Opens 64 handles of port 1, the most a process may have, each receiving into a ring of 1024
// packets of 64 KiB; tells how many receive, and why the first that does not.
w5test::Child ReceivingClient(const std::string& name) {
    return Hostile([name] {
        std::vector<std::unique_ptr<FireClient>> handles;
        int receiving = 0;
        std::string refused = "none refused";
        for (int i = 0; i < 64; ++i) {
            handles.push_back(std::make_unique<FireClient>(name));
            std::string answer = handles.back()->Named(Op::NewHandle, kOwnPort);
            if (answer == "ok") answer = handles.back()->Named(Op::IsoRecvInit, 5, 1024, 0xFFFF);
            if (answer == "ok") answer = handles.back()->Named(Op::IsoRecvStart);
            if (answer == "ok")
                ++receiving;
            else if (refused == "none refused")
                refused = answer;
        }
        std::printf("%d rings, %s\n", receiving, refused.c_str());
        std::fflush(stdout);
        pause();
        return 0;
    });
}

class HostileClients : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/w5-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        controlFolder = folder;
        // simcam and the well-behaved client run before the machine's other work (where the
        // user may ask for that), so that its waits for images tell what simcam does, not what
        // other programs of a loaded machine take.
        steady = w5test::Spawn({"/bin/sh", "-c",
                                std::string("exec nice -n -10 env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM +
                                    " " + kCameras + " --control " + controlFolder + " -- " + STEADY_CLIENT +
                                    " " + kSteadyCameras});
        std::istringstream ready(w5test::ReadLine(steady, 60000));
        std::string word;
        ready >> word >> pcieName >> fireName >> simcam >> steadyPid;
        ASSERT_EQ(word, "ready") << "the well-behaved client does not stream";
        controlName = controlFolder + "/simcam.sock";
        images = Images();
    }
    void TearDown() override {
        EXPECT_EQ(w5test::Finish(steady, 60000), 0);
        rmdir(controlFolder.c_str());
    }

    // The images the well-behaved client has taken of each camera, and failed to take.
    std::vector<unsigned> Images() {
        w5test::WriteLine(steady, "images");
        std::istringstream line(w5test::ReadLine(steady));
        std::vector<unsigned> counts;
        for (unsigned n; line >> n;)
            counts.push_back(n);
        return counts;
    }

    // The longest wait of the well-behaved client for an image of each camera since the last
    // call, and each camera's frame period, in milliseconds.
    struct Waits {
        double longest, period;
    };
    std::vector<Waits> Gaps() {
        w5test::WriteLine(steady, "gaps");
        std::istringstream line(w5test::ReadLine(steady));
        std::vector<Waits> waits;
        for (Waits w; line >> w.longest >> w.period;)
            waits.push_back(w);
        return waits;
    }

    // What a program that starts now under simcam, as the well-behaved client did, counts
    // ("count <status> cameras <n>"), within a bound.
    std::string CountCameras() {
        std::vector<std::string> command = {"/usr/bin/env", "-i"};
        std::ifstream environment("/proc/" + std::to_string(steadyPid) + "/environ");
        for (std::string variable; std::getline(environment, variable, '\0');)
            command.push_back(variable);
        command.push_back(COUNT_PROBE);
        command.push_back("count");
        w5test::Child program = w5test::Spawn(command);
        const std::string said = w5test::ReadAll(program, 60000);
        return said.substr(0, said.find('\n'));
    }

    // The control channel's answer to a command from a new client; empty when none comes.
    std::string Control(const std::string& command) {
        const int s = ConnectPath(controlName);
        std::string answer;
        char c = 0;
        if (SendAll(s, (command + "\n").data(), command.size() + 1))
            while (recv(s, &c, 1, 0) == 1 && c != '\n')
                answer += c;
        if (s >= 0) close(s);
        return answer;
    }

    // simcam runs, takes new clients of both servers, and the well-behaved client takes new
    // images of both cameras without a failure.
    void ExpectStillServing() {
        ASSERT_TRUE(Runs(simcam)) << "simcam has ended";
        const std::vector<unsigned> before = images;
        EXPECT_TRUE(w5test::WaitUntil(
            [&] {
                images = Images();
                return images.size() == 4 && images[0] > before[0] && images[2] > before[2];
            },
            20000))
            << "the well-behaved client takes no more images";
        ASSERT_EQ(images.size(), 4u);
        EXPECT_EQ(images[1], 0u) << "images of the board failed";
        EXPECT_EQ(images[3], 0u) << "images of the 1394 camera failed";
        PcieClient fresh(pcieName);
        const int node = fresh.Open("/dev/tolb0");
        EXPECT_GE(node, 0) << "a new client cannot open a board";
        EXPECT_EQ(fresh.Named(pcieRequest(PcieCall::Close, node)), "ok");
        FireClient handle(fireName);
        EXPECT_EQ(handle.Named(Op::NewHandle, 0), "ok") << "a new client cannot reach the 1394 bus";
    }

    // The node files simcam holds but `own`: the well-behaved client's nodes among them (the
    // others are the boards' own files, which no client opened either).
    std::vector<int> OthersNodes(int own) {
        std::vector<int> nodes;
        for (const auto& [fd, target] : Descriptors(simcam))
            if (target == "/" + kNodeFile && fd != own) nodes.push_back(fd);
        return nodes;
    }

    w5test::Child steady;
    std::string controlFolder, controlName;
    std::string pcieName, fireName;
    pid_t simcam = -1, steadyPid = -1;
    std::vector<unsigned> images;
};

struct Case {
    const char* name;
    std::function<std::string()> request; // what the server answered
    const char* expected;
};

TEST_F(HostileClients, ThePcieServerRefusesWhatIsNotTheClientsOwn) {
    PcieClient hostile(pcieName);
    DriverPage page;
    const int own = hostile.Open(kOwnBoard);
    ASSERT_GE(own, 0);
    const std::vector<int> others = OthersNodes(own);
    ASSERT_GE(others.size(), 3u) << "the well-behaved client holds no node"; // beside the boards' files
    // What the server answers for each of those nodes: `refused` when it refuses every one.
    auto eachOther = [&](const std::function<std::string(int)>& request, const std::string& refused) {
        for (const int node : others)
            if (const std::string answer = request(node); answer != refused)
                return answer + " for descriptor " + std::to_string(node);
        return refused;
    };
    w5test::Child holder = HoldingClient(pcieName);
    std::istringstream held(w5test::ReadLine(holder));
    uint32_t heldKernel = 0, heldLocked = 0;
    ASSERT_TRUE(held >> heldKernel >> heldLocked) << "the holding client holds nothing";
    const size_t kernelBlocks = Count(simcam, kKernelMemory);
    // A register record: unused word, offset (the SPI data register), width, count, answer address.
    const uint32_t read[5] = {0, 0xA4, 4, 1, uint32_t(page.at(64))};
    auto record = [&](std::initializer_list<uint32_t> words) {
        std::copy(words.begin(), words.end(), page.words);
        return page.at(0);
    };
    auto ioctl = [&](int node, unsigned long command, uint64_t argument) {
        const PcieAnswer a = hostile.Ioctl(node, command, argument);
        return Named(a.result, a.error);
    };

    const Case cases[] = {
        // Another client's node: a kernel that has not opened it for this process says EBADF.
        {"another client's node closed",
         [&] {
             return eachOther([&](int node) { return hostile.Named(pcieRequest(PcieCall::Close, node)); },
                              "EBADF");
         },
         "EBADF"},
        {"another client's node asked for a register",
         [&] {
             return eachOther(
                 [&](int node) {
                     return ioctl(node, cmd::kRegisterRead, record({0, 0xA4, 4, 1, uint32_t(page.at(64))}));
                 },
                 "EBADF");
         },
         "EBADF"},
        {"another client's node asked for a register in the channel",
         [&] {
             return eachOther(
                 [&](int node) {
                     const PcieAnswer a = hostile.Register(cmd::kRegisterRead, node, read);
                     return Named(a.result, a.error);
                 },
                 "EBADF");
         },
         "EBADF"},
        {"another client's node read for its completions",
         [&] {
             return eachOther([&](int node) { return hostile.Named(pcieRequest(PcieCall::Read, node, 4)); },
                              "EBADF");
         },
         "EBADF"},
        {"another client's node mapped",
         [&] {
             return eachOther(
                 [&](int node) { return hostile.Named(pcieRequest(PcieCall::Mmap, node, 0, 4096)); },
                 "EBADF");
         },
         "EBADF"},
        {"another client's node waited on",
         [&] {
             return eachOther(
                 [&](int node) {
                     const PcieAnswer a = hostile.Call(pcieRequest(PcieCall::Ppoll, node, POLLIN));
                     return a.result == 1 && a.revents == POLLNVAL ? std::string("POLLNVAL")
                                                                   : Named(a.result, a.error);
                 },
                 "POLLNVAL");
         },
         "POLLNVAL"},
        // Every descriptor simcam holds, but this client's own node: the 1394 bus's listening
        // socket, the well-behaved client's nodes, simcam's standard streams.
        {"every descriptor of simcam's that is not the client's node closed",
         [&] {
             for (const auto& [fd, target] : Descriptors(simcam)) {
                 if (fd == own) continue;
                 const std::string answer = hostile.Named(pcieRequest(PcieCall::Close, fd));
                 if (answer != "EBADF") return answer + " for " + target;
             }
             return std::string("EBADF");
         },
         "EBADF"},
        // Memory another client allocated or locked: the driver finds none of this client's there.
        {"another client's kernel memory freed",
         [&] {
             return ioctl(own, cmd::kFreeKernel, record({0, heldKernel, 0, 0, 0, 0, 4096, 0}));
         },
         "EINVAL"},
        {"another client's kernel memory mapped",
         [&] { return hostile.Named(pcieRequest(PcieCall::Mmap, own, heldKernel, 4096)); }, "EINVAL"},
        {"another client's locked memory unlocked",
         [&] {
             return ioctl(own, cmd::kUnlock, record({512, heldLocked, 0, 0, 0}));
         },
         "EINVAL"},
        {"a dead client's kernel memory mapped",
         [&] {
             holder.Kill();
             // The server lets go of what the client held once its process has ended.
             if (!w5test::WaitUntil([&] { return Count(simcam, kKernelMemory) < kernelBlocks; }))
                 return std::string("still held");
             return hostile.Named(pcieRequest(PcieCall::Mmap, own, heldKernel, 4096));
         },
         "EINVAL"},
        // Memory shared with simcam keeps its size, and the page of every board is read only.
        {"kernel memory it mapped, cut short",
         [&] {
             std::string answer =
                 ioctl(own, cmd::kAllocKernel, record({0, 0, 0, 0, 0, 0, 4096, uint32_t(page.at(32))}));
             const uint32_t bus = page.words[33];
             int memory = -1;
             if (answer == "ok") hostile.Call(pcieRequest(PcieCall::Mmap, own, bus, 4096), &memory);
             answer = memory < 0 ? "not mapped" : ftruncate(memory, 0) == 0 ? "ok" : Named(-1, errno);
             if (memory >= 0) close(memory);
             ioctl(own, cmd::kFreeKernel, record({0, bus, 0, 0, 0, 0, 4096, 0}));
             return answer;
         },
         "EPERM"},
        {"its register channel, cut short",
         [&] {
             PcieClient cutting(pcieName);
             if (!cutting.OpenChannel()) return std::string("no channel");
             return std::string(ftruncate(cutting.channelFile, 0) == 0 ? "ok" : Named(-1, errno));
         },
         "EPERM"},
        {"the boards' register page mapped for writing",
         [&] {
             int fd = -1;
             hostile.Call(pcieRequest(PcieCall::RegisterPage, -1), &fd);
             if (fd < 0) return std::string("no page");
             void* view = mmap(nullptr, sizeof(PcieRegisterPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
             const std::string answer = view == MAP_FAILED ? Named(-1, errno) : "ok";
             if (view != MAP_FAILED) munmap(view, sizeof(PcieRegisterPage));
             close(fd);
             return answer;
         },
         "EACCES"},
        // Absurd sizes.
        {"kernel memory of 4 GiB",
         [&] {
             return ioctl(own, cmd::kAllocKernel,
                          record({0, 0, 0, 0, 0, 0, 0xFFFFFFFF, uint32_t(page.at(32))}));
         },
         "EINVAL"},
        {"kernel memory beyond a client's share",
         [&] {
             std::string answer = "ok";
             for (int i = 0; i < 8 && answer == "ok"; ++i)
                 answer = ioctl(own, cmd::kAllocKernel,
                                record({0, 0, 0, 0, 0, 0, 16u << 20, uint32_t(page.at(32))}));
             return answer;
         },
         "ENOMEM"},
        {"4 Gi reads of a register",
         [&] {
             return ioctl(own, cmd::kRegisterReadN, record({0, 0xA4, 4, 0xFFFFFFFF, uint32_t(page.at(64))}));
         },
         "EFAULT"},
        // The channel's answer holds a vector FIFO's depth of values; the driver takes more
        // reads than that, which a program asks the ioctl's way.
        {"more reads in the channel than its answer holds",
         [&] {
             const uint32_t reads[5] = {0, 0xA4, 4, cmd::kMostReads, uint32_t(page.at(64))};
             const PcieAnswer a = hostile.Register(cmd::kRegisterReadN, own, reads);
             return Named(a.result, a.error);
         },
         "EINVAL"},
        {"a lock of 4 GiB of nothing",
         [&] {
             return ioctl(own, cmd::kLock, record({0x1000, 0xFFFFFFFF, 1u << 20, 0, uint32_t(page.at(64))}));
         },
         "EFAULT"},
        {"a command of the largest record the driver does not know",
         [&] { return ioctl(own, _IOWR('x', 99, uint8_t[16383]), page.at(0)); }, "ENOTTY"},
        {"a read of 2^63 bytes",
         [&] { return hostile.Named(pcieRequest(PcieCall::Read, own, uint64_t(1) << 63)); }, "EAGAIN"},
        {"a path without its end",
         [&] {
             PcieRequest q = pcieRequest(PcieCall::Open, -1);
             std::memset(q.path, 'A', sizeof q.path);
             return hostile.Named(q);
         },
         "ENOENT"},
        {"a board that is not there",
         [&] {
             PcieRequest q = pcieRequest(PcieCall::Open, -1);
             std::strcpy(q.path, "/dev/tolb9");
             return hostile.Named(q);
         },
         "ENODEV"},
        // A process has so many connections (a thread each here); one more is refused as an open
        // beyond its descriptors.
        {"more connections than a process may have",
         [&] {
             std::vector<std::unique_ptr<PcieClient>> connections;
             std::string answer = "EBADF";
             for (int i = 0; i < 300 && answer == "EBADF"; ++i) {
                 connections.push_back(std::make_unique<PcieClient>(pcieName));
                 answer = connections.back()->Named(pcieRequest(PcieCall::Close, -1));
             }
             return answer;
         },
         "EMFILE"},
        // Messages that are no request.
        {"a packet shorter than a request",
         [&] {
             const char cut[10] = {};
             const PcieAnswer a = hostile.Send(cut, sizeof cut);
             return Named(a.result, a.error);
         },
         "EINVAL"},
        {"a call there is none of", [&] { return hostile.Named(pcieRequest(PcieCall(77), own)); }, "ENOSYS"},
        {"a channel that counts requests it never placed",
         [&] {
             PcieClient garbling(pcieName);
             if (!garbling.OpenChannel()) return std::string("no channel");
             pcieSignal(garbling.channel->placed, 1000, garbling.channel->serverAsleep);
             return std::string(Hangs(garbling.channelSocket) ? "ended" : "still served");
         },
         "ended"},
        // A client that leaves while the server waits for it: its node is closed once it has gone.
        {"a client that leaves while it waits on its node",
         [&] {
             const size_t nodes = Count(simcam, kNodeFile);
             w5test::Child waiter = w5test::Fork([name = pcieName] {
                 PcieClient c(name);
                 const int node = c.Open(kOwnBoard);
                 PcieRequest q = pcieRequest(PcieCall::Ppoll, node, 0);
                 q.timeoutNs = int64_t(3600) * 1000000000;
                 pcieSendPacket(c.socket, &q, sizeof q, -1);
                 std::printf("waiting\n");
                 std::fflush(stdout);
                 pause();
                 return 0;
             });
             if (w5test::ReadLine(waiter) != "waiting" ||
                 !w5test::WaitUntil([&] { return Count(simcam, kNodeFile) > nodes; }))
                 return std::string("did not wait");
             waiter.Kill();
             return std::string(w5test::WaitUntil([&] { return Count(simcam, kNodeFile) == nodes; })
                                    ? "closed"
                                    : "left open");
         },
         "closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request(), c.expected);
        ExpectStillServing();
        if (HasFatalFailure()) return; // simcam has ended: nothing after this tells more
    }
}

TEST_F(HostileClients, TheBusServerRefusesWhatIsNotTheClientsOwn) {
    const Case cases[] = {
        {"a call before the handle", [&] { return FireClient(fireName).Named(Op::Generation); }, "EBADF"},
        {"a second handle on one connection",
         [&] {
             FireClient c(fireName);
             c.Call(Op::NewHandle, kOwnPort);
             return c.Named(Op::NewHandle, kOwnPort);
         },
         "EBUSY"},
        {"a port that is not there", [&] { return FireClient(fireName).Named(Op::NewHandle, 99); }, "ENOENT"},
        {"a node that is no camera",
         [&] {
             FireClient c(fireName);
             c.Call(Op::NewHandle, kOwnPort);
             return c.Named(Op::Read, 0xFFC5, 0, 4, 0xFFFFF0F00000ull);
         },
         "ENODEV"},
        {"a read of 4 GiB",
         [&] {
             FireClient c(fireName);
             c.Call(Op::NewHandle, kOwnPort);
             return c.Named(Op::Read, kCameraNode, 0, 0xFFFFFFFF, 0xFFFFF0F00000ull);
         },
         "EINVAL"},
        {"a write that says 4 GiB follow",
         [&] {
             FireClient c(fireName);
             c.Call(Op::NewHandle, kOwnPort);
             const FireRequest q{uint32_t(Op::Write), kCameraNode, 0, 0, 0xFFFFF0F00000ull, 0xFFFFFFFF, 0};
             const FireReply r = c.Raw(&q, sizeof q);
             return Named(r.result, r.error) + (Hangs(c.socket) ? ", ended" : ", still served");
         },
         "EINVAL, ended"},
        {"packets longer than the bus carries",
         [&] {
             FireClient c(fireName);
             c.Call(Op::NewHandle, kOwnPort);
             return c.Named(Op::IsoRecvInit, 5, 16, 0x10000);
         },
         "EINVAL"},
        {"a receive ring of 16 TiB",
         [&] {
             FireClient c(fireName);
             c.Call(Op::NewHandle, kOwnPort);
             return c.Named(Op::IsoRecvInit, 5, 0xFFFFFFFF, 4096);
         },
         "ENOMEM"},
        // A host controller has so many receive contexts: a reception beyond them is refused as
        // busy. Each takes the largest ring a handle may have, and simcam keeps no ring of its own
        // beyond the packets of one pass (256 of 4096 bytes, 1 MiB) for each.
        {"rings of 64 MiB on more handles than the controller has receive contexts",
         [&] {
             const long before = ResidentKiB(simcam);
             std::vector<std::unique_ptr<FireClient>> handles;
             std::string answer = "ok";
             int rings = 0;
             for (; rings < 16; ++rings) {
                 handles.push_back(std::make_unique<FireClient>(fireName));
                 handles.back()->Call(Op::NewHandle, kOwnPort);
                 if ((answer = handles.back()->Named(Op::IsoRecvInit, 5, 16384, 4096)) != "ok") break;
             }
             const long grown = ResidentKiB(simcam) - before;
             if (grown > 16 * 1024) return "simcam grew by " + std::to_string(grown) + " KiB";
             return answer + " after " + std::to_string(rings) + " rings";
         },
         "EBUSY after 4 rings"},
        // A process has so many handles (a connection and a thread each here); one more is
        // refused as an open beyond its descriptors.
        {"more handles than a process may have",
         [&] {
             std::vector<std::unique_ptr<FireClient>> handles;
             std::string answer = "ok";
             for (int i = 0; i < 100 && answer == "ok"; ++i) {
                 handles.push_back(std::make_unique<FireClient>(fireName));
                 answer = handles.back()->Named(Op::NewHandle, kOwnPort);
             }
             return answer;
         },
         "EMFILE"},
        {"an operation there is none of",
         [&] {
             FireClient c(fireName);
             c.Call(Op::NewHandle, kOwnPort);
             return c.Named(Op(999));
         },
         "EINVAL"},
        {"a request cut short",
         [&] {
             FireClient c(fireName);
             const FireRequest q{uint32_t(Op::NewHandle), kOwnPort, 0, 0, 0, 0, 0};
             SendAll(c.socket, &q, sizeof q / 2);
             shutdown(c.socket, SHUT_WR);
             return std::string(Hangs(c.socket) ? "ended" : "still served");
         },
         "ended"},
        {"a write whose bytes never all come",
         [&] {
             FireClient c(fireName);
             c.Call(Op::NewHandle, kOwnPort);
             const FireRequest q{uint32_t(Op::Write), kCameraNode, 0, 0, 0xFFFFF0F00000ull, 100, 0};
             const uint8_t some[10] = {};
             SendAll(c.socket, &q, sizeof q);
             SendAll(c.socket, some, sizeof some);
             shutdown(c.socket, SHUT_WR);
             return std::string(Hangs(c.socket) ? "ended" : "still served");
         },
         "ended"},
        // The handle's wake descriptor is the client's too: a count it pushes to the top leaves
        // the bus's next wake of it nowhere to go. The camera streams to the handle; once it has
        // woken it, the channel written again wakes it at once, in the write's own request.
        {"a wake count pushed to its top",
         [&] {
             FireClient c(fireName);
             int wake = -1;
             c.Call(Op::NewHandle, kOwnPort, 0, 0, 0, {}, &wake);
             const uint64_t registers = 0xFFFFF0008000ull; // the camera's, as the bus sees them
             const std::vector<uint8_t> channel5 = {0x50, 0, 0, 0}, transmit = {0x80, 0, 0, 0},
                                        off = {0, 0, 0, 0};
             std::string answer = wake < 0 ? "no wake descriptor" : c.Named(Op::IsoRecvInit, 5, 64, 4096);
             if (answer == "ok") answer = c.Named(Op::IsoRecvStart);
             if (answer == "ok") answer = c.Named(Op::Write, kCameraNode, 0, 0, registers + 0x60C, channel5);
             if (answer == "ok") answer = c.Named(Op::Write, kCameraNode, 0, 0, registers + 0x614, transmit);
             pollfd woken{wake, POLLIN, 0};
             uint64_t count = 0;
             const uint64_t top = 0xFFFFFFFFFFFFFFFEull;
             if (answer == "ok" &&
                 (poll(&woken, 1, w5test::kPatienceMs) != 1 || read(wake, &count, sizeof count) != 8 ||
                  write(wake, &top, sizeof top) != 8))
                 answer = "not woken";
             if (answer == "ok") answer = c.Named(Op::Write, kCameraNode, 0, 0, registers + 0x60C, channel5);
             c.Call(Op::Write, kCameraNode, 0, 0, registers + 0x614, off);
             if (wake >= 0) close(wake);
             return answer;
         },
         "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request(), c.expected);
        ExpectStillServing();
        if (HasFatalFailure()) return; // simcam has ended: nothing after this tells more
    }
}

// Both servers listen on abstract sockets, which any process on the machine may reach: a
// process of another user is hung up on before its first request, and simcam serves on.
TEST_F(HostileClients, NoProcessOfAnotherUserIsServed) {
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can run a process as another user";
    w5test::Child stranger = w5test::Fork([pcie = pcieName, fire = fireName] {
        constexpr uid_t kNobody = 65534;
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) return 1;
        PcieRequest open = pcieRequest(PcieCall::Open, -1);
        std::strcpy(open.path, kOwnBoard);
        const PcieAnswer opened = PcieClient(pcie).Call(open);
        const FireReply handle = FireClient(fire).Call(Op::NewHandle, kOwnPort);
        std::printf("%s %s\n", Named(opened.result, opened.error).c_str(),
                    Named(handle.result, handle.error).c_str());
        std::fflush(stdout);
        return 0;
    });
    // ENODEV: the connection ended with no answer.
    EXPECT_EQ(w5test::ReadLine(stranger), "ENODEV ENODEV");
    EXPECT_EQ(w5test::Finish(stranger), 0) << "the process could not become another user";
    ExpectStillServing();
}

// Clients that take much, each within what a driver grants one process, while the well-behaved
// client streams and new programs start.
TEST_F(HostileClients, NoClientStarvesTheOthers) {
    const std::vector<Server> servers = {
        {pcieName, SOCK_SEQPACKET, false}, {fireName, SOCK_STREAM, false}, {controlName, SOCK_STREAM, true}};
    struct Load {
        const char* name;
        int processes;                        // started one after the other
        std::function<w5test::Child()> start; // one of them
        const char* holding;                  // what they tell, once their load is on
    };
    const Load loads[] = {
        {"a buffer of 768 MiB locked over and over", 1, [&] { return LockingClient(pcieName); }, "locked"},
        {"a flood of connections to every server", 1, [&] { return FloodingClient(servers); }, "flooding"},
        {"500 silent connections to every server from each of four processes", 4,
         [&] { return SilentClient(servers); }, "silent, silent, silent, silent"},
        // A host controller has so many receive contexts: the first client takes them all.
        {"rings of 64 MiB on every handle of two processes", 2, [&] { return ReceivingClient(fireName); },
         "4 rings, EBUSY, 0 rings, EBUSY"},
    };
    constexpr long kMostGrowthKiB = 32 * 1024, kMostKeptKiB = 16 * 1024;
    constexpr size_t kMostSockets = 1000;
    constexpr double kLeewayMs = 100, kMostWaitMs = 1000;
    constexpr auto kWindow = std::chrono::milliseconds(1500);
    // A while in which a new program counts the cameras, the control channel answers, and
    // simcam's memory and sockets are watched.
    const auto watch = [&](long& peak, size_t& sockets) {
        const auto end = std::chrono::steady_clock::now() + kWindow;
        EXPECT_EQ(CountCameras(), "count 0 cameras 4");
        EXPECT_EQ(Control("pending 0"), "ok");
        do {
            peak = std::max(peak, ResidentKiB(simcam));
            sockets = std::max(sockets, Count(simcam, "socket:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
    };
    std::vector<double> noise(2, 0.0);
    for (const Load& load : loads) {
        SCOPED_TRACE(load.name);
        // The waits of the well-behaved client without a load, over twice its while (the longest
        // yet of each camera): on a quiet machine a frame period; on a loaded one what the
        // machine's other work adds, which the bound below follows.
        Gaps();
        const long before = ResidentKiB(simcam);
        const size_t socketsBefore = Count(simcam, "socket:");
        long peak = before;
        size_t sockets = socketsBefore;
        watch(peak, sockets);
        std::this_thread::sleep_for(kWindow);
        const std::vector<Waits> quiet = Gaps();
        for (size_t i = 0; i < quiet.size() && i < noise.size(); ++i)
            noise[i] = std::max(noise[i], quiet[i].longest);
        std::vector<w5test::Child> hostile;
        std::string told;
        for (int i = 0; i < load.processes; ++i) {
            hostile.push_back(load.start());
            told += (told.empty() ? "" : ", ") + w5test::ReadLine(hostile.back(), 60000);
        }
        EXPECT_EQ(told, load.holding);
        watch(peak, sockets);
        hostile.clear(); // killed: their connections close
        EXPECT_LE(sockets - socketsBefore, kMostSockets) << "sockets simcam held";
        // Under the address sanitiser simcam's freed blocks stay in its quarantine (256 MiB):
        // its resident memory says nothing of what it keeps.
        if (ResidentMeasured()) {
            EXPECT_LE(peak - before, kMostGrowthKiB) << "simcam grew from " << before << " KiB";
            long kept = 0;
            EXPECT_TRUE(w5test::WaitUntil([&] { return (kept = ResidentKiB(simcam) - before) <= kMostKeptKiB; }))
                << "simcam keeps " << kept << " KiB more than before";
        }
        const std::vector<Waits> waits = Gaps();
        ASSERT_EQ(waits.size(), 2u);
        // A stall of simcam's own for a hostile client lasted seconds (5.6 s behind a huge lock,
        // 2.7 s behind the rings). The bound is ten times a quiet machine's longest wait (a frame
        // period of tens of milliseconds and a little), and grows with what a loaded machine's
        // other work adds to the waits without a load.
        for (size_t i = 0; i < waits.size(); ++i)
            EXPECT_LE(waits[i].longest, std::max({kMostWaitMs, waits[i].period + kLeewayMs, 5 * noise[i]}))
                << "camera " << i << ": a frame period of " << waits[i].period << " ms, waits of up to "
                << noise[i] << " ms without a load";
        ExpectStillServing();
        if (HasFatalFailure()) return; // simcam has ended: nothing after this tells more
    }
}

} // namespace
