// Every number parameter of the vocabulary against the range it reports, on the first camera
// simcam attaches (ctest runs this program under simcam once per camera family): where the
// parameter applies, both ends are taken and one step beyond either end is refused with the
// parameter's answer, leaving the value as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "qv/param_table.h"
#include "w5api/qv.h"

namespace {

// What a parameter answers to a number outside its range.
int32_t OutOfRangeAnswer(const char* name, double max, double beyond) {
    for (const char* eleven :
         {"exposure", "gain", "framerate", "trigger_delay", "gpi_selector", "gpo_selector", "led_selector"})
        if (std::strcmp(name, eleven) == 0) return QV_INVALID_ARG;
    // Skipping on a camera without skipping modes (its range ends at 0) is not supported.
    if (std::strcmp(name, "downsampling_type") == 0 && max == 0 && beyond == 1) return QV_NOT_SUPPORTED_PARAM;
    return QV_WRONG_PARAM_VALUE;
}

class QvRanges : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bus is not measured: a loaded machine measures a USB 2.0 link below the
        // camera's minimum, and the open then fails.
        ASSERT_EQ(qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0), QV_OK);
        DWORD count = 0;
        // A USB 2.0 camera is listed once it has come back with its firmware.
        for (int i = 0; i < 10 && count == 0; ++i)
            ASSERT_EQ(qvGetNumberDevices(&count), QV_OK);
        ASSERT_GE(count, 1u) << "simcam attaches one camera";
        ASSERT_EQ(qvOpenDevice(0, &handle), QV_OK);
    }
    void TearDown() override { EXPECT_EQ(qvCloseDevice(handle), QV_OK); }

    // The parameter's answer to the modifier as a number; false when it gives none.
    bool Read(const ParamRow& row, const char* modifier, double* out) {
        const std::string text = std::string(row.name) + modifier;
        if (row.natural == PRM_TYPE_INT) {
            int32_t v = 0;
            if (qvGetParamInt(handle, text.c_str(), &v) != QV_OK) return false;
            *out = v;
        } else {
            float v = 0;
            if (qvGetParamFloat(handle, text.c_str(), &v) != QV_OK) return false;
            *out = v;
        }
        return true;
    }
    int32_t Write(const ParamRow& row, double value) {
        if (row.natural == PRM_TYPE_INT) return qvSetParamInt(handle, row.name, int32_t(value));
        return qvSetParamFloat(handle, row.name, float(value));
    }

    HANDLE handle = W5_NO_DEVICE;
};

TEST_F(QvRanges, EveryParameterTakesItsRangeAndNothingBeyond) {
    int walked = 0;
    for (std::span<const ParamRow> family :
         {kExposureGeometryParams, kModeParams, kColourParams, kTriggerIoParams, kIdentificationParams})
        for (const ParamRow& row : family) {
            if (row.natural == PRM_TYPE_STRING || row.get == nullptr || row.set == nullptr) continue;
            SCOPED_TRACE(row.name);
            double min, max, current;
            if (!Read(row, ":min", &min) || !Read(row, ":max", &max) || !Read(row, ":value", &current)) continue;
            // A parameter that does not take even its current value here (not for this family,
            // format or trigger) is not this camera's.
            if (Write(row, current) != QV_OK) continue;
            ++walked;
            // Both ends pass the range; the camera may still refuse a value for reasons of its
            // own (no colour profile for "cms" 2, no trigger to ping), but not as out of range.
            const int32_t outside = OutOfRangeAnswer(row.name, max, max + 1);
            for (double end : {min, max}) {
                const int32_t status = Write(row, end);
                EXPECT_NE(status, outside) << "end " << end;
                EXPECT_NE(status, QV_WRONG_PARAM_VALUE) << "end " << end;
            }
            double now;
            ASSERT_TRUE(Read(row, ":value", &now));
            for (double beyond : {min - 1, max + 1}) {
                if (row.natural == PRM_TYPE_INT && (beyond < INT32_MIN || beyond > INT32_MAX)) continue;
                EXPECT_EQ(Write(row, beyond), OutOfRangeAnswer(row.name, max, beyond)) << "beyond " << beyond;
                double after;
                ASSERT_TRUE(Read(row, ":value", &after));
                EXPECT_EQ(after, now) << "a refused value is not stored";
            }
            Write(row, current);
        }
    EXPECT_GT(walked, 20);
}

} // namespace
