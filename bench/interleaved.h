// Contenders timed in turn within one process: each repetition times every contender of a
// comparison once, one after the other, so that all of them see the same moments of a shared
// machine; a run is a number of repetitions, and a comparison several runs. Reported per run:
// each contender's least and median time and its speed against the comparison's reference
// (its first contender): reference time / contender time, from the least times and from the
// medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct Contender {
    std::string name;
    std::function<void()> pass; // one timed pass
    // In place of pass: one pass that times itself (a child process's own figure), in ms.
    std::function<double()> measured = nullptr;
};

struct Comparison {
    std::string name;
    std::function<std::vector<Contender>()> make; // the first contender is the reference
};

struct InterleavedOptions {
    int runs = 3;
    int repetitions = 25;
    std::string filter; // comparisons whose name contains it; all when empty
};

// --runs=N, --repetitions=N, --filter=TEXT.
inline InterleavedOptions ParseInterleavedOptions(int argc, char** argv) {
    InterleavedOptions o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strncmp(a, "--runs=", 7))
            o.runs = std::max(1, std::atoi(a + 7));
        else if (!std::strncmp(a, "--repetitions=", 14))
            o.repetitions = std::max(1, std::atoi(a + 14));
        else if (!std::strncmp(a, "--filter=", 9))
            o.filter = a + 9;
        else
            std::fprintf(stderr, "ignored: %s (options: --runs=N --repetitions=N --filter=TEXT)\n", a);
    }
    return o;
}

inline void RunInterleaved(const std::vector<Comparison>& comparisons, const InterleavedOptions& o) {
    using Clock = std::chrono::steady_clock;
    for (const Comparison& c : comparisons) {
        if (!o.filter.empty() && c.name.find(o.filter) == std::string::npos) continue;
        const std::vector<Contender> contenders = c.make(); // released before the next comparison
        std::printf("\n## %s (%d runs of %d repetitions, contenders in turn)\n\n", c.name.c_str(), o.runs,
                    o.repetitions);
        std::printf("| contender | run | best ms | median ms | speed against %s, best | median |\n"
                    "|---|---|---|---|---|---|\n",
                    contenders[0].name.c_str());
        const auto timed = [](const Contender& k) {
            if (k.measured) return k.measured();
            const auto t0 = Clock::now();
            k.pass();
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        };
        for (const Contender& k : contenders)
            timed(k); // first touch of its buffers, untimed
        for (int run = 1; run <= o.runs; ++run) {
            std::vector<std::vector<double>> ms(contenders.size());
            for (int rep = 0; rep < o.repetitions; ++rep)
                for (size_t k = 0; k < contenders.size(); ++k)
                    ms[k].push_back(timed(contenders[k]));
            for (auto& v : ms)
                std::sort(v.begin(), v.end());
            const auto median = [&](size_t k) { return ms[k][ms[k].size() / 2]; };
            for (size_t k = 0; k < contenders.size(); ++k)
                std::printf("| %s | %d | %.3f | %.3f | %.2f | %.2f |\n", contenders[k].name.c_str(), run,
                            ms[k][0], median(k), ms[0][0] / ms[k][0], median(0) / median(k));
            std::fflush(stdout);
        }
    }
}
