// A process that takes over the context of a dead owner clears the camera's state but keeps
// what other live processes count in it: their calls in flight and their open handles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "context_object.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "w5api/za.h"

namespace {

// The id of a process that has ended and been reaped.
uint32_t DeadProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return uint32_t(pid);
}

TEST(CoreTakeover, ADeadOwnersContextIsClearedButLiveProcessesKeepTheirCounts) {
    const int fd = shm_open(ContextObjectPath(kVirtualSerial).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, sizeof(_CAMERA)), 0);
    auto* cam = static_cast<_CAMERA*>(mmap(nullptr, sizeof(_CAMERA), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(cam, MAP_FAILED);
    close(fd);
    const uint32_t dead = DeadProcess();
    const uint32_t live = uint32_t(getppid());
    cam->magic = kCameraMagic;
    cam->layoutVersion = kCameraLayoutVersion;
    cam->ownerProcessId = dead;
    cam->acquisitionWorkerResult = 0xC0FFEE; // the dead owner's state
    cam->useCount = 3;                       // calls of live processes in flight
    cam->attached[0] = {dead, 2};
    cam->attached[1] = {live, 1};
    cam->openCount = 3;

    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &h), ZA_OK);
    EXPECT_EQ(zaCheckPrivileges(h), ZA_OK);
    EXPECT_EQ(cam->ownerProcessId, uint32_t(getpid()));
    EXPECT_EQ(cam->acquisitionWorkerResult, 0u);
    EXPECT_EQ(cam->useCount, 3u + 1u); // the attach's own count stays, as it always has
    EXPECT_EQ(cam->openCount, 2u);     // the live process's handle and ours; the dead one's are gone
    bool liveKept = false, deadKept = false;
    for (const AttachedProcess& p : cam->attached) {
        liveKept = liveKept || (p.processId == live && p.handles == 1);
        deadKept = deadKept || p.processId == dead;
    }
    EXPECT_TRUE(liveKept);
    EXPECT_FALSE(deadKept);

    // The live process still holds a handle: our last close leaves the object to it.
    ASSERT_EQ(zaUninitialize(h), ZA_OK);
    EXPECT_TRUE(ContextObjectExists(kVirtualSerial));
    EXPECT_EQ(cam->openCount, 1u);
    munmap(cam, sizeof(_CAMERA));
    shm_unlink(ContextObjectPath(kVirtualSerial).c_str());
}

} // namespace
