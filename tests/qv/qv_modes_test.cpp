// Mode tables and mode selection on the virtual camera with a test family: the table from the
// model list or from the camera's own descriptors, the sensor-mode list, the mode chosen for a
// factor and an output format, the region reset, and the per-mode set-up of the raw bank and
// the look-up table.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/family_selection.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "platform/clock.h"
#include "qv/qv_modes.h"
#include "qv/qv_runtime.h"
#include "qv/qv_state.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

constexpr DWORD kVirtualSerial = 81;

// The test family's modes: full frame, 2 x 2 skipping, an 8-bit full frame, a 2 x 2 binned
// mode; the raw bank describes the same modes with the raw-variant flag.
std::vector<ZAMODE> modes;
bool rawBank;
int32_t modeListAnswer; // extension 1101: -1 fails, else the value
uint32_t onUsb2;
std::vector<std::pair<uint32_t, uint32_t>> extensionWrites;
std::vector<LUT> luts;
int setModeCalls;
uint32_t setModeMode, setModeX, setModeY, setModeWidth, setModeHeight, setModeExposure;
int32_t setModeResult;
float maxGainDb;

int32_t FakeDescriptor(DeviceHandle*, _CAMERA*, uint32_t mode, ZAMODE* out) {
    if (mode >= modes.size()) return ZA_ERR_INVALID_ARGUMENT;
    *out = modes[mode];
    if (rawBank) out->dwRDO |= 0x10;
    return ZA_OK;
}
int32_t FakeSetMode(DeviceHandle*, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE*, uint32_t x,
                    uint32_t y, uint32_t width, uint32_t height) {
    ++setModeCalls;
    setModeExposure = exposure;
    setModeMode = mode;
    setModeX = x;
    setModeY = y;
    setModeWidth = width;
    setModeHeight = height;
    cam->exposure = exposure / 2; // the camera applies its own value
    return setModeResult;
}
int32_t FakeSetExtension(DeviceHandle*, _CAMERA*, uint32_t id, uint32_t value) {
    extensionWrites.emplace_back(id, value);
    if (id == ZA_EXT_RAW_MODES) rawBank = value != 0;
    return ZA_OK;
}
int32_t FakeGetExtension(DeviceHandle*, _CAMERA*, uint32_t id, uint32_t* value) {
    if (id == ZA_EXT_MODE_LIST && modeListAnswer >= 0) {
        *value = uint32_t(modeListAnswer);
        return ZA_OK;
    }
    if (id == ZA_EXT_ON_USB2) {
        *value = onUsb2;
        return ZA_OK;
    }
    return ZA_ERR_INVALID_ARGUMENT;
}
int32_t FakeSetLut(DeviceHandle*, _CAMERA*, LUT* table) {
    luts.push_back(*table);
    return ZA_OK;
}
int32_t FakeGainInfo(DeviceHandle*, _CAMERA*, float* minDb, float* maxDb, uint32_t* steps, uint32_t* offset) {
    *minDb = 1.0f;
    *maxDb = maxGainDb;
    *steps = 1024;
    *offset = 0;
    return ZA_OK;
}

class QvModesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true);
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        zaInitializeHardware(handle); // the camera gets its family; the test replaces its slots
        FamilyTableOf(ToDevice(handle));
        FamilyFunctionTable& f = ToDevice(handle)->link->runtime->family;
        f = FamilyFunctionTable{};
        f.GetModeDescriptor = FakeDescriptor;
        f.SetMode = FakeSetMode;
        f.SetExtention = FakeSetExtension;
        f.GetExtention = FakeGetExtension;
        f.SetLUT = FakeSetLut;
        f.afeGainInfo = FakeGainInfo;
        modes = {{640, 480, 1, 1, 1, 0, 0},
                 {320, 240, 1, 1, 1, 0, 0},
                 {640, 480, 1, 1, 1, 0, 8},
                 {320, 240, 1, 2, 2, 0, 0}};
        rawBank = false;
        modeListAnswer = 0;
        onUsb2 = 0;
        extensionWrites.clear();
        luts.clear();
        setModeCalls = 0;
        setModeResult = ZA_OK;
        maxGainDb = 24.0f;
        ASSERT_NE(AttachQvRuntime(ToDevice(handle)), nullptr); // the device lock
        s = qvGetContext(handle);
        ASSERT_NE(s, nullptr);
        s->serial_number = kVirtualSerial;
        s->family = FAMILY_ZG;
    }
    void TearDown() override {
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        w5clock::UseVirtualClock(false);
    }

    // A table of the test family's modes: factor 1 full frame (8-bit in row 0), factor 2
    // binned; skipping factor 1 full frame, factor 2 skipped.
    void UseTestTable() {
        std::memset(s->mode_table, kQvNoMode, sizeof s->mode_table);
        s->mode_table[0][2][1] = 0;
        s->mode_table[0][0][1] = 2;
        s->mode_table[0][2][2] = 3;
        s->mode_table[1][2][1] = 0;
        s->mode_table[1][2][2] = 1;
        s->taps = s->taps_max = 1;
        s->binning_max = 2;
        s->skipping_max = 2;
        FillQvMode(s);
    }

    HANDLE handle = W5_NO_DEVICE;
    QV_DEVICE_SETUP* s = nullptr;
};

