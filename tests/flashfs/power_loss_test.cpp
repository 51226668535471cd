// Power loss at every flash operation of a workload: a workload of file changes runs once
// on the NOR flash model with every program and erase journaled; then, for each operation
// of the journal, the flash as it was before that operation gets the operation only in part
// (a random subset of its bits, or a partly erased sector) and is mounted. Every file must
// hold exactly what the last committed change left, the change in progress must be wholly
// there or wholly absent, and further work must succeed. Where the recovery mount itself
// writes, power is cut again at each of those writes and the volume mounted once more.
//
// A second sweep fails one flash operation while the volume stays mounted (see FailureRun).
//
// CI runs three workloads of each (about ten thousand cuts, about 450 failed operations).
// The long form runs many more and larger ones, and fails every operation:
//   W5_POWERLOSS_SCALE=20 build/release/tests/flashfs/flashfs_powerloss_tests
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "flash_bench.h"
#include "layout_check.h"
#include "platform/clock.h"

using namespace flashbench;

namespace {

struct Change {
    std::string what;
    size_t firstOp, endOp; // journal range of its flash operations
    Files before, after;

    bool Allows(const Files& files) const { return files == before || files == after; }
    // Each file whose content is neither the one before nor the one after, with its lengths.
    std::string Strays(const Files& files) const {
        auto of = [](const Files& in, const std::string& name) {
            const auto it = in.find(name);
            return it == in.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
        };
        auto length = [](const std::optional<std::string>& c) { return c ? std::to_string(c->size()) : "none"; };
        Files names = before;
        names.insert(after.begin(), after.end());
        names.insert(files.begin(), files.end());
        std::string out;
        for (const auto& entry : names) {
            const auto found = of(files, entry.first), was = of(before, entry.first), is = of(after, entry.first);
            if (found != was && found != is)
                out += " " + entry.first + ": " + length(found) + " bytes (before " + length(was) + ", after " +
                       length(is) + ")";
        }
        return out;
    }
};

struct Recording {
    std::vector<uint8_t> start; // a formatted, empty volume
    std::vector<w5sim::NorOperation> ops;
    std::vector<Change> changes;
};

std::string RandomText(std::mt19937& rng, size_t n) {
    std::string s(n, ' ');
    for (char& c : s) c = char('a' + rng() % 26);
    return s;
}

// An open file that is closed on every way out; Close() tells whether the close acknowledged it.
struct OpenFile {
    IFM_FILE* f;
    explicit OpenFile(const std::string& path, int32_t flags) : f(IFM_Open(path.c_str(), flags, 0)) {}
    ~OpenFile() {
        if (f) IFM_Close(f);
    }
    bool Write(const std::string& data, size_t at, size_t n) {
        return IFM_Write(f, data.data() + at, int32_t(n)) == int32_t(n);
    }
    bool Close() {
        const bool ok = IFM_Close(f) == 0;
        f = nullptr;
        return ok;
    }
};

// One change through the file API; false when a call failed. The model takes the change
// before the calls run, so that it is the change's outcome also when a call fails. Each change
// is whole or absent after a cut, a replacement too: its close commits it.
bool Apply(std::mt19937& rng, Files& model, std::string& what, uint32_t capacity) {
    static const char* const kNames[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};
    std::string name = kNames[rng() % 8];
    std::string path = "zaf1/" + name;
    size_t live = 0;
    for (auto& [n, c] : model) live += c.size() + 300;
    bool roomy = live < capacity / 3;
    auto it = model.find(name);
    if (it == model.end()) {
        if (!roomy) return true;
        what = "create " + name;
        std::string content = RandomText(rng, rng() % 1500);
        std::vector<size_t> pieces;
        for (size_t at = 0; at < content.size(); at += pieces.back())
            pieces.push_back(std::min<size_t>(content.size() - at, 1 + rng() % 700));
        model[name] = content;
        OpenFile f(path, 82);
        if (!f.f) return false;
        size_t at = 0;
        for (size_t n : pieces) {
            if (!f.Write(content, at, n)) return false;
            at += n;
        }
        return f.Close();
    }
    std::string& content = it->second;
    switch (rng() % 8) {
    case 0: { // append
        if (!roomy) return true;
        what = "append " + name;
        std::string more = RandomText(rng, 1 + rng() % 600);
        content += more;
        OpenFile f(path, 10);
        return f.f && f.Write(more, 0, more.size()) && f.Close();
    }
    case 1:
    case 2: { // overwrite a range, maybe past the end
        what = "overwrite " + name;
        size_t at = rng() % (content.size() + 50);
        std::string piece = RandomText(rng, 1 + rng() % 400);
        if (!roomy && at + piece.size() > content.size()) return true;
        if (at > content.size()) content.resize(at, '\xFF');
        content.replace(at, std::min(piece.size(), content.size() - at), piece);
        OpenFile f(path, 4);
        return f.f && flashfs::IFM_Lseek(f.f, int32_t(at), 0) == int32_t(at) && f.Write(piece, 0, piece.size()) &&
               f.Close();
    }
    case 3: { // truncate or extend
        what = "truncate " + name;
        size_t length = rng() % (content.size() + 100);
        if (!roomy && length > content.size()) return true;
        content.resize(length, '\xFF');
        OpenFile f(path, 4);
        return f.f && flashfs::IFM_Ftruncate(f.f, int32_t(length)) == 0 && f.Close();
    }
    case 4: { // delete
        what = "delete " + name;
        model.erase(it);
        return IFM_Unlink(path.c_str()) == 0;
    }
    case 5: { // rename to a free name
        std::string to = kNames[rng() % 8];
        if (model.count(to)) return true;
        what = "rename " + name + " " + to;
        model[to] = content;
        model.erase(name);
        return flashfs::IFM_Rename(path.c_str(), ("zaf1/" + to).c_str()) == 0;
    }
    case 6: { // replace the content: opened with truncation, then written piece by piece
        if (!roomy) return true;
        what = "replace " + name;
        std::string fresh = RandomText(rng, rng() % 1200);
        std::vector<size_t> pieces;
        for (size_t at = 0; at < fresh.size(); at += pieces.back())
            pieces.push_back(std::min<size_t>(fresh.size() - at, 1 + rng() % 500));
        content = fresh;
        OpenFile f(path, 82);
        if (!f.f) return false;
        size_t at = 0;
        for (size_t n : pieces) {
            if (!f.Write(fresh, at, n)) return false;
            at += n;
        }
        return f.Close();
    }
    default: { // open with truncation and close: emptied
        what = "empty " + name;
        content.clear();
        OpenFile f(path, 82);
        return f.f && f.Close();
    }
    }
}

Recording Record(uint32_t seed, uint32_t blockSize, uint32_t blocks, size_t minOps) {
    Recording rec;
    Bench bench(blockSize, blocks);
    EXPECT_TRUE(bench.Format());
    rec.start = bench.nor.memory;
    bench.nor.journal = &rec.ops;
    std::mt19937 rng(seed);
    Files model;
    while (rec.ops.size() < minOps) {
        Change c{"", rec.ops.size(), 0, model, {}};
        if (!Apply(rng, model, c.what, blockSize * (blocks - 1))) {
            ADD_FAILURE() << "workload step failed: " << c.what << " errno " << LastErrno();
            break;
        }
        c.endOp = rec.ops.size();
        c.after = model;
        if (c.endOp > c.firstOp) rec.changes.push_back(std::move(c));
    }
    bench.nor.journal = nullptr;
    return rec;
}

struct Sweep {
    Bench& checker;
    size_t single = 0, dbl = 0, failures = 0;

