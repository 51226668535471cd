/*
 * Carries the flash file system's read, program and erase calls to a simulated NOR flash, and
 * wraps its file calls in whole-file helpers. The flash operations find their flash through gBench
 * rather than their context argument, so one Bench at a time can be in use. A test constructs a
 * Bench, which binds it, then formats or mounts it before calling the helpers.
 */
#include "flash_bench.h"

#include <span>

namespace flashbench {
namespace {

Bench* gBench = nullptr;

int32_t Read(void*, uint32_t address, uint32_t length, uint8_t* buffer) {
    return w5sim::norRead(gBench->nor, address, std::span(buffer, length)) ? 0 : 2;
}
int32_t Write(void*, uint32_t address, uint32_t length, uint8_t* data) {
    return w5sim::norProgram(gBench->nor, address, std::span<const uint8_t>(data, length)) ? 0 : 3;
}
int32_t Erase(void*, uint32_t address, uint32_t) {
    return w5sim::norErase(gBench->nor, address) ? 0 : 3;
}

} // namespace

Bench::Bench(uint32_t blockSize, uint32_t blocks) : blockSize(blockSize), blocks(blocks) {
    // One block more than the volume: Bench(1024, 4) makes 5120 bytes, of which the volume takes
    // 4096.
    w5sim::norInit(nor, blockSize * (blocks + 1), blockSize);
    gBench = this;
    Bind();
}

Bench::~Bench() {
    // Unmounts while gBench is still set, since the flash operations dereference it.
    Unmount();
    gBench = nullptr;
}

void Bench::Bind() {
    gBench = this;
    uint32_t words[9] = {0, 0, blockSize, 0, blockSize, blockSize * blocks, 0, 0, 0};
    zafsSetConfig(nullptr, words);
    flashfs::InitOptions options{1, FLASH_SubArrays(), flashfs::kSubArrayCount};
    bound = flashfs::IFM_Initialize(&options) == 0;
    zafsSetFunctions(Read, Write, Erase, blockSize);
}

bool Bench::Format() {
    return bound && zafsFormat("zaf1") == 0;
}

bool Bench::Mount() {
    return bound && zafsMount("zaf1") == 0;
}

void Bench::Unmount() {
    zafsUnmount("zaf1");
}

int32_t LastErrno() {
    return flashfs::IFM_Errno;
}

bool ReadAll(Files& files) {
    files.clear();
    IFM_DIR* dir = IFM_Opendir("zaf1/*");
    if (dir == nullptr) return LastErrno() == 1; // an empty directory cannot be opened
    bool ok = true;
    while (IFM_DIRENT* e = IFM_Readdir(dir)) {
        if (e->attributes & 0x200) continue;
        std::string content = ReadFile(e->name, &ok);
        // Leaves the loop rather than the function, so the directory still gets closed; files
        // keeps what was read before the failure.
        if (!ok) break;
        files[e->name] = content;
    }
    IFM_Closedir(dir);
    return ok;
}

bool WriteFile(const std::string& name, const std::string& content) {
    IFM_FILE* f = IFM_Open(("zaf1/" + name).c_str(), 82, 0);
    if (f == nullptr) return false;
    int32_t n = IFM_Write(f, content.data(), int32_t(content.size()));
    // The close comes first in the condition, so a short write cannot skip it.
    return IFM_Close(f) == 0 && n == int32_t(content.size());
}

std::string ReadFile(const std::string& name, bool* ok) {
    IFM_FILE* f = IFM_Open(("zaf1/" + name).c_str(), 1, 0);
    if (ok) *ok = f != nullptr;
    if (f == nullptr) return {};
    IFM_STAT st{};
    std::string content;
    if (IFM_Fstat(f, &st) == 0) {
        content.resize(st.size);
        // The read stands before the test of ok, so it runs for callers that pass no flag too.
        if (IFM_Read(f, content.data(), int32_t(st.size)) != int32_t(st.size) && ok) *ok = false;
    } else if (ok) {
        *ok = false;
    }
    IFM_Close(f);
    return content;
}

} // namespace flashbench
