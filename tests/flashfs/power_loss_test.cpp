// Power loss at every flash operation of a workload: a workload of file changes runs once
// on the NOR flash model with every program and erase journaled; then, for each operation
// of the journal, the flash as it was before that operation gets the operation only in part
// (a random subset of its bits, or a partly erased sector) and is mounted. Every file must
// hold exactly what the last committed change left, the change in progress must be wholly
// there or wholly absent, and further work must succeed. Where the recovery mount itself
// writes, power is cut again at each of those writes and the volume mounted once more.
//
// CI runs three workloads (about ten thousand cuts). The long form runs many more and
// larger ones:
//   W5_POWERLOSS_SCALE=20 build/release/tests/flashfs/flashfs_powerloss_tests
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "flash_bench.h"
#include "platform/clock.h"

using namespace flashbench;

namespace {

struct Change {
    std::string what;
    size_t firstOp, endOp; // journal range of its flash operations
    Files before, after;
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

// One change through the file API; false when a call failed.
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
        IFM_FILE* f = IFM_Open(path.c_str(), 82, 0);
        if (!f) return false;
        for (size_t at = 0; at < content.size();) {
            size_t n = std::min<size_t>(content.size() - at, 1 + rng() % 700);
            if (IFM_Write(f, content.data() + at, int32_t(n)) != int32_t(n)) return false;
            at += n;
        }
        model[name] = content;
        return IFM_Close(f) == 0;
    }
    std::string& content = it->second;
    switch (rng() % 8) {
    case 0: { // append
        if (!roomy) return true;
        what = "append " + name;
        std::string more = RandomText(rng, 1 + rng() % 600);
        IFM_FILE* f = IFM_Open(path.c_str(), 10, 0);
        if (!f || IFM_Write(f, more.data(), int32_t(more.size())) != int32_t(more.size())) return false;
        content += more;
        return IFM_Close(f) == 0;
    }
    case 1:
    case 2: { // overwrite a range, maybe past the end
        what = "overwrite " + name;
        size_t at = rng() % (content.size() + 50);
        std::string piece = RandomText(rng, 1 + rng() % 400);
        if (!roomy && at + piece.size() > content.size()) return true;
        IFM_FILE* f = IFM_Open(path.c_str(), 4, 0);
        if (!f || flashfs::IFM_Lseek(f, int32_t(at), 0) != int32_t(at) ||
            IFM_Write(f, piece.data(), int32_t(piece.size())) != int32_t(piece.size()))
            return false;
        if (at > content.size()) content.resize(at, '\xFF');
        content.replace(at, std::min(piece.size(), content.size() - at), piece);
        return IFM_Close(f) == 0;
    }
    case 3: { // truncate or extend
        what = "truncate " + name;
        size_t length = rng() % (content.size() + 100);
        if (!roomy && length > content.size()) return true;
        IFM_FILE* f = IFM_Open(path.c_str(), 4, 0);
        if (!f || flashfs::IFM_Ftruncate(f, int32_t(length)) != 0) return false;
        content.resize(length, '\xFF');
        return IFM_Close(f) == 0;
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
    case 6: { // replace the content: old or new after a cut, never a mixture or nothing
        if (!roomy) return true;
        what = "replace " + name;
        std::string fresh = RandomText(rng, rng() % 1200);
        IFM_FILE* f = IFM_Open(path.c_str(), 82, 0);
        if (!f) return false;
        for (size_t at = 0; at < fresh.size();) {
            size_t n = std::min<size_t>(fresh.size() - at, 1 + rng() % 500);
            if (IFM_Write(f, fresh.data() + at, int32_t(n)) != int32_t(n)) return false;
            at += n;
        }
        content = fresh;
        return IFM_Close(f) == 0;
    }
    default: { // open with truncation and close: emptied
        what = "empty " + name;
        IFM_FILE* f = IFM_Open(path.c_str(), 82, 0);
        content.clear();
        return f && IFM_Close(f) == 0;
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
        bool state = listed && (files == c.before || files == c.after);
        bool further = state && WriteFile("zz", "more") && ReadFile("zz") == "more";
        checker.Unmount();
        if (!further && failures++ < 5)
            ADD_FAILURE() << form << " cut at operation " << op << " during '" << c.what << "': mounted " << mounted
                          << " listed " << listed << " state " << state << " errno " << LastErrno();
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

} // namespace
