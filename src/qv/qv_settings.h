// The settings every field is taken with and qvGetImage compares it with: mode, exposure,
// gain and region. The setters change them under the device lock and the automatic controls
// on the image thread without it, while qvGetImage reads them without any lock (a setter that
// holds the lock must not hold the images). So every word is read and written whole, and the
// words of one change are seen together: the record's sequence word is odd while a writer
// changes them, and a reader that saw it change reads again.
#pragma once

#include <cstdint>

#include "device/qv_device_setup.h"

struct QvSettings {
    int32_t mode;
    int32_t exposure; // microseconds
    float gain;       // dB
    int32_t offset_x, offset_y, width, height;
};

// The settings as the last change left them.
QvSettings ReadSettings(const QV_DEVICE_SETUP& setup);
// The same, read by the writer of the change begun.
QvSettings ReadSettings(const QV_DEVICE_SETUP& setup, uint32_t begun);

// A change of the settings, made by one writer at a time (the others wait): begin it, then
// publish the settings it made, which readers see all at once. Callers use ChangeSettings.
[[nodiscard]] uint32_t BeginSettingsChange(QV_DEVICE_SETUP& setup);
void PublishSettings(QV_DEVICE_SETUP& setup, const QvSettings& settings, uint32_t begun);

// Changes some of the settings as one change: change(settings) edits the current ones.
template <class Change> void ChangeSettings(QV_DEVICE_SETUP& setup, Change change) {
    const uint32_t begun = BeginSettingsChange(setup);
    QvSettings settings = ReadSettings(setup, begun);
    change(settings);
    PublishSettings(setup, settings, begun);
}
