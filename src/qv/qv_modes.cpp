/*
 * Maps a downsampling type, a tap count and a factor to a hardware mode number and switches the
 * camera to it. UpdateDownsampleTable fills the mode table from the built-in model list or from
 * the camera's own descriptors, and must run before FillQvMode, FirstMode and qvSetMode read it.
 * Row 0 of the table holds the 8-bit modes, row 1 + taps the modes for that tap count. qvSetMode
 * picks a cell, has SetParams set the camera extensions, stores the full window of a new mode and
 * ends with ModeReapply.
 */
#include "qv/qv_modes.h"

#include <algorithm>
#include <cstring>

#include "core/model_identification.h"
#include "qv/param_access.h"
#include "qv/qv_settings.h"
#include "qv/qv_state.h"
#include "qv_model_list.h"

namespace {

// Mode descriptor flags.
constexpr int32_t kMode8Bit = 0x08;
constexpr int32_t kModeRawVariant = 0x10;

// Hardware modes a camera may describe of itself.
constexpr DWORD kMaxCameraModes = 64;

// Checks no bounds: callers must bring the indices into range first, as qvSetMode does.
uint8_t& Cell(QV_DEVICE_SETUP* s, uint32_t type, uint32_t row, uint32_t factor) {
    return s->mode_table[type][row][factor];
}

// The cells are single bytes, so memset can put the marker into each one. While the table is in
// this state qvSetMode refuses every factor, which is also the outcome for a model that the list
// does not name.
void ClearTable(QV_DEVICE_SETUP* s) {
    std::memset(s->mode_table, kQvNoMode, sizeof s->mode_table);
    s->binning_max = 0;
    s->skipping_max = 0;
    s->taps_max = 1;
    s->taps = 1;
}

void TableFromModelList(QV_DEVICE_SETUP* s, uint32_t modelId) {
    const auto* model = std::find_if(std::begin(w5data::kQvModelModes), std::end(w5data::kQvModelModes),
                                     [&](const w5data::QvModelModes& m) { return m.modelId == modelId; });
    if (model == std::end(w5data::kQvModelModes)) return;
    for (const w5data::QvModeCell& c : w5data::kQvModeCells)
        if (c.modelId == modelId) Cell(s, c.type, c.row, c.factor) = c.mode;
    s->binning_max = model->binningMax;
    s->skipping_max = model->skippingMax;
    s->taps_max = model->tapRows;
}

// The camera's own mode list: each mode at the column of its vertical binning, the first mode
// of a column kept (a later mode of the same binning is a window or a skipping variant).
void TableFromCamera(HANDLE handle, QV_DEVICE_SETUP* s) {
    int32_t largest = 1;
    for (DWORD mode = 0; mode < kMaxCameraModes; ++mode) {
        ZAMODE d{};
        if (zaGetModeDescriptor(handle, mode, &d) != ZA_OK) break;
        if (d.dwBinY < 1 || d.dwBinY >= int32_t(kQvModeFactors)) continue;
        // Modes without the 8-bit flag go to row 2, the row for one tap: mode 3 with vertical
        // binning 2 lands in type 0, row 2, column 2.
        uint8_t& cell = Cell(s, 0, (d.dwRDO & kMode8Bit) ? 0 : 2, uint32_t(d.dwBinY));
        if (cell != kQvNoMode) continue;
        cell = uint8_t(mode);
        largest = std::max(largest, d.dwBinY);
    }
    // Type 1 gets a single entry, so that factor 1 leads to mode 0 under that type too.
    Cell(s, 1, 2, 1) = 0;
    s->binning_max = largest;
    s->skipping_max = 1;
}

bool IsColourFormat(int32_t format) {
    return format == QV_RGB24 || format == QV_RGB32 || format == QV_RGB_PLANAR;
}

// The output takes the 8-bit samples of a row-0 mode as they are.
bool Wants8BitSamples(const QV_DEVICE_SETUP* s) {
    if (s->image_format == QV_RAW8) return true;
    if (!s->is_color) return s->image_format == QV_MONO8;
    return IsColourFormat(s->image_format) && s->output_bits == 8;
}

} // namespace

