// A NOR flash bound to the flash file system in place of a camera: the glue's flash
// operations read, program and erase the model, so power cuts and partial operations reach
// the file system as they would from a camera's flash.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flash/nor_flash.h"
#include "flashfs/file_api.h"

namespace flashbench {

struct Bench {
    w5sim::NorFlash nor;
    uint32_t blockSize;
    uint32_t blocks;
    bool bound = false; // the file system took the binding: Format and Mount fail without it

    Bench(uint32_t blockSize, uint32_t blocks);
    ~Bench();
    // Binds this flash as volume "zaf1" (the flash starts with one reserved block).
    void Bind();
    bool Format();
    bool Mount();
    void Unmount();
};

// Every file of the volume's root and its content.
using Files = std::map<std::string, std::string>;
// Reads the root directory; false when a listing or a read fails.
bool ReadAll(Files& files);
bool WriteFile(const std::string& name, const std::string& content);
std::string ReadFile(const std::string& name, bool* ok = nullptr);
int32_t LastErrno();

} // namespace flashbench
