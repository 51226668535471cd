// An IEEE 1394 camera whose cable is pulled while it streams, and plugged in again, as a user
// meets it on every 1394 model: gone_camera_user.cpp in a fresh process under simcam. On the
// old handle every call of a program's settings and images answers at once, while unplugged
// and after the replug (the camera is a new node then), with what a camera that is gone
// answers on the other buses: a write 3, as a write that cannot reach the camera does on USB
// 3.0; a read the value the library keeps; the image wait 45, acquisition stopped; the
// low-level start the presence query's 1. A close and an open then stream again. A parameter
// write used to wait 100 s for a mode change that the camera status thread, ended with the
// camera, never loaded (1000 completion polls of 100 ms each), the image wait its whole
// time-out, and the low-level start seconds for the field blocks of a stream that could not
// come.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "support/control_directory.h"
#include "support/process.h"

namespace {

// A whole run of simcam and the program: slow under the sanitizers on a busy machine.
constexpr int kRunMs = 600000;
// Every call answers within this: ten times what the slowest takes on a quiet machine (the
// image wait, which the worker's wait for its next buffer ends within 200 ms), far below the
// 100 s of a write and the 20 s time-out the program's image waits are given.
constexpr long long kAnswerMs = 3000;

struct Model {
    const char* name;
    const char* camera; // simcam's option for it
};

const Model kModels[] = {
    {"F1ZF", "--ieee1394 serial=65553,model=F1ZF"},
    {"F1ZB", "--ieee1394 serial=65554,model=F1ZB"},
    {"F1ZJ", "--ieee1394 serial=65555,model=F1ZJ"},
    {"F1ZA", "--ieee1394 serial=65556,model=F1ZA"},
};

// The answer of each call in both rounds; a stop may answer how the stream ended.
constexpr int kAnyStatus = -1;
const std::pair<const char*, int> kAnswers[] = {
    {"qvGetImage", 45},             // the worker ended when the camera went
    {"qvSetParamInt(exposure)", 3}, // the mode change cannot reach the camera
    {"qvSetParamFloat(gain)", 3},
    {"qvGetParamInt(exposure)", 0}, // the value the library keeps
    {"qvGetParamFloat(gain)", 0},
    {"qvStopAcquisition", kAnyStatus},
    {"qvStartAcquisition", 3}, // its mode change
    {"zaSetExposure", 3},
    {"zaSetGainAsync", 3},
    {"zaStartAcquisition", 1}, // the presence query's answer
    {"zaWaitForField", 45},
    {"zaStopAcquisition", kAnyStatus}, // the worker's end: 1, the camera went
};
const char* const kRounds[] = {"unplugged", "replugged"};

struct Answer {
    int status = -1;
    long long ms = -1;
};

// "ROUND CALL STATUS MS" lines by round and call.
std::map<std::string, std::map<std::string, Answer>> Answers(const std::string& output) {
    std::map<std::string, std::map<std::string, Answer>> answers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string round, call;
        Answer a;
        if (words >> round >> call >> a.status >> a.ms) answers[round][call] = a;
    }
    return answers;
}

class GoneCamera : public ::testing::TestWithParam<Model> {};

TEST_P(GoneCamera, EveryCallOnTheOldHandleAnswersAtOnceAndAnOpenStreamsAgain) {
    w5test::ControlDirectory control;
    ASSERT_FALSE(control.path.empty());
    w5test::Child child =
        w5test::Spawn({"/bin/sh", "-c",
                       std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " + GetParam().camera +
                           " --control " + control.path + " -- " + USER_PROGRAM + " 2>/dev/null"});
    const std::string output = w5test::ReadAll(child, kRunMs);
    EXPECT_EQ(w5test::Finish(child, kRunMs), 0) << output;
    EXPECT_TRUE(output.ends_with("\nrecovered\n")) << output;
    auto answers = Answers(output);
    for (const char* round : kRounds)
        for (const auto& [call, status] : kAnswers) {
            SCOPED_TRACE(std::string(round) + " " + call);
            const Answer a = answers[round][call];
            if (status != kAnyStatus) {
                EXPECT_EQ(a.status, status) << output;
            }
            EXPECT_GE(a.ms, 0) << output;
            EXPECT_LE(a.ms, kAnswerMs) << output;
        }
}

INSTANTIATE_TEST_SUITE_P(Models, GoneCamera, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