    // Mounts the flash as a power loss left it and checks files and further work.
    void Check(const std::vector<uint8_t>& image, const Change& c, size_t op, const char* form) {
        checker.nor.memory = image;
        w5sim::norPowerOn(checker.nor);
        checker.Bind();
        Files files;
        bool mounted = checker.Mount();
        bool listed = mounted && ReadAll(files);
        bool state = listed && c.Allows(files);
        bool further = state && WriteFile("zz", "more") && ReadFile("zz") == "more";
        checker.Unmount();
        const std::string layout = further ? CheckLayout(checker.nor.memory, checker.blockSize, checker.blockSize, checker.blocks) : "";
        if ((!further || !layout.empty()) && failures++ < 5)
            ADD_FAILURE() << form << " cut at operation " << op << " during '" << c.what << "': mounted " << mounted
                          << " listed " << listed << " state " << state << " errno " << LastErrno() << " " << layout
                          << c.Strays(files);
    }

    // Power goes again during the recovery mount, at each flash operation it makes.
    void RecoveryCuts(const std::vector<uint8_t>& image, const Change& c, size_t op) {
        std::vector<w5sim::NorOperation> recovery;
        checker.nor.memory = image;
        w5sim::norPowerOn(checker.nor);
        checker.Bind();
        checker.nor.journal = &recovery;
        bool mounted = checker.Mount();
        checker.nor.journal = nullptr;
        checker.Unmount();
        if (!mounted) return; // Check reports it
        for (size_t j = 0; j < recovery.size(); ++j) {
            checker.nor.memory = image;
            w5sim::norPowerOn(checker.nor);
            checker.nor.operations = 0;
            checker.nor.cutAt = j;
            checker.nor.partial.seed(uint32_t(op * 31 + j));
            checker.Bind();
            checker.Mount();
            checker.Unmount();
            std::vector<uint8_t> twice = checker.nor.memory;
            Check(twice, c, op, "double");
            ++dbl;
        }
    }

