// Counting, opening and closing cameras through the high-level interface. The first open of a
// camera initialises it and its set-up record; later opens only count.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/camera_context_calls.h"
#include "core/model_identification.h"
#include "platform/held_mutex.h"
#include "platform/interprocess.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "qv/param_access.h"
#include "qv/qv_modes.h"
#include "qv/qv_runtime.h"
#include "qv/qv_settings.h"
#include "qv/qv_state.h"
#include "qv_model_list.h"
#include "w5api/qv.h"

namespace {

constexpr size_t kIdentityTextLength = 4096;

// Acquisition and transport buffer sizes: the default, and per packet on USB 2.0 and USB 3.0.
constexpr int32_t kDefaultAcquisitionBuffer = 53248000;
constexpr uint32_t kUsb20AcquisitionPackets = 65536, kUsb20TransportPackets = 256;
constexpr uint32_t kUsb30AcquisitionPackets = 129024, kUsb30TransportPackets = 1024;
constexpr int32_t kDefaultQueueSize = 4;
constexpr DWORD kBusMeasureMs = 1000;
constexpr int kBusMeasureRuns = 3;

// The qv sync mutex, held for a scope: counting, opening and device information.
class SyncLock : public HeldMutex {
  public:
    SyncLock() : HeldMutex(RetInterProcessData()->SyncMutex, kQvLockWaitMs) {}
};

// Sets the six bit-depth bytes: sensor depth, its minimum and maximum; output depth, its
// minimum and maximum.
void SetBitDepths(QV_DEVICE_SETUP* s, uint8_t sensor, uint8_t output, uint8_t outMin, uint8_t outMax) {
    s->sensor_bits = s->sensor_bits_min = s->sensor_bits_max = sensor;
    s->output_bits = output;
    s->output_bits_min = outMin;
    s->output_bits_max = outMax;
}

void SetAllBandwidths(QV_DEVICE_SETUP* s, uint32_t mbits) {
    s->bandwidth_measured = s->bandwidth_max = s->bandwidth_limit = s->bandwidth_assumed = s->bandwidth_min =
        mbits;
}

// The limit a measurement gives with a safety margin in per cent.
int32_t LimitOf(DWORD mbits, uint32_t margin) {
    return int32_t(uint64_t(mbits) * (100 - margin) / 100);
}

// The bus as the host reads it: the bus test runs on the host's clock, so a busy machine that
// is late to read it for a while measures its own pace instead of the link's. A measurement
// whose limit would be below the camera's minimum is made again, a few times at most, and the
// best one counts.
DWORD MeasureBus(HANDLE handle, const QV_DEVICE_SETUP* s, uint32_t margin) {
    DWORD best = 0;
    for (int run = 0; run < kBusMeasureRuns; ++run) {
        DWORD mbits = s->bandwidth_assumed, errors = 0;
        zaTuneBusSpeed(handle, &mbits, &errors, kBusMeasureMs);
        best = std::max(best, mbits);
        if (LimitOf(best, margin) >= int64_t(s->bandwidth_min)) break;
    }
    return best;
}

// Measures the bus (unless switched off) and sets the limit with a safety margin in per cent.
int32_t MeasureBandwidth(HANDLE handle, QV_DEVICE_SETUP* s, uint32_t margin) {
    DWORD mbits = s->bandwidth_assumed;
    if (auto_bandwidth_calculation.load() != 0) {
        W5_TRACE(1, "AutoSetBandwidth measurement\n");
        mbits = MeasureBus(handle, s, margin);
        W5_TRACE(1, "AutoSetBandwidth measured %dMbps. Safe margin %d%% will be used.\n", int(mbits), int(margin));
    }
    s->bandwidth_measured = s->bandwidth_max = mbits;
    int32_t limit = LimitOf(mbits, margin);
    W5_TRACE(1, "Current bandwidth limit auto-set to %d Mbps (min:%dMbps,max:%dMbps)\n", limit,
             int(s->bandwidth_min), int(mbits));
    const int32_t result = qvSetParam(handle, "limit_bandwidth", &limit, sizeof limit, PRM_TYPE_INT);
    if (result != QV_OK)
        W5_TRACE(4, "Error: Bandwidth set is too low for this camera set:%dMbps (min:%dMbps)\n", limit,
                 int(s->bandwidth_min));
    return result;
}

bool Contains(const auto& list, uint32_t value) {
    for (uint32_t v : list)
        if (v == value) return true;
    return false;
}

} // namespace

int32_t OutputBitsAtOpen(const QV_DEVICE_SETUP* s) { return s->family == FAMILY_ZG ? 10 : 12; }

