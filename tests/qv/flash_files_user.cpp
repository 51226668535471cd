// A user's program for the camera's flash files, through the exported qv calls only; run
// under simcam with one camera by the flash files test.
//   flash_files_user write MANIFEST
//                                     writes, reads back and replaces files, fills the volume,
//                                     closes and reopens the camera and reads every file again
//                                     (and first: flash calls during acquisition answer busy);
//                                     the files that must stay go into MANIFEST
//   flash_files_user verify MANIFEST  reads every file of MANIFEST back (a new process)
//   flash_files_user refused -         every flash call answers 33 (no volume to mount)
//   flash_files_user trials N SEED    N trials of a writer killed while it replaces files; each
//                                     writer is a new process of this program that first checks
//                                     what the trial before left (modes setup, replace G...,
//                                     check), all under the one simcam, which keeps the camera
// Prints one line per finding and "ok" at the end; exits with 1 at the first fault.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "w5api/qv.h"

namespace {

HANDLE camera = nullptr;

[[noreturn]] void Fail(const std::string& what) {
    std::printf("FAULT: %s\n", what.c_str());
    if (camera) qvCloseDevice(camera);
    std::exit(1);
}

void Require(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// The content of a file: printable (the file calls take text), different for every name,
// size and generation.
std::string Content(const std::string& name, size_t size, int generation) {
    std::string text(size, ' ');
    size_t seed = std::hash<std::string>{}(name) + size_t(generation) * 7919;
    for (size_t i = 0; i < size; ++i) text[i] = char('!' + (seed + i * 31 + i / 97) % 90);
    return text;
}

int Free() {
    int bytes = -1;
    Require(qvGetFreeFFSSize(camera, &bytes) == QV_OK && bytes >= 0, "free size");
    return bytes;
}
int Used() {
    int bytes = -1;
    Require(qvGetUsedFFSSize(camera, &bytes) == QV_OK && bytes >= 0, "used size");
    return bytes;
}

int Write(const std::string& name, const std::string& text) {
    return qvWriteFileFFS(camera, const_cast<char*>(name.c_str()), const_cast<char*>(text.c_str()), int(text.size()));
}

// The file's content; "<none>" when there is no such file.
std::string Read(const std::string& name, size_t capacity) {
    std::string buffer(capacity + 1, '\0');
    DWORD size = 0xFEEDFACE;
    const int status = qvReadFileFFS(camera, const_cast<char*>(name.c_str()), buffer.data(), &size);
    Require(status == QV_OK, "read of " + name + " answers " + std::to_string(status));
    if (size == 0xFEEDFACE) return "<none>";
    Require(size <= capacity, "read of " + name + " claims more than the buffer");
    return buffer.substr(0, size);
}

void Open() {
    DWORD count = 0;
    const int status = qvGetNumberDevices(&count);
    Require(status == QV_OK && count == 1,
            "one camera (the count answers " + std::to_string(status) + ", " + std::to_string(count) + ")");
    Require(qvOpenDevice(0, &camera) == QV_OK, "open");
}
void Close() {
    Require(qvCloseDevice(camera) == QV_OK, "close");
    camera = nullptr;
}

using Files = std::map<std::string, std::string>;

void ReadBack(const Files& files, const char* when) {
    for (const auto& [name, text] : files)
        Require(Read(name, text.size() + 64) == text, std::string(when) + ": " + name + " reads back different");
}

// While the camera acquires, every flash call answers busy at once and changes nothing.
void DuringAcquisition() {
    if (qvStartAcquisition(camera) != QV_OK) {
        std::printf("acquisition does not start here: not checked\n");
        return;
    }
    int bytes = 0;
    DWORD size = 16;
    char buffer[16];
    Require(qvGetFreeFFSSize(camera, &bytes) == QV_RESOURCE_OR_FUNCTION_LOCKED, "free size while acquiring");
    Require(qvGetUsedFFSSize(camera, &bytes) == QV_RESOURCE_OR_FUNCTION_LOCKED, "used size while acquiring");
    Require(Write("acquiring", "x") == QV_RESOURCE_OR_FUNCTION_LOCKED, "write while acquiring");
    Require(qvReadFileFFS(camera, const_cast<char*>("acquiring"), buffer, &size) == QV_RESOURCE_OR_FUNCTION_LOCKED,
            "read while acquiring");
    Require(qvStopAcquisition(camera) == QV_OK, "stop");
    Require(Read("acquiring", 16) == "<none>", "a refused write left a file");
}

Files WritePhase() {
    DuringAcquisition();
    Files files;
    const int free0 = Free(), used0 = Used();
    Require(free0 > 0, "a factory camera has free space");
    std::printf("volume: %d free, %d used\n", free0, used0);
    // Sizes around the allocation unit and the block, names at the length limit.
    const std::string longest(32, 'n');
    const std::vector<std::pair<std::string, size_t>> plan = {
        {"empty", 0},    {"one", 1},       {"unit-1", 255},   {"unit", 256},     {"unit+1", 257},
        {longest, 1000}, {"page", 4095},   {"sector", 4096},  {"sector+1", 4097}, {"big", 20000}};
    for (const auto& [name, size] : plan) {
        const int freeBefore = Free(), usedBefore = Used();
        const std::string text = Content(name, size, 0);
        Require(Write(name, text) == QV_OK, "write of " + name);
        Require(Read(name, size + 64) == text, name + " reads back different");
        files[name] = text;
        const int freeAfter = Free(), usedAfter = Used();
        Require(usedAfter - usedBefore >= int(size) && freeBefore - freeAfter >= int(size),
                name + ": free and used change by less than the file");
        Require(freeAfter + usedAfter <= freeBefore + usedBefore, name + ": a write made room");
    }
    Require(Write(longest + "x", "too long") != QV_OK, "a name of 33 characters is refused");
    Require(Read(longest + "x", 64) == "<none>", "a refused name left a file");
    // Replaced, shorter and longer.
    for (const auto& [name, size] : {std::pair<std::string, size_t>{"sector+1", 100}, {"one", 3000}, {"big", 0}}) {
        files[name] = Content(name, size, 1);
        Require(Write(name, files[name]) == QV_OK, "replacing " + name);
        Require(Read(name, size + 64) == files[name], name + " replaced reads back different");
    }
    ReadBack(files, "before the fill");
    // Text beyond the free space is refused and changes nothing: a file keeps its content, a
    // new name gets no file, free and used stay.
    for (const std::string name : {"sector", "beyond"}) {
        const int freeBefore = Free(), usedBefore = Used();
        Require(Write(name, std::string(size_t(freeBefore) + 4096, 'o')) == QV_IO_WRONG,
                "a write beyond the free space, of " + name);
        const auto kept = files.find(name);
        Require(Read(name, 8192) == (kept == files.end() ? "<none>" : kept->second),
                name + " changed by a refused write");
        Require(Free() == freeBefore && Used() == usedBefore, name + ": a refused write changed free or used");
    }
    // Fill: files nearly as large as the free space says, until a write is refused.
    int refusedAt = -1;
    for (int k = 0; k < 1000 && refusedAt < 0; ++k) {
        const std::string name = "fill" + std::to_string(k);
        const int free = Free();
        // Room for the file's own records is left; the last ones are small.
        const std::string text = Content(name, size_t(free > 4096 ? free - 2048 : 1 + free / 4), 0);
        if (Write(name, text) != QV_OK)
            refusedAt = k;
        else
            files[name] = text;
    }
    Require(refusedAt >= 0, "the volume never filled");
    std::printf("filled: %d files, then a write refused; %d free, %d used\n", refusedAt, Free(), Used());
    Require(Free() + Used() <= free0 + used0 + 4096, "free and used grew beyond the volume");
    ReadBack(files, "after the fill");
    Close();
    Open();
    ReadBack(files, "reopened");
    return files;
}

// ---- a writer killed while it replaces files ----------------------------------------------

// The files the writer replaces, and each generation's content: large and small by turns, so
// that a replacement grows the file as often as it shrinks it.
const char* const kReplaced[] = {"calibration", "settings", "notes"};
constexpr size_t kReplacedCount = std::size(kReplaced);

std::string Generation(size_t file, uint32_t g) {
    const size_t size = g % 2 == 0 ? 6000 + g * 37 % 900 : 200 + g % 100;
    return Content(kReplaced[file], size, int(g));
}

int MsSince(std::chrono::steady_clock::time_point start) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

uint64_t Digest(const std::string& text) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Writes the files in turn, starting from the generation each is given and one further each
// time, saying before and after each write.
void ReplaceInTurn(std::vector<uint32_t> next, uint32_t rounds) {
    for (uint32_t round = 0; round < rounds; ++round) {
        const size_t f = round % kReplacedCount;
        const uint32_t g = next[f]++;
        std::printf("begin %zu %u\n", f, g);
        Require(Write(kReplaced[f], Generation(f, g)) == QV_OK, std::string("replacing ") + kReplaced[f]);
        std::printf("done %zu %u\n", f, g);
    }
}

// What a checker finds: each file's length and digest ("none" when missing), then the space.
void Report() {
    for (size_t f = 0; f < kReplacedCount; ++f) {
        const std::string text = Read(kReplaced[f], 8000);
        if (text == "<none>")
            std::printf("file %zu none\n", f);
        else
            std::printf("file %zu %zu %llu\n", f, text.size(), (unsigned long long)Digest(text));
    }
    std::printf("space %d %d\n", Free(), Used());
}

// A helper process of this program, with its standard output read a line at a time, each
// wait bounded.
struct Helper {
    pid_t pid = -1;
    int out = -1;
    std::string pending;

    explicit Helper(const std::vector<std::string>& args) {
        int fds[2];
        Require(pipe(fds) == 0, "a pipe");
        pid = fork();
        Require(pid >= 0, "a fork");
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv{const_cast<char*>("flash_files_user")};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv("/proc/self/exe", argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~Helper() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            Reap();
        }
        if (out >= 0) close(out);
    }
    // The next line; false at the end of the output or when none comes within ms.
    bool Line(std::string& line, int ms) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (const size_t nl = pending.find('\n'); nl != std::string::npos) {
                line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return true;
            }
            const int left = ms - MsSince(start);
            pollfd p{out, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            char buffer[4096];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending.append(buffer, size_t(n));
        }
    }
    // Every further line until the end of the output.
    std::vector<std::string> Rest(int ms) {
        std::vector<std::string> lines;
        for (std::string line; Line(line, ms);) lines.push_back(line);
        return lines;
    }
    // The exit status, or -1 for a helper that did not exit by itself.
    int Reap() {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// A camera open and its volume mounted for every call take seconds on a loaded machine.
constexpr int kHelperMs = 120000;

// A report of Report(), as the runner reads it up to the line that ends it.
struct Found {
    std::vector<std::string> files; // each file's length and digest, or "none"
    int free = -1, used = -1;
    std::string all;
};

bool ReadReport(Helper& helper, const std::string& end, Found& found) {
    for (std::string line; helper.Line(line, kHelperMs);) {
        found.all += line + "\n";
        if (line == end) return found.files.size() == kReplacedCount && found.used >= 0;
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "file")
            found.files.push_back(line.substr(line.find(' ', 5) + 1));
        else if (word == "space")
            in >> found.free >> found.used;
    }
    return false;
}

std::string Expected(size_t f, uint32_t g) {
    const std::string text = Generation(f, g);
    return std::to_string(text.size()) + " " + std::to_string((unsigned long long)Digest(text));
}

// Room the three files may take beyond their bytes: a unit of information each, the rounding of
// their data to whole units and their headers, in up to three blocks each.
constexpr int kFilesOverhead = 4096;

// What a new process finds after a kill: every file holds the generation it had or the one the
// writer began; used is the files' bytes (with their 48-byte information each) over what the
// volume held before them, and free and used together what the volume had before the files,
// less no more than the files' overhead (whatever the killed writer left is free again). The
// generations found go into `generations`.
std::string Judge(const Found& found, const std::vector<uint32_t>& done, const std::vector<uint32_t>& begun,
                  int baseFree, int baseUsed, std::vector<uint32_t>& generations) {
    int bytes = 0;
    for (size_t f = 0; f < kReplacedCount; ++f) {
        if (found.files[f] == Expected(f, done[f]))
            generations[f] = done[f];
        else if (found.files[f] == Expected(f, begun[f]))
            generations[f] = begun[f];
        else
            return std::string(kReplaced[f]) + " holds neither generation " + std::to_string(done[f]) + " nor " +
                   std::to_string(begun[f]) + ": " + found.files[f];
        bytes += int(Generation(f, generations[f]).size()) + 48;
    }
    if (found.used != baseUsed + bytes)
        return "used " + std::to_string(found.used) + ", the files take " + std::to_string(bytes) + " over " +
               std::to_string(baseUsed);
    const int together = found.free + found.used, before = baseFree + baseUsed;
    if (together > before || together < before - kFilesOverhead)
        return "free and used " + std::to_string(together) + " together, " + std::to_string(before) +
               " before the files";
    return {};
}

// Trials of a writer killed at a random moment of one of its first replacements. Each writer
// is a new process that first reports what it finds (the check of the trial before), then
// replaces; a last process checks the last trial. A trial whose check fails ends the run when
// the camera cannot be opened any more (later trials would tell nothing new).
int Trials(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> generations(kReplacedCount, 0), done = generations, begun = generations;
    int baseFree = -1, baseUsed = -1, lastMs = 200;
    {
        Helper setup({"setup"});
        for (const std::string& line : setup.Rest(kHelperMs)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "base") in >> baseFree >> baseUsed;
            if (word == "took") in >> lastMs;
        }
        Require(setup.Reap() == 0 && baseFree > 0, "the setup");
    }
    int failures = 0, delay = 0, cutAt = 0, basis = 0;
    for (int t = 0; t <= count; ++t) {
        const bool last = t == count;
        Helper writer(last ? std::vector<std::string>{"check"}
                           : std::vector<std::string>{"replace", std::to_string(generations[0]),
                                                      std::to_string(generations[1]), std::to_string(generations[2])});
        Found found;
        const bool reported = ReadReport(writer, last ? "ok" : "ready", found);
        std::string problem =
            reported ? Judge(found, done, begun, baseFree, baseUsed, generations) : "no report: " + found.all;
        if (t > 0)
            std::printf("trial %d: cut %d ms into replacement %d (of %d ms): free %d used %d, %d together (%d "
                        "before the files)%s%s\n",
                        t - 1, delay, cutAt, basis, found.free, found.used, found.free + found.used,
                        baseFree + baseUsed, problem.empty() ? "" : ": FAULT ", problem.c_str());
        else if (!problem.empty())
            std::printf("after the setup: FAULT %s\n", problem.c_str());
        if (!problem.empty()) ++failures;
        if (!reported) break; // the camera is lost: later trials tell nothing new
        if (last) break;
        // The kill: at a random moment of one of the writer's first replacements.
        done = begun = generations;
        cutAt = 1 + int(rng() % kReplacedCount);
        int begins = 0;
        bool killed = false;
        auto started = std::chrono::steady_clock::now();
        auto take = [&](const std::string& l) {
            std::istringstream in(l);
            std::string word;
            size_t f = 0;
            uint32_t g = 0;
            in >> word >> f >> g;
            if (f >= kReplacedCount) return;
            if (word == "begin") {
                begun[f] = g;
                ++begins;
                started = std::chrono::steady_clock::now();
            } else if (word == "done") {
                done[f] = g;
                if (!killed) lastMs = MsSince(started);
            }
        };
        std::string line;
        while (begins < cutAt && writer.Line(line, kHelperMs)) take(line);
        Require(begins == cutAt, "the writer's replacements: " + line);
        basis = std::max(lastMs, 1); // the last replacement's length
        delay = int(rng() % uint32_t(basis));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        kill(writer.pid, SIGKILL);
        killed = true;
        for (const std::string& l : writer.Rest(kHelperMs)) take(l); // said before it died
        writer.Reap();
    }
    std::printf("trials %d failures %d\n", count, failures);
    return failures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // findings in order with the library's trace
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "trials" && argc == 4) return Trials(std::atoi(argv[2]), uint32_t(std::strtoul(argv[3], nullptr, 10)));
    if (mode == "replace" && argc == 2 + int(kReplacedCount)) {
        // The trials open the camera fifty times: without the bus measurement of an open (a
        // second on a USB 3.0 camera), which tells nothing about its files.
        Require(qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0) == QV_OK, "no bus measurement");
        std::vector<uint32_t> generations;
        for (size_t f = 0; f < kReplacedCount; ++f)
            generations.push_back(uint32_t(std::strtoul(argv[2 + f], nullptr, 10)) + 1);
        Open();
        Report(); // the check of the trial before
        std::printf("ready\n");
        ReplaceInTurn(generations, 1000); // bounded; the trial kills it long before
        Close();
        return 0;
    }
    if (mode == "setup" || mode == "check") {
        Open();
        if (mode == "setup") {
            std::printf("base %d %d\n", Free(), Used());
            const auto start = std::chrono::steady_clock::now();
            ReplaceInTurn(std::vector<uint32_t>(kReplacedCount, 0), kReplacedCount);
            std::printf("took %d\n", MsSince(start) / int(kReplacedCount));
        } else {
            Report();
        }
        Close();
        std::printf("ok\n");
        return 0;
    }
    if (argc != 3) return 2;
    const std::string manifest = argv[2];
    Open();
    if (mode == "refused") {
        int bytes = 0;
        DWORD size = 16;
        char buffer[16];
        for (int round = 0; round < 2; ++round) {
            Require(qvGetFreeFFSSize(camera, &bytes) == QV_INVALID_FFS, "free size without a volume");
            Require(qvGetUsedFFSSize(camera, &bytes) == QV_INVALID_FFS, "used size without a volume");
            Require(Write("any", "x") == QV_INVALID_FFS, "write without a volume");
            Require(qvReadFileFFS(camera, const_cast<char*>("any"), buffer, &size) == QV_INVALID_FFS,
                    "read without a volume");
        }
    } else if (mode == "write") {
        const Files files = WritePhase();
        std::ofstream out(manifest);
        for (const auto& [name, text] : files) out << name << '\n' << text.size() << '\n' << text << '\n';
    } else {
        Files files;
        std::ifstream in(manifest);
        std::string name, size;
        while (std::getline(in, name) && std::getline(in, size)) {
            std::string text(std::stoul(size), '\0');
            in.read(text.data(), std::streamsize(text.size()));
            in.ignore(1);
            files[name] = text;
        }
        Require(!files.empty(), "a manifest");
        ReadBack(files, "in a new process");
        std::printf("%zu files read back\n", files.size());
    }
    Close();
    std::printf("ok\n");
    return 0;
}