    void Run(const Recording& rec) {
        std::vector<uint8_t> image = rec.start;
        size_t k = 0;
        for (size_t i = 0; i < rec.ops.size(); ++i) {
            while (rec.changes[k].endOp <= i) ++k;
            const Change& c = rec.changes[k];
            std::vector<uint8_t> cut = image;
            std::mt19937 rng{uint32_t(i)};
            const w5sim::NorOperation& o = rec.ops[i];
            if (o.erase)
                w5sim::norPartialErase(cut, o.address, checker.blockSize, rng);
            else
                w5sim::norPartialProgram(cut, o.address, o.bytes, rng);
            Check(cut, c, i, "single");
            RecoveryCuts(cut, c, i);
            ++single;
            w5sim::norApply(image, checker.blockSize, o);
        }
        if (!rec.changes.empty()) {
            Change last = rec.changes.back();
            last.before = last.after;
            Check(image, last, rec.ops.size(), "final");
        }
    }
};

size_t Scale() {
    const char* s = std::getenv("W5_POWERLOSS_SCALE");
    return s && std::atoi(s) > 0 ? size_t(std::atoi(s)) : 1;
}

struct Workload {
    uint32_t seed, blockSize, blocks;
    size_t ops;
};

TEST(PowerLoss, EveryOperationOfWorkloadsCutOnceAndDuringRecovery) {
    w5clock::UseVirtualClock(true); // file times, and so every cut, the same in every run
    std::vector<Workload> workloads = {{1, 4096, 8, 3000}, {2, 2048, 12, 3500}, {3, 1024, 24, 3500}};
    for (size_t extra = 1; extra < Scale(); ++extra)
        workloads.push_back({uint32_t(100 + extra), 1024u << (extra % 3), uint32_t(8 + extra % 17), 20000});
    size_t single = 0, dbl = 0, ops = 0;
    for (const Workload& w : workloads) {
        Recording rec = Record(w.seed, w.blockSize, w.blocks, w.ops);
        ASSERT_GE(rec.ops.size(), 2000u);
        size_t erases = 0;
        for (const auto& o : rec.ops) erases += o.erase;
        EXPECT_GT(erases, 10u) << "the workload must force reclaims";
        Bench checker(w.blockSize, w.blocks);
        Sweep sweep{checker};
        sweep.Run(rec);
        EXPECT_EQ(sweep.failures, 0u) << "workload " << w.seed;
        std::cout << "workload " << w.seed << ": " << rec.changes.size() << " changes, " << rec.ops.size()
                  << " flash operations (" << erases << " erases), " << sweep.single << " single cuts, " << sweep.dbl
                  << " double cuts\n";
        single += sweep.single;
        dbl += sweep.dbl;
        ops += rec.ops.size();
    }
    std::cout << "power-loss sweep: " << single << " cut points, " << dbl << " cuts during recovery\n";
    RecordProperty("cut_points", int(single));
    RecordProperty("recovery_cuts", int(dbl));
}

// Replacements of a file that spans several blocks, shrinking and growing it (and emptying it),
// cut at each of their flash operations and again during each recovery: the file holds its old
// content or its new one, never neither, and the other file stays.
TEST(PowerLoss, EveryOperationOfLargeReplacementsCut) {
    w5clock::UseVirtualClock(true);
    constexpr uint32_t kBlockSize = 1024, kBlocks = 24;
    std::mt19937 rng(46);
    Recording rec;
    Bench bench(kBlockSize, kBlocks);
    ASSERT_TRUE(bench.Format());
    Files model{{"cal", RandomText(rng, 6000)}, {"other", RandomText(rng, 900)}};
    for (const auto& [name, content] : model) ASSERT_TRUE(WriteFile(name, content));
    bench.Unmount();
    rec.start = bench.nor.memory;
    ASSERT_TRUE(bench.Mount());
    bench.nor.journal = &rec.ops;
    for (const size_t size : {700, 9000, 0, 3000, 6000}) {
        Change c{"replace cal by " + std::to_string(size) + " bytes", rec.ops.size(), 0, model, {}};
        model["cal"] = RandomText(rng, size);
        ASSERT_TRUE(WriteFile("cal", model["cal"]));
        c.endOp = rec.ops.size();
        c.after = model;
        rec.changes.push_back(std::move(c));
    }
    bench.nor.journal = nullptr;
    bench.Unmount();
    const size_t erases = size_t(std::count_if(rec.ops.begin(), rec.ops.end(), [](const auto& o) { return o.erase; }));
    EXPECT_GT(erases, 0u) << "the replacements must reclaim";
    Bench checker(kBlockSize, kBlocks);
    Sweep sweep{checker};
    sweep.Run(rec);
    EXPECT_EQ(sweep.failures, 0u);
    std::cout << "large replacements: " << rec.ops.size() << " flash operations (" << erases << " erases), "
              << sweep.single << " single cuts, " << sweep.dbl << " double cuts\n";
}

// A flash operation fails (done in part, as a cut leaves it) while the volume stays mounted,
// and the workload goes on for a few more changes before a remount. The change that met the
// failure is whole or absent; a change acknowledged
// after it is there too. This file system acknowledges nothing after a failed operation until
// the volume is mounted again, and the run checks that as well.
struct FailureRun {
    size_t runs = 0, refusedAfter = 0, failures = 0;

