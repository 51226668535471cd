// Acquisition start and stop, and image delivery: qvGetImage collects the fields of the next
// frame taken with the current settings and hands the frame out raw or converted to the
// output format, as a pointer into library memory or as a copy (the buffer policy).
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/clock.h"
#include "platform/trace.h"
#include "qv/param_access.h"
#include "qv/qv_aeag.h"
#include "qv/qv_image_buffers.h"
#include "qv/qv_modes.h"
#include "qv/qv_runtime.h"
#include "qv/qv_settings.h"
#include "qv/qv_state.h"
#include "qv/qv_white_balance.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

constexpr uint16_t kFieldInfoVersion = 4;
constexpr uint16_t kFieldInfoSize = 32;
constexpr int32_t kMode8Bit = 0x8;
constexpr int32_t kModeRaw = 0x10;
constexpr int32_t kOutputKindColour = 2;
constexpr int32_t kOutputKindGrey = 3;
constexpr DWORD kLayoutBgra = 0, kLayoutBgr = 1, kLayoutPlanar = 2;
constexpr DWORD kAllInputs = 0xFFFFFFFF;
// Fields a call may take before it gives up: many more than a frame has and than the transfer
// and field rings hold from before a change of settings, so that only a camera that keeps
// sending fields of other settings, or fields that never complete a frame, ends the call
// (with 10) instead of holding it for ever.
constexpr uint32_t kMaxFieldsPerCall = 1024;

// Bytes per pixel of each output format.
constexpr uint32_t kBytesPerPixel[] = {1, 2, 3, 4, 3, 1, 2};
constexpr int32_t kFormats = int32_t(std::size(kBytesPerPixel));

bool IsColourFormat(int32_t format) {
    return format == QV_RGB24 || format == QV_RGB32 || format == QV_RGB_PLANAR;
}
bool Is16BitFormat(int32_t format) {
    return format == QV_MONO16 || format == QV_RAW16;
}
bool IsRawFormat(int32_t format) {
    return format == QV_RAW8 || format == QV_RAW16;
}

// One qvGetImage call: what its steps share.
struct ImageCall {
    HANDLE handle;
    QV_DEVICE_SETUP& setup;
    QvRuntime& runtime;
    QV_IMG& img;
    QvImageBuffer* passedBack; // the library buffer the caller handed back, or null
    DWORD timeoutMs;
    // When the wait for the next field gives up: a time-out after the last field added to a
    // frame. Fields passed over and frames not delivered do not move it, so a camera that
    // keeps sending what the call cannot use ends it after one time-out.
    uint64_t deadlineMs;
    uint32_t fields = 0; // fields taken, used or passed over
};

// Counts a field taken; false once the call has taken too many.
bool CountField(ImageCall& c) {
    return ++c.fields <= kMaxFieldsPerCall;
}

bool Fits(const QV_IMG& img, size_t threshold) {
    return img.size >= threshold;
}

// The field was taken with the settings now in force. Gain is compared exactly: the record
// holds what the camera applied, so an equal value is the same setting.
bool SameSettings(const FIELDINFO& f, const QvSettings& s) {
    return int64_t{f.modeIndex} == s.mode && int64_t{f.exposureUs} == s.exposure && f.gainDb == s.gain &&
           int64_t{f.windowX} == s.offset_x && int64_t{f.windowY} == s.offset_y &&
           int64_t{f.windowWidth} == s.width && int64_t{f.windowHeight} == s.height;
}

// Bytes per sample when the format takes the frame as the camera sent it (a raw-variant mode),
// 0 when it is converted.
uint32_t RawSampleBytes(int32_t format, const ZAMODE& mode) {
    if (!(mode.dwRDO & kModeRaw)) return 0;
    if ((format == QV_RAW8 || format == QV_MONO8) && (mode.dwRDO & kMode8Bit)) return 1;
    return Is16BitFormat(format) ? 2 : 0;
}

