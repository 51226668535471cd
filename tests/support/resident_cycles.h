// Open/close cycle probes of a catalogue model's camera run under simcam, and what their tests
// check of them. A probe writes a first line, "resident measured", or "resident unmeasured" under
// the address sanitiser, whose quarantine holds freed blocks back; then after each cycle's close
//   cycle <n> frames <delivered> resident <bytes>
// and "done" at the end. Everything a cycle makes is given back by its close, so the resident
// memory stays within 8 MiB from the third cycle on; the first two may grow by what a process
// makes once (descriptions served, thread stacks and heap arenas reused later).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "model_catalogue.h"
#include "support/process.h"

namespace w5test {

// simcam's options for a camera of a catalogue model: its bus, and its serial number with what
// the bus's simulator needs to make it that model (the USB 2.0 P5 on its first board, zek1);
// none for a model whose code the catalogue does not list.
inline std::vector<std::string> SimcamCamera(const w5data::ModelRow& model) {
    const std::string code{char(model.code), char(model.code >> 8), char(model.code >> 16),
                           char(model.code >> 24)};
    const std::string serial = "serial=" + std::to_string(model.key);
    for (const w5data::ModelCodeRow& row : w5data::kModelCodes) {
        if (row.code != model.code) continue;
        switch (row.bus) {
        case w5data::Bus::Ieee1394:
            return {"--ieee1394", serial + ",model=" + code};
        case w5data::Bus::Pcie:
            return {"--pcie", serial + ",model=" + code};
        case w5data::Bus::Usb20:
            return {"--usb20",
                    serial + (row.sensor == w5data::Sensor::MT9J003 ? ",board=mt9j003" : ",board=zek1")};
        case w5data::Bus::Usb30:
            return {"--usb30", serial + ",model=" + code + (model.color ? ",colour=1" : "")};
        }
    }
    return {};
}

// A test name of a model: its name's letters and digits.
inline std::string ModelTestName(const ::testing::TestParamInfo<w5data::ModelRow>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
}

constexpr uint64_t kFlatBytes = uint64_t{8} << 20;
constexpr int kFirstFlatCycle = 2; // the third

// Runs the probe `program` with its arguments under the launcher `simcam` with the model's
// camera and checks its report: `cycles` cycles of `frames` images each, the probe ending with 0,
// and the resident memory flat from the third cycle. cycleWaitMs bounds each line, so a cycle
// that hangs fails.
inline void ExpectFlatCycles(const std::string& simcam, const w5data::ModelRow& model,
                             const std::vector<std::string>& program, int cycles, int frames,
                             int cycleWaitMs) {
    std::vector<std::string> command = SimcamCamera(model);
    ASSERT_EQ(command.size(), 2u) << model.name << ": no simulated camera";
    command.insert(command.begin(), simcam);
    command.push_back("--");
    command.insert(command.end(), program.begin(), program.end());
    Child probe = Spawn(command);
    const std::string measured = ReadLine(probe, cycleWaitMs);
    std::vector<uint64_t> resident;
    std::string log = measured + "\n";
    for (std::string line = ReadLine(probe, cycleWaitMs); !line.empty() && line != "done";
         line = ReadLine(probe, cycleWaitMs)) {
        log += line + "\n";
        std::istringstream words(line);
        std::string cycleWord, framesWord, residentWord;
        int n = -1, delivered = 0;
        unsigned long long bytes = 0;
        ASSERT_TRUE(words >> cycleWord >> n >> framesWord >> delivered >> residentWord >> bytes) << log;
        EXPECT_EQ(n, int(resident.size())) << log;
        EXPECT_EQ(delivered, frames) << "cycle " << n << " delivered too few images\n" << log;
        resident.push_back(bytes);
    }
    EXPECT_EQ(Finish(probe), 0) << log;
    ASSERT_EQ(resident.size(), size_t(cycles)) << log;
    if (measured == "resident unmeasured") GTEST_SKIP() << "the address sanitiser holds freed memory back";
    ASSERT_EQ(measured, "resident measured") << log;
    const auto [low, high] = std::minmax_element(resident.begin() + kFirstFlatCycle, resident.end());
    // The spread goes to the output, so that a run shows how far below the bound it stays.
    std::cout << model.name << ": resident memory from the third cycle within " << (*high - *low) << " bytes\n";
    EXPECT_LE(*high - *low, kFlatBytes) << "resident memory after each cycle's close:\n" << log;
}

} // namespace w5test

namespace w5data {
inline void PrintTo(const ModelRow& model, std::ostream* out) {
    *out << model.name;
}
} // namespace w5data
