// The parameter access layer on the virtual camera: refusals in their order, the size query,
// the process-wide parameters, the device lock around writes and the vocabulary's own rows.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "device/device_handle.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "qv/param_access.h"
#include "qv/param_table.h"
#include "qv/qv_runtime.h"
#include "qv/qv_state.h"
#include "support/wait.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

// The tests drive the exported parameter calls on the library's virtual camera and compare the
// returned status with what lies behind it, mainly the fields of the QV_DEVICE_SETUP record of the
// handle. The fixture opens the camera through the za calls, attaches the high-level runtime
// itself and fills in the record by hand. A test can then rewrite the family, a selector or a
// buffer size there and reach branches the camera's own identity would not lead to. The trace
// level, the bandwidth setting and the virtual clock belong to the process, not to the handle, so
// a test that changes them sets them again at its end.
constexpr DWORD kVirtualSerial = 81;

// The virtual camera with the high-level layer's runtime and the identity the first open
// stores; a test changes the family to reach the branches of the others.
class QvParams : public ::testing::Test {
  protected:
    // The order matters: the handle must exist before the runtime is attached, and the record is
    // fetched after that. The handle comes from zaInitialize and not from qvOpenDevice, so the
    // identity fields are written here.
    void SetUp() override {
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        zaInitializeHardware(handle);
        ASSERT_NE(AttachQvRuntime(ToDevice(handle)), nullptr);
        setup = qvGetContext(handle);
        ASSERT_NE(setup, nullptr);
        setup->family = FAMILY_ZG;
        // Copies the four characters without their terminator; the rest of the field keeps what it
        // held.
        std::memcpy(setup->model_code, "U3E5", 4);
        setup->serial_number = kVirtualSerial;
        // A selector is used as an index just as it stands: with led_selector at 2 a write of
        // led_mode lands in led_mode[2]. 1 therefore names the first line or LED.
        setup->gpi_selector = setup->gpo_selector = setup->led_selector = 1;
        setup->width = 640;
        setup->height = 480;
    }
    // The runtime's resources go first, while the handle they belong to is still open. Without an
    // attached runtime there is nothing to release and only the handle is closed.
    void TearDown() override {
        if (QvRuntime* runtime = QvRuntimeOf(handle)) ReleaseQvResources(*runtime);
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    }

    // Goes through qvSetParam because that call takes the size from the caller: a test can claim 2
    // bytes for an integer that really has 4 and see the claim refused.
    int32_t SetInt(const char* name, int32_t v, DWORD size = 4) {
        return qvSetParam(handle, name, &v, size, PRM_TYPE_INT);
    }

    HANDLE handle = W5_NO_DEVICE;
    QV_DEVICE_SETUP* setup = nullptr;
};

