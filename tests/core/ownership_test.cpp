// Ownership of a camera context between real processes, also against a previous build's.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "context_object.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "support/process.h"
#include "support/shared_object_file.h"
#include "w5api/w5flash.h"
#include "w5api/za.h"

namespace {

// A camera_helper process; every line it prints is read with a bound, and a helper left
// running by a failed assertion is killed.
struct Helper {
    w5test::Child child;

    explicit Helper(std::initializer_list<const char*> args) {
        std::vector<std::string> argv{CAMERA_HELPER};
        argv.insert(argv.end(), args.begin(), args.end());
        child = w5test::Spawn(argv);
    }
    std::string Line() { return w5test::ReadLine(child); }
    // Every "key=value" line until the helper ends.
    std::map<std::string, std::string> Report() {
        std::map<std::string, std::string> values;
        for (std::string line = Line(); !line.empty(); line = Line()) {
            auto eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        EXPECT_EQ(w5test::Finish(child), 0);
        return values;
    }
    void Kill() { child.Kill(); }
};

TEST(Ownership, ASecondProcessIdentifiesTheCameraButCannotDriveIt) {
    HANDLE owner = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &owner), ZA_OK);

    auto seen = Helper({"report"}).Report();
    EXPECT_EQ(seen["open"], "0");
    EXPECT_EQ(seen["owner_is_self"], "0");
    EXPECT_EQ(seen["open_count"], "2");
    EXPECT_EQ(seen["privileges"], "52");
    EXPECT_EQ(seen["flash_fs"], "52"); // only the owner binds and mounts the camera's flash
    EXPECT_EQ(seen["read_reg"], "52");
    EXPECT_EQ(seen["serial"], "0:81");
    EXPECT_EQ(seen["firmware"], "10");
    EXPECT_EQ(seen["name"], "0:VK041XT-R5");
    EXPECT_EQ(seen["close"], "0");

    // The owner still drives the camera, and its last close removes the context.
    DWORD value = 0;
    EXPECT_EQ(zaReadReg(owner, 0x10, &value), ZA_ERR_NOT_SUPPORTED);
    EXPECT_NE(zafsInit(owner), ZA_ERR_NOT_OWNER); // the virtual camera has no flash to bind
    EXPECT_EQ(zafsClose(), 0);
    EXPECT_EQ(ToDevice(owner)->camera->openCount, 1u);
    EXPECT_EQ(zaUninitialize(owner), ZA_OK);
    EXPECT_FALSE(ContextObjectExists(kVirtualSerial));
}

TEST(Ownership, AKilledOwnersCameraIsTakenOverWithAClearedContext) {
    Helper owner({"own", "0xC0FFEE"});
    ASSERT_EQ(owner.Line(), "ready");
    owner.Kill();
    ASSERT_TRUE(ContextObjectExists(kVirtualSerial));

    auto seen = Helper({"report"}).Report();
    EXPECT_EQ(seen["open"], "0");
    EXPECT_EQ(seen["owner_is_self"], "1");
    EXPECT_EQ(seen["open_count"], "1");
    EXPECT_EQ(seen["marker"], "0");
    EXPECT_EQ(seen["privileges"], "0");
    EXPECT_EQ(seen["read_reg"], "12");
    EXPECT_EQ(seen["close"], "0");
    EXPECT_FALSE(ContextObjectExists(kVirtualSerial));
}

TEST(Ownership, ALiveOwnersContextIsNotTakenOver) {
    Helper owner({"own", "7"});
    ASSERT_EQ(owner.Line(), "ready");
    auto seen = Helper({"report"}).Report();
    EXPECT_EQ(seen["owner_is_self"], "0");
    EXPECT_EQ(seen["marker"], "7");
    EXPECT_EQ(seen["open_count"], "3");
    EXPECT_EQ(seen["read_reg"], "52");
    owner.Kill();
    shm_unlink(ContextObjectPath(kVirtualSerial).c_str());
}

