// Applications in processes of their own on one simulated USB 3.0 camera, through the exported
// high-level calls. The bus lets one process claim the camera at a time, so a second one
// neither lists nor opens it while the first holds it; a process that dies holding it, even
// while acquiring, leaves a camera that the next one opens and uses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <cstdlib>

#include "core/context_object.h"
#include "model_catalogue.h"
#include "pcie/pcie_server.h"
#include "pcie/pcie_wire.h"
#include "ieee1394/fire_bus.h"
#include "ieee1394/fire_config.h"
#include "ieee1394/fire_factory.h"
#include "ieee1394/fire_remote.h"
#include "support/child_buses.h"
#include "support/process.h"
#include "support/wait.h"
#include "usb/usb_testbed.h"

namespace {

constexpr uint32_t kColourSerial = 0x40043; // the catalogue's colour EV76C560 camera
constexpr const char* kImage = "0 1280x1024";
// An open sets the camera up and measures its bus; an image waits 5 s at most.
constexpr int kAnswerMs = 30000;

class QvProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        w5sim::Usb3CameraConfig c;
        c.serialNumber = kColourSerial;
        c.modelCode = "U3E5";
        c.colour = true;
        bed.addUsb3Camera(c);
    }

  public:
    static w5test::Child Application() { return w5test::Spawn({QV_PROCESS_HELPER}); }
    static std::string Ask(w5test::Child& app, const std::string& command) {
        w5test::WriteLine(app, command);
        return w5test::ReadLine(app, kAnswerMs);
    }
    // Opens the camera, starts acquiring and receives one image.
    static void Acquire(w5test::Child& app, const char* image = kImage) {
        ASSERT_EQ(Ask(app, "open"), "0");
        ASSERT_EQ(Ask(app, "exposure"), "0");
        ASSERT_EQ(Ask(app, "start"), "0");
        ASSERT_EQ(Ask(app, "image"), image);
    }

    w5sim::UsbTestbed bed;
    w5test::ChildBuses buses{FIRE_PRELOAD};
};

TEST_F(QvProcesses, ASecondProcessGetsTheCameraOnlyWhenTheFirstHasClosedIt) {
    w5test::Child first = Application(), second = Application();
    Acquire(first);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Ask(second, "count"), "0 0");
    EXPECT_EQ(Ask(second, "open"), "56");
    EXPECT_EQ(Ask(first, "image"), kImage) << "the refused process disturbed the owner";

    EXPECT_EQ(Ask(first, "close"), "0");
    EXPECT_EQ(Ask(second, "count"), "0 1");
    Acquire(second);
    EXPECT_EQ(Ask(second, "close"), "0");
    EXPECT_EQ(w5test::Finish(first), 0);
    EXPECT_EQ(w5test::Finish(second), 0);
    EXPECT_FALSE(ContextObjectExists(kColourSerial));
}

TEST_F(QvProcesses, AProcessKilledWhileAcquiringLeavesACameraTheNextProcessUses) {
    w5test::Child killed = Application();
    Acquire(killed);
    if (HasFatalFailure()) return;
    killed.Kill(); // SIGKILL: no close, no stop, the context stays with a dead owner
    // The bus ends a dead process's claim on the camera, as the kernel does (umockdev sees the
    // dead client's end a moment after the process is gone); the camera context is left as
    // the process left it, and the camera streams on.
    EXPECT_TRUE(w5test::WaitUntil([&] { return !bed.claimed(0); })) << "the dead process still holds the camera";
    ASSERT_TRUE(ContextObjectExists(kColourSerial));

    w5test::Child next = Application();
    EXPECT_EQ(Ask(next, "count"), "0 1");
    Acquire(next);
    EXPECT_EQ(Ask(next, "image"), kImage);
    EXPECT_EQ(Ask(next, "close"), "0");
    EXPECT_EQ(w5test::Finish(next), 0);
    EXPECT_FALSE(ContextObjectExists(kColourSerial));
}

// The same on a PCI Express camera, whose board serves every process, as simcam's does: the bus
// does not keep a second process from the board, so it opens the shared camera context, but
// while a live process owns the camera its settings are refused (52) and the owner streams on;
// a process killed while acquiring leaves the camera to the next.
class QvPcieProcesses : public ::testing::Test {
  protected:
    static constexpr uint32_t kSerial = 0x30032; // the catalogue's EV76C560 PCI Express camera