    void Run(const Workload& w, uint64_t failAt) {
        constexpr size_t kStepsAfter = 6;
        Bench bench(w.blockSize, w.blocks);
        ASSERT_TRUE(bench.Format() && bench.Mount());
        bench.nor.operations = 0;
        bench.nor.failAt = failAt;
        bench.nor.partial.seed(uint32_t(failAt));
        std::mt19937 rng(w.seed);
        Files model;
        std::optional<Change> expect; // from the change that met the failure on
        bool refusing = false;
        size_t after = 0;
        std::string problem;
        for (size_t step = 0; step < 100000 && after < kStepsAfter && problem.empty(); ++step) {
            Change c{"", 0, 0, model, {}};
            const bool ok = Apply(rng, model, c.what, w.blockSize * (w.blocks - 1));
            c.after = model;
            if (!expect) {
                if (bench.nor.operations <= failAt) {
                    if (!ok) problem = "a change failed before the failure: " + c.what;
                    continue;
                }
                expect = c;
                refusing = !ok;
                if (ok) expect->before = model;
                continue;
            }
            ++after;
            if (refusing) {
                if (ok && c.after != c.before) problem = "acknowledged after a failed flash operation: " + c.what;
                model = c.before;
                ++refusedAfter;
            } else if (!ok) {
                problem = "refused after an acknowledged failure: " + c.what;
            } else {
                expect->before = expect->after = model;
            }
        }
        if (!expect && problem.empty()) return; // the workload ended before that operation
        ++runs;
        bench.Unmount();
        w5sim::norPowerOn(bench.nor);
        bench.Bind();
        Files files;
        const bool mounted = bench.Mount();
        const bool listed = mounted && ReadAll(files);
        if (problem.empty() && !(listed && expect->Allows(files)))
            problem = "after the remount: mounted " + std::to_string(mounted) + " listed " + std::to_string(listed) +
                      " during '" + expect->what + "'";
        if (problem.empty() && !(WriteFile("zz", "more") && ReadFile("zz") == "more"))
            problem = "no further work after the remount";
        bench.Unmount();
        if (problem.empty()) problem = CheckLayout(bench.nor.memory, w.blockSize, w.blockSize, w.blocks);
        if (!problem.empty() && failures++ < 5)
            ADD_FAILURE() << "workload " << w.seed << ", operation " << failAt << " failed: " << problem << " errno "
                          << LastErrno();
    }
};

TEST(PowerLoss, AFailedOperationWhileMountedLosesNothingAcknowledged) {
    w5clock::UseVirtualClock(true);
    std::vector<Workload> workloads = {{21, 4096, 8, 1500}, {22, 2048, 12, 1500}, {23, 1024, 24, 1500}};
    for (size_t extra = 1; extra < Scale(); ++extra)
        workloads.push_back({uint32_t(200 + extra), 1024u << (extra % 3), uint32_t(8 + extra % 17), 6000});
    FailureRun run;
    for (const Workload& w : workloads) {
        const size_t total = Record(w.seed, w.blockSize, w.blocks, w.ops).ops.size();
        // The short form fails about 150 operations of each workload; the long form every one.
        const size_t every = Scale() > 1 ? 1 : std::max<size_t>(1, total / 150);
        for (size_t op = 0; op < total; op += every) run.Run(w, op);
    }
    EXPECT_EQ(run.failures, 0u);
    std::cout << "failed-operation sweep: " << run.runs << " failed operations, " << run.refusedAfter
              << " changes refused after them\n";
    RecordProperty("failed_operations", int(run.runs));
}

} // namespace
