// Thirty open/close cycles through the qv calls, each with three images taken on a new thread
// (qv_cycle_probe), in a process of its own under simcam: on the models whose colour images are
// the largest of their buses, and on a PCI Express model, whose frames are small enough for the
// heap to keep their averaging accumulator. What a cycle makes (the bitmap of its images, the
// buffer the library copied one into, the averaging accumulator, the stream's blocks) is given
// back by its close: the resident memory stays flat from the third cycle on.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "model_catalogue.h"
#include "support/resident_cycles.h"

namespace {

constexpr int kCycles = 30;
constexpr int kImagesPerCycle = 3;
// A cycle (an open with its bus measurement, three images, a close) takes seconds; this bounds
// a cycle that hangs.
constexpr int kCycleWaitMs = 120000;

w5data::ModelRow Model(std::string_view name) {
    for (const w5data::ModelRow& model : w5data::kModels)
        if (model.name == name) return model;
    return {};
}

class QvCycles : public ::testing::TestWithParam<w5data::ModelRow> {};

TEST_P(QvCycles, ResidentMemoryStaysFlatFromTheThirdCycle) {
    w5test::ExpectFlatCycles(SIMCAM, GetParam(), {QV_CYCLE_PROBE, std::to_string(kCycles)}, kCycles,
                             kImagesPerCycle, kCycleWaitMs);
}

INSTANTIATE_TEST_SUITE_P(Models, QvCycles,
                         ::testing::Values(Model("W5-U2-J3C"), Model("W5-F1-ZJ10C"), Model("W5-PX-E5M")),
                         w5test::ModelTestName);

} // namespace