// Waits for the next field until the call's deadline.
int32_t WaitForNextField(const ImageCall& c) {
    const uint64_t now = w5clock::MonotonicMs();
    if (now > c.deadlineMs) return QV_TIMEOUT;
    return zaWaitForField(c.handle, DWORD(c.deadlineMs - now));
}

// Collects fields until the current frame is complete; fields of other settings are dropped,
// or with automatic exposure and gain used unmeasured. Each field added to the frame gives
// the wait for the next one the whole time-out again; the fields taken, used or not, are
// also bounded by count. A field leaves the ring when it is taken, so one passed over is
// given back with it.
// A raw-variant mode's fields are kept in sensor order, except for the colour formats.
int32_t CollectFrame(ImageCall& c, ZAMODE& descriptor) {
    QV_DEVICE_SETUP& s = c.setup;
    for (;;) {
        if (!CountField(c)) return QV_TIMEOUT;
        FIELDINFO info{};
        info.version = kFieldInfoVersion;
        info.size = kFieldInfoSize;
        if (const int32_t result = WaitForNextField(c)) return result;
        FLD* field = nullptr;
        if (zaAcquireField(c.handle, &field) != ZA_OK || zaGetFieldInfo(c.handle, &info) != ZA_OK) continue;
        // The settings in force, as the setters published them last: no lock, so a setter that
        // holds the device lock does not hold the images.
        const QvSettings now = ReadSettings(s);
        descriptor = ZAMODE{};
        (void)zaGetModeDescriptor(c.handle, DWORD(now.mode), &descriptor);
        QV_TRACE(1, c.handle, "Exp %d Gain %f mode %d\n", int32_t(info.exposureUs), double(info.gainDb),
                int32_t(info.modeIndex));
        bool use = true;
        if (info.lastWord != 0) {
            s.aeag_skip = 1;
        } else if (!SameSettings(info, now)) {
            use = s.aeag != 0;
            if (use) s.aeag_skip = 1;
        } else {
            s.aeag_skip = 0;
        }
        // A field that lost packets has holes, or packets of a later lap of the receive ring
        // where the worker fell behind: it is no picture of the scene.
        if (!use || !field || field->lostPackets != 0) continue;
        c.deadlineMs = w5clock::MonotonicMs() + c.timeoutMs;
        const bool bayer = !IsColourFormat(s.image_format) && (descriptor.dwRDO & kModeRaw);
        if (const int32_t result = bayer ? zaUpdateBayerFrame(c.handle, field) : zaUpdateFrame(c.handle, field))
            return result;
        if (zaIsFrameComplete(c.handle) == 1) return ZA_OK;
    }
}

// Hands out bytes of image data from source, as the buffer policy says.
int32_t Deliver(ImageCall& c, const void* source, uint64_t bytes) {
    QV_IMG& img = c.img;
    if (c.setup.buffer_policy != 1) {
        img.bp = const_cast<void*>(source);
        return QV_OK;
    }
    // A copy's size travels in a 32-bit word.
    if (bytes > UINT32_MAX) return QV_MEMORY_ALLOCATION;
    const auto size = uint32_t(bytes);
    if (!img.bp) {
        QvImageBuffer* record = AddNewBuffer(c.runtime, size);
        if (!record) return QV_MEMORY_ALLOCATION;
        img.bp = record->data;
        img.bp_size = size;
    } else if (img.bp_size < size) {
        if (!c.passedBack) return QV_BUFFER_TOO_SMALL;
        if (!ReallocBuffer(*c.passedBack, size)) {
            img.bp = nullptr;
            return QV_MEMORY_ALLOCATION;
        }
        img.bp = c.passedBack->data;
        img.bp_size = size;
    }
    std::memcpy(img.bp, source, size_t(size));
    return QV_OK;
}

// One step of automatic exposure and gain, on a frame taken with the settings in force.
// Its result is not the image's: a failed step leaves the settings as they were.
void StepController(ImageCall& c, const ZAGETFRAMEEX& frame, uint32_t sampleWidth, uint32_t layout) {
    if (c.setup.aeag && !c.setup.aeag_skip) (void)AutomaticAEAG(c.handle, &frame, &c.setup, sampleWidth, layout);
}

