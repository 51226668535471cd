// The whole vocabulary on simulated cameras opened through the high-level layer: every name's
// answers to ":value", ":min", ":max" and ":inc", a write and what it reads back, names and
// types that are refused, and values the camera rounds read back as the camera applied them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "device/camera_context.h"
#include "qv/param_table.h"
#include "qv_camera_fixture.h"

namespace {

using namespace qvtest;

// An answer is the text the parameter reads as; "*" stands for one the camera decides (not a
// refusal), "!N" for the status N.
struct Row {
    const char* name;
    const char* answers[4]; // ":value", ":min", ":max", ":inc"
    const char* write;      // a value to write (parsed as the parameter's natural type), or null
    const char* result;     // "!N" for the write's status, else the ":value" read after it ("*": any)
};

std::string Refusal(int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "!%d", status);
    return text;
}

struct CameraCase {
    const char* name;
    uint32_t serial;
    const char* code;
    bool usb2;
    std::span<const Row> rows;
};

class QvVocabulary : public ::testing::TestWithParam<CameraCase> {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true);
        // The bus is not measured: on the virtual clock the link would seem too slow to open.
        ASSERT_EQ(qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0), QV_OK);
        const CameraCase& c = GetParam();
        if (c.usb2) {
            w5sim::Usb2CameraConfig config;
            config.serialNumber = c.serial;
            ASSERT_GE(bed.addUsb2Camera(config), 0);
        } else {
            bed.addUsb3Camera(Camera(c.serial, c.code, "left"));
        }
        // A USB 2.0 camera is listed once it has come back with its firmware.
        DWORD count = 0;
        for (int i = 0; i < 10 && count == 0; ++i)
            ASSERT_EQ(qvGetNumberDevices(&count), QV_OK);
        ASSERT_EQ(count, 1u);
        ASSERT_EQ(qvOpenDevice(0, &handle), QV_OK);
    }
    void TearDown() override {
        EXPECT_EQ(qvCloseDevice(handle), QV_OK);
        EXPECT_EQ(qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 1), QV_OK);
        w5clock::UseVirtualClock(false);
    }

    // The answer to name + modifier in the parameter's own type, numbers as text.
    std::string Read(const std::string& name, const char* modifier) {
        const ParamRow* row = FindParam(name.c_str());
        const std::string text = name + modifier;
        char out[64];
        if (row != nullptr && row->natural == PRM_TYPE_INT) {
            int32_t v = 0;
            if (int32_t s = qvGetParamInt(handle, text.c_str(), &v)) return Refusal(s);
            std::snprintf(out, sizeof out, "%d", v);
            return out;
        }
        if (row != nullptr && row->natural == PRM_TYPE_FLOAT) {
            float v = 0;
            if (int32_t s = qvGetParamFloat(handle, text.c_str(), &v)) return Refusal(s);
            std::snprintf(out, sizeof out, "%f", double(v));
            return out;
        }
        std::vector<char> buffer(4096, '\0');
        if (int32_t s = qvGetParamString(handle, text.c_str(), buffer.data(), DWORD(buffer.size())))
            return Refusal(s);
        return buffer.data();
    }
    int32_t Write(const char* name, const char* value) {
        const ParamRow* row = FindParam(name);
        if (row != nullptr && row->natural == PRM_TYPE_INT) return qvSetParamInt(handle, name, std::atoi(value));
        if (row != nullptr && row->natural == PRM_TYPE_FLOAT)
            return qvSetParamFloat(handle, name, float(std::atof(value)));
        return qvSetParamString(handle, name, value, DWORD(std::strlen(value) + 1));
    }
    void Check(const Row& row) {
        const char* modifiers[] = {":value", ":min", ":max", ":inc"};
        for (int i = 0; i < 4; ++i) {
            const std::string got = Read(row.name, modifiers[i]);
            if (std::strcmp(row.answers[i], "*") == 0) {
                EXPECT_TRUE(got.empty() || got[0] != '!') << row.name << modifiers[i] << ": " << got;
            } else {
                EXPECT_EQ(got, row.answers[i]) << row.name << modifiers[i];
            }
        }
        if (row.write == nullptr) return;
        const int32_t status = Write(row.name, row.write);
        if (row.result[0] == '!') {
            EXPECT_EQ(status, std::atoi(row.result + 1)) << row.name << " := " << row.write;
            return;
        }
        EXPECT_EQ(status, QV_OK) << row.name << " := " << row.write;
        if (std::strcmp(row.result, "*") != 0) {
            EXPECT_EQ(Read(row.name, ":value"), row.result) << row.name << " := " << row.write;
        }
    }
    int32_t ReadInt(const char* name) {
        int32_t v = -1;
        EXPECT_EQ(qvGetParamInt(handle, name, &v), QV_OK) << name;
        return v;
    }

    w5sim::UsbTestbed bed;
    HANDLE handle = W5_NO_DEVICE;
};