TEST_F(QvModesTest, TableComesFromTheModelListUnlessTheCameraListsItsModes) {
    // The virtual camera's model: full frame at factor 1, skipping factor 2.
    UpdateDownsampleTable(handle, s);
    EXPECT_EQ(s->mode_table[0][2][1], 0);
    EXPECT_EQ(s->mode_table[1][2][1], 0);
    EXPECT_EQ(s->mode_table[1][2][2], 1);
    EXPECT_EQ(s->binning_max, 1);
    EXPECT_EQ(s->skipping_max, 2);

    // The camera's own list: each mode at its vertical binning, 8-bit modes in row 0, the
    // first mode of a binning kept; a binning outside the table is passed over.
    modeListAnswer = 1;
    modes.push_back({100, 100, 1, 9, 9, 0, 0});
    modes.push_back({100, 100, 1, 0, 0, 0, 0});
    UpdateDownsampleTable(handle, s);
    EXPECT_EQ(s->mode_table[0][2][1], 0);
    EXPECT_EQ(s->mode_table[0][0][1], 2);
    EXPECT_EQ(s->mode_table[0][2][2], 3);
    EXPECT_EQ(s->mode_table[1][2][1], 0);
    EXPECT_EQ(s->mode_table[1][2][2], kQvNoMode);
    EXPECT_EQ(s->binning_max, 2);
    EXPECT_EQ(s->skipping_max, 1);
    for (uint32_t row = 0; row < kQvModeRows; ++row)
        for (uint32_t f = 3; f < kQvModeFactors; ++f)
            EXPECT_EQ(s->mode_table[0][row][f], kQvNoMode) << row << "," << f;

    // A camera that describes modes without end still gets a table.
    modes.assign(300, ZAMODE{64, 64, 1, 1, 1, 0, 0});
    UpdateDownsampleTable(handle, s);
    EXPECT_EQ(s->mode_table[0][2][1], 0);

    // A mode list that cannot be read leaves the table empty; so does an unknown model.
    modeListAnswer = -1;
    UpdateDownsampleTable(handle, s);
    EXPECT_EQ(s->binning_max, 0);
    EXPECT_EQ(s->skipping_max, 0);
    modeListAnswer = 0;
    s->serial_number = 0x000F00FF;
    UpdateDownsampleTable(handle, s);
    EXPECT_EQ(s->binning_max + s->skipping_max, 0);
}

TEST_F(QvModesTest, SensorModeListHasEveryModeOfTheTapRowsButSkippingFactorOne) {
    UseTestTable();
    s->mode_table[0][3][1] = 0; // a second tap row, outside the taps the camera has
    ASSERT_EQ(s->sensor_mode_count, 3);
    const QvSensorMode expected[] = {{1, 0, 1, 0}, {2, 0, 1, 3}, {2, 1, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s->sensor_modes[i].downsampling, expected[i].downsampling) << i;
        EXPECT_EQ(s->sensor_modes[i].downsampling_type, expected[i].downsampling_type) << i;
        EXPECT_EQ(s->sensor_modes[i].taps, expected[i].taps) << i;
        EXPECT_EQ(s->sensor_modes[i].mode, expected[i].mode) << i;
    }
    // A tap count out of the table's rows is bounded.
    s->taps_max = 1000;
    FillQvMode(s);
    EXPECT_EQ(s->sensor_mode_count, 4);
}

