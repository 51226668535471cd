// Throughput of the grouped unpacker (each vector form) and the split line copy against memcpy
// of the same output size, the contenders of each size timed in turn in one process (see
// interleaved.h): "speed" is memcpy's time over the contender's, 1.0 at memcpy's throughput.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "families/color_line_copy.h"
#include "families/unpack_grouped.h"
#include "interleaved.h"

namespace {

// A field of 1920 x 1200 16-bit samples, and 16 of its lines (in the caches).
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

// A timed pass repeats the work over about 4.6 MB of output, so that small sizes are not lost in
// the timer.
size_t Repeats(size_t bytes) {
    return std::max<size_t>(1, kFieldBytes / bytes);
}

Contender Memcpy(size_t bytes) {
    auto src = std::make_shared<Buffer>(bytes), dst = std::make_shared<Buffer>(bytes);
    return {"memcpy", [src, dst, bytes] {
                for (size_t k = Repeats(bytes); k > 0; --k) {
                    std::memcpy(dst->data, src->data, bytes);
                    asm volatile("" : : "g"(dst->data) : "memory");
                }
            }};
}

Contender Unpack(const std::string& name, UnpackKernel kernel, UnpackStores stores, uint32_t bits,
                 size_t bytes) {
    auto packed = std::make_shared<Buffer>(bytes / kUnpackedGroupBytes * PackedGroupBytes(bits));
    auto out = std::make_shared<Buffer>(bytes);
    return {name, [=] {
                for (size_t k = Repeats(bytes); k > 0; --k)
                    if (!UnpackGroupedWith(kernel, stores, bits, {packed->data, packed->size},
                                           {out->data, out->size}, bytes))
                        std::abort();
            }};
}

// Line by line into a frame whose pitch is the line rounded up to 128 bytes, as the frame record has.
Contender SplitLines(size_t bytes) {
    const size_t line = kWidth * 2;
    const size_t pitch = (line + 127) / 128 * 128;
    const size_t lines = bytes / line;
    auto src = std::make_shared<Buffer>(bytes), frame = std::make_shared<Buffer>(lines * pitch);
    return {"xmmcpyColor", [=] {
                for (size_t k = Repeats(bytes); k > 0; --k)
                    for (size_t y = 0; y < lines; ++y)
                        xmmcpyColor(frame->data + y * pitch, src->data + y * line,
                                    static_cast<uint32_t>(pitch), static_cast<int32_t>(line));
            }};
}

// Each form with the stores UnpackGrouped takes at these sizes, and the fastest form also with
// the other stores.
std::vector<Contender> AtSize(size_t bytes) {
    std::vector<Contender> c = {Memcpy(bytes)};
    std::vector<std::pair<UnpackKernel, const char*>> forms = {{UnpackKernel::Sse2, "sse2"}};
    if (FastestUnpackKernel() >= UnpackKernel::Avx2)
        forms.insert(forms.begin(), {UnpackKernel::Avx2, "avx2"});
    if (FastestUnpackKernel() >= UnpackKernel::Avx512)
        forms.insert(forms.begin(), {UnpackKernel::Avx512, "avx512"});
    if (FastestUnpackKernel() >= UnpackKernel::Avx512Vbmi)
        forms.insert(forms.begin(), {UnpackKernel::Avx512Vbmi, "vbmi"});
    const UnpackStores stores = UnpackStoresFor(bytes);
    const bool streamed = stores == UnpackStores::Streamed;
    for (uint32_t bits : {8u, 10u, 12u, 14u}) {
        const std::string name = "unpack" + std::to_string(bits) + "/";
        for (const auto& [kernel, form] : forms)
            c.push_back(Unpack(name + form + (streamed ? "/streamed" : "/cached"), kernel, stores, bits, bytes));
        c.push_back(Unpack(name + forms[0].second + (streamed ? "/cached" : "/streamed"), forms[0].first,
                           streamed ? UnpackStores::Cached : UnpackStores::Streamed, bits, bytes));
    }
    c.push_back(SplitLines(bytes));
    return c;
}

} // namespace

int main(int argc, char** argv) {
    RunInterleaved({{"field of 4,608,000 output bytes", [] { return AtSize(kFieldBytes); }},
                    {"16 lines, 61,440 output bytes", [] { return AtSize(kSmallBytes); }}},
                   ParseInterleavedOptions(argc, argv));
}
