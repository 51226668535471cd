// Thirty open/close cycles through the GenTL producer on every model that has a camera
// description, each with a short acquisition (one image), in a process of its own under simcam
// (gentl_cycle_probe). Everything a cycle makes (the camera's context, its stream's fields,
// frames and colour work, the transfer ring, the producer's buffers and records) is given back
// by its close, so what the process holds after a close is the same from cycle to cycle: its
// resident memory, read by the probe after each close, stays within 8 MiB from the third cycle
// on. The first two may grow by what a process makes once (descriptions served, thread stacks
// and heap arenas reused later).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "model_catalogue.h"
#include "support/process.h"

namespace {

// simcam's options for a camera of a catalogue model: its bus, and its serial number with what
// the bus's simulator needs to make it that model (the USB 2.0 P5 on its first board, zek1);
// none for a model whose code the catalogue does not list.
std::vector<std::string> SimcamCamera(const w5data::ModelRow& model) {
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

// Every catalogue model but the virtual camera, which no interface lists: the models with a
// camera description.
std::vector<w5data::ModelRow> DescribedModels() {
    std::vector<w5data::ModelRow> models;
    for (const w5data::ModelRow& model : w5data::kModels)
        if (model.key != (w5data::kVirtualSerialNumber & w5data::kModelKeyMask)) models.push_back(model);
    return models;
}

constexpr int kCycles = 30;
constexpr int kFirstFlatCycle = 2; // the third
constexpr uint64_t kFlatBytes = uint64_t{8} << 20;
// A cycle (an open with its bus measurement and profile, one image, a close) takes seconds;
// this bounds a cycle that hangs.
constexpr int kCycleWaitMs = 120000;

class GenTLCycles : public ::testing::TestWithParam<w5data::ModelRow> {};

TEST_P(GenTLCycles, ResidentMemoryStaysFlatFromTheThirdCycle) {
    const std::vector<std::string> camera = SimcamCamera(GetParam());
    ASSERT_EQ(camera.size(), 2u) << GetParam().name << ": no simulated camera";
    setenv("W5_GENTL_PRODUCER", W5_GENTL_PRODUCER, 1);
    w5test::Child probe =
        w5test::Spawn({SIMCAM, camera[0], camera[1], "--", GENTL_CYCLE_PROBE, std::to_string(kCycles)});
    const std::string measured = w5test::ReadLine(probe, kCycleWaitMs);
    std::vector<uint64_t> resident;
    std::string log = measured + "\n";
    for (std::string line = w5test::ReadLine(probe, kCycleWaitMs); !line.empty() && line != "done";
         line = w5test::ReadLine(probe, kCycleWaitMs)) {
        log += line + "\n";
        std::istringstream words(line);
        std::string cycleWord, framesWord, residentWord;
        int n = -1, frames = 0;
        unsigned long long bytes = 0;
        ASSERT_TRUE(words >> cycleWord >> n >> framesWord >> frames >> residentWord >> bytes) << log;
        EXPECT_EQ(n, int(resident.size())) << log;
        EXPECT_EQ(frames, 1) << "cycle " << n << " delivered no image\n" << log;
        resident.push_back(bytes);
    }
    EXPECT_EQ(w5test::Finish(probe), 0) << log;
    ASSERT_EQ(resident.size(), size_t(kCycles)) << log;
    if (measured == "resident unmeasured") GTEST_SKIP() << "the address sanitiser holds freed memory back";
    ASSERT_EQ(measured, "resident measured") << log;
    const auto [low, high] = std::minmax_element(resident.begin() + kFirstFlatCycle, resident.end());
    EXPECT_LE(*high - *low, kFlatBytes) << "resident memory after each cycle's close:\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, GenTLCycles, ::testing::ValuesIn(DescribedModels()),
                         [](const ::testing::TestParamInfo<w5data::ModelRow>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

} // namespace

namespace w5data {
void PrintTo(const ModelRow& model, std::ostream* out) {
    *out << model.name;
}
} // namespace w5data
