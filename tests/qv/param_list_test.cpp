// docs/qv_parameters.md is written from the parameter table, so the list a user reads names
// every parameter the library answers to, with its type and access, and nothing else. The
// test fails when the file differs; W5_WRITE_DOCS=1 makes it write the file instead.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "qv/param_table.h"
#include "support/written_document.h"

namespace {

// The cameras a parameter works on, by the names of the parameter walk (tests/matrix): "1394
// interline" (interline CCD on IEEE 1394), "1394 cooled" (cooled CCD on IEEE 1394), "USB 2.0",
// "PCIe", "USB 3.0" and "USB 3.0 CMV" (USB 3.0 cameras with a CMV sensor); "all" is every one.
// Parameters not listed here are read and written on every camera.
const std::map<std::string, std::string> kReadOn = {
    {"shutter_type", "USB 2.0, USB 3.0"},
    {"output_bit_depth", "1394 cooled, USB 2.0, PCIe, USB 3.0"},
    {"LUTEnable", "PCIe"},
    {"LUTIndex", "PCIe"},
    {"LUTValue", "PCIe"},
    {"trigger_delay", "USB 2.0"},
    {"gpi_selector", "1394 cooled, USB 2.0, PCIe, USB 3.0"},
    {"gpi_mode", "USB 2.0, PCIe, USB 3.0"},
    {"gpi_level", "USB 2.0, PCIe, USB 3.0"},
    {"gpo_selector", "1394 cooled, USB 2.0, PCIe, USB 3.0"},
    {"gpo_mode", "1394 cooled, USB 2.0, PCIe, USB 3.0"},
    {"led_selector", "PCIe, USB 3.0"},
    {"led_mode", "PCIe"},
    {"acq_buffer_size", "USB 2.0, PCIe, USB 3.0"},
    {"acq_transport_buffer_size", "USB 2.0, USB 3.0"},
    {"device_user_id", "USB 3.0"},
    {"drv_version", "1394 interline, 1394 cooled, USB 2.0, USB 3.0"},
    {"version_mcu1", "1394 cooled, USB 2.0, USB 3.0"},
    {"version_mcu2", "none"},
    {"cooling", "1394 cooled"},
    {"target_temp", "1394 cooled"},
    {"hdr", "USB 3.0 CMV"},
    {"hdr_t1", "USB 3.0 CMV"},
    {"hdr_t2", "USB 3.0 CMV"},
    {"hdr_kneepoint1", "USB 3.0 CMV"},
    {"hdr_kneepoint2", "USB 3.0 CMV"},
    {"ffs_file_name", "USB 3.0"},
    {"read_file_ffs", "USB 3.0"},
    {"free_ffs_size", "USB 3.0"},
    {"used_ffs_size", "USB 3.0"},
};
// Where a parameter is written on fewer cameras than it is read on.
const std::map<std::string, std::string> kWrittenOn = {
    {"shutter_type", "USB 2.0"},
    {"output_bit_depth", "USB 2.0, PCIe, USB 3.0"},
    {"output_bit_packing", "USB 3.0"},
    {"framerate", "USB 2.0, PCIe, USB 3.0"},
    {"gpi_selector", "USB 2.0, PCIe, USB 3.0"},
    {"led_mode", "PCIe, USB 3.0"},
    {"recent_frame", "PCIe, USB 3.0"},
    {"write_file_ffs", "USB 3.0"},
};
// What a parameter answers on the other cameras, where that is not 106 (not for this camera).
// "R / W" where reads and writes answer differently.
const std::map<std::string, std::string> kElsewhere = {
    {"shutter_type", "107 / 106"},      {"framerate", "12"},
    {"device_user_id", "12"},   {"drv_version", "12"},       {"version_mcu1", "12"},         {"version_mcu2", "12"},
};
// What a value beyond the range answers, where that is not 101 (wrong value).
const std::map<std::string, int> kBeyond = {
    {"exposure", 11},     {"gain", 11},         {"framerate", 11},    {"trigger_delay", 11},
    {"gpi_selector", 11}, {"gpo_selector", 11}, {"led_selector", 11},
};
// The values and limits a user needs besides the range the camera reports.
const std::map<std::string, std::string> kValues = {
    {"exposure", "the camera's exposure range in the mode in force; `:inc` 1: every whole µs of it is taken, "
                 "and the read gives the exposure the camera set: whole sensor rows on USB 2.0, USB 3.0 and "
                 "PCIe (U3E5: rows of 15.5625 µs, 1000 reads 996), whole steps of the timing generator on 1394 "
                 "cooled, the value written on 1394 interline"},
    {"gain", "the sensor's gain range; `:inc` 0.1"},
    {"shutter_type", "USB 2.0: 1 or 2 while a trigger source is set, refused (101) free running"},
    {"downsampling", "1 ... `downsampling:max`, the factor of the type in force"},
    {"downsampling_type", "0 binning, 1 skipping (106 where the camera has no skipping)"},
    {"imgdataformat", "0 MONO8, 1 MONO16, 2 RGB24, 3 RGB32, 4 planar RGB, 5 RAW8, 6 RAW16"},
    {"output_bit_depth", "8, 10 or 12; 8 only for 8-bit output (MONO8 on a monochrome camera, RAW8); "
                         "the 1394 cooled cameras refuse every write (101)"},
    {"output_bit_packing", "0 or 1; USB 3.0 cameras able to pack, at 10 bits, not for 8-bit output"},
    {"cfa", "0 none ... 6"},
    {"framerate", "1 / longest frame time ... 1 / frame time of the mode and exposure, `:inc` 0.1; a rate in "
                  "the range reads back as written, one beyond it answers 11. USB 2.0, PCIe MT9P031 and MT9V034: "
                  "a range in every mode; USB 3.0: a range only with `acq_timing_mode` 1 (from 1 / 1.342 s), "
                  "free running `:min` = `:max`, the one rate of exposure and window; PCIe EV76C560 (PXE5): "
                  "that one rate in every mode; 1394: the mode's rate, every write refused (12)"},
    {"offsetX", "even; USB 3.0: multiple of 4 (VITA 16; CMV without horizontal region: 0 only)"},
    {"offsetY", "even"},
    {"width", "multiple of 4 (VITA 16); CMV without horizontal region: the full width only"},
    {"height", "even"},
    {"LUTIndex", "0 ... 1023 (4095 on the two 4096-entry PCIe models)"},
    {"LUTValue", "0 ... 255"},
    {"cms", "0 off, 1 interpolating transform, 2 table transform"},
    {"input_cms_profile", "an ICC file name of at most 4095 characters; empty is refused (101)"},
    {"output_cms_profile", "an ICC file name of at most 4095 characters; empty is refused (101)"},
    {"wb_kr", "0 ... 8.0"},
    {"wb_kg", "0 ... 8.0"},
    {"wb_kb", "0 ... 8.0"},
    {"gammaY", "0.3 ... 1.0"},
    {"gammaC", "0 ... 1.0"},
    {"sharpness", "-4.0 ... 4.0"},
    {"aeag_level", "10 ... 90"},
    {"ae_max_limit", "0 ... 1000000"},
    {"bpc", "0 or 1; 1 needs a bad-pixel list in the camera (else 12)"},
    {"trigger_source", "0 free run, 1 input trigger, 2 input trigger inverted, 3 software trigger; "
                       "not while acquiring (41)"},
    {"trigger_selector", "0 ... 3 (4 on EV76C570 USB 3.0 cameras); 0 only on the other buses"},
    {"acq_timing_mode", "0 free, 1 fixed frame rate"},
    {"acq_frame_burst_count", "1 ... 65535"},
    {"trigger_delay", "0 ... 120000"},
    {"gpi_mode", "0 input off, 1 trigger input"},
    {"gpo_mode", "0 off, 1 on, 2 ... 11 signals; up to 11 on USB 2.0, 9 on USB 3.0, 5 elsewhere; "
                 "2 ... 5 on 1394 cooled (signals only)"},
    {"led_mode", "0 ... 8; LED 1 of a PCIe camera cannot be off (0 refused)"},
    {"dbnc_t0", "0 ... 8191"},
    {"dbnc_t1", "0 ... 8191"},
    {"buffer_policy", "0 hand out library memory, 1 copy"},
    {"buffers_queue_size", "3 ... `:max`: 128 on 1394 and PCIe; USB 2.0: transport buffer size × 2048 / frame "
                           "bytes, USB 3.0: × 1024 / frame bytes, with 2 bytes a pixel until an 8-bit output is "
                           "written (U3E5 as opened: 1 MiB × 1024 / (1280 × 1024 × 2) = 409; 819 after "
                           "`imgdataformat` 0); not while acquiring (41)"},
    {"acq_transport_buffer_size", "64 ... 1024 packets; not while acquiring (41)"},
    {"recent_frame", "0 or 1: keep only the newest field when the ring overruns"},
    {"debug_level", "0 ... 100; levels above 4 silence the trace"},
    {"auto_bandwidth_calculation", "0 or 1, read by the next first open"},
    {"device_user_id", "at most 56 characters; empty on a camera never given one"},
    {"drv_version", "the driver's version; 12 on PCIe, whose driver version is not known"},
    {"version_mcu1", "12 where the camera has no microcontroller of its own"},
    {"version_mcu2", "no camera of the catalogue has a second microcontroller"},
    {"cooling", "0 or 1"},
    {"target_temp", "`:value` only (other modifiers 100)"},
    {"chip_temp", "`:value` only (other modifiers 100)"},
    {"hous_temp", "`:value` only (other modifiers 100)"},
    {"hdr_t1", "0 ... `hdr_t2`"},
    {"hdr_t2", "`hdr_t1` ... 100"},
    {"hdr_kneepoint1", "0 ... `hdr_kneepoint2`"},
    {"hdr_kneepoint2", "`hdr_kneepoint1` ... 100"},
    {"ffs_file_name", "a file name in the camera's flash: 1 to 32 characters, none of ? * /"},
};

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

// Gives the word for the type column from a row's natural type. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when the enum gains a type; until
// then such a row shows a question mark.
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
    // A null handler and GetNotSupported are two ways for a row to say that it has no such side,
    // so both have to be tested; either one keeps the side out of the access column.
    const bool reads = row.get != nullptr && row.get != GetNotSupported;
    const bool writes = row.set != nullptr && row.set != SetNotSupported;
    // Document() searches the returned text for the words read and write to decide which camera
    // columns to fill, so these texts must keep both words spelled this way. Shortening them to r
    // and w would empty both columns.
    if (reads && writes) return "read, write";
    return reads ? "read" : "write";
}