// Several cases have two things wrong or differ in one detail, and so fix which check comes first.
// With no camera a plain write of exposure answers QV_INVALID_HANDLE, but width:direct_update
// answers QV_NOT_SUPPORTED_PARAM_INFO, so the modifier is judged before the handle. An integer of
// size 0 is an invalid argument, while one of size 2 is a wrong size.
TEST_F(QvParams, RefusalsComeInTheirOrder) {
    int32_t v = 1;
    DWORD size = 4;
    QV_PRM_TYPE type = PRM_TYPE_INT;
    const HANDLE none = W5_NO_DEVICE;
    // The calls run while this array is initialised, from top to bottom, and share v, size and
    // type. Each refusal must leave those three usable for the calls after it.
    struct Case {
        const char* what;
        int32_t got, expected;
    } cases[] = {
        {"write, null name", qvSetParam(handle, nullptr, &v, 4, PRM_TYPE_INT), QV_UNKNOWN_PARAM},
        {"write, null value", qvSetParam(handle, "exposure", nullptr, 4, PRM_TYPE_INT), QV_WRONG_PARAM_VALUE},
        {"write, int of size 0", qvSetParam(handle, "exposure", &v, 0, PRM_TYPE_INT), QV_INVALID_ARG},
        {"write, unknown type", qvSetParam(handle, "exposure", &v, 4, QV_PRM_TYPE(3)), QV_INVALID_ARG},
        {"write, no camera", qvSetParam(none, "exposure", &v, 4, PRM_TYPE_INT), QV_INVALID_HANDLE},
        {"direct update of width, no camera", qvSetParam(none, "width:direct_update", &v, 4, PRM_TYPE_INT),
         QV_NOT_SUPPORTED_PARAM_INFO},
        {"write, unknown name", SetInt("exposur", 1), QV_UNKNOWN_PARAM},
        {"write, empty name", SetInt(":value", 1), QV_UNKNOWN_PARAM},
        {"write, 4095-character name", SetInt(std::string(4095, 'x').c_str(), 1), QV_UNKNOWN_PARAM},
        {"write, longer name", SetInt(std::string(9000, 'x').c_str(), 1), QV_UNKNOWN_PARAM},
        {"write, read-only", SetInt("iscolor", 1), QV_READ_ONLY_PARAM},
        {"write, int of size 2", SetInt("buffer_policy", 1, 2), QV_WRONG_PARAM_SIZE},
        {"write, text parameter as int", SetInt("ffs_file_name", 1), QV_WRONG_PARAM_TYPE},
        {"write, negative integer", SetInt("buffer_policy", -1), QV_WRONG_PARAM_VALUE},
        {"read, null name", qvGetParam(handle, nullptr, &v, &size, &type), QV_UNKNOWN_PARAM},
        {"read, no camera", qvGetParam(none, "exposure", &v, &size, &type), QV_INVALID_HANDLE},
        {"read, process-wide without camera", qvGetParam(none, "debug_level", &v, &size, &type), QV_INVALID_HANDLE},
        {"read, null size cell", qvGetParam(handle, "exposure", &v, nullptr, &type), QV_INVALID_ARG},
        {"read, null type cell", qvGetParam(handle, "exposure", &v, &size, nullptr), QV_INVALID_ARG},
        {"read, unknown name", qvGetParam(handle, "Exposure", &v, &size, &type), QV_UNKNOWN_PARAM},
        {"read, unknown modifier", qvGetParam(handle, "buffer_policy:maximum", &v, &size, &type),
         QV_NOT_SUPPORTED_PARAM_INFO},
        {"read, direct update", qvGetParam(handle, "buffer_policy:direct_update", &v, &size, &type),
         QV_NOT_SUPPORTED_PARAM_INFO},
        {"read, write-only", qvGetParam(handle, "manual_wb", &v, &size, &type), QV_NOT_SUPPORTED_PARAM_INFO},
        {"read, wrong type", qvGetParamInt(handle, "device_type", &v), QV_WRONG_PARAM_TYPE},
    };
    // By now every call has been made; the loop only compares, so one mismatch does not hide the
    // others.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST_F(QvParams, WriteIgnoresTheModifierAndReadsConvert) {
    // This write drops whatever follows the colon, whereas a read with an unknown modifier is
    // refused.
    ASSERT_EQ(SetInt("buffer_policy:anything", 1), QV_OK);
    EXPECT_EQ(setup->buffer_policy, 1);
    // The same value as float, as text, from a text with trailing letters.
    float f = 0;
    ASSERT_EQ(qvGetParamFloat(handle, "buffer_policy", &f), QV_OK);
    EXPECT_EQ(f, 1.0f);
    char text[8] = {};
    ASSERT_EQ(qvGetParamString(handle, "buffer_policy:max", text, sizeof text), QV_OK);
    EXPECT_STREQ(text, "1");
    // The size 5 counts the terminator. The leading 0 is taken as the number and the letters after
    // it are ignored.
    ASSERT_EQ(qvSetParamString(handle, "buffer_policy", "0xyz", 5), QV_OK);
    EXPECT_EQ(setup->buffer_policy, 0);
    // No digit leads this text, so there is no number to take and the value is refused; with size
    // 0, as in the next line, it is the size that is refused.
    EXPECT_EQ(qvSetParamString(handle, "buffer_policy", "xyz", 4), QV_WRONG_PARAM_VALUE);
    EXPECT_EQ(qvSetParamString(handle, "buffer_policy", "1", 0), QV_WRONG_PARAM_SIZE);
    ASSERT_EQ(qvSetParamFloat(handle, "aeag_level", 55.9f), QV_OK);
    EXPECT_EQ(setup->aeag_level, 55); // truncated toward zero
    // A text of exactly the buffer's length is read within the buffer.
    const char unterminated[2] = {'1', '7'};
    // The size says 1, so the '7' lies outside the text and no terminator lies inside it. The cast
    // is there because qvSetParam takes a pointer to non-const data even for a write.
    ASSERT_EQ(qvSetParam(handle, "aeag_level", const_cast<char*>(unterminated), 1, PRM_TYPE_STRING), QV_WRONG_PARAM_VALUE);
}

