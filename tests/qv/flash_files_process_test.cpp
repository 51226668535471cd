// The camera's flash files as a user meets them, on every simulated model with a camera file
// system, in fresh processes under simcam: a program writes, reads back and replaces files of
// sizes from 0 bytes up, names at the length limit, fills the volume until a write is refused
// and checks that nothing acknowledged is lost and that free and used agree, then reopens the
// camera and reads every file again (flash_files_user.cpp); where the camera outlives the
// program (the USB 3.0, PCI Express and IEEE 1394 cameras live in simcam's process), a second
// process of the same run reads every file back. A camera from the factory opens without a flash
// failure in the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "support/process.h"

namespace {

// A whole run of simcam and the program: slow under the sanitizers on a busy machine.
constexpr int kRunMs = 1200000;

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
};

const Model kModels[] = {
    {"U3E5", "--usb30 serial=262210,model=U3E5", true},
    {"U3V1", "--usb30 serial=262209,model=U3V1", true},
    {"F1ZF", "--ieee1394 serial=65553,model=F1ZF", true},
    {"F1ZB", "--ieee1394 serial=65554,model=F1ZB", true},
    {"F1ZJ", "--ieee1394 serial=65555,model=F1ZJ", true},
    {"F1ZA", "--ieee1394 serial=65556,model=F1ZA", true},
    {"PXE5", "--pcie serial=0x30032,model=PXE5", true},
};

class FlashFiles : public ::testing::TestWithParam<Model> {};

TEST_P(FlashFiles, WrittenFilledAndReadBackInFreshProcesses) {
    const Model& m = GetParam();
    char manifest[] = "/tmp/w5_flash_files_XXXXXX";
    const int fd = mkstemp(manifest);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string program = std::string(USER_PROGRAM) + " write " + manifest;
    // Both programs under the one simcam (a bare "&&" would run the second after simcam ended,
    // without the camera).
    if (m.outlivesProgram)
        program = "sh -c '" + program + " && " + std::string(USER_PROGRAM) + " verify " + manifest + "'";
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

// A writer killed at random moments while it replaces files with qvWriteFileFFS (50 times on a
// camera of each bus whose flash outlives a program), a checker in a new process each time:
// every file holds its old or its new content, used is the files' bytes over what the factory
// left, and the volume takes further writes (flash_files_user.cpp, mode trials).
struct KillTarget {
    const char* name;
    std::string camera;
};

const KillTarget kKillTargets[] = {
    {"U3E5", "--usb30 serial=262210,model=U3E5"},
    // A writer killed after its sector erase leaves the chip busy for the next process.
    {"F1ZF", "--ieee1394 serial=65553,model=F1ZF"},
};

class KilledWriter : public ::testing::TestWithParam<KillTarget> {};

TEST_P(KilledWriter, LeavesEveryFileOldOrNew) {
    const KillTarget& k = GetParam();
    const Outcome r = RunUnderSimcam(k.camera, std::string(USER_PROGRAM) + " trials 50 46");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("trials 50 failures 0\n"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cameras, KilledWriter, ::testing::ValuesIn(kKillTargets),
                         [](const ::testing::TestParamInfo<KillTarget>& info) { return std::string(info.param.name); });

// A camera without a volume to mount: every flash call answers 33, twice over, and the trace
// holds nothing but one plain line where the camera should have a volume (none on USB 2.0,
// whose cameras have no file system) however many users the open and the calls have.
struct Absent {
    const char* name;
    std::string camera;
    const char* line; // the one trace line, or null for none
};

const Absent kAbsent[] = {
    {"U3E5Blank", "--usb30 serial=262210,model=U3E5,ffs=blank", "The camera's flash volume 'zaf1' is not formatted"},
    {"F1ZBDamaged", "--ieee1394 serial=65554,model=F1ZB,ffs=damaged", "The camera's flash volume 'zaf1' is damaged"},
    {"PXE5Blank", "--pcie serial=0x30032,model=PXE5,ffs=blank", "The camera's flash volume 'zaf1' is not formatted"},
    {"U2P5", "--usb20 serial=131105", nullptr},
};

class NoVolume : public ::testing::TestWithParam<Absent> {};

TEST_P(NoVolume, CallsAnswer33AndTheTraceSaysSoOncePlainly) {
    const Absent& a = GetParam();
    const Outcome r = RunUnderSimcam(a.camera, std::string(USER_PROGRAM) + " refused -");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Count(r.output, "za40api:"), a.line ? 1u : 0u) << r.output;
    if (a.line) {
        EXPECT_EQ(Count(r.output, a.line), 1u) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, NoVolume, ::testing::ValuesIn(kAbsent),
                         [](const ::testing::TestParamInfo<Absent>& info) { return std::string(info.param.name); });

} // namespace
