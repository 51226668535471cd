// docs/qv_parameters.md is written from the parameter table, so the list a user reads names
// every parameter the library answers to, with its type and access, and nothing else. The
// test fails when the file differs; W5_WRITE_DOCS=1 makes it write the file instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "qv/param_table.h"

namespace {

// The units of the parameters that have one.
const std::map<std::string, std::string> kUnits = {
    {"exposure", "µs"},
    {"gain", "dB (amplitude: +1 dB is ×1.12, +6 dB doubles the signal)"},
    {"sensor_pixel_clock_freq_hz", "Hz"},
    {"sensor_bit_depth", "bits"},
    {"output_bit_depth", "bits"},
    {"framerate", "frames per second"},
    {"offsetX", "pixels"},
    {"offsetY", "pixels"},
    {"width", "pixels"},
    {"height", "pixels"},
    {"aeag_roi_offset_x", "pixels"},
    {"aeag_roi_offset_y", "pixels"},
    {"aeag_roi_width", "pixels"},
    {"aeag_roi_height", "pixels"},
    {"ae_max_limit", "µs"},
    {"ag_max_limit", "dB"},
    {"aeag_level", "per cent"},
    {"trigger_delay", "µs"},
    {"available_bandwidth", "Mbit/s"},
    {"limit_bandwidth", "Mbit/s"},
    {"acq_buffer_size", "bytes"},
    {"acq_transport_buffer_size", "bytes"},
    {"buffers_queue_size", "fields"},
    {"target_temp", "degrees Celsius"},
    {"chip_temp", "degrees Celsius"},
    {"hous_temp", "degrees Celsius"},
    {"hdr_t1", "per cent"},
    {"hdr_t2", "per cent"},
    {"free_ffs_size", "bytes"},
    {"used_ffs_size", "bytes"},
};

const char* TypeName(QV_PRM_TYPE type) {
    switch (type) {
    case PRM_TYPE_INT: return "int";
    case PRM_TYPE_FLOAT: return "float";
    case PRM_TYPE_STRING: return "string";
    }
    return "?";
}

// A side that always answers 106 is none a user has.
std::string Access(const ParamRow& row) {
    const bool reads = row.get != nullptr && row.get != GetNotSupported;
    const bool writes = row.set != nullptr && row.set != SetNotSupported;
    if (reads && writes) return "read, write";
    return reads ? "read" : "write";
}

std::string Document() {
    std::ostringstream out;
    out << "# Parameters of the qv calls\n\n"
           "Written from the library's parameter table by the test `qv_param_list_tests`\n"
           "(tests/qv/param_list_test.cpp), which fails when this file differs from the table;\n"
           "`W5_WRITE_DOCS=1 build/release/tests/qv/qv_param_list_tests` writes it again.\n\n"
           "`qvGetParamInt`, `qvGetParamFloat`, `qvGetParamString` and `qvGetParam` read a parameter by\n"
           "its name, the `qvSetParam…` calls write it. The range on the open camera depends on the\n"
           "camera and its mode: read it with the modifiers `:min`, `:max` and `:inc` after the name\n"
           "(e.g. `exposure:max`). A value outside it is refused (11 for exposure and gain, 101 for the\n"
           "others).\n\n"
           "| name | type | access | unit |\n|---|---|---|---|\n";
    for (std::span<const ParamRow> family :
         {kExposureGeometryParams, kModeParams, kColourParams, kTriggerIoParams, kIdentificationParams}) {
        for (const ParamRow& row : family) {
            const auto unit = kUnits.find(row.name);
            out << "| " << row.name << " | " << TypeName(row.natural) << " | " << Access(row) << " | "
                << (unit == kUnits.end() ? "" : unit->second) << " |\n";
        }
    }
    return out.str();
}

TEST(ParamList, EveryUnitNamesAParameterOfTheTable) {
    for (const auto& [name, unit] : kUnits)
        EXPECT_NE(FindParam(name.c_str()), nullptr) << name << " has a unit but is no parameter";
}

TEST(ParamList, TheDocumentIsTheTable) {
    const std::string expected = Document();
    if (const char* write = std::getenv("W5_WRITE_DOCS"); write && std::string(write) == "1") {
        std::ofstream(W5_PARAM_LIST) << expected;
        GTEST_SKIP() << "wrote " << W5_PARAM_LIST;
    }
    std::ifstream in(W5_PARAM_LIST);
    std::stringstream actual;
    actual << in.rdbuf();
    EXPECT_EQ(actual.str(), expected)
        << W5_PARAM_LIST << " differs from the parameter table; W5_WRITE_DOCS=1 writes it again";
}

} // namespace