// A null value pointer turns a read into a size query: the call fills in the size and the type and
// has no buffer to write to.
TEST_F(QvParams, SizeQueryGivesEachRowsNaturalTypeAndWritesNothing) {
    w5clock::UseVirtualClock(true); // the bandwidth row measures for a second
    for (std::span<const ParamRow> family : {kExposureGeometryParams, kColourParams, kTriggerIoParams, kIdentificationParams}) {
        for (const ParamRow& row : family) {
            // A row without a getter is write-only and has no size to ask for.
            if (row.get == nullptr) continue;
            // 77 and 9 match no expected answer, so a cell the query left alone fails the
            // comparisons below.
            DWORD size = 77;
            QV_PRM_TYPE type = QV_PRM_TYPE(9);
            const int32_t status = qvGetParam(handle, row.name, nullptr, &size, &type);
            if (status != QV_OK) continue; // not for this camera: the parameter's own refusal
            EXPECT_EQ(type, row.natural) << row.name;
            // Text rows announce the room a caller should provide: 64 bytes where the name
            // contains "version", 4096 for other text. Integers and floats both take 4.
            EXPECT_EQ(size, row.natural == PRM_TYPE_STRING ? (std::strstr(row.name, "version") ? 64u : 4096u) : 4u)
                << row.name;
        }
    }
    w5clock::UseVirtualClock(false);
    // These answer on every camera.
    for (const char* name : {"width", "device_name", "api_version", "gain", "isexist", "wb_kr"}) {
        DWORD size = 0;
        QV_PRM_TYPE type = PRM_TYPE_STRING;
        // The loop above passes over a row that refuses, so it could succeed without checking
        // much. These six names must answer.
        EXPECT_EQ(qvGetParam(handle, name, nullptr, &size, &type), QV_OK) << name;
        EXPECT_EQ(size, std::strcmp(name, "device_name") == 0 ? 4096u : std::strcmp(name, "api_version") == 0 ? 64u : 4u)
            << name;
    }
}

TEST_F(QvParams, ProcessWideParametersNeedNoCameraToBeWritten) {
    // Kept so that the level in force before the test can be put back.
    const uint8_t level = TraceLevel.load();
    const HANDLE none = W5_NO_DEVICE;
    int32_t v = 100;
    EXPECT_EQ(qvSetParam(none, "debug_level", &v, 4, PRM_TYPE_INT), QV_OK);
    EXPECT_EQ(TraceLevel.load(), 100);
    v = 101;
    // 100 is the highest level taken. 101 is refused, and the check of the level further down
    // shows that neither this write nor the two after it changed anything.
    EXPECT_EQ(qvSetParam(none, "debug_level", &v, 4, PRM_TYPE_INT), QV_WRONG_PARAM_VALUE);
    v = 3;
    // Only the bare name counts as process-wide here. With a modifier the write goes the way of a
    // camera parameter: without a camera the handle is refused, with one the name is unknown.
    EXPECT_EQ(qvSetParam(none, "debug_level:value", &v, 4, PRM_TYPE_INT), QV_INVALID_HANDLE);
    EXPECT_EQ(qvSetParam(handle, "debug_level:value", &v, 4, PRM_TYPE_INT), QV_UNKNOWN_PARAM);
    EXPECT_EQ(TraceLevel.load(), 100);
    EXPECT_EQ(qvSetParamString(none, "debug_level", "2", 2), QV_OK);
    int32_t read = -1;
    // Reading needs a camera's handle even for a process-wide parameter; only the write does
    // without.
    ASSERT_EQ(qvGetParamInt(handle, "debug_level", &read), QV_OK);
    EXPECT_EQ(read, 2);
    // The range is the levels the write takes: 100 silences every line.
    ASSERT_EQ(qvGetParamInt(handle, "debug_level:max", &read), QV_OK);
    EXPECT_EQ(read, 100);
    SetTraceLevel(level);

    // The setting takes 0 or 1. The last write leaves it at 1 for the tests that follow.
    EXPECT_EQ(qvSetParamInt(none, "auto_bandwidth_calculation", 2), QV_WRONG_PARAM_VALUE);
    EXPECT_EQ(qvSetParamInt(none, "auto_bandwidth_calculation", 0), QV_OK);
    ASSERT_EQ(qvGetParamInt(handle, "auto_bandwidth_calculation", &read), QV_OK);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(qvSetParamInt(none, "auto_bandwidth_calculation", 1), QV_OK);
}