// A raw frame whose samples are not of the width the current mode gives (a field of another
// mode, used while automatic exposure and gain settle): not delivered, the next one is taken.
constexpr int32_t kOtherSampleWidth = -1;

// The raw frame as the camera sent it, samples of sampleBytes each.
int32_t DeliverRaw(ImageCall& c, uint32_t sampleBytes) {
    ZAGETFRAMEEX frame{};
    if (const int32_t result = zaRetrieveFrameBayerEx(c.handle, &frame)) return result;
    const ZAGETFRAME& f = frame.frame;
    if (!f.data) return QV_CANT_PROCESS;
    if (((f.flags & kMode8Bit) ? 1u : 2u) != sampleBytes) return kOtherSampleWidth;
    if (const int32_t result = Deliver(c, f.data, uint64_t{sampleBytes} * f.lineLength * f.totalLines))
        return result;
    StepController(c, frame, 8 * sampleBytes, kAeagPlainLines);
    c.img.frm = c.setup.image_format;
    c.img.width = f.lineLength;
    c.img.height = f.totalLines;
    c.img.nframe = f.fieldNumber;
    return QV_OK;
}

// The frame converted to the output format through the two pixel stages.
int32_t DeliverConverted(ImageCall& c) {
    QV_DEVICE_SETUP& s = c.setup;
    const int32_t format = s.image_format;
    ZAGETFRAMEEX frame{};
    if (const int32_t result = zaRetrieveFrameEx(c.handle, &frame)) return result;
    if (IsColourFormat(format))
        if (const int32_t result = WhiteBalance(c.handle, &frame, &s, &c.runtime.bitmap)) return result;
    StepController(c, frame, 16, kAeagSplitLines);

    const bool grey = s.is_color ? IsRawFormat(format) : !IsColourFormat(format);
    ZAFILTER filter = s.filter;
    filter.outputKind = grey ? kOutputKindGrey : kOutputKindColour;
    filter.outputBits = Is16BitFormat(format) ? 16 : 8;
    (void)zaSetupFilter(c.handle, &filter);
    const uint32_t bits = frame.frame.bitsPerSample;
    (void)zaSetupCE(c.handle, 0, bits < 32 ? (1u << bits) - 1 : UINT32_MAX);
    if (const int32_t result = zaProcessFrame(c.handle)) return result;

    ZAGETBITMAPOPT options{};
    options.zoom = 1;
    options.grey = s.is_color && (format == QV_MONO8 || format == QV_MONO16) ? 1 : 0;
    DWORD layout = kLayoutBgra;
    if (!options.grey && format == QV_RGB24) layout = kLayoutBgr;
    if (!options.grey && format == QV_RGB_PLANAR) layout = kLayoutPlanar;
    (void)zaSetBitmapFormat(c.handle, layout);
    ZAGETBITMAP& bitmap = c.runtime.bitmap;
    if (const int32_t result = zaRetrieveBitmapAdv(c.handle, &bitmap, &options)) return result;
    if (s.apply_cms) (void)zaApplyPCS(c.handle, &bitmap);

    const uint32_t bytesPerPixel = kBytesPerPixel[format];
    // The copy reads as many bytes as the format needs: the bitmap must have been made for it.
    if (bitmap.bytesPerPixel != bytesPerPixel || !bitmap.data) return QV_CANT_PROCESS;
    const uint64_t bytes = uint64_t{bytesPerPixel} * bitmap.stride * bitmap.height;
    if (const int32_t result = Deliver(c, bitmap.data, bytes)) return result;

    QV_IMG& img = c.img;
    img.frm = format;
    if (Fits(img, QV_IMG_SIZE_PADDING)) {
        const uint32_t width = frame.frame.width;
        img.width = width;
        img.padding_x = bitmap.stride > width ? (bitmap.stride - width) * bytesPerPixel : 0;
    } else {
        img.width = bitmap.stride;
    }
    img.height = bitmap.height;
    img.nframe = bitmap.fieldNumber;
    return QV_OK;
}

