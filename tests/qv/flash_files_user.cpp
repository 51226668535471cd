// A user's program for the camera's flash files, through the exported qv calls only; run
// under simcam with one camera by the flash files test.
//   flash_files_user write MANIFEST
//                                     writes, reads back and replaces files, fills the volume,
//                                     closes and reopens the camera and reads every file again
//                                     (and first: flash calls during acquisition answer busy);
//                                     the files that must stay go into MANIFEST
//   flash_files_user verify MANIFEST  reads every file of MANIFEST back (a new process)
//   flash_files_user refused -         every flash call answers 33 (no volume to mount)
// Prints one line per finding and "ok" at the end; exits with 1 at the first fault.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // findings in order with the library's trace
    const std::string mode = argv[1], manifest = argv[2];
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