uint32_t MinimumBandwidth(uint32_t modelId, const ZAMODE& mode) {
    const bool eightBit = (mode.dwRDO & kMode8Bit) != 0;
    // The first group that names the model wins. Ids of 0 are passed over, so a model id of 0 gets
    // the default, which is the same for both sample depths.
    for (const w5data::QvBandwidthGroup& g : w5data::kQvBandwidthGroups)
        for (uint32_t id : g.modelIds)
            if (id != 0 && id == modelId) return eightBit ? g.min8Bit : g.min;
    return w5data::kQvDefaultMinBandwidth;
}

void UpdateDownsampleTable(HANDLE handle, QV_DEVICE_SETUP* setup) {
    ClearTable(setup);
    const uint32_t modelId = zaGetModelIDFromSn(setup->serial_number);
    if (setup->family != FAMILY_ZG) {
        TableFromModelList(setup, modelId);
        return;
    }
    DWORD ownList = 0;
    // If the query fails, the table stays cleared.
    if (zaGetExtention(handle, ZA_EXT_MODE_LIST, &ownList) != ZA_OK) return;
    if (ownList != 0)
        TableFromCamera(handle, setup);
    else
        TableFromModelList(setup, modelId);
}

// Flattens the tap rows into a list and leaves out the 8-bit row. Factor 1 is listed under type 0
// only, and the row is stored as its tap count: row 3 becomes 2.
void FillQvMode(QV_DEVICE_SETUP* setup) {
    uint32_t count = 0;
    const uint32_t lastRow = std::min<uint32_t>(1 + uint32_t(std::max(setup->taps_max, 0)), kQvModeRows - 1);
    auto add = [&](int32_t factor, int32_t type, uint32_t row, uint8_t mode) {
        if (mode == kQvNoMode || count >= kQvMaxSensorModes) return;
        setup->sensor_modes[count++] = QvSensorMode{factor, type, int32_t(row) - 1, mode};
    };
    for (uint32_t row = 2; row <= lastRow; ++row)
        for (uint32_t factor = 1; factor <= 7; ++factor) {
            add(int32_t(factor), 0, row, Cell(setup, 0, row, factor));
            if (factor >= 2) add(int32_t(factor), 1, row, Cell(setup, 1, row, factor));
        }
    setup->sensor_mode_count = int32_t(count);
}

uint8_t FirstMode(const QV_DEVICE_SETUP* setup) {
    // Clamped so that 1 + taps stays inside the table. The result is kQvNoMode when neither cell
    // holds a mode.
    const uint32_t taps = uint32_t(std::clamp(setup->taps, 1, int32_t(kQvModeRows) - 2));
    const uint8_t eightBit = setup->mode_table[0][0][1];
    return eightBit != kQvNoMode ? eightBit : setup->mode_table[0][1 + taps][1];
}

bool DoNeedInterpolation(const QV_DEVICE_SETUP* setup) {
    if (IsColourFormat(setup->image_format)) return true;
    return setup->is_color && (setup->image_format == QV_MONO8 || setup->image_format == QV_MONO16);
}

void SetParams(HANDLE handle, QV_DEVICE_SETUP* setup) {
    // Zeroed, so a descriptor call that fills in nothing reads as having no flags set.
    ZAMODE d{};
    if (DoNeedInterpolation(setup)) {
        zaSetExtention(handle, ZA_EXT_RAW_MODES, 0);
        zaSetExtention(handle, ZA_EXT_LUT_ENABLE, 0);
        zaGetModeDescriptor(handle, DWORD(ReadSettings(*setup).mode), &d);
    } else {
        // Raw modes are switched on before the descriptor is read, and off again below when the
        // mode lacks the raw flag.
        zaSetExtention(handle, ZA_EXT_RAW_MODES, 1);
        zaGetModeDescriptor(handle, DWORD(ReadSettings(*setup).mode), &d);
        if ((d.dwRDO & kModeRawVariant) && (d.dwRDO & kMode8Bit)) {
            LUT& lut = setup->lut;
            lut.version = 1;
            lut.size = sizeof(LUT);
            lut.first = 0;
            lut.last = sizeof lut.table - 1;
            // Off: the camera computes a linear table above the black level.
            lut.useDefault = setup->lut_enable ? 0 : 1;
            // Sent before the enable, so that the camera already has this table when the lookup
            // starts.
            zaSetLUT(handle, &lut);
            zaSetExtention(handle, ZA_EXT_LUT_ENABLE, 1);
        } else if (d.dwRDO & kModeRawVariant) {
            zaSetExtention(handle, ZA_EXT_LUT_ENABLE, 0);
        } else {
            zaSetExtention(handle, ZA_EXT_RAW_MODES, 0);
            zaSetExtention(handle, ZA_EXT_LUT_ENABLE, 0);
        }
    }
    if (setup->family == FAMILY_ZG)
        setup->bandwidth_min = MinimumBandwidth(zaGetModelIDFromSn(setup->serial_number), d);
}

