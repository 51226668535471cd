// The high-level interface's state of a camera, the last part of the camera context: every
// process and handle that opens the camera sees the same values. Plain data only; what the
// high-level layer keeps per process (the device mutex, the bitmap of the last conversion,
// the library's image buffers) lives in its side-table part (qv/qv_runtime.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "w5api/za.h"

inline constexpr uint32_t kQvDownsamplingTypes = 2; // 0 binning, 1 skipping
inline constexpr uint32_t kQvModeRows = 6;          // 0 8-bit modes; 1 + taps the modes of that many taps
inline constexpr uint32_t kQvModeFactors = 9;       // factor 1..8; column 0 unused
inline constexpr uint8_t kQvNoMode = 255;
inline constexpr uint32_t kQvMaxSensorModes = 16;
inline constexpr uint32_t kQvPixelClocks = 128;
inline constexpr uint32_t kQvSelectorValues = 16; // GPI, GPO and LED selectors, debounce inputs
inline constexpr size_t kQvTextLength = 4096;

// One selectable combination of the sensor-mode list.
struct QvSensorMode {
    int32_t downsampling;
    int32_t downsampling_type;
    int32_t taps;
    int32_t mode; // hardware mode index
};
static_assert(sizeof(QvSensorMode) == 16);

struct QV_DEVICE_SETUP {
    // Identity and current settings.
    uint32_t open_count; // open high-level handles of the camera, all processes; atomic
    int32_t exposure;    // microseconds, read back from the camera after every mode change
    float gain;          // dB
    float gain_max, gain_min;
    int32_t offset_x, offset_y, width, height; // region of interest
    uint32_t serial_number;
    int32_t family;       // FAMILY of zaGetModelFamily
    char model_code[4];   // four characters, not terminated
    int32_t is_color;
    int32_t mode;         // hardware mode index in force
    ZAMODE mode_descriptor; // of the mode in force: sensor width and height first

    // Downsampling and the mode table [type][row][factor].
    int32_t downsampling, downsampling_max, binning_max, skipping_max;
    int32_t taps, taps_max; // taps_max: the number of tap rows
    int32_t downsampling_type;
    uint8_t mode_table[kQvDownsamplingTypes][kQvModeRows][kQvModeFactors];
    uint8_t pad0[128 - kQvDownsamplingTypes * kQvModeRows * kQvModeFactors];

    // Look-up table.
    int32_t lut_enable, lut_index;
    LUT lut;

    // Formats and clocks.
    int32_t image_format; // QV_DATA_FORMAT
    int32_t pixel_clock_index, pixel_clock_index_max;
    uint32_t pixel_clocks[kQvPixelClocks]; // Hz by index
    uint8_t sensor_bits, sensor_bits_min, sensor_bits_max;
    uint8_t output_bits, output_bits_min, output_bits_max;
    uint8_t pad1[2];
    int32_t bit_packing;

    // Image delivery (the bitmap and the buffer list are per process).
    int32_t buffer_policy; // 0 hand out library memory, 1 copy

    // Triggers and digital I/O.
    int32_t shutter_type, trigger_source, trigger_selector, trigger_delay, acq_timing_mode, frame_burst_count;
    int32_t gpi_selector, gpo_selector, led_selector; // counted from 1
    int32_t gpi_mode[kQvSelectorValues], gpo_mode[kQvSelectorValues], led_mode[kQvSelectorValues];

    // Buffers.
    int32_t acq_buffer_size, transport_buffer_size; // bytes
    int32_t buffers_queue_size;                     // field buffers
    uint32_t pad2; // the filter's doubles on 8-byte boundaries

    // Colour and automatic control.
    ZAFILTER filter;
    int32_t manual_wb_request, auto_wb, aeag;
    int32_t aeag_roi_x, aeag_roi_y, aeag_roi_width, aeag_roi_height; // the exposure region
    float exp_priority;
    int32_t ae_max_limit; // microseconds
    float ag_max_limit;   // dB
    int32_t aeag_level;   // per cent
    int32_t aeag_skip;    // the controller does not learn from the current image
    int32_t bpc, cms_mode, apply_cms;
    char input_cms_profile[kQvTextLength];
    char output_cms_profile[kQvTextLength];

    // Debounce, cooling, bandwidth (Mbit/s).
    int32_t dbnc_enable[kQvSelectorValues];
    int32_t dbnc_t0, dbnc_t1;
    int32_t dbnc_polarity[kQvSelectorValues];
    int32_t recent_frame, cooling;
    float target_temp; // degrees Celsius
    uint32_t bandwidth_measured, bandwidth_max, bandwidth_limit, bandwidth_assumed, bandwidth_min;

    // Sensor modes and flags.
    int32_t format_changed;
    int32_t sensor_mode_count;
    int32_t sensor_mode; // entry of the mode in force
    QvSensorMode sensor_modes[kQvMaxSensorModes];
    int32_t trigger_software_value;
    int32_t acquiring;
    char ffs_file_name[kQvTextLength];
    // Odd while a writer changes the settings every field is compared with (mode, exposure,
    // gain and region); raised by each change (qv/qv_settings.h). It also makes the record a
    // whole number of 8-byte words: the context ends here on every build.
    uint32_t settings_sequence;
};

// The same layout on 32-bit and 64-bit builds.
static_assert(sizeof(ZAMODE) == 28);
static_assert(sizeof(LUT) == 4108);
static_assert(offsetof(QV_DEVICE_SETUP, mode_descriptor) == 56);
static_assert(offsetof(QV_DEVICE_SETUP, mode_table) == 112);
static_assert(offsetof(QV_DEVICE_SETUP, lut) == 248);
static_assert(offsetof(QV_DEVICE_SETUP, pixel_clocks) == 4368);
static_assert(offsetof(QV_DEVICE_SETUP, sensor_bits) == 4880);
static_assert(offsetof(QV_DEVICE_SETUP, buffer_policy) == 4892);
static_assert(offsetof(QV_DEVICE_SETUP, gpi_mode) == 4932);
static_assert(offsetof(QV_DEVICE_SETUP, filter) == 5140);
static_assert((offsetof(QV_DEVICE_SETUP, filter) + offsetof(ZAFILTER, whiteBalance)) % 8 == 0);
static_assert(offsetof(QV_DEVICE_SETUP, input_cms_profile) == 5384);
static_assert(offsetof(QV_DEVICE_SETUP, dbnc_enable) == 13576);
static_assert(offsetof(QV_DEVICE_SETUP, bandwidth_measured) == 13724);
static_assert(offsetof(QV_DEVICE_SETUP, sensor_modes) == 13756);
static_assert(offsetof(QV_DEVICE_SETUP, ffs_file_name) == 14020);
static_assert(sizeof(QV_DEVICE_SETUP) == 18120);
static_assert(sizeof(QV_DEVICE_SETUP) % 8 == 0);
static_assert(alignof(QV_DEVICE_SETUP) == 4);
