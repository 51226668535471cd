// The camera's flash files as a user meets them, on every simulated model with a camera file
// system, in fresh processes under simcam: a program writes, reads back and replaces files of
// sizes from 0 bytes up, names at the length limit, fills the volume until a write is refused
// (but on USB 3.0, below)
// and checks that nothing acknowledged is lost and that free and used agree, then reopens the
// camera and reads every file again (flash_files_user.cpp); where the camera outlives the
// program, a second process can read every file back (not yet on USB 3.0: a second program
// of the same simcam run does not count the camera). A camera from the factory
// opens without a flash failure in the trace; one whose volume is blank or damaged says so
// once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "support/process.h"

namespace {

// A whole run of simcam and the program: slow under the sanitizers on a busy machine.
constexpr int kRunMs = 600000;

struct Outcome {
    std::string output;
    int status;
};

Outcome RunUnderSimcam(const std::string& camera, const std::string& program) {
    w5test::Child child = w5test::Spawn(
        {"/bin/sh", "-c", std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " + camera + " -- " + program + " 2>&1"});
    Outcome r{{}, -1};
    r.output = w5test::ReadAll(child, kRunMs);
    r.status = w5test::Finish(child, kRunMs);
    return r;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Model {
    const char* name;
    std::string camera;   // simcam's option for it
    bool outlivesProgram; // the camera's flash stays between two programs of one simcam run
    bool fill;            // the volume is filled
};

// The 7 MB volume of a USB 3.0 camera takes far longer to fill through the simulated bus
// than a test may run (each file call scans its 112 blocks over SPI): it is filled on the
// flash model in tests/transport/usb30_flashfs_test.cpp, and everything else runs here.
const Model kModels[] = {
    {"U3E5", "--usb30 serial=262210,model=U3E5", false, false},
    {"U3V1", "--usb30 serial=262209,model=U3V1", false, false},
    {"F1ZF", "--ieee1394 serial=65553,model=F1ZF", false, true},
    {"F1ZB", "--ieee1394 serial=65554,model=F1ZB", false, true},
    {"F1ZJ", "--ieee1394 serial=65555,model=F1ZJ", false, true},
    {"F1ZA", "--ieee1394 serial=65556,model=F1ZA", false, true},
    {"PXE5", "--pcie serial=0x30032,model=PXE5", false, true},
};

class FlashFiles : public ::testing::TestWithParam<Model> {};

TEST_P(FlashFiles, WrittenFilledAndReadBackInFreshProcesses) {
    const Model& m = GetParam();
    char manifest[] = "/tmp/w5_flash_files_XXXXXX";
    const int fd = mkstemp(manifest);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string program = std::string(USER_PROGRAM) + " write " + manifest + (m.fill ? "" : " nofill");
    if (m.outlivesProgram) program += " && " + std::string(USER_PROGRAM) + " verify " + manifest;
    const Outcome r = RunUnderSimcam(m.camera, program);
    std::remove(manifest);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Count(r.output, "\nok\n"), m.outlivesProgram ? 2u : 1u) << r.output;
    // A camera from the factory has its volume: no open or file call reports it missing.
    EXPECT_EQ(Count(r.output, "zafsMount failed"), 0u) << r.output;
    EXPECT_EQ(Count(r.output, "IOCTL_INIT"), 0u) << r.output;
    EXPECT_EQ(Count(r.output, "zaf1/bad_pixel_list.txt' not found"), 0u) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Models, FlashFiles, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

} // namespace
