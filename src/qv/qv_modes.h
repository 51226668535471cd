// Mode tables and mode selection of the high-level interface: the camera's numbered hardware
// modes behind a downsampling factor, a downsampling type and a number of taps, and the
// per-mode set-up applied before every mode change and acquisition start.
#pragma once

#include <cstdint>

#include "device/qv_device_setup.h"
#include "w5api/za.h"

// Builds the mode table of the camera from the model list, or for USB 3.0 cameras that report
// their own mode list from the camera's mode descriptors. Both maximum factors stay 0 when the
// camera has no usable mode.
void UpdateDownsampleTable(HANDLE handle, QV_DEVICE_SETUP* setup);
// The sensor-mode list of every selectable combination of the table.
void FillQvMode(QV_DEVICE_SETUP* setup);
// The hardware mode of the binning factor 1 (the 8-bit row first); kQvNoMode when none.
uint8_t FirstMode(const QV_DEVICE_SETUP* setup);

// The minimum bandwidth in Mbit/s of a USB 3.0 model's group for the mode: its 8-bit value with
// an 8-bit mode. The sensor refuses less for the samples the mode streams.
uint32_t MinimumBandwidth(uint32_t modelId, const ZAMODE& mode);

// True when the output format needs demosaicing.
bool DoNeedInterpolation(const QV_DEVICE_SETUP* setup);
// Raw-mode bank, look-up table and (USB 3.0) minimum bandwidth for the mode in force and the
// output format; results of the camera calls are not checked.
void SetParams(HANDLE handle, QV_DEVICE_SETUP* setup);

// Selects and applies the mode of downsampling factor `factor` with the current type, taps and
// output format, under the device lock (which a caller may hold already): 20 without camera
// context, 11 when the table has no mode for it, 57 when the lock is not free.
int32_t qvSetMode(HANDLE handle, DWORD factor);
