// What the load made in this process: the shared data object, the named mutexes and
// their lock pair, the processor flag, the trace gate and the embedded data.
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/interprocess.h"
#include "platform/pal.h"
#include "platform/shared_data.h"
#include "platform/thread_call.h"
#include "platform/trace.h"
#include "support/test_env.h"

namespace {

// Reads the object through its own read-only descriptor, as another process would. The count of 1
// holds only while no second process has the library attached under the same object name.
TEST(LoadTime, SharedDataObjectCountsThisProcess) {
    const int fd = shm_open(w5test::ShmPath(kSharedDataName).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    SharedDataRecord record{};
    // A short read is an EXPECT failure, not an ASSERT one, so that the descriptor is still
    // closed.
    EXPECT_EQ(pread(fd, &record, sizeof record, 0), ssize_t(sizeof record));
    close(fd);
    EXPECT_EQ(record.magic, kSharedDataMagic);
    EXPECT_EQ(record.layoutVersion, kSharedDataLayoutVersion);
    EXPECT_EQ(record.ownerProcessId, uint32_t(getpid()));
    EXPECT_EQ(record.nAttachedProcess, 1u);
}

TEST(LoadTime, NamedMutexesResolveToTheLoadRecord) {
    InterProcessData* record = RetInterProcessData();
    const std::pair<const char*, HANDLE> mutexes[] = {{"w5api_InterProcessMutex", record->InterProcessMutex},
                                                      {"w5api_InterEnumMutex", record->InterEnumMutex},
                                                      {"qv_SyncMutex", record->SyncMutex}};
    for (const auto& [name, handle] : mutexes) {
        ASSERT_NE(handle, nullptr) << name;
        // Opening an existing name gives back the same handle and counts one more opener, so the
        // CloseHandle below drops just that one and the load's own handle stays usable.
        HANDLE again = CreateMutex(nullptr, 0, name);
        EXPECT_EQ(again, handle) << name;
        CloseHandle(again);
    }
    EXPECT_NE(record->InterProcessMutex, record->InterEnumMutex);
}

TEST(LoadTime, ProcessorFlagFollowsTheVendor) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, vendor;
    // The line is read before the vendor is tested, so one further line is consumed after the
    // match; vendor already holds its own copy.
    while (std::getline(cpuinfo, line) && vendor.empty()) {
        // Skips the colon and the blank after it: "vendor_id : GenuineIntel" gives "GenuineIntel".
        if (line.rfind("vendor_id", 0) == 0) vendor = line.substr(line.find(':') + 2);
    }
    ASSERT_FALSE(vendor.empty());
    InterProcessData probe{};
    // 7 is neither of the two results, so the check passes only if DoCPUID really writes the
    // field.
    probe.processorFlag = 7;
    DoCPUID(&probe);
    EXPECT_EQ(probe.processorFlag, vendor == "GenuineIntel" ? 0u : 1u) << vendor;
    EXPECT_EQ(RetInterProcessData()->processorFlag, probe.processorFlag);
}

TEST(LoadTime, Avx2FlagFollowsTheProcessorAndSystem) {
    InterProcessData probe{};
    probe.avx2 = 7;
    DoCPUID(&probe);
    __builtin_cpu_init();
    // The compiler's own processor detection gives the expected value, independent of DoCPUID.
    EXPECT_EQ(probe.avx2, __builtin_cpu_supports("avx2") ? 1u : 0u);
    EXPECT_EQ(RetInterProcessData()->avx2, probe.avx2);
}

TEST(LoadTime, LockPairWaitsOneSecondOnTheVirtualClock) {
    w5clock::UseVirtualClock(true);
    for (int which : {0, 1}) {
        SCOPED_TRACE(which);
        ASSERT_EQ(LockMultipleProcessAccess(which), 1);
        w5test::ThreadCall other([=] { return DWORD(LockMultipleProcessAccess(which)); });
        // The other thread must be waiting before the clock moves. A wait that began after the
        // advance would count its second from the new time, and Join would never return.
        w5test::AwaitBlockedWaiters(1);
        const DWORD start = timeGetTime();
        w5clock::AdvanceVirtualClock(1000);
        EXPECT_EQ(other.Join(), 0u) << "a wait that gives up reports failure";
        // Virtual time moves only by the advance above, so the difference is exactly 1000, however
        // long the test really takes.
        EXPECT_EQ(timeGetTime() - start, 1000u);
        EXPECT_EQ(unLockMultipleProcessAccess(which), 1);
        // Locks and unlocks within one thread, because a mutex can be released only by its holder;
        // the result is 1 only if both calls succeed.
        w5test::ThreadCall after(
            [=] { return DWORD(LockMultipleProcessAccess(which) && unLockMultipleProcessAccess(which)); });
        EXPECT_EQ(after.Join(), 1u);
    }
    w5clock::UseVirtualClock(false);
}

TEST(LoadTime, LockPairWithoutItsMutexFailsWithWarning) {
    InterProcessData* record = RetInterProcessData();
    // Which 1 uses this handle. It is put back before the captured text is checked, and the
    // EXPECTs in between don't return early, so later tests find the record whole.
    const HANDLE saved = record->InterEnumMutex;
    record->InterEnumMutex = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LockMultipleProcessAccess(1), 0);
    EXPECT_EQ(unLockMultipleProcessAccess(1), 0);
    const std::string warnings = testing::internal::GetCapturedStderr();
    record->InterEnumMutex = saved;
    EXPECT_NE(warnings.find("za40api: LockMultipleProcessAccess enum mutex doesn't exist\n"),
              std::string::npos);
}

