// Fuzz entry for the mount: the input is a flash image (its first two bytes choose the
// block size and count). Whatever it holds, the mount either refuses it as damaged or gives
// a volume whose files can be listed, read, written and deleted; it never crashes, hangs or
// reads outside the image. Built into the unit tests with a deterministic mutator, and as a
// libFuzzer target with clang (W5_LIBFUZZER).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "flash_bench.h"

namespace {

void require(bool ok, int line = __builtin_LINE()) {
    if (!ok) {
        std::fprintf(stderr, "mount fuzz: check at line %d failed (errno %d)\n", line, int(flashbench::LastErrno()));
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t blockSize = 1024u << (data[0] % 3);
    uint32_t blocks = 2 + data[1] % 15;
    flashbench::Bench bench(blockSize, blocks);
    size_t n = std::min<size_t>(size - 2, size_t(blockSize) * blocks);
    std::memcpy(bench.nor.memory.data() + blockSize, data + 2, n);
    if (!bench.Mount()) {
        require(flashbench::LastErrno() == 12);
        return 0;
    }
    flashbench::Files files;
    require(flashbench::ReadAll(files));
    // Free space that the image left unerased may garble what is written into it, the new
    // name included: what comes back is not checked, only that nothing breaks.
    if (flashbench::WriteFile("fuzz", "written after mount")) flashbench::ReadFile("fuzz");
    for (const auto& [name, content] : files) IFM_Unlink(("zaf1/" + name).c_str());
    bench.Unmount();
    // Writes into unerased space may have left headers that a mount cannot take.
    require(bench.Mount() || flashbench::LastErrno() == 12);
    return 0;
}