TEST_F(QvModesTest, FactorAndFormatChooseTheMode) {
    const struct {
        int32_t format, color, bits, type;
        DWORD factor;
        int32_t status, mode;
    } cases[] = {
        {QV_RAW8, 0, 8, 0, 1, ZA_OK, 2},   {QV_RAW16, 0, 8, 0, 1, ZA_OK, 0},
        {QV_MONO8, 0, 8, 0, 1, ZA_OK, 2},  {QV_MONO16, 0, 12, 0, 1, ZA_OK, 0},
        {QV_MONO8, 1, 8, 0, 1, ZA_OK, 0},  {QV_RGB24, 1, 8, 0, 1, ZA_OK, 2},
        {QV_RGB32, 1, 12, 0, 1, ZA_OK, 0}, {QV_RAW8, 0, 8, 0, 2, ZA_OK, 3},
        {QV_MONO8, 0, 8, 1, 2, ZA_OK, 1},  {QV_MONO8, 0, 8, 0, 3, 11, -1},
        {QV_MONO8, 0, 8, 0, 0, 11, -1},    {QV_MONO8, 0, 8, 0, 9, 11, -1},
        {QV_MONO8, 0, 8, 2, 1, 11, -1},
    };
    for (const auto& c : cases) {
        UseTestTable();
        s->image_format = c.format;
        s->is_color = c.color;
        s->output_bits = uint8_t(c.bits);
        s->downsampling_type = c.type;
        s->mode = 1;
        s->downsampling = 7;
        s->sensor_mode = -5;
        setModeCalls = 0;
        EXPECT_EQ(qvSetMode(handle, c.factor), c.status) << c.format << " factor " << c.factor;
        if (c.status != ZA_OK) {
            EXPECT_EQ(setModeCalls, 0);
            EXPECT_EQ(s->downsampling, 7); // nothing changed
            continue;
        }
        EXPECT_EQ(setModeMode, uint32_t(c.mode)) << c.format << " factor " << c.factor;
        EXPECT_EQ(s->mode, c.mode);
        EXPECT_EQ(s->downsampling, int32_t(c.factor));
        // The entry of the mode in the sensor-mode list; the 8-bit mode has none.
        const int32_t entry[] = {0, 2, -5, 1};
        EXPECT_EQ(s->sensor_mode, entry[c.mode]) << c.format << " factor " << c.factor;
    }
}