// Time stamp, input levels and black level of the frame, as far as the record holds them.
int32_t ReadMetadata(ImageCall& c) {
    QV_IMG& img = c.img;
    if (Fits(img, QV_IMG_SIZE_TIMESTAMP)) {
        DWORD seconds = 0, microseconds = 0, levels = 0;
        (void)zaGetTimestamp(c.handle, &seconds, &microseconds);
        (void)zaGetGPIO(c.handle, kAllInputs, nullptr, &levels);
        img.tsSec = seconds;
        img.tsUSec = microseconds;
        img.GPI_level = levels;
    }
    if (Fits(img, QV_IMG_SIZE_BLACK_LEVEL)) {
        DWORD level = 0;
        if (const int32_t result = zaGetBlackLevel(c.handle, &level)) return result;
        img.black_level = level;
    }
    return QV_OK;
}

int32_t GetImage(HANDLE handle, DWORD timeoutMs, QV_IMG* img) {
    if (!img || img->size < QV_IMG_SIZE_MIN) return QV_INVALID_ARG;
    QV_DEVICE_SETUP* setup = qvGetContext(handle);
    QvRuntime* runtime = setup ? QvRuntimeOf(handle) : nullptr;
    if (!runtime) return QV_INVALID_HANDLE;
    QV_DEVICE_SETUP& s = *setup;
    ImageCall c{handle, s, *runtime, *img, nullptr, timeoutMs, w5clock::MonotonicMs() + timeoutMs};
    if (s.buffer_policy == 1 && img->bp && img->bp_size)
        c.passedBack = FindBuffer(*runtime, img->bp, img->bp_size);
    if (zaIsAcquisition(handle) != 1) return QV_ACQUISITION_STOPED;
    const int32_t format = s.image_format;
    if (format < 0 || format >= kFormats) return QV_NOT_SUPPORTED_DATA_FORMAT;

    for (;;) {
        ZAMODE descriptor{};
        const uint64_t deadlineBeforeFrame = c.deadlineMs;
        if (const int32_t result = CollectFrame(c, descriptor)) return result;
        if (s.bpc) (void)zaCorrectBadPixels(handle, nullptr);
        if (const int32_t result = ReadMetadata(c)) return result;
        const uint32_t rawBytes = RawSampleBytes(format, descriptor);
        if (!rawBytes) return DeliverConverted(c);
        const int32_t result = DeliverRaw(c, rawBytes);
        if (result != kOtherSampleWidth) return result;
        c.deadlineMs = deadlineBeforeFrame; // a frame not delivered is no progress
    }
}

} // namespace

QV_RETURN qvStartAcquisition(HANDLE handle) {
    if (handle == W5_NO_DEVICE) return QV_INVALID_HANDLE;
    QV_DEVICE_SETUP* setup = qvGetContext(handle);
    if (!setup) return QV_ERRORCAMCONTEXT;
    SetParams(handle, setup);
    {
        // The mode in force with the current exposure and region; without the device lock
        // when it cannot be had (BlockIt traces that).
        QvDeviceLock lock(handle);
        if (const int32_t result = ModeReapply(handle, setup)) return result;
    }
    if (const int32_t result = zaStartAcquisition(handle)) return result;
    setup->acquiring = 1;
    return QV_OK;
}

QV_RETURN qvStopAcquisition(HANDLE handle) {
    if (handle == W5_NO_DEVICE) return QV_INVALID_HANDLE;
    (void)zaStopAcquisition(handle);
    if (QV_DEVICE_SETUP* setup = qvGetContext(handle)) setup->acquiring = 0;
    return QV_OK;
}

QV_RETURN qvGetImage(HANDLE handle, DWORD timeoutMs, QV_IMG* img) {
    QV_TRACE(1, handle, "qvGetImage Started\n");
    const int32_t result = GetImage(handle, timeoutMs, img);
    if (result == QV_OK)
        QV_TRACE(1, handle, "qvGetImage Finished OK\n");
    else
        QV_TRACE(2, handle, "qvGetImage Finished with ERROR: %d\n", result);
    return result;
}