TEST_F(QvParams, WritesWaitForTheDeviceLockAndReadsDoNot) {
    // Switched on before the threads start, so that the writer's wait for the lock is measured on
    // the clock this test advances.
    w5clock::UseVirtualClock(true);
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    w5test::Thread holder([&] {
        // The lock lives as long as this object, so it is given back only when the thread function
        // returns, after release is set.
        QvDeviceLock lock(handle);
        held = lock.held();
        w5test::WaitUntil([&] { return release.load(); });
    });
    ASSERT_TRUE(w5test::WaitUntil([&] { return held.load(); }));
    std::atomic<int32_t> write{-1};
    w5test::Thread writer([&] { write = qvSetParamInt(handle, "buffer_policy", 1); });
    // Advancing the clock before the writer waits would not count towards its timeout, and the
    // Join below could then block. The holder is not among the virtual waiters, so a count of 1
    // means the writer.
    ASSERT_TRUE(w5test::WaitUntil([] { return w5clock::VirtualWaiters() == 1; }));
    int32_t policy = -1;
    EXPECT_EQ(qvGetParamInt(handle, "buffer_policy", &policy), QV_OK); // a read takes no lock
    // Moves time on by the whole lock wait at once, so the writer gives up without the test
    // waiting that long.
    w5clock::AdvanceVirtualClock(kQvLockWaitMs);
    writer.Join();
    EXPECT_EQ(write, QV_RESOURCE_OR_FUNCTION_LOCKED);
    // The refused write stored nothing: the policy still has its initial 0, not the 1 the writer
    // asked for.
    EXPECT_EQ(setup->buffer_policy, 0);
    release = true;
    holder.Join();
    w5clock::UseVirtualClock(false);
    // Every path gave the lock back: the next write gets it at once.
    EXPECT_EQ(qvSetParamInt(handle, "nosuch", 1), QV_UNKNOWN_PARAM);
    EXPECT_EQ(qvSetParamInt(handle, "buffer_policy", 1), QV_OK);
}

TEST_F(QvParams, FamiliesWithoutAFeatureAnswer106) {
    struct Case {
        int32_t family;
        const char* name;
        bool write;
        int32_t expected;
    } cases[] = {
        {FAMILY_ZA, "gpi_mode", false, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZF, "gpi_mode", true, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZE, "led_mode", true, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZG, "led_mode", false, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZE, "led_selector", false, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_NONE, "led_selector", false, QV_UNKNOWN_HARDWARE},
        {FAMILY_ZG, "trigger_delay", false, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZG, "LUTIndex", true, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZG, "cooling", true, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZE, "ffs_file_name", false, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZG, "hdr_kneepoint1", false, QV_NOT_SUPPORTED_PARAM}, // an EV76C560 camera
        {FAMILY_ZA, "acq_buffer_size", true, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZD, "acq_transport_buffer_size", false, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZE, "recent_frame", true, QV_NOT_SUPPORTED_PARAM},
        {FAMILY_ZG, "write_file_ffs", false, QV_NOT_SUPPORTED_PARAM},
    };
    // Only the family in the record changes; the device behind the handle stays the same virtual
    // camera. A family of FAMILY_NONE is told apart from a known one without the feature: it
    // answers QV_UNKNOWN_HARDWARE.
    for (const Case& c : cases) {
        setup->family = c.family;
        int32_t v = 1;
        const int32_t got = c.write ? SetInt(c.name, 1) : qvGetParamInt(handle, c.name, &v);
        EXPECT_EQ(got, c.expected) << c.name << " family " << c.family << (c.write ? " write" : " read");
    }
}