TEST_F(QvModesTest, OnlyAnEightBitModeForADeeperOutputIsRefused) {
    UseTestTable();
    s->mode_table[0][2][1] = kQvNoMode;
    s->image_format = QV_MONO16;
    s->mode = 3;
    EXPECT_EQ(qvSetMode(handle, 1), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(setModeCalls, 0);
    EXPECT_EQ(s->mode, 3);
    s->image_format = QV_MONO8;
    EXPECT_EQ(qvSetMode(handle, 1), ZA_OK);
    EXPECT_EQ(s->mode, 2);
}

TEST_F(QvModesTest, NewModeOrFormatResetsTheRegionSameModeKeepsIt) {
    UseTestTable();
    s->image_format = QV_RAW16;
    s->mode = 1;
    s->exposure = 2000;
    ASSERT_EQ(qvSetMode(handle, 1), ZA_OK);
    EXPECT_EQ(setModeExposure, 2000u);
    EXPECT_EQ(s->exposure, 1000); // read back as the camera applied it
    EXPECT_EQ(s->width, 640);
    EXPECT_EQ(s->mode_descriptor.dwCx, 640);

    auto narrow = [&] {
        s->offset_x = 16;
        s->offset_y = 8;
        s->width = 320;
        s->height = 200;
        s->aeag_roi_x = 4;
        s->aeag_roi_width = 10;
    };
    narrow();
    ASSERT_EQ(qvSetMode(handle, 1), ZA_OK);
    EXPECT_EQ(setModeX, 16u);
    EXPECT_EQ(setModeY, 8u);
    EXPECT_EQ(setModeWidth, 320u);
    EXPECT_EQ(setModeHeight, 200u);
    EXPECT_EQ(s->aeag_roi_x, 4);

    s->format_changed = 1; // the same factor after a format change reads the mode again
    ASSERT_EQ(qvSetMode(handle, 1), ZA_OK);
    EXPECT_EQ(setModeX, 0u);
    EXPECT_EQ(setModeWidth, 640u);
    EXPECT_EQ(s->format_changed, 0);
    EXPECT_EQ(s->aeag_roi_x, 0);
    EXPECT_EQ(s->aeag_roi_width, 640);

    narrow();
    ASSERT_EQ(qvSetMode(handle, 2), ZA_OK); // another mode
    EXPECT_EQ(setModeMode, 3u);
    EXPECT_EQ(setModeX, 0u);
    EXPECT_EQ(setModeY, 0u);
    EXPECT_EQ(setModeWidth, 320u);
    EXPECT_EQ(setModeHeight, 240u);
    EXPECT_EQ(s->aeag_roi_height, 240);
}

TEST_F(QvModesTest, FailedModeChangeReturnsItsStatusGainLimitFollowsTheMode) {
    UseTestTable();
    s->image_format = QV_RAW16;
    s->ag_max_limit = 30.0f;
    maxGainDb = 18.0f;
    ASSERT_EQ(qvSetMode(handle, 1), ZA_OK);
    EXPECT_EQ(s->gain_max, 18.0f);
    EXPECT_EQ(s->gain_min, 1.0f);
    EXPECT_EQ(s->ag_max_limit, 18.0f);
    maxGainDb = 24.0f;
    ASSERT_EQ(qvSetMode(handle, 1), ZA_OK);
    EXPECT_EQ(s->ag_max_limit, 18.0f); // never raised by a mode

    setModeResult = ZA_ERR_WRITE;
    s->exposure = 4000;
    EXPECT_EQ(qvSetMode(handle, 2), ZA_ERR_WRITE);
    EXPECT_EQ(s->exposure, 4000); // not read back after a failure
    EXPECT_EQ(s->downsampling, 2);
}

TEST_F(QvModesTest, SetParamsChoosesTheBankAndTheLookUpTable) {
    using W = std::vector<std::pair<uint32_t, uint32_t>>;
    const uint32_t raw = ZA_EXT_RAW_MODES, lut = ZA_EXT_LUT_ENABLE;
    const struct {
        int32_t format, color, mode, lutEnable;
        W writes;
        int lutDefault; // -1: no table sent
        uint32_t minBandwidth;
    } cases[] = {
        {QV_RGB24, 1, 0, 0, W{{raw, 0}, {lut, 0}}, -1, 300},
        {QV_MONO8, 1, 2, 0, W{{raw, 0}, {lut, 0}}, -1, 150},
        {QV_RAW16, 0, 0, 0, W{{raw, 1}, {lut, 0}}, -1, 300},
        {QV_RAW8, 0, 2, 0, W{{raw, 1}, {lut, 1}}, 1, 150},
        {QV_MONO8, 0, 2, 1, W{{raw, 1}, {lut, 1}}, 0, 150},
    };
    for (const auto& c : cases) {
        s->image_format = c.format;
        s->is_color = c.color;
        s->mode = c.mode;
        s->lut_enable = c.lutEnable;
        rawBank = false;
        extensionWrites.clear();
        luts.clear();
        SetParams(handle, s);
        EXPECT_EQ(extensionWrites, c.writes) << c.format << " mode " << c.mode;
        ASSERT_EQ(luts.size(), c.lutDefault < 0 ? 0u : 1u) << c.format;
        if (c.lutDefault >= 0) {
            EXPECT_EQ(luts[0].version, 1);
            EXPECT_EQ(luts[0].size, 4108);
            EXPECT_EQ(luts[0].useDefault, uint32_t(c.lutDefault));
            EXPECT_LT(luts[0].last, sizeof luts[0].table);
        }
        EXPECT_EQ(s->bandwidth_min, c.minBandwidth) << c.format;
    }
    // A mode without a raw variant leaves the raw bank.
    modes[0].dwRDO = 0;
    s->image_format = QV_RAW16;
    s->mode = 0;
    extensionWrites.clear();
    rawBank = false;
    auto descriptorWithoutVariant = [](DeviceHandle*, _CAMERA*, uint32_t mode, ZAMODE* out) -> int32_t {
        if (mode >= modes.size()) return ZA_ERR_INVALID_ARGUMENT;
        *out = modes[mode];
        return ZA_OK;
    };
    ToDevice(handle)->link->runtime->family.GetModeDescriptor = descriptorWithoutVariant;
    SetParams(handle, s);
    EXPECT_EQ(extensionWrites, (W{{raw, 1}, {raw, 0}, {lut, 0}}));
    // Other families have no minimum bandwidth of their own here.
    s->family = FAMILY_ZE;
    s->bandwidth_min = 77;
    SetParams(handle, s);
    EXPECT_EQ(s->bandwidth_min, 77u);
}

} // namespace
