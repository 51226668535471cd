// Thirty open/close cycles through the GenTL producer on every model that has a camera
// description, each with a short acquisition (one image), in a process of its own under simcam
// (gentl_cycle_probe). Everything a cycle makes (the camera's context, its stream's fields,
// frames and colour work, the bitmap of its image, the transfer ring, the producer's buffers and
// records) is given back by its close: the resident memory stays flat from the third cycle on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "model_catalogue.h"
#include "support/resident_cycles.h"

namespace {

// Every catalogue model but the virtual camera, which no interface lists: the models with a
// camera description.
std::vector<w5data::ModelRow> DescribedModels() {
    std::vector<w5data::ModelRow> models;
    for (const w5data::ModelRow& model : w5data::kModels)
        if (model.key != (w5data::kVirtualSerialNumber & w5data::kModelKeyMask)) models.push_back(model);
    return models;
}

constexpr int kCycles = 30;
// A cycle (an open with its bus measurement and profile, one image, a close) takes seconds;
// this bounds a cycle that hangs.
constexpr int kCycleWaitMs = 120000;

class GenTLCycles : public ::testing::TestWithParam<w5data::ModelRow> {};

TEST_P(GenTLCycles, ResidentMemoryStaysFlatFromTheThirdCycle) {
    setenv("W5_GENTL_PRODUCER", W5_GENTL_PRODUCER, 1);
    w5test::ExpectFlatCycles(SIMCAM, GetParam(), {GENTL_CYCLE_PROBE, std::to_string(kCycles)}, kCycles, 1,
                             kCycleWaitMs);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, GenTLCycles, ::testing::ValuesIn(DescribedModels()),
                         w5test::ModelTestName);

} // namespace