// Gives the entry for a name, or the default where the map has none. It returns by value because
// callers pass literals such as "all", which become temporaries that a returned reference would
// outlive. The name becomes a std::string for the search, so it must not be null, and it has to
// match with its case: LUTIndex is found, lutindex would get the default.
std::string Lookup(const std::map<std::string, std::string>& map, const char* name, const std::string& otherwise) {
    const auto found = map.find(name);
    return found == map.end() ? otherwise : found->second;
}
// Does the same for the map whose values are numbers. With kBeyond and a default of 101, gain
// gives 11, while width, which has no entry, gives 101.
int LookupStatus(const std::map<std::string, int>& map, const char* name, int otherwise) {
    const auto found = map.find(name);
    return found == map.end() ? otherwise : found->second;
}

// Builds the whole Markdown text in memory: a fixed introduction, the table head, then a line for
// each row of the five parameter families. It opens no camera; the text depends on the literals
// here, the parameter table and the maps above, so repeated runs of one build give the same text
// and it can be compared with a stored file.
std::string Document() {
    std::ostringstream out;
    // The literals join into one string, so a piece without its own line end would run into the
    // next. Markdown sees a table because of the blank line before the head and the delimiter line
    // right after it. The head names nine columns; adding, dropping or moving one needs the same
    // change in the delimiter line and in the row output below.
    out << "# Parameters of the qv calls\n\n"
           "Written from the library's parameter table by the test `qv_param_list_tests`\n"
           "(tests/qv/param_list_test.cpp), which fails when this file differs from the table;\n"
           "`W5_WRITE_DOCS=1 build/release/tests/qv/qv_param_list_tests` writes it again.\n\n"
           "`qvGetParamInt`, `qvGetParamFloat`, `qvGetParamString` and `qvGetParam` read a parameter by\n"
           "its name, the `qvSetParam…` calls write it. The range on the open camera depends on the\n"
           "camera and its mode: read it with the modifiers `:min`, `:max` and `:inc` after the name\n"
           "(e.g. `exposure:max`). A value outside it is refused with the status of the column\n"
           "\"beyond the range\"; a value inside it reads back as the camera set it, which the column\n"
           "\"values and limits\" tells where it is not the value written (the exposure's rows).\n"
           "\"read on\" and \"written on\" name the cameras a parameter works on:\n"
           "1394 interline (interline CCD cameras on IEEE 1394), 1394 cooled (cooled CCD cameras on\n"
           "IEEE 1394), USB 2.0, PCIe, USB 3.0, USB 3.0 CMV (USB 3.0 cameras with a CMV sensor), all\n"
           "or none;\n"
           "the other cameras answer the status of the column \"elsewhere\" (106: not for this camera,\n"
           "12: the camera lacks it, 107: no such modifier). The parameter walk (tests/matrix) holds\n"
           "every catalogue camera to this table.\n\n"
           "| name | type | access | unit | read on | written on | elsewhere | beyond the range | values and limits |\n"
           "|---|---|---|---|---|---|---|---|---|\n";
    // Lines come out in this order of families, and within a family in the order of its rows, so
    // moving a row in the table moves its line in the document. A new family has to be added to
    // this list, or its parameters get no line.
    for (std::span<const ParamRow> family :
         {kExposureGeometryParams, kModeParams, kColourParams, kTriggerIoParams, kIdentificationParams}) {
        for (const ParamRow& row : family) {
            // Worked out first because both camera columns depend on it: a side the row lacks gets
            // an empty cell there instead of a list of cameras.
            const std::string access = Access(row);
            // No entry in kReadOn means that the parameter works on all cameras.
            const std::string readOn = Lookup(kReadOn, row.name, "all");
            // A row that cannot be written gets an empty cell, one with an entry in kWrittenOn
            // gets that entry, and the others repeat readOn. Among writable rows, shutter_type
            // takes USB 2.0 from its own entry, while cooling has none and takes 1394 cooled from
            // kReadOn.
            const std::string writtenOn =
                access.find("write") == std::string::npos ? "" : Lookup(kWrittenOn, row.name, readOn);
            // Writes nine cells in the order of the head. The texts go in unescaped, so a map text
            // must not hold a vertical bar or a line break, which would split the table line. For
            // exposure the unit is µs, "elsewhere" falls back to 106 because kElsewhere has no
            // entry, and "beyond the range" shows 11 from kBeyond. A parameter without a unit or
            // remarks leaves those cells empty.
            out << "| " << row.name << " | " << TypeName(row.natural) << " | " << access << " | "
                << Lookup(kUnits, row.name, "") << " | " << (access.find("read") == std::string::npos ? "" : readOn)
                << " | " << writtenOn << " | " << Lookup(kElsewhere, row.name, "106") << " | "
                << LookupStatus(kBeyond, row.name, 101) << " | " << Lookup(kValues, row.name, "") << " |\n";
        }
    }
    return out.str();
}

// Guards the maps against stale or misspelt keys. Document() looks names up from the table's side,
// so a key that matches no row goes unnoticed there: its text is dropped and the parameter shows
// the defaults. This test searches the other way, from each key to the table through FindParam.
TEST(ParamList, EveryEntryNamesAParameterOfTheTable) {
    // These five maps share one type, so a list of pointers walks them without copying any.
    // Another map of texts belongs in this list too.
    for (const auto* map : {&kUnits, &kReadOn, &kWrittenOn, &kElsewhere, &kValues})
        for (const auto& [name, text] : *map) EXPECT_NE(FindParam(name.c_str()), nullptr) << name << ": " << text;
    // kBeyond holds ints, which makes it a different map type and calls for a loop of its own.
    for (const auto& [name, status] : kBeyond) EXPECT_NE(FindParam(name.c_str()), nullptr) << name;
}

// Hands the freshly built text to ExpectWrittenDocument. After a wanted change to the table, a map
// or the introduction, the file has to be written again before this test passes.
TEST(ParamList, TheDocumentIsTheTable) {
    ExpectWrittenDocument(W5_PARAM_LIST, Document(), "the parameter table");
}

} // namespace