// The context a program of the previous build left: layout 21, another size, and its head
// where every layout keeps it. While its owner runs, a fresh process's open answers 16 and says
// whose the object is; once the owner has ended, the next fresh process opens and owns the camera.
TEST(Ownership, APreviousBuildsContextIsRefusedWhileItsOwnerLivesThenMadeAnew) {
    constexpr uint32_t kPreviousLayout = 21;
    constexpr size_t kPreviousSize = sizeof(_CAMERA) - 4096;
    const std::string path = ContextObjectPath(kVirtualSerial);
    w5test::Child previous = w5test::IdleProcess();
    const uint32_t previousId = uint32_t(previous.pid);
    ASSERT_NO_FATAL_FAILURE(w5test::PlantObject(path, {kCameraMagic, kPreviousLayout, previousId}, kPreviousSize));

    // The helper writes to this process's standard error, captured from before it starts.
    testing::internal::CaptureStderr();
    auto refused = Helper({"report"}).Report();
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused["open"], "16");
    const std::string refusal = path + " of another build (layout 21) is in use by its owner, process " +
                                std::to_string(previousId) + ": this build (layout " +
                                std::to_string(kCameraLayoutVersion) + ") leaves it alone";
    EXPECT_NE(trace.find(refusal), std::string::npos) << trace;
    const w5test::ObjectFound untouched = w5test::InspectObject(path);
    EXPECT_EQ(untouched.size, kPreviousSize);
    EXPECT_EQ(untouched.head.layoutVersion, kPreviousLayout);
    EXPECT_EQ(untouched.head.ownerProcessId, previousId);

    ASSERT_EQ(w5test::Finish(previous), 0);
    auto opened = Helper({"report"}).Report();
    EXPECT_EQ(opened["open"], "0");
    EXPECT_EQ(opened["owner_is_self"], "1");
    EXPECT_EQ(opened["privileges"], "0");
    EXPECT_EQ(opened["close"], "0");
    EXPECT_FALSE(ContextObjectExists(kVirtualSerial)) << "its last close removed the new context";
}

// Another build found the context that this process still maps with no live owner, and made its
// own under the name: this process's last close removes nothing of that one.
TEST(Ownership, ALastCloseLeavesANameThatIsAnotherBuildsObjectNow) {
    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &h), ZA_OK);
    ASSERT_EQ(shm_unlink(ContextObjectPath(kVirtualSerial).c_str()), 0);
    const w5test::Child other = w5test::IdleProcess();
    ASSERT_NO_FATAL_FAILURE(
        w5test::PlantObject(ContextObjectPath(kVirtualSerial), {kCameraMagic, 21, uint32_t(other.pid)}, 64));
    ASSERT_EQ(zaUninitialize(h), ZA_OK);
    EXPECT_EQ(w5test::InspectObject(ContextObjectPath(kVirtualSerial)).head.ownerProcessId, uint32_t(other.pid));
    shm_unlink(ContextObjectPath(kVirtualSerial).c_str());
}

// A context of this build's layout as another process left it: its owner's id, and a marker of
// the state that owner left (the acquisition worker's result word).
void PlantContext(uint32_t owner, uint32_t marker) {
    _CAMERA* cam = MapContextObject(kVirtualSerial, true);
    ASSERT_NE(cam, nullptr);
    cam->magic = kCameraMagic;
    cam->layoutVersion = kCameraLayoutVersion;
    cam->ownerProcessId = owner;
    cam->acquisitionWorkerResult = marker;
    munmap(cam, sizeof(_CAMERA));
}

// The words of the context that an open writes: its owner, the marker, and whether any process
// is attached.
struct ContextWords {
    uint32_t owner = 0, marker = 0;
    bool attached = false;
};