// The queue's maximum is what its write takes, on every family: the USB cameras' read gave the
// acquisition buffer's share, below the queue the camera had at open (the USB 2.0 cameras hold
// 4 fields where the share is 3), which then could not be written back.
TEST_F(QvParams, TheQueueSizeReachesTheMaximumItReads) {
    setup->transport_buffer_size = 640 * 480; // a frame of 8-bit pixels per 1024 transport bytes
    // 640 * 480 * 5 = 1536000 bytes hold five frames of 307200. The queue starts at 6, so a
    // maximum worked out from this buffer would be 5 and fail the comparison with the current
    // value.
    setup->acq_buffer_size = 640 * 480 * 5;
    for (const int32_t family : {FAMILY_ZE, FAMILY_ZG, FAMILY_ZD}) {
        setup->family = family;
        // Set again for each family, because the write of the maximum in the round before may have
        // changed it.
        setup->buffers_queue_size = 6; // the camera's at open
        int32_t value = 0, max = 0;
        ASSERT_EQ(qvGetParamInt(handle, "buffers_queue_size", &value), QV_OK);
        ASSERT_EQ(qvGetParamInt(handle, "buffers_queue_size:max", &max), QV_OK);
        EXPECT_LE(value, max) << "family " << family;
        // Only the range check is judged. The write may still end with another status, but the
        // maximum itself must not be refused as a value.
        EXPECT_NE(SetInt("buffers_queue_size", max), QV_WRONG_PARAM_VALUE) << "family " << family << " max " << max;
        EXPECT_EQ(SetInt("buffers_queue_size", max + 1), QV_WRONG_PARAM_VALUE) << "family " << family;
    }
}

TEST_F(QvParams, SelectorsIndexOnlyTheirTables) {
    // A selector left out of range in the shared record is refused, never used as an index.
    setup->family = FAMILY_ZD;
    // Put straight into the record, since a write of led_selector would refuse such a number.
    setup->led_selector = 40;
    int32_t v = 0;
    EXPECT_EQ(qvGetParamInt(handle, "led_mode", &v), QV_INVALID_ARG);
    EXPECT_EQ(SetInt("led_mode", 2), QV_INVALID_ARG);
    setup->gpi_selector = -3;
    EXPECT_EQ(qvGetParamInt(handle, "dbnc_en", &v), QV_INVALID_ARG);
    EXPECT_EQ(SetInt("led_selector", 3), QV_INVALID_ARG); // two LEDs on this family
    EXPECT_EQ(SetInt("led_selector", 2), QV_OK);
    // A 5 is placed here first so that the 0 stored by the next write can be seen.
    setup->led_mode[2] = 5;
    SetInt("led_mode", 0); // 0 is refused for LED 1 only; stored whatever the camera answers
    EXPECT_EQ(setup->led_mode[2], 0);
    setup->led_selector = 1;
    // The same 0 that LED 2 took is refused as a value once the selector names LED 1.
    EXPECT_EQ(SetInt("led_mode", 0), QV_WRONG_PARAM_VALUE);
    setup->lut_index = 5000;
    setup->family = FAMILY_ZD;
    EXPECT_EQ(qvGetParamInt(handle, "LUTValue", &v), QV_INVALID_ARG);
}

} // namespace