TEST(LoadTime, TraceLevelGatesEachCallSite) {
    struct Case {
        uint8_t level;
        const char* expected;
    };
    // A message is printed when its own level is at least the current one: at level 2 the calls
    // with 3 and 4 pass and those with 0 and 1 do not.
    const Case cases[] = {
        {0, "za40api: lock\nza40api: verbose\nza40api: warning\nza40api: error\n"},
        {2, "za40api: warning\nza40api: error\n"}, // the initial level
        {4, "za40api: error\n"},
        {5, ""},
    };
    for (const Case& c : cases) {
        SetTraceLevel(c.level);
        testing::internal::CaptureStderr();
        W5_TRACE(0, "lock\n");
        W5_TRACE(1, "verbose\n");
        W5_TRACE(3, "%s\n", "warning");
        W5_TRACE(4, "error\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << int(c.level);
    }
    SetTraceLevel(2);
}

// W5API_TRACE_LEVEL: a whole number 0 to 100, as "debug_level" takes; anything else leaves
// the level alone.
TEST(LoadTime, TraceLevelFromTheEnvironment) {
    struct Case {
        const char* text;
        uint8_t level;
    };
    // The level 2 in a row means refused: 101 is just past the range, "1x" has a trailing
    // character, and the last text is too large for 64 bits.
    const Case cases[] = {{"0", 0}, {"1", 1}, {"4", 4}, {"100", 100}, {"101", 2}, {"-1", 2},
                          {"", 2},  {"1x", 2}, {"x", 2}, {"99999999999999999999", 2}};
    for (const Case& c : cases) {
        // Each row starts from 2, so that a level accepted by the row before cannot pass for an
        // unchanged one.
        SetTraceLevel(2);
        setenv("W5API_TRACE_LEVEL", c.text, 1);
        ReadEnvironment();
        EXPECT_EQ(TraceLevel.load(), c.level) << '"' << c.text << '"';
    }
    // The variable goes too, or a later ReadEnvironment or a child process would take up the last
    // text.
    unsetenv("W5API_TRACE_LEVEL");
    SetTraceLevel(2);
}

TEST(LoadTime, EmbeddedDataLinkedIntoAProgram) {
    HMODULE module = nullptr;
    EXPECT_EQ(GetModuleHandleEx(0, nullptr, &module), 1);
    EXPECT_NE(module, nullptr);
    const DWORD size = SizeofResource(module, 118);
    EXPECT_GT(size, 0u);
    // A null module finds the same data as the program's own handle.
    EXPECT_EQ(SizeofResource(nullptr, 118), size);
    const char* data = static_cast<const char*>(LoadResource(module, 118));
    ASSERT_NE(data, nullptr);
    // Takes exactly five characters, so the check does not depend on a terminating zero in the
    // data.
    EXPECT_EQ(std::string(data, 5), "<?xml");
    // An identifier with no data behind it gives size 0 and a null pointer.
    EXPECT_EQ(SizeofResource(module, 132), 0u);
    EXPECT_EQ(LoadResource(module, 132), nullptr);
}

} // namespace
