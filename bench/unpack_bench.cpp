// Throughput of the grouped unpacker and the split line copy, each reported as a ratio to memcpy
// of the same output size measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "families/color_line_copy.h"
#include "families/unpack_grouped.h"

namespace {

// A field of 1920 x 1200 16-bit samples, and one that fits the caches.
constexpr size_t kWidth = 1920;
constexpr size_t kFieldBytes = kWidth * 1200 * 2;
constexpr size_t kSmallBytes = kWidth * 16 * 2;

struct Buffer {
    explicit Buffer(size_t bytes) : data(static_cast<uint8_t*>(std::aligned_alloc(64, bytes))), size(bytes) {
        std::mt19937 rng(1);
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<uint8_t>(rng());
    }
    ~Buffer() { std::free(data); }
    uint8_t* data;
    size_t size;
};

void Memcpy(benchmark::State& state, size_t bytes) {
    Buffer src(bytes), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data, src.data, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Unpack(benchmark::State& state, uint32_t bits, size_t bytes) {
    Buffer packed(bytes / kUnpackedGroupBytes * PackedGroupBytes(bits)), out(bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            UnpackGrouped(bits, {packed.data, packed.size}, {out.data, out.size}, bytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Line by line into a frame whose pitch is the line rounded up to 128 bytes, as the frame record has.
void SplitLines(benchmark::State& state, size_t bytes) {
    const size_t line = kWidth * 2;
    const size_t pitch = (line + 127) / 128 * 128;
    const size_t lines = bytes / line;
    Buffer src(bytes), frame(lines * pitch);
    for (auto _ : state) {
        for (size_t y = 0; y < lines; ++y)
            xmmcpyColor(frame.data + y * pitch, src.data + y * line, static_cast<uint32_t>(pitch),
                        static_cast<int32_t>(line));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Prints every benchmark's throughput over that of memcpy of the same size once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && rate != run.counters.end())
                rates_[run.benchmark_name()] = rate->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nthroughput / memcpy of the output size (target >= 0.5)\n");
        for (const auto& [name, rate] : rates_) {
            const std::string size = name.substr(name.find('/'));
            const auto reference = rates_.find("memcpy" + size);
            if (name.rfind("memcpy", 0) == 0 || reference == rates_.end()) continue;
            std::printf("  %-28s %.2f\n", name.c_str(), rate / reference->second);
        }
    }

  private:
    std::map<std::string, double> rates_;
};

} // namespace

// Names "<kind>/<output bytes>"; the reporter pairs each with "memcpy/<output bytes>".
std::string Name(const char* kind, size_t bytes) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/%zu", kind, bytes);
    return name;
}

int main(int argc, char** argv) {
    for (size_t bytes : {kSmallBytes, kFieldBytes}) {
        benchmark::RegisterBenchmark(Name("memcpy", bytes).c_str(), Memcpy, bytes);
        for (uint32_t bits : {8u, 10u, 12u, 14u}) {
            const std::string kind = "unpack" + std::to_string(bits);
            benchmark::RegisterBenchmark(Name(kind.c_str(), bytes).c_str(), Unpack, bits, bytes);
        }
        benchmark::RegisterBenchmark(Name("xmmcpyColor", bytes).c_str(), SplitLines, bytes);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