int32_t qvSetMode(HANDLE handle, DWORD factor) {
    QV_DEVICE_SETUP* setup = qvGetContext(handle);
    if (setup == nullptr) return ZA_ERR_NO_CONTEXT;
    // Type, taps and factor index the table: values outside it have no mode.
    if (factor < 1 || factor >= kQvModeFactors || setup->downsampling_type < 0 ||
        setup->downsampling_type >= int32_t(kQvDownsamplingTypes) || setup->taps < 1 ||
        setup->taps > int32_t(kQvModeRows) - 2)
        return ZA_ERR_INVALID_ARGUMENT;
    const uint32_t type = uint32_t(setup->downsampling_type);
    const uint8_t eightBit = Cell(setup, type, 0, uint32_t(factor));
    const uint8_t tapped = Cell(setup, type, 1 + uint32_t(setup->taps), uint32_t(factor));
    if (eightBit == kQvNoMode && tapped == kQvNoMode) return ZA_ERR_INVALID_ARGUMENT;
    // The 8-bit mode is used only when the output can take its samples; otherwise the tapped cell
    // decides, even if it is empty. With 2 taps and factor 2 that cell is row 3, column 2.
    const uint8_t mode = eightBit != kQvNoMode && Wants8BitSamples(setup) ? eightBit : tapped;
    // Only an 8-bit mode for an output that needs more: refused before anything changes.
    if (mode == kQvNoMode) return ZA_ERR_INVALID_ARGUMENT;
    // Some parameter setters give the lock back before they come here: mode changes of two
    // threads must not interleave.
    QvDeviceLock lock(handle);
    if (!lock.held()) return QV_RESOURCE_OR_FUNCTION_LOCKED;

    SetParams(handle, setup);
    setup->downsampling = int32_t(factor);
    // Selecting the current mode again keeps the window and the exposure region. A new mode or a
    // changed format resets both to the full size of the mode, since the old ones need not fit it.
    if (int32_t(mode) != ReadSettings(*setup).mode || setup->format_changed) {
        ZAMODE d{};
        zaGetModeDescriptor(handle, mode, &d);
        ChangeSettings(*setup, [&](QvSettings& c) {
            c.mode = mode;
            c.offset_x = c.offset_y = 0;
            c.width = int32_t(d.dwCx);
            c.height = int32_t(d.dwCy);
        });
        setup->aeag_roi_x = setup->aeag_roi_y = 0;
        setup->aeag_roi_width = d.dwCx;
        setup->aeag_roi_height = d.dwCy;
        setup->mode_descriptor = d;
    }
    for (int32_t i = 0; i < std::min<int32_t>(setup->sensor_mode_count, kQvMaxSensorModes); ++i)
        if (setup->sensor_modes[i].mode == mode) {
            setup->sensor_mode = i;
            break;
        }
    setup->format_changed = 0;

    // On failure the new mode is already stored, while the gain limits below keep their old
    // values.
    if (int32_t result = ModeReapply(handle, setup); result != ZA_OK) return result;
    float minDb = 0, maxDb = 0;
    DWORD steps = 0, offset = 0;
    // Queried after the mode has been applied, so the range is read with the new mode in force.
    // The user's limit can only go down here: 30 with a maximum of 24 becomes 24, and a later,
    // higher maximum does not raise it again.
    zaGetGainInfo(handle, &minDb, &maxDb, &steps, &offset);
    setup->ag_max_limit = std::min(maxDb, setup->ag_max_limit);
    setup->gain_max = maxDb;
    setup->gain_min = minDb;
    return ZA_OK;
}
