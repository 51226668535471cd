// The flash file calls on the cameras without a camera flash file system (the USB 2.0 models),
// as a user meets them: no_flash_user.cpp in a fresh process under simcam. The exported calls
// answer 33 (the file system refuses the camera) and leave the caller's values alone; the
// parameters answer 106 (the camera's family has none of them). Opening such a camera is no
// flash failure: its trace (before "opened") names no flash call.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

// A whole run of simcam and the program: slow under the sanitizers on a busy machine.
constexpr int kRunMs = 600000;

struct Model {
    const char* name;
    const char* camera; // simcam's option for it
};

const Model kModels[] = {
    {"U2P5Zek1", "--usb20 serial=131105,board=zek1"},
    {"U2P5Zek3", "--usb20 serial=131105,board=zek3"},
    {"U2J3Colour", "--usb20 serial=131106,board=mt9j003"},
};

class NoFlashFiles : public ::testing::TestWithParam<Model> {};

TEST_P(NoFlashFiles, CallsAnswerThatThereIsNoVolume) {
    // Standard output holds the answers, standard error the trace.
    w5test::Child child = w5test::Spawn({"/bin/sh", "-c",
                                         std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " +
                                             GetParam().camera + " -- " + USER_PROGRAM + " 2>/dev/null"});
    const std::string output = w5test::ReadAll(child, kRunMs);
    EXPECT_EQ(w5test::Finish(child, kRunMs), 0) << output;
    EXPECT_EQ(output, "qvGetFreeFFSSize 33 -7\n"
                      "qvGetUsedFFSSize 33 -7\n"
                      "qvWriteFileFFS 33\n"
                      "qvReadFileFFS 33 64 untouched\n"
                      "free_ffs_size 106 -7\n"
                      "used_ffs_size 106 -7\n"
                      "ffs_file_name 106\n"
                      "write_file_ffs 106\n"
                      "read_file_ffs 106 untouched\n");
}

TEST_P(NoFlashFiles, TheOpenTracesNoFlashFailure) {
    w5test::Child child = w5test::Spawn({"/bin/sh", "-c",
                                         std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " +
                                             GetParam().camera + " -- " + USER_PROGRAM + " 2>&1 >/dev/null"});
    const std::string trace = w5test::ReadAll(child, kRunMs);
    EXPECT_EQ(w5test::Finish(child, kRunMs), 0) << trace;
    const size_t opened = trace.find("opened\n");
    ASSERT_NE(opened, std::string::npos) << trace;
    const std::string open = trace.substr(0, opened);
    for (const char* flash : {"zafs", "FFS", "ffs", "IFM_", "zaf1", "flash"})
        EXPECT_EQ(open.find(flash), std::string::npos) << flash << " in the open's trace:\n" << open;
}

INSTANTIATE_TEST_SUITE_P(Models, NoFlashFiles, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

} // namespace