// A monochrome USB 3.0 EV76C560 camera as the first open leaves it: output format mono 8-bit,
// free run, the selectors on their first input, output and LED. Rows run in order: a write
// changes what later rows read.
const Row kEv76Rows[] = {
    // Exposure, gain, mode and geometry.
    {"exposure", {"*", "*", "*", "1"}, "5000", "*"}, // the camera rounds: checked below
    {"gain", {"*", "*", "*", "0.100000"}, nullptr, nullptr},
    {"sensor_mode", {"0", "0", "*", "1"}, "0", "0"},
    {"shutter_type", {"0", "0", "0", "1"}, "1", "!106"},
    {"downsampling", {"1", "1", "*", "1"}, "0", "!101"},
    {"downsampling_type", {"0", "0", "1", "1"}, "2", "!101"},
    {"imgdataformat", {"0", "0", "6", "1"}, "7", "!101"},
    {"sensor_taps", {"1", "1", "1", "1"}, "1", "!106"},
    {"sensor_pixel_clock_freq_hz", {"*", "*", "*", "1"}, "1", "!106"},
    {"sensor_pixel_clock_freq_index", {"0", "0", "0", "1"}, "1", "!101"},
    {"sensor_bit_depth", {"10", "10", "10", "2"}, "10", "!106"},
    {"output_bit_depth", {"8", "8", "8", "2"}, "10", "!101"}, // mono 8-bit: 8 only
    {"output_bit_packing", {"*", "0", "*", "1"}, "1", "!101"},
    {"iscolor", {"0", "0", "1", "1"}, "1", "!109"},
    {"cfa", {"0", "0", "6", "1"}, "0", "!109"},
    {"framerate", {"*", "*", "*", "0.100000"}, nullptr, nullptr},
    {"offsetX", {"0", "0", "0", "4"}, "4", "!101"}, // the region is the whole mode
    {"offsetY", {"0", "0", "0", "2"}, "1", "!101"},
    {"width", {"*", "4", "*", "4"}, "6", "!101"},
    {"height", {"*", "2", "*", "2"}, "3", "!101"},
    {"width", {"*", "4", "*", "4"}, "640", "640"},
    {"offsetX", {"0", "0", "*", "4"}, "8", "8"},
    // Colour, look-up table and automatic control.
    {"LUTEnable", {"!106", "!106", "!106", "!106"}, "1", "!106"},
    {"LUTIndex", {"!106", "!106", "!106", "!106"}, "1", "!106"},
    {"LUTValue", {"!106", "!106", "!106", "!106"}, "1", "!106"},
    {"cms", {"0", "0", "2", "1"}, "3", "!101"},
    {"apply_cms", {"0", "0", "1", "1"}, "1", "1"},
    {"input_cms_profile", {"", "!107", "!107", "!107"}, "", "!101"},
    {"output_cms_profile", {"", "!107", "!107", "!107"}, "out.icm", "out.icm"},
    {"wb_kr", {"*", "0.000000", "8.000000", "0.010000"}, "2.5", "2.500000"},
    {"wb_kg", {"*", "0.000000", "8.000000", "0.010000"}, "8.01", "!101"},
    {"wb_kb", {"*", "0.000000", "8.000000", "0.010000"}, "0", "0.000000"},
    {"manual_wb", {"!107", "!107", "!107", "!107"}, "7", "*"},
    {"auto_wb", {"0", "0", "1", "1"}, "2", "!101"},
    {"gammaY", {"0.470000", "0.300000", "1.000000", "0.010000"}, "0.29", "!101"},
    {"gammaC", {"0.800000", "0.000000", "1.000000", "0.010000"}, "1", "1.000000"},
    {"sharpness", {"0.000000", "-4.000000", "4.000000", "0.010000"}, "-4", "-4.000000"},
    // The first open's matrix: rows (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (0, 0, 1, 0).
    {"ccMTX00", {"1.000000", "-8.000000", "8.000000", "0.010000"}, "-8.5", "!101"},
    {"ccMTX01", {"0.000000", "-8.000000", "8.000000", "0.010000"}, "-8", "-8.000000"},
    {"ccMTX02", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX03", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX10", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX11", {"1.000000", "-8.000000", "8.000000", "0.010000"}, "0.5", "0.500000"},
    {"ccMTX12", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX13", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX20", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX21", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX22", {"1.000000", "-8.000000", "8.000000", "0.010000"}, "8.01", "!101"},
    {"ccMTX23", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX30", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX31", {"0.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX32", {"1.000000", "-8.000000", "8.000000", "0.010000"}, nullptr, nullptr},
    {"ccMTX33", {"0.000000", "-8.000000", "8.000000", "0.010000"}, "8", "8.000000"},
    {"defccMTX", {"!107", "!107", "!107", "!107"}, "1", "*"},
    {"aeag", {"0", "0", "1", "1"}, "1", "1"},
    {"aeag_roi_offset_x", {"0", "0", "0", "1"}, "1", "!101"},
    {"aeag_roi_width", {"*", "0", "*", "1"}, "100", "100"},
    {"aeag_roi_offset_x", {"0", "0", "*", "1"}, "8", "8"},
    {"aeag_roi_offset_y", {"0", "0", "0", "1"}, "1", "!101"},
    {"aeag_roi_height", {"*", "0", "*", "1"}, "0", "0"},
    {"exp_priority", {"0.800000", "0.000000", "1.000000", "0.010000"}, "1.01", "!101"},
    {"ae_max_limit", {"100000", "0", "1000000", "1"}, "1000000", "1000000"},
    {"ag_max_limit", {"*", "*", "*", "0.100000"}, nullptr, nullptr},
    {"aeag_level", {"40", "10", "90", "1"}, "9", "!101"},
    {"bpc", {"0", "0", "1", "1"}, "1", "1"}, // the bad-pixel list from the camera's flash
    // Trigger, digital I/O, bandwidth and buffers.
    {"trigger_source", {"0", "0", "3", "1"}, "4", "!101"},
    {"trigger_selector", {"0", "0", "3", "1"}, "1", "!12"}, // EV76C560: not 1 and not 4
    {"trigger_selector", {"0", "0", "3", "1"}, "2", "2"},
    {"acq_timing_mode", {"0", "0", "1", "1"}, "1", "1"},
    {"acq_frame_burst_count", {"1", "1", "65535", "1"}, "-1", "!101"},
    {"trigger_software", {"0", "0", "1", "1"}, nullptr, nullptr},
    {"trigger_delay", {"!106", "!106", "!106", "!106"}, "0", "!106"},
    {"gpi_selector", {"1", "1", "1", "1"}, "2", "!11"},
    {"gpi_mode", {"0", "0", "1", "1"}, "1", "1"},
    {"gpi_level", {"*", "0", "1", "1"}, "1", "!109"},
    {"gpo_selector", {"1", "1", "1", "1"}, "0", "!11"},
    {"gpo_mode", {"0", "0", "9", "1"}, "10", "!101"},
    {"led_selector", {"1", "1", "3", "1"}, "4", "!11"},
    // Read on family 3 only, written here; the family refuses the modes it lacks.
    {"led_mode", {"!106", "!106", "!106", "!106"}, "2", "!11"},
    {"led_mode", {"!106", "!106", "!106", "!106"}, "3", "*"},
    {"dbnc_en", {"0", "0", "1", "1"}, "1", "1"},
    {"dbnc_pol", {"0", "0", "1", "1"}, "2", "!101"},
    {"dbnc_t0", {"0", "0", "8191", "1"}, "8191", "8191"},
    {"dbnc_t1", {"0", "0", "8191", "1"}, "8192", "!101"},
    {"available_bandwidth", {"*", "0", "*", "1"}, "1", "!109"},
    {"limit_bandwidth", {"3240", "300", "3600", "1"}, "299", "!101"}, // 1.3 MP group, the first mode's 16 bits
    {"buffer_policy", {"0", "0", "1", "1"}, "1", "1"},
    {"acq_buffer_size", {"*", "*", "*", "*"}, nullptr, nullptr},
    {"acq_transport_buffer_size", {"*", "*", "*", "*"}, nullptr, nullptr},
    {"buffers_queue_size", {"*", "3", "*", "1"}, "2", "!101"},
    {"recent_frame", {"0", "0", "1", "1"}, "1", "1"},
    // Identification, versions, cooling, HDR, flash files and the process-wide values.
    {"debug_level", {"*", "0", "100", "1"}, nullptr, nullptr},
    {"auto_bandwidth_calculation", {"0", "0", "1", "1"}, "2", "!101"},
    {"device_name", {"W5-U3-E5M", "W5-U3-E5M", "W5-U3-E5M", "W5-U3-E5M"}, "x", "!109"},
    {"device_type", {"USB3.0", "USB3.0", "USB3.0", "USB3.0"}, "x", "!109"},
    {"device_model_id", {"42", "42", "42", "42"}, "1", "!109"},
    {"device_sn", {"1310786", "1310786", "1310786", "1310786"}, "1", "!109"},
    {"device_inst_path", {"*", "*", "*", "*"}, "x", "!109"},
    {"device_user_id", {"left", "left", "left", "left"}, "right", "right"},
    {"isexist", {"1", "0", "1", "1"}, "0", "!109"},
    {"api_version", {"*", "*", "*", "*"}, "1", "!109"},
    {"drv_version", {"*", "*", "*", "*"}, "1", "!109"},
    {"version_mcu1", {"*", "*", "*", "*"}, "1", "!109"},
    {"version_mcu2", {"!12", "!12", "!12", "!12"}, "1", "!109"}, // one microcontroller
    {"version_fpga1", {"*", "*", "*", "*"}, "1", "!109"},
    {"iscooled", {"0", "0", "1", "1"}, "1", "!109"},
    {"cooling", {"!106", "!106", "!106", "!106"}, "1", "!106"}, // no cooler
    {"target_temp", {"!106", "!106", "!106", "!106"}, "-10", "!106"},
    {"chip_temp", {"*", "!100", "!100", "!100"}, "1", "!109"},
    {"hous_temp", {"*", "!100", "!100", "!100"}, "1", "!109"},
    {"hdr", {"!106", "!106", "!106", "!106"}, "1", "!106"},
    {"hdr_t1", {"!106", "!106", "!106", "!106"}, "1", "!106"},
    {"hdr_t2", {"!106", "!106", "!106", "!106"}, "1", "!106"},
    {"hdr_kneepoint1", {"!106", "!106", "!106", "!106"}, "1", "!106"},
    {"hdr_kneepoint2", {"!106", "!106", "!106", "!106"}, "1", "!106"},
    {"ffs_file_name", {"", "", "", ""}, "f.txt", "f.txt"},
    {"read_file_ffs", {"", "", "", ""}, "x", "!109"}, // no such file yet: nothing read
    {"write_file_ffs", {"!106", "!106", "!106", "!106"}, "text", "*"},
    {"free_ffs_size", {"*", "*", "*", "*"}, "1", "!109"},
    {"used_ffs_size", {"*", "*", "*", "*"}, "1", "!109"},
    // A mode change: skipping 2 halves the image, the sensor mode follows; sensor mode 0 is
    // binning 1 again.
    {"downsampling_type", {"0", "0", "1", "1"}, "1", "1"},
    {"downsampling", {"1", "1", "2", "1"}, "2", "2"},
    {"width", {"640", "4", "640", "4"}, nullptr, nullptr}, // the whole skipped mode
    {"sensor_mode", {"1", "0", "1", "1"}, "0", "0"},
    {"downsampling_type", {"0", "0", "1", "1"}, nullptr, nullptr},
    {"downsampling", {"1", "1", "1", "1"}, nullptr, nullptr},
    {"width", {"1280", "4", "1280", "4"}, nullptr, nullptr},
};

// Where a colour CMV2000 camera answers otherwise: colour, up to 12 output bits with packing,
// trigger selector 4 refused, and the HDR times and knee points kept in order.
const Row kCmv2000Rows[] = {
    {"iscolor", {"1", "0", "1", "1"}, nullptr, nullptr},
    {"imgdataformat", {"0", "0", "6", "1"}, "1", "1"}, // mono 16-bit: the depth is free again
    {"output_bit_depth", {"10", "8", "12", "2"}, "12", "12"},
    {"output_bit_packing", {"0", "0", "0", "1"}, "1", "!12"}, // cannot pack
    {"imgdataformat", {"1", "0", "6", "1"}, "5", "5"}, // raw 8-bit: 8 bits, no packing
    {"output_bit_depth", {"8", "8", "8", "2"}, "12", "!101"},
    {"trigger_selector", {"0", "0", "3", "1"}, "4", "!101"}, // beyond the range it reads
    {"limit_bandwidth", {"3240", "800", "3600", "1"}, nullptr, nullptr}, // 16-bit modes
    {"hdr", {"*", "0", "1", "1"}, "2", "!101"},
    {"hdr_t2", {"*", "*", "100", "1"}, "101", "!101"},
    {"hdr_t1", {"*", "0", "*", "1"}, "0", "0"},
    {"hdr_t2", {"*", "0", "100", "1"}, "60", "60"},
    {"hdr_t1", {"0", "0", "60", "1"}, "61", "!101"},
    {"hdr_kneepoint2", {"*", "*", "100", "1"}, "80", "80"},
    {"hdr_kneepoint1", {"*", "0", "80", "1"}, "81", "!101"},
    {"device_name", {"W5-U3-C2C", "W5-U3-C2C", "W5-U3-C2C", "W5-U3-C2C"}, nullptr, nullptr},
};

// A USB 2.0 MT9P031 camera: the shutter type follows the trigger, the trigger delay and the
// 14 output modes are its own, packing is fixed, no LEDs and no flash files.
const Row kUsb2Rows[] = {
    {"device_type", {"USB2.0", "USB2.0", "USB2.0", "USB2.0"}, nullptr, nullptr},
    {"limit_bandwidth", {"372", "150", "392", "1"}, nullptr, nullptr},
    {"shutter_type", {"1", "1", "1", "1"}, "1", "!101"}, // free run
    {"trigger_source", {"0", "0", "3", "1"}, "1", "1"},
    {"shutter_type", {"*", "1", "2", "1"}, "2", "2"},
    {"trigger_delay", {"0", "0", "120000", "1"}, "120001", "!11"},
    {"trigger_delay", {"0", "0", "120000", "1"}, "0", "0"},
    {"output_bit_depth", {"12", "8", "12", "2"}, "11", "!101"}, // the deepest it takes
    {"output_bit_packing", {"1", "1", "1", "0"}, "1", "!101"}, // mono 8-bit first
    {"imgdataformat", {"0", "0", "6", "1"}, "1", "1"},
    {"output_bit_packing", {"1", "1", "1", "0"}, "1", "!106"},
    {"offsetX", {"0", "0", "0", "2"}, nullptr, nullptr},
    {"gpi_selector", {"1", "1", "4", "1"}, "4", "4"},
    {"gpo_mode", {"0", "0", "11", "1"}, "11", "11"},
    {"led_selector", {"!106", "!106", "!106", "!106"}, "1", "!106"},
    {"ffs_file_name", {"!106", "!106", "!106", "!106"}, "f.txt", "!106"},
    {"hdr", {"!106", "!106", "!106", "!106"}, nullptr, nullptr},
};

TEST_P(QvVocabulary, NamesAnswerAndTakeTheirValues) {
    for (const Row& row : GetParam().rows) Check(row);

    // Names and types that are refused, whichever the camera.
    int32_t i = 0;
    float f = 0;
    EXPECT_EQ(qvGetParamInt(handle, "exposures", &i), QV_UNKNOWN_PARAM);
    EXPECT_EQ(qvSetParamInt(handle, "Exposure", 1000), QV_UNKNOWN_PARAM);
    EXPECT_EQ(qvGetParamInt(handle, ":min", &i), QV_UNKNOWN_PARAM);
    EXPECT_EQ(qvGetParamInt(handle, "device_name", &i), QV_WRONG_PARAM_TYPE);
    EXPECT_EQ(qvGetParamFloat(handle, "device_type", &f), QV_WRONG_PARAM_TYPE);
    EXPECT_EQ(qvSetParamInt(handle, "device_user_id", 5), QV_WRONG_PARAM_TYPE);
    EXPECT_EQ(qvSetParamInt(handle, "input_cms_profile", 5), QV_WRONG_PARAM_TYPE);
    DWORD size = 4;
    QV_PRM_TYPE odd = QV_PRM_TYPE(3);
    EXPECT_EQ(qvGetParam(handle, "exposure", &i, &size, &odd), QV_WRONG_PARAM_TYPE);
    EXPECT_EQ(qvSetParam(handle, "exposure", &i, 4, QV_PRM_TYPE(3)), QV_INVALID_ARG);
    EXPECT_EQ(qvSetParamInt(handle, "iscolor", 0), QV_READ_ONLY_PARAM);

    // What the camera applied reads back: it rounds the exposure to its line time, and the
    // region is what it set.
    for (int32_t asked : {5000, 20003, 777}) {
        ASSERT_EQ(qvSetParamInt(handle, "exposure", asked), QV_OK) << asked;
        EXPECT_EQ(ReadInt("exposure"), zaGetExposure(handle)) << asked;
        EXPECT_NEAR(ReadInt("exposure"), asked, 100) << asked;
    }
    ASSERT_EQ(qvSetParamInt(handle, "height", 480), QV_OK);
    ASSERT_EQ(qvSetParamInt(handle, "offsetY", 16), QV_OK);
    const _CAMERA* cam = ToDevice(handle)->camera;
    EXPECT_EQ(ReadInt("width"), int32_t(cam->roiWidth));
    EXPECT_EQ(ReadInt("height"), int32_t(cam->roiHeight));
    EXPECT_EQ(ReadInt("offsetY"), int32_t(cam->roiY));
    EXPECT_EQ(ReadInt("height"), 480);
    float db = 0, applied = 0;
    ASSERT_EQ(qvGetParamFloat(handle, "gain:max", &db), QV_OK);
    ASSERT_EQ(qvSetParamFloat(handle, "gain", db / 3), QV_OK);
    ASSERT_EQ(qvGetParamFloat(handle, "gain", &f), QV_OK);
    ASSERT_EQ(zaGetGainVal(handle, &applied), ZA_OK);
    EXPECT_FLOAT_EQ(f, applied);
}

INSTANTIATE_TEST_SUITE_P(Cameras, QvVocabulary,
                         ::testing::Values(CameraCase{"Ev76Mono", kEv76Mono, "U3E5", false, kEv76Rows},
                                           CameraCase{"Cmv2000Colour", kCmv2000Colour, "U3C2", false,
                                                      kCmv2000Rows},
                                           CameraCase{"Usb2Mt9p031", 0x00020021, "", true, kUsb2Rows}),
                         [](const ::testing::TestParamInfo<CameraCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(QvVocabularyTable, EveryNameHasItsRow) {
    for (std::span<const ParamRow> family :
         {kExposureGeometryParams, kModeParams, kColourParams, kTriggerIoParams, kIdentificationParams})
        for (const ParamRow& p : family) {
            bool listed = false;
            for (const Row& row : kEv76Rows) listed = listed || std::strcmp(row.name, p.name) == 0;
            EXPECT_TRUE(listed) << p.name;
        }
}

} // namespace