    void SetUp() override {
        w5sim::PcieBoardConfig board;
        board.info.modelCode = w5data::ModelCode("PXE5");
        board.info.serialNumber = kSerial;
        std::string error;
        ASSERT_TRUE(server.start({board}, error)) << error;
        const char* preload = std::getenv("LD_PRELOAD");
        savedPreload = preload ? preload : "";
        // In front of umockdev's, which would take the node's path for its own /dev, and behind
        // a sanitizer's runtime, which comes first.
        const size_t umockdev = savedPreload.find("libumockdev-preload");
        const size_t at = umockdev == std::string::npos ? savedPreload.size() : savedPreload.rfind(':', umockdev) + 1;
        std::string value = savedPreload;
        value.insert(at, std::string(at == 0 ? "" : (at == value.size() ? ":" : "")) + PCIE_PRELOAD +
                             (at < savedPreload.size() ? ":" : ""));
        setenv("LD_PRELOAD", value.c_str(), 1);
        setenv(w5sim::kPcieSocketVariable, server.name().c_str(), 1);
    }
    void TearDown() override {
        setenv("LD_PRELOAD", savedPreload.c_str(), 1);
        unsetenv(w5sim::kPcieSocketVariable);
    }

    static void Acquire(w5test::Child& app) {
        ASSERT_EQ(QvProcesses::Ask(app, "open"), "0");
        ASSERT_EQ(QvProcesses::Ask(app, "exposure"), "0");
        ASSERT_EQ(QvProcesses::Ask(app, "start"), "0");
        ASSERT_EQ(QvProcesses::Ask(app, "image").substr(0, 2), "0 ");
    }

    w5test::ChildBuses buses{FIRE_PRELOAD};
    w5sim::PcieServer server;
    std::string savedPreload;
};

TEST_F(QvPcieProcesses, ASecondProcessSetsTheCameraOnlyWhenTheFirstHasClosedIt) {
    w5test::Child first = QvProcesses::Application(), second = QvProcesses::Application();
    Acquire(first);
    if (HasFatalFailure()) return;
    EXPECT_EQ(QvProcesses::Ask(second, "open"), "0");
    EXPECT_EQ(QvProcesses::Ask(second, "exposure"), "52");
    EXPECT_EQ(QvProcesses::Ask(first, "image").substr(0, 2), "0 ") << "the refused process disturbed the owner";
    EXPECT_EQ(QvProcesses::Ask(second, "close"), "0");

    EXPECT_EQ(QvProcesses::Ask(first, "close"), "0");
    Acquire(second);
    EXPECT_EQ(QvProcesses::Ask(second, "close"), "0");
    EXPECT_EQ(w5test::Finish(first), 0);
    EXPECT_EQ(w5test::Finish(second), 0);
    EXPECT_FALSE(ContextObjectExists(kSerial));
}

// The same on an IEEE 1394 camera, which this process holds and serves to both applications as
// simcam does: one device for both. The second process shares the camera's context (its open
// succeeds) but not its control (a setting is refused with 52, another process owns it) and must
// leave the owner's stream alone; once the first has closed, it takes over the very camera.
class QvProcessesOn1394 : public QvProcesses {
  protected:
    static constexpr uint32_t kSerial = 65554; // the catalogue's F1ZB
    static constexpr const char* kFireImage = "0 1024x1024";

    void SetUp() override {
        w5sim::FireBus::instance().clear();
        w5sim::FireCameraConfig c;
        c.serialNumber = kSerial;
        c.modelCode = "F1ZB";
        w5sim::AttachFactoryCamera(c);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        fireBuses.emplace(FIRE_PRELOAD, server.name());
    }
    void TearDown() override { w5sim::FireBus::instance().clear(); }

    w5sim::FireBusServer server;
    std::optional<w5test::ChildBuses> fireBuses;
};

TEST_F(QvProcessesOn1394, ASecondProcessGetsTheCameraOnlyWhenTheFirstHasClosedIt) {
    w5test::Child first = Application(), second = Application();
    Acquire(first, kFireImage);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Ask(second, "open"), "0");
    EXPECT_EQ(Ask(second, "exposure"), "52") << "two owners of one camera";
    EXPECT_EQ(Ask(first, "image"), kFireImage) << "the refused process disturbed the owner";
    EXPECT_EQ(Ask(second, "close"), "0");

    EXPECT_EQ(Ask(first, "close"), "0");
    Acquire(second, kFireImage);
    EXPECT_EQ(Ask(second, "close"), "0");
    EXPECT_EQ(w5test::Finish(first), 0);
    EXPECT_EQ(w5test::Finish(second), 0);
    EXPECT_FALSE(ContextObjectExists(kSerial));
}

TEST_F(QvPcieProcesses, AProcessKilledWhileAcquiringLeavesACameraTheNextProcessUses) {
    w5test::Child killed = QvProcesses::Application();
    Acquire(killed);
    if (HasFatalFailure()) return;
    killed.Kill();
    w5test::Child next = QvProcesses::Application();
    Acquire(next);
    EXPECT_EQ(QvProcesses::Ask(next, "image").substr(0, 2), "0 ");
    EXPECT_EQ(QvProcesses::Ask(next, "close"), "0");
    EXPECT_EQ(w5test::Finish(next), 0);
}

} // namespace
