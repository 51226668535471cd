// simcam serves the test bed from its own process to the program it runs.
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/control_directory.h"
#include "support/process.h"

namespace {

struct Outcome {
    std::string output;
    int status;
};

// simcam sets up a whole test bed and runs a program on it: slow under the sanitizers on a
// busy machine, so the run gets far more than a single answer does.
constexpr int kRunMs = 60000;

Outcome run(const std::string& arguments) {
    w5test::Child child = w5test::Spawn(
        {"/bin/sh", "-c",
         std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " + arguments + " 2>&1"});
    Outcome r{{}, -1};
    r.output = w5test::ReadAll(child, kRunMs);
    r.status = w5test::Finish(child, kRunMs);
    return r;
}

// What qvSample printed, without the library's trace lines between them.
std::string SampleLines(const std::string& output) {
    std::string lines;
    for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = output.substr(at, end + 1 - at);
        for (const char* start : {"Image ", "Error after ", "No camera", "Done"})
            if (line.rfind(start, 0) == 0) lines += line;
    }
    return lines;
}

TEST(Simcam, RunsAProgramAgainstTheCamerasAskedFor) {
    Outcome r =
        run(std::string("--usb30 serial=1234,fw=2.7 --usb30 fw=2.6,speed=high,product=30b3 -- ") + PROBE);
    EXPECT_EQ(r.status, 0) << r.output;
    std::multiset<std::string> lines;
    for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.insert(r.output.substr(at, end - at));
    EXPECT_EQ(lines, (std::multiset<std::string>{"001/002 2e5a:30b3 speed=3 fw=2.6",
                                                 "002/002 2e5a:3001 speed=4 fw=2.7"}));
}

// A program run with umockdev's library but without the host side of the URB-ready notice (as
// under umockdev-wrapper alone) gets its answers all the same: the test bed finds the process
// whose memory its URBs are in by itself.
TEST(Simcam, AProgramWithoutTheReadyNoticeGetsItsAnswers) {
    // Shell built-ins only: a tool run under the sanitizer's preload may abort on its own.
    Outcome r = run(std::string("--usb30 serial=1234,fw=2.7 -- sh -c '") +
                    "p=; IFS=:; for l in $LD_PRELOAD; do case $l in *usb_ready_preload*) ;; "
                    "*) p=${p:+$p:}$l ;; esac; done; LD_PRELOAD=$p exec " +
                    PROBE + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "002/002 2e5a:3001 speed=4 fw=2.7\n");
}

TEST(Simcam, AttachesUsb20CamerasBesideUsb30Cameras) {
    Outcome r =
        run(std::string("--usb20 serial=0x20021,board=zek1 --usb30 serial=1234,fw=2.7 --usb20 blank=1 -- ") +
            PROBE);
    EXPECT_EQ(r.status, 0) << r.output;
    std::multiset<std::string> lines;
    for (size_t at = 0, end; (end = r.output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.insert(r.output.substr(at, end - at));
    // The USB 2.0 firmware knows no version request.
    EXPECT_EQ(lines, (std::multiset<std::string>{"001/002 2e5a:a003 speed=3 fw=-1.-1",
                                                 "001/003 04b4:8613 speed=3 fw=-1.-1",
                                                 "002/002 2e5a:3001 speed=4 fw=2.7"}));
    // A catalogue model on a board of the other sensor is refused.
    for (const char* bad : {"board=zek9", "eeprom=4096", "blank=yes", "colour=red", "serial=131106,board=zek1",
                            "serial=131105,board=mt9j003"}) {
        Outcome refused = run(std::string("--usb20 ") + bad + " -- " + PROBE);
        EXPECT_EQ(refused.status, 2) << bad;
    }
}

TEST(Simcam, PassesTheProgramsExitStatusAndRefusesBadSettings) {
    EXPECT_EQ(run(std::string("-- ") + PROBE).status, 1); // no camera
    Outcome bad = run(std::string("--usb30 fw=two -- ") + PROBE);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("bad camera setting \"fw=two\""), std::string::npos);
}

TEST(Simcam, ModelCodePicksTheSensor) {
    struct Case {
        const char* model;
        const char* answer;
    };
    const Case cases[] = {{"U3V1", "sensor type 0 enable 0"}, {"U3E5", "sensor type 1 enable 0"},
                          {"U3E7", "sensor type 2 enable 0"}, {"U3C2", "sensor type 3 enable 0"},
                          {"U3C4", "sensor type 3 enable 0"}, {"U3C3", "sensor type 4 enable 0"}};
    for (const Case& c : cases) {
        Outcome r = run(std::string("--usb30 serial=31,model=") + c.model + " -- " + SENSOR_PROBE + " 31");
        EXPECT_EQ(r.status, 0) << c.model << ": " << r.output;
        EXPECT_NE(r.output.find(c.answer), std::string::npos) << c.model << ": " << r.output;
    }
}

using w5test::ControlDirectory;

TEST(Simcam, ControlChannelTakesTheProgramsCameraThroughFaults) {
    ControlDirectory dir;
    ASSERT_FALSE(dir.path.empty());
    Outcome r = run("--usb30 serial=7,fw=2.7 --control " + dir.path + " -- " + CONTROL_CLIENT);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("done"), std::string::npos) << r.output;
    struct stat st {};
    EXPECT_NE(stat((dir.path + "/simcam.sock").c_str(), &st), 0); // removed at the end
}

TEST(Simcam, ControlChannelRefusesAnUnsafeOrTakenPlace) {
    ControlDirectory dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    Outcome open = run("--usb30 serial=7 --control " + dir.path + " -- " + PROBE);
    EXPECT_EQ(open.status, 2);
    EXPECT_NE(open.output.find("writable by no one else"), std::string::npos) << open.output;

    ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
    const int fd = creat((dir.path + "/simcam.sock").c_str(), 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    Outcome taken = run("--usb30 serial=7 --control " + dir.path + " -- " + PROBE);
    EXPECT_EQ(taken.status, 2);
    EXPECT_NE(taken.output.find("control channel"), std::string::npos) << taken.output;
    EXPECT_EQ(run("--usb30 serial=7 --control /nonexistent/dir -- " + std::string(PROBE)).status, 2);
}

TEST(Simcam, AttachesSimulated1394CamerasOnePerPort) {
    Outcome r = run(std::string("--ieee1394 serial=77 --ieee1394 serial=78,model=F1ZA,flash=524288 -- ") +
                    FIRE_PROBE);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "port 0 serial 77\nport 1 serial 78\n");
    EXPECT_EQ(run(std::string("-- ") + FIRE_PROBE).status, 1);
    Outcome bad = run(std::string("--ieee1394 flash=1000 -- ") + FIRE_PROBE);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("bad camera setting \"flash=1000\""), std::string::npos);
}

// Every process that simcam runs reaches the same 1394 camera: what one writes, the next reads.
// Its control channel takes the camera through the faults of its bus and drives its input line.
TEST(Simcam, A1394CameraIsOneDeviceForEveryProcessAndTheControlChannelReachesIt) {
    const std::string probe = FIRE_PROBE;
    Outcome shared = run("--ieee1394 serial=77 -- sh -c '" + probe + " set 4660 && " + probe + " get'");
    EXPECT_EQ(shared.status, 0) << shared.output;
    EXPECT_EQ(shared.output, "led 4660\n");
    ControlDirectory dir;
    ASSERT_FALSE(dir.path.empty());
    Outcome control = run("--ieee1394 serial=77 --control " + dir.path + " -- " + probe + " control");
    EXPECT_EQ(control.status, 0) << control.output;
    EXPECT_EQ(control.output, "done\n");
}

// A count of cameras and an open walk every bus: the program meets the simulated 1394 bus, empty
// without --ieee1394, and never the host's.
TEST(Simcam, ACountOfCamerasReachesTheSimulatedBusesOnly) {
    Outcome usb = run(std::string("--usb30 serial=262211,model=U3E5 -- ") + COUNT_PROBE);
    EXPECT_EQ(usb.status, 0) << usb.output;
    EXPECT_NE(usb.output.find("count 0 cameras 1\nopen 0\nclose 0\n"), std::string::npos) << usb.output;
    Outcome both =
        run(std::string("--usb30 serial=262211,model=U3E5 --ieee1394 serial=77 -- ") + COUNT_PROBE);
    EXPECT_EQ(both.status, 0) << both.output;
    EXPECT_NE(both.output.find("count 0 cameras 2\nopen 0\nclose 0\n"), std::string::npos) << both.output;
}

// PCI Express boards join with --pcie: the program's driver calls on their nodes reach them.
TEST(Simcam, AttachesSimulatedPcieBoardsBesideUsbCameras) {
    Outcome pcie = run(std::string("--pcie serial=0x120345,model=PXP5 -- ") + COUNT_PROBE);
    EXPECT_EQ(pcie.status, 0) << pcie.output;
    EXPECT_NE(pcie.output.find("count 0 cameras 1\nopen 0\nclose 0\n"), std::string::npos) << pcie.output;
    Outcome both =
        run(std::string("--usb30 serial=262211,model=U3E5 --pcie serial=5,model=PXE5 --pcie record=0 -- ") +
            COUNT_PROBE);
    EXPECT_EQ(both.status, 0) << both.output;
    EXPECT_NE(both.output.find("count 0 cameras 2\nopen 0\nclose 0\n"), std::string::npos) << both.output;
    Outcome bad = run(std::string("--pcie model=TOOLONG -- ") + COUNT_PROBE);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("bad board setting \"model=TOOLONG\""), std::string::npos);
}