ContextWords ReadContext() {
    ContextWords words;
    const _CAMERA* cam = MapContextObject(kVirtualSerial, false);
    if (cam == nullptr) return words;
    words.owner = cam->ownerProcessId;
    words.marker = cam->acquisitionWorkerResult;
    for (const AttachedProcess& p : cam->attached)
        words.attached = words.attached || p.processId != 0;
    munmap(const_cast<_CAMERA*>(cam), sizeof(_CAMERA));
    return words;
}

// Owner ids that name no single process count as no owner: the next fresh process takes the
// camera over with a cleared context. kill() finds someone for 0 (the caller's group) and for
// 0xFFFFFFFF (-1: every process it may signal).
TEST(Ownership, AContextWhoseOwnerIdNamesNoSingleProcessIsTakenOver) {
    for (const uint32_t owner : {0u, 0xFFFFFFFFu, w5test::FirstIdPastMaximum()}) {
        SCOPED_TRACE(owner);
        ASSERT_NO_FATAL_FAILURE(PlantContext(owner, 0xC0FFEE));
        auto seen = Helper({"report"}).Report();
        EXPECT_EQ(seen["open"], "0");
        EXPECT_EQ(seen["owner_is_self"], "1");
        EXPECT_EQ(seen["marker"], "0");
        EXPECT_EQ(seen["privileges"], "0");
        EXPECT_EQ(seen["close"], "0");
        EXPECT_FALSE(ContextObjectExists(kVirtualSerial));
        shm_unlink(ContextObjectPath(kVirtualSerial).c_str());
    }
}

// A context object that another user made, or that others may write, is never used: another
// user could write the words its owner reads. The open answers 16 as for a live owner of
// another build, the trace names the object, its owner and mode, and the object stays as it
// was: no owner written, nobody attached.
TEST(Ownership, AContextThatIsNotThisUsersAloneIsRefusedAndLeftAsItWas) {
    const std::string path = ContextObjectPath(kVirtualSerial);
    for (const w5test::ForeignObject& c : w5test::kForeignObjects) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(PlantContext(0, 0xC0FFEE)); // no owner: a context of this user's is taken
        if (!w5test::GiveObject(path, c.uid(), c.mode)) {
            shm_unlink(path.c_str());
            GTEST_SKIP() << "objects cannot be given to another user here (not root)";
        }
        // The helper writes to this process's standard error, captured from before it starts.
        testing::internal::CaptureStderr();
        auto seen = Helper({"report"}).Report();
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen["open"], "16");
        EXPECT_NE(trace.find(path + c.refusal()), std::string::npos) << trace;
        uid_t uid = 0;
        mode_t mode = 0;
        ASSERT_TRUE(w5test::ObjectOwner(path, &uid, &mode));
        EXPECT_EQ(uid, c.uid());
        EXPECT_EQ(mode, c.mode);
        const ContextWords words = ReadContext();
        EXPECT_EQ(words.owner, 0u) << "not taken";
        EXPECT_EQ(words.marker, 0xC0FFEEu) << "not cleared";
        EXPECT_FALSE(words.attached) << "not shared";
        shm_unlink(path.c_str());
    }
}

// A process that keeps the context object's lock holds up an open for the wait's bound, in clock
// time, and no longer: the open then answers 16 and says whose lock it did not get.
TEST(Ownership, AnOpenWaitingForTheContextsLockAnswersAfterTheBound) {
    const std::string path = ContextObjectPath(kVirtualSerial);
    w5test::Child holder = w5test::HoldObjectLock(path);
    testing::internal::CaptureStderr();
    Helper opener({"report"});
    constexpr int kReadMs = 10 * w5test::kObjectLockWaitMs;
    const std::string open = w5test::ReadLine(opener.child, kReadMs);
    const std::string took = opener.Line();
    opener.Report(); // to its end
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(open, "open=16");
    w5test::ExpectWaitedTheBound(took, "open_ms", trace, path);
    EXPECT_NE(trace.find("Could not create or open Camera Context"), std::string::npos) << trace;
    EXPECT_EQ(w5test::Finish(holder), 0);
    shm_unlink(path.c_str());
}

} // namespace