namespace {

// Bandwidth and bit depths by family.
int32_t SetUpBus(HANDLE handle, QV_DEVICE_SETUP* s) {
    uint32_t code = 0;
    std::memcpy(&code, s->model_code, sizeof code);
    switch (s->family) {
    case FAMILY_ZA:
    case FAMILY_ZF:
        SetAllBandwidths(s, 400);
        SetBitDepths(s, 14, OutputBitsAtOpen(s), 8, 14);
        return QV_OK;
    case FAMILY_ZE:
        s->bandwidth_assumed = 392;
        s->bandwidth_min = 150;
        SetBitDepths(s, 12, OutputBitsAtOpen(s), 8, 14);
        return MeasureBandwidth(handle, s, 5);
    case FAMILY_ZD:
        SetAllBandwidths(s, 800);
        SetBitDepths(s, code == w5data::kPcie12BitModelCode ? 12 : 10, OutputBitsAtOpen(s), 8, 14);
        return QV_OK;
    case FAMILY_ZG: {
        DWORD onUsb2 = 0;
        const bool slowBus = zaGetExtention(handle, ZA_EXT_ON_USB2, &onUsb2) == ZA_OK && onUsb2 != 0;
        const uint32_t modelId = zaGetModelIDFromSn(s->serial_number);
        // The minimum of the mode in force: the first mode may stream 16-bit samples.
        s->bandwidth_min = MinimumBandwidth(modelId, s->mode_descriptor);
        s->bandwidth_assumed = slowBus ? 392 : 3600;
        const bool twelve = Contains(w5data::kUsb30Output12BitModelIds, modelId);
        SetBitDepths(s, 10, OutputBitsAtOpen(s), 8, twelve ? 12 : 10);
        return MeasureBandwidth(handle, s, 10);
    }
    default:
        W5_TRACE(4, "AutoSetBandwidth unsupported camera family\n");
        return QV_OK;
    }
}

// Acquisition and transport buffers from the camera's packet size, when the sizes fit.
void SetUpBuffers(HANDLE handle, QV_DEVICE_SETUP* s) {
    s->acq_buffer_size = kDefaultAcquisitionBuffer;
    uint32_t acquisition = 0, transport = 0;
    if (s->family == FAMILY_ZE) {
        acquisition = kUsb20AcquisitionPackets;
        transport = kUsb20TransportPackets;
    } else if (s->family == FAMILY_ZG) {
        acquisition = kUsb30AcquisitionPackets;
        transport = kUsb30TransportPackets;
    } else {
        return;
    }
    DWORD packet = 0;
    // The packet size comes from the camera: a size the fields cannot hold keeps the default.
    if (zaGetPacketSize(handle, &packet) != ZA_OK || packet == 0 ||
        uint64_t(packet) * acquisition > uint64_t(INT32_MAX))
        return;
    s->acq_buffer_size = int32_t(packet * acquisition);
    s->transport_buffer_size = int32_t(packet * transport);
}

void SetUpColour(HANDLE handle, QV_DEVICE_SETUP* s) {
    s->filter = ZAFILTER{};
    zaGetFilter(handle, &s->filter);
    s->filter.sharpness = 0.0;
    s->filter.luminanceGamma = 0.47;
    s->filter.chromaGamma = 0.8;
    constexpr double rows[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    std::memcpy(s->filter.colorMatrix, rows, sizeof rows);
    s->exp_priority = 0.8f;
    s->ae_max_limit = 100000;
    s->aeag_level = 40;
}

// Digital I/O: selector 1 of each kind, inputs and outputs off, LEDs in mode 3.
void SetUpIo(HANDLE handle, QV_DEVICE_SETUP* s) {
    s->gpi_selector = s->gpo_selector = s->led_selector = 1;
    for (uint32_t i = 0; i < kQvSelectorValues; ++i) {
        s->gpi_mode[i] = 0;
        s->gpo_mode[i] = 0;
        s->led_mode[i] = 3;
    }
    // A camera without inputs, LEDs or a switchable output refuses these in the setters' own
    // checks, before anything reaches it.
    ApplyOpenDefault(handle, "gpi_mode", s->gpi_mode[0]);
    ApplyOpenDefault(handle, "gpo_mode", s->gpo_mode[0]);
    ApplyOpenDefault(handle, "led_mode", s->led_mode[0]);
}

// The first high-level open of the camera: hardware, profile, mode table, defaults, bus and
// the first mode.
int32_t FirstOpen(HANDLE handle, QV_DEVICE_SETUP* s, DWORD deviceId) {
    s->serial_number = deviceId;
    s->buffer_policy = 0;
    if (int32_t r = zaInitializeHardware(handle); r != ZA_OK && r != ZA_ERR_NOT_OWNER) return r;
    zaApplyCameraProfile(handle);
    s->ffs_file_name[0] = '\0';
    DWORD family = 0;
    if (int32_t r = zaGetModelFamily(handle, &family)) return r;
    s->family = int32_t(family);

    UpdateDownsampleTable(handle, s);
    if (s->binning_max == 0 && s->skipping_max == 0) return ZA_ERR_UNKNOWN_HARDWARE;
    FillQvMode(s);
    s->downsampling = 1;
    s->downsampling_max = s->binning_max;
    s->downsampling_type = 0;
    s->image_format = QV_MONO8;
    s->is_color = zaIsColorCamera(handle);
    SetParams(handle, s);

    const uint8_t mode = FirstMode(s);
    ZAMODE d{};
    if (int32_t r = zaGetModeDescriptor(handle, mode, &d)) return r;
    ChangeSettings(*s, [&](QvSettings& c) {
        c.mode = mode;
        c.offset_x = c.offset_y = 0;
        c.width = int32_t(d.dwCx);
        c.height = int32_t(d.dwCy);
    });
    s->aeag_roi_width = d.dwCx;
    s->aeag_roi_height = d.dwCy;
    s->aeag_roi_x = s->aeag_roi_y = 0;
    s->mode_descriptor = d;

    SetUpIo(handle, s);
    SetUpBuffers(handle, s);
    s->buffers_queue_size = kDefaultQueueSize;
    DWORD queue = 0;
    if (zaGetNumberFieldBuffers(handle, &queue) == ZA_OK) s->buffers_queue_size = int32_t(queue);
    SetUpColour(handle, s);
    DWORD code = 0;
    if (int32_t r = zaGetModelName(handle, &code)) return r;
    std::memcpy(s->model_code, &code, sizeof s->model_code);
    if (int32_t r = SetUpBus(handle, s)) return r;
    zaSetExtention(handle, ZA_EXT_DATA_BITS, s->output_bits);
    s->trigger_source = s->trigger_selector = s->trigger_delay = 0;
    s->frame_burst_count = 1;
    zaSetTrigger(handle, 3, 0);

    // The mode starts from the exposure the camera has after its initialisation.
    const int32_t initial = zaGetExposure(handle);
    ChangeSettings(*s, [&](QvSettings& c) { c.exposure = initial; });
    {
        QvDeviceLock lock(handle); // a lock that cannot be taken is traced and not waited for
        if (int32_t r = ModeReapply(handle, s)) return r;
    }
    // A camera whose initialisation left an exposure outside the range of its first mode (0 on
    // some sensors) starts at the nearest end of that range.
    const int32_t least = zaGetMinExposure(handle), longest = zaGetMaxExposure(handle);
    const int32_t exposure = ReadSettings(*s).exposure;
    if (least <= longest && (exposure < least || exposure > longest)) {
        if (int32_t r = zaSetExposure(handle, DWORD(std::clamp(exposure, least, longest)))) return r;
        const int32_t applied = zaGetExposure(handle);
        ChangeSettings(*s, [&](QvSettings& c) { c.exposure = applied; });
    }
    // A first mode whose three frames pass the default acquisition buffer (the 12-bit frames of
    // the largest USB 2.0 sensor) gets the buffer that holds them, whole transfers rounded up.
    if (FamilyIn(s->family, {FAMILY_ZE, FAMILY_ZG}) && s->transport_buffer_size > 0 &&
        s->acq_buffer_size < LeastAcquisitionBuffer(s)) {
        const int64_t t = s->transport_buffer_size;
        const int64_t bytes = (LeastAcquisitionBuffer(s) + t - 1) / t * t;
        if (bytes <= INT32_MAX && zaSetAcquisitionBufferSize(handle, DWORD(bytes)) == ZA_OK)
            s->acq_buffer_size = int32_t(bytes);
    }
    float minDb = 0, maxDb = 0;
    DWORD steps = 0, offset = 0;
    zaGetGainInfo(handle, &minDb, &maxDb, &steps, &offset);
    s->gain_max = maxDb;
    s->gain_min = minDb;
    s->ag_max_limit = maxDb;
    float gain = 0;
    if (zaGetGainVal(handle, &gain) == ZA_OK) ChangeSettings(*s, [&](QvSettings& c) { c.gain = gain; });
    s->target_temp = 20.0f;
    s->cooling = 0;
    return QV_OK;
}

// An open in progress: unless committed, it takes back what it took (the count raised in the
// set-up record, the low-level handle) and leaves the caller's handle at -1.
class PendingOpen {
  public:
    PendingOpen(HANDLE* out) : out_(out) {}
    ~PendingOpen() {
        if (committed_) return;
        if (counted_ != nullptr) DecrementShared(counted_->open_count);
        if (handle_ != W5_NO_DEVICE) zaUninitialize(handle_);
        *out_ = W5_NO_DEVICE;
    }
    PendingOpen(const PendingOpen&) = delete;
    PendingOpen& operator=(const PendingOpen&) = delete;

    void Opened(HANDLE handle) { handle_ = handle; }
    // Raises the open count; the new count.
    uint32_t Count(QV_DEVICE_SETUP* setup) {
        counted_ = setup;
        return ++Shared(setup->open_count);
    }
    int32_t Commit() {
        committed_ = true;
        *out_ = handle_;
        return QV_OK;
    }

  private:
    HANDLE* out_;
    HANDLE handle_ = W5_NO_DEVICE;
    QV_DEVICE_SETUP* counted_ = nullptr;
    bool committed_ = false;
};

// The device id of the counted camera at index, counting again when the table is empty.
int32_t DeviceIdAt(DWORD index, DWORD* deviceId) {
    if (za40GetDevice(index, deviceId) == ZA_OK) return ZA_OK;
    DWORD count = 0;
    if (int32_t r = zaGetNumberDevices("", &count)) return r;
    if (count == 0) return ZA_ERR_NOT_FOUND;
    return za40GetDevice(index, deviceId);
}

constexpr const char* kIdentityNames[] = {"device_inst_path", "device_sn", "device_user_id"};

} // namespace

QV_RETURN qvGetNumberDevices(DWORD* count) {
    SyncLock sync;
    if (!sync.held()) return QV_TIMEOUT;
    return zaGetNumberDevices("", count);
}

QV_RETURN qvOpenDevice(DWORD index, HANDLE* out) {
    if (out == nullptr) return QV_INVALID_ARG;
    SyncLock sync;
    if (!sync.held()) return QV_TIMEOUT;
    PendingOpen open(out);
    *out = W5_NO_DEVICE;
    DWORD deviceId = 0;
    if (int32_t r = DeviceIdAt(index, &deviceId)) return r;
    HANDLE handle = W5_NO_DEVICE;
    if (int32_t r = za40Initialize("", deviceId, &handle)) return r;
    open.Opened(handle);
    QV_DEVICE_SETUP* setup = qvGetContext(handle);
    if (setup == nullptr) return QV_ERRORCAMCONTEXT;
    if (AttachQvRuntime(ToDevice(handle)) == nullptr) return QV_MEMORY_ALLOCATION;
    if (open.Count(setup) > 1) return open.Commit();
    if (int32_t r = FirstOpen(handle, setup, deviceId)) return r;
    return open.Commit();
}

QV_RETURN qvOpenDeviceBy(DWORD selector, const char* text, HANDLE* out) {
    if (text == nullptr || out == nullptr) return QV_INVALID_ARG;
    *out = W5_NO_DEVICE;
    DWORD count = 0;
    {
        SyncLock sync;
        if (!sync.held() || zaGetNumberDevices("", &count) != ZA_OK) return QV_INVALID_HANDLE;
    }
    for (DWORD index = 0; index < count; ++index) {
        if (selector >= std::size(kIdentityNames)) return QV_NOT_SUPPORTED_PARAM;
        char identity[kIdentityTextLength + 1] = {};
        if (qvGetDeviceInfoString(index, kIdentityNames[selector], identity, kIdentityTextLength) != QV_OK) continue;
        if (std::strcmp(identity, text) == 0) return qvOpenDevice(index, out);
    }
    return QV_INVALID_HANDLE;
}

QV_RETURN qvCloseDevice(HANDLE handle) {
    if (handle == W5_NO_DEVICE) return QV_OK;
    {
        // Opens of this process wait while the last close gives back the camera's resources.
        SyncLock sync;
        if (QV_DEVICE_SETUP* setup = qvGetContext(handle);
            setup != nullptr && (Shared(setup->open_count).load() == 0 || DecrementShared(setup->open_count) == 0))
            if (QvRuntime* runtime = QvRuntimeOf(handle)) ReleaseQvResources(*runtime);
    }
    zaUninitialize(handle);
    return QV_OK;
}