// qvSample on a simulated PCI Express camera of each sensor: the board simcam attaches carries
// the camera of its model (or, without an information record, of its FPGA identifier), which
// sends the frames of the mode in force.
TEST(Simcam, QvSampleReceivesTenImagesFromEachSimulatedPcieCamera) {
    struct Case {
        const char* board;
        const char* frame;
    };
    // The full frames: the chips' active rows (1944, 1024, 480) less the two dummy rows the
    // sensors read below the window, within those rows.
    const Case cases[] = {{"serial=0x130031,model=PXP5", "2592x1942"},
                          {"serial=0x130032,model=PXE5", "1280x1022"},
                          {"serial=0x130033,model=PXV3", "752x478"}};
    for (const Case& c : cases) {
        const Outcome r = run(std::string("--pcie ") + c.board + " -- " + QV_SAMPLE);
        EXPECT_EQ(r.status, 0) << c.board << ": " << r.output;
        std::string expected;
        for (int i = 0; i < 10; ++i)
            expected += "Image " + std::to_string(i) + " (" + c.frame + ") received from camera\n";
        EXPECT_EQ(SampleLines(r.output), expected + "Done\n") << c.board << ": " << r.output;
    }
}

} // namespace

// A serial number of the catalogue brings its model: the keys a user leaves out are the
// catalogue's, and keys that contradict it are refused with the reason.
TEST(Simcam, CatalogueSerialNumbersBringTheirModel) {
    const Outcome mono = run(std::string("--usb30 serial=262210 -- ") + QV_SAMPLE);
    EXPECT_EQ(mono.status, 0) << mono.output;
    EXPECT_NE(SampleLines(mono.output).find("Image 9 (1280x1024) received from camera\n"), std::string::npos)
        << mono.output;
    struct Case {
        const char* keys;
        const char* reason;
    };
    const Case refused[] = {
        {"--usb30 serial=262210,colour=1", "W5-U3-E5M (model U3E5, monochrome): colour=1 contradicts it"},
        {"--usb30 serial=262213,model=U3E5", "W5-U3-C2C (model U3C2, colour): model=U3E5 contradicts it"},
        {"--usb20 serial=131106,board=zek1", "W5-U2-J3C (model U2J3, colour): board=zek1 carries another model"},
        {"--pcie serial=196657,model=PXE5", "W5-PX-P5M (model PXP5, monochrome): model=PXE5 contradicts it"},
        {"--ieee1394 serial=262210", "W5-U3-E5M (model U3E5, monochrome): not a camera for --ieee1394"},
    };
    for (const Case& c : refused) {
        const Outcome r = run(std::string(c.keys) + " -- " + QV_SAMPLE);
        EXPECT_EQ(r.status, 2) << c.keys;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << c.keys << ": " << r.output;
    }
}
