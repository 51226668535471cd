// The frame and bitmap calls on the virtual camera, which has the USB 3.0 CMOS family's table:
// fields built here as the acquisition worker publishes them (the window's samples, packed or
// not, the mode state in the header) go through zaUpdateFrame, zaProcessFrame and
// zaRetrieveBitmapAdv, and the bitmaps must equal what the scalar forms of the image layer's
// converters make of the same samples laid out here by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "../image/image_frames.h"
#include "context_object.h"
#include "core/family_exports.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/family_table.h"
#include "families/zc/zc_calls.h"
#include "image/frame_means.h"
#include "support/address_sanitizer.h"
#include "w5api/za.h"

namespace {

using Aligned = std::unique_ptr<uint8_t, decltype(&std::free)>;

Aligned AlignedBytes(size_t bytes) {
    return {static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)), &std::free};
}

// Packs 16 samples a group, the high 8 bits of each first, then the low bits: 2-bit fields for
// 10 bits, nibbles for 12.
std::vector<uint8_t> Pack(const std::vector<uint16_t>& samples, int bits) {
    std::vector<uint8_t> out;
    for (size_t g = 0; g < samples.size(); g += 16) {
        uint16_t s[16] = {};
        for (size_t i = 0; i < 16 && g + i < samples.size(); ++i)
            s[i] = samples[g + i];
        for (uint16_t v : s)
            out.push_back(uint8_t(v >> (bits - 8)));
        if (bits == 10)
            for (int j = 0; j < 4; ++j)
                out.push_back(uint8_t((s[4 * j] & 3) | (s[4 * j + 1] & 3) << 2 | (s[4 * j + 2] & 3) << 4 |
                                      (s[4 * j + 3] & 3) << 6));
        if (bits == 12)
            for (int j = 0; j < 8; ++j)
                out.push_back(uint8_t((s[2 * j] & 15) | (s[2 * j + 1] & 15) << 4));
    }
    return out;
}

// A field of the window's samples as the worker hands it out: data in the transfer memory,
// an unpack buffer for packed data, the mode state the camera took it with.
struct TestField {
    FLD header{};
    Aligned data{nullptr, &std::free};
    Aligned unpacked{nullptr, &std::free};
    std::vector<uint16_t> samples; // row by row, as the sensor gives them
};

struct FieldSpec {
    int width, height;
    int depth;       // data bits
    bool eightBit;   // the mode delivers 8-bit samples
    bool packed;
    int mosaic;      // 0 mono, 1 RGGB
    int32_t number = 0;
    uint32_t lostPackets = 0;
};

uint16_t Sample(int depth, int r, int c) {
    return uint16_t((r * 37 + c * 11 + (r * c) % 13) % (1 << depth));
}

std::unique_ptr<TestField> MakeField(const FieldSpec& s) {
    auto f = std::make_unique<TestField>();
    const size_t count = size_t(s.width) * s.height;
    for (int r = 0; r < s.height; ++r)
        for (int c = 0; c < s.width; ++c)
            f->samples.push_back(Sample(s.depth, r, c));
    std::vector<uint8_t> payload;
    if (s.eightBit) {
        for (uint16_t v : f->samples)
            payload.push_back(uint8_t(v));
    } else if (s.packed) {
        payload = Pack(f->samples, s.depth);
    } else {
        payload.resize(2 * count);
        std::memcpy(payload.data(), f->samples.data(), payload.size());
    }
    f->data = AlignedBytes(payload.size() + 64);
    std::memcpy(f->data.get(), payload.data(), payload.size());
    FLD& h = f->header;
    h.data = reinterpret_cast<uint16_t*>(f->data.get());
    h.fillCount = uint32_t(payload.size());
    if (s.packed && !s.eightBit) {
        const size_t bytes = 2 * count + 128;
        f->unpacked = AlignedBytes(bytes);
        h.second = reinterpret_cast<uint16_t*>(f->unpacked.get());
        h.secondAllocSize = int32_t(bytes);
    }
    h.fieldNumber = s.number;
    h.flags = uint32_t(s.depth) | (s.packed ? 0x10u : 0u);
    h.lostPackets = s.lostPackets;
    tXMODE& x = h.xmode;
    x.mode.dwCx = x.mode.Htotal = s.width + 64; // the mode is wider than the window
    x.mode.dwCy = s.height + 32;
    x.mode.Vtotal = s.height + 35;
    x.mode.dwFields = x.mode.dwBinX = x.mode.dwBinY = x.mode.swBinX = x.mode.swBinY = 1;
    x.mode.zaMosaic = s.mosaic;
    x.mode.dwRDO = 1 | (s.eightBit ? 8 : 0);
    x.windowWidth = x.columns = uint32_t(s.width);
    x.windowHeight = x.lines = x.totalLines = uint32_t(s.height);
    return f;
}

// The frame the family's update must make of the field, laid out by hand.
std::unique_ptr<TestFrame> ReferenceFrame(const TestField& f, const FieldSpec& s, double black) {
    auto frame = MakeFrame(s.width, s.height, s.depth, [&](int r, int c) { return f.samples[r * s.width + c]; });
    for (FLD& field : frame->record.fields)
        field.xmode.mode.zaMosaic = s.mosaic;
    frame->record.statistics[0] = black;
    return frame;
}

class FrameCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        (void)zaInitializeHardware(handle); // the family table; the virtual camera has no sensor
        ASSERT_EQ(cam()->family, FAMILY_ZG);
    }
    void TearDown() override {
        for (ZAGETBITMAP* b : {&bitmap, &second})
            EXPECT_EQ(zaFreeBitmap(handle, &b->data), ZA_OK);
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    }
    _CAMERA* cam() const { return ToDevice(handle)->camera; }

    void Filter(int32_t kind, int32_t bits) {
        ZAFILTER f{};
        f.outputKind = kind;
        f.whiteBalance[0] = 1.25;
        f.whiteBalance[1] = 1.0;
        f.whiteBalance[2] = 1.5;
        for (int i = 0; i < 4; ++i)
            f.colorMatrix[i][i] = 1.0;
        f.colorMatrix[0][1] = -0.125;
        f.colorMatrix[0][0] = 1.125;
        f.luminanceGamma = 1.0;
        f.chromaGamma = 1.0;
        f.outputBits = bits;
        ASSERT_EQ(zaSetupFilter(handle, &f), ZA_OK);
    }
    tCCT Parameters(int32_t kind, int depth) const {
        tCCT p = DefaultParameters(kind == 3 ? 2 : 8);
        p.kR = 1.25;
        p.kB = 1.5;
        p.matrix[0] = 1.125;
        p.matrix[1] = -0.125;
        p.white = (1 << depth) - 1;
        p.demosaicSelect = kind == 2 ? 4 : 0;
        return p;
    }
    // Update, frame stage and bitmap stage of one field.
    int32_t Convert(TestField& f, ZAGETBITMAP& out, ZAGETBITMAPOPT options = {}) {
        if (int32_t r = zaUpdateFrame(handle, &f.header)) return r;
        if (int32_t r = zaProcessFrame(handle)) return r;
        return zaRetrieveBitmapAdv(handle, &out, &options);
    }

    HANDLE handle = W5_NO_DEVICE;
    ZAGETBITMAP bitmap{};
    ZAGETBITMAP second{};
};

struct PipelineCase {
    const char* name;
    FieldSpec field;
    int32_t kind, bits;
    uint32_t layout;
    bool grey;
    BitmapConverter reference;
};

TEST_F(FrameCalls, BitmapsEqualTheScalarPipelineOnTheSameSamples) {
    const PipelineCase cases[] = {
        {"mono 8-bit mode to BGRA 8", {64, 20, 8, true, false, 0}, 0, 8, 0, false, CR64BGRA32},
        {"mono 12-bit packed to grey 16", {96, 12, 12, false, true, 0}, 3, 16, 0, false, MR16BWBMP16},
        {"mono 12-bit to grey 8 from the colour intermediate", {80, 10, 12, false, false, 0}, 0, 8, 0, true,
         CR64BW8},
        {"Bayer 12-bit to BGRA 8", {128, 16, 12, false, false, 1}, 1, 8, 0, false, CR64BGRA32},
        {"Bayer 10-bit packed to BGRA 16", {96, 14, 10, false, true, 1}, 2, 16, 0, false, CR64BGRA64},
        {"Bayer 12-bit packed to packed BGR 8", {112, 12, 12, false, true, 1}, 1, 8, 1, false, CR64BGR24},
        {"Bayer 8-bit mode, packed flag, to planar BGR 16", {64, 12, 8, true, true, 1}, 1, 16, 2, false,
         CR64BGR48PL},
        {"Bayer 12-bit, 639 wide, to BGRA 8", {639, 8, 12, false, false, 1}, 1, 8, 0, false, CR64BGRA32},
    };
    for (const PipelineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Filter(c.kind, c.bits);
        ASSERT_EQ(zaSetupCE(handle, 0, (1u << c.field.depth) - 1), ZA_OK);
        ASSERT_EQ(zaSetBitmapFormat(handle, c.layout), ZA_OK);
        auto field = MakeField(c.field);
        ZAGETBITMAPOPT options{};
        options.grey = c.grey ? 1 : 0;
        ASSERT_EQ(Convert(*field, bitmap, options), ZA_OK);

        DWORD black = 99;
        ASSERT_EQ(zaGetBlackLevel(handle, &black), ZA_OK);
        auto frame = ReferenceFrame(*field, c.field, black);
        tCCT p = Parameters(c.kind, c.field.depth);
        CW* cw = nullptr;
        if (c.kind == 3)
            ASSERT_EQ(MR16BW16(cw, &frame->record, p, Impl::Scalar), 1);
        else if (c.kind == 0)
            ASSERT_EQ(MR16BGRA64(cw, &frame->record, p, Impl::Scalar), 1);
        else
            ASSERT_EQ(CR16BGRA64(cw, &frame->record, p, 0, Impl::Scalar), 0);
        const uint32_t w = uint32_t(c.field.width), h = uint32_t(c.field.height);
        auto expected = MakeBitmap(0, 0, w, h, bitmap.bytesPerPixel, c.layout == 2);
        ASSERT_EQ(c.reference(&expected->record, cw, Impl::Scalar), 1);
        FreeCW(cw);

        EXPECT_EQ(bitmap.width, w);
        EXPECT_EQ(bitmap.height, h);
        EXPECT_EQ(bitmap.stride, (w + 3) & ~3u);
        EXPECT_EQ(bitmap.zoom, 1u) << "zoom 0 is taken as 1";
        EXPECT_EQ(bitmap.fieldNumber, uint32_t(c.field.number));
        EXPECT_EQ(bitmap.statistics[1], double(black));
        // The frame update placed the samples as the reference frame has them.
        ZAGETFRAME described{};
        ASSERT_EQ(zaRetrieveFrame(handle, &described), ZA_OK);
        const auto* got = static_cast<const uint16_t*>(described.data);
        const uint32_t pitch = frame->record.pitch / 2;
        EXPECT_EQ(described.lineLength, pitch);
        for (uint32_t r = 0; r < h; ++r) {
            const uint16_t* row = got + r * pitch;
            const uint16_t* want = frame->record.data + r * pitch;
            ASSERT_EQ(std::memcmp(row, want, 2 * ((w + 1) / 2)), 0) << "even columns of row " << r;
            ASSERT_EQ(std::memcmp(row + pitch / 2, want + pitch / 2, 2 * (w / 2)), 0) << "odd columns of row " << r;
        }
        const std::vector<uint8_t> want = Bytes(*expected);
        const auto diff = std::mismatch(want.begin(), want.end(), bitmap.data);
        ASSERT_TRUE(diff.first == want.end()) << "bitmap differs at byte " << (diff.first - want.begin()) << ": "
                                              << int(*diff.first) << " against " << int(*diff.second);
        float means[4], wantMeans[4];
        if (w >= 64) {
            ASSERT_EQ(zaGetMeans(handle, 16, 2, 32, 4, means), ZA_OK);
            ASSERT_EQ(MR16MEAN(&frame->record, 16, 2, 32, 4, wantMeans), 0);
            EXPECT_EQ(std::memcmp(means, wantMeans, sizeof means), 0);
            // The exported family function names the camera by its context alone.
            float byContext[4];
            ASSERT_EQ(zf_GetMeans(ToDevice(handle)->camera, 16, 2, 32, 4, byContext), ZA_OK);
            EXPECT_EQ(std::memcmp(byContext, wantMeans, sizeof byContext), 0);
        }
    }
}

TEST_F(FrameCalls, NothingBeforeTheFirstFrame) {
    ZAGETBITMAPOPT options{};
    ZAGETFRAME frame{};
    float means[4];
    EXPECT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_ERR_NO_FRAME);
    EXPECT_EQ(bitmap.data, nullptr);
    EXPECT_EQ(zaProcessFrame(handle), ZA_ERR_NO_FRAME);
    EXPECT_EQ(zaRetrieveFrame(handle, &frame), ZA_ERR_NO_FRAME);
    EXPECT_EQ(zaGetMeans(handle, 0, 0, 16, 2, means), ZA_ERR_NO_FRAME);
    EXPECT_EQ(zf_GetMeans(ToDevice(handle)->camera, 0, 0, 16, 2, means), ZA_ERR_NO_FRAME);
    EXPECT_EQ(zaIsBufferOK(handle), 0);
    EXPECT_EQ(zaRetrieveBitmapDn(handle, &bitmap, &options, nullptr), ZA_ERR_NO_FRAME);
    // The frame stage alone leaves nothing for the bitmap stage either.
    Filter(0, 8);
    auto field = MakeField({64, 8, 12, false, false, 0});
    ASSERT_EQ(zaUpdateFrame(handle, &field->header), ZA_OK);
    EXPECT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_ERR_NO_FRAME);
}

// Single samples of the frame as the field brought them. zaGetRawPixel counts from the
// window's first sample (the mode's origin and the window offset, both 0 here), zaGetRawPixelEx
// from the readout's; either reads sample (x, y) of the field, where the frame stage keeps a
// line's even columns in its first half and its odd ones in the second. Nothing is read
// before a frame, below the window's last line or right of the mode's width.
TEST_F(FrameCalls, RawPixelsAreTheFieldsSamples) {
    constexpr int kWidth = 96, kHeight = 12, kDepth = 12;
    uint16_t v = 0xBEEF;
    EXPECT_EQ(zaGetRawPixel(handle, 0, 0, &v), ZA_ERR_INVALID_ARGUMENT) << "no frame yet";
    EXPECT_EQ(zaGetRawPixelEx(handle, 0, 0, &v), ZA_ERR_INVALID_ARGUMENT) << "no frame yet";
    EXPECT_EQ(v, 0xBEEF);
    auto field = MakeField({kWidth, kHeight, kDepth, false, true, 0});
    ASSERT_EQ(zaUpdateFrame(handle, &field->header), ZA_OK);
    const uint32_t points[][2] = {{0, 0}, {1, 0}, {2, 3}, {37, 5}, {kWidth - 1, kHeight - 1}};
    for (const auto& p : points) {
        SCOPED_TRACE("x " + std::to_string(p[0]) + " y " + std::to_string(p[1]));
        const uint16_t want = Sample(kDepth, int(p[1]), int(p[0]));
        v = 0;
        EXPECT_EQ(zaGetRawPixel(handle, p[0], p[1], &v), ZA_OK);
        EXPECT_EQ(v, want);
        v = 0;
        EXPECT_EQ(zaGetRawPixelEx(handle, p[0], p[1], &v), ZA_OK);
        EXPECT_EQ(v, want);
    }
    // The mode is 64 columns wider than the window (MakeField).
    EXPECT_EQ(zaGetRawPixel(handle, 0, kHeight, &v), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaGetRawPixel(handle, kWidth + 64, 0, &v), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaGetRawPixelEx(handle, 0, kHeight, &v), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaGetRawPixelEx(handle, kWidth + 64, 0, &v), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(FrameCalls, BufferKeptForTheSameGeometryAndReplacedForAnother) {
    ASSERT_EQ(zaSetupCE(handle, 0, 4095), ZA_OK);
    Filter(1, 8);
    auto field = MakeField({128, 16, 12, false, false, 1});
    ZAGETBITMAPOPT options{};
    ASSERT_EQ(Convert(*field, bitmap, options), ZA_OK);
    const uint8_t* first = bitmap.data;
    EXPECT_EQ(bitmap.bytesPerPixel, 4u);
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
    EXPECT_EQ(bitmap.data, first) << "same geometry and format: the buffer stays";

    Filter(1, 16);
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
    EXPECT_NE(bitmap.data, nullptr);
    EXPECT_EQ(bitmap.bytesPerPixel, 8u) << "16 bits: twice the bytes per pixel, a new buffer";
    const std::vector<uint8_t> wide(bitmap.data, bitmap.data + size_t{bitmap.stride} * bitmap.height * 8);

    // The grey option on a colour camera: one or two bytes per pixel.
    options.grey = 1;
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &second, &options), ZA_OK);
    EXPECT_EQ(second.bytesPerPixel, 2u);
    Filter(1, 8);
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &second, &options), ZA_OK);
    EXPECT_EQ(second.bytesPerPixel, 1u);
    // Blue of the 16-bit colour bitmap, shifted to 8 bits, is the 8-bit grey value.
    for (uint32_t x = 0; x < second.width; ++x) {
        uint16_t blue;
        std::memcpy(&blue, &wide[size_t{3} * second.stride * 8 + x * 8], 2);
        ASSERT_EQ(second.data[3 * second.stride + x], std::min(blue >> 4, 255)) << "column " << x;
    }

    // Output bits other than 8 or 16: refused, the record untouched.
    Filter(1, 12);
    const ZAGETBITMAP before = second;
    EXPECT_EQ(zaRetrieveBitmapAdv(handle, &second, &options), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(std::memcmp(&before, &second, sizeof before), 0);
}

// Whether the page of p is mapped in this process.
bool Mapped(const void* p) {
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    return mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(page - 1)), 1, &resident) == 0;
}

// A bitmap the library allocates goes back to the system as soon as it is replaced or freed,
// whichever thread made it (the heap would keep it in the arena of the thread that converted,
// a stream's acquisition thread); a block of the caller's own heap in the record is kept while
// the geometry holds and is freed with free(), as before. The sanitiser's heap stands in for
// the mappings.
TEST_F(FrameCalls, BitmapsGoBackToTheSystemAndTheCallersOwnBlocksToTheHeap) {
    ASSERT_EQ(zaSetupCE(handle, 0, 4095), ZA_OK);
    Filter(1, 8);
    auto field = MakeField({128, 16, 12, false, false, 1});
    ZAGETBITMAPOPT options{};
    std::thread([&] { EXPECT_EQ(Convert(*field, bitmap, options), ZA_OK); }).join();
    const uint8_t* made = bitmap.data;
    ASSERT_NE(made, nullptr);
    Filter(1, 16);
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
    const uint8_t* replacement = bitmap.data;
    ASSERT_EQ(zaFreeBitmap(handle, &bitmap.data), ZA_OK);
    EXPECT_EQ(bitmap.data, nullptr);
    if (!AddressSanitizerRuns()) {
        EXPECT_FALSE(Mapped(made)) << "the replaced bitmap";
        EXPECT_FALSE(Mapped(replacement)) << "the freed bitmap";
    }

    // The record keeps its geometry: a block of it the caller gives is converted into.
    auto* own = static_cast<uint8_t*>(
        std::malloc(size_t{bitmap.stride} * (bitmap.height + 2) * bitmap.bytesPerPixel));
    ASSERT_NE(own, nullptr);
    bitmap.data = own;
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
    EXPECT_EQ(bitmap.data, own);
    Filter(1, 8);
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
    EXPECT_NE(bitmap.data, own) << "another geometry: the caller's block freed, one of the library's";
    ASSERT_EQ(zaFreeBitmap(handle, &bitmap.data), ZA_OK);
    bitmap.data = static_cast<uint8_t*>(std::malloc(64));
    ASSERT_NE(bitmap.data, nullptr);
    EXPECT_EQ(zaFreeBitmap(handle, &bitmap.data), ZA_OK) << "the caller's own block";
    EXPECT_EQ(bitmap.data, nullptr);
}

TEST_F(FrameCalls, NoiseParameterBitmapIsBgraAtZoomOne) {
    ASSERT_EQ(zaSetupCE(handle, 0, 4095), ZA_OK);
    Filter(1, 8);
    ASSERT_EQ(zaSetBitmapFormat(handle, 1), ZA_OK); // packed BGR for the other call
    auto field = MakeField({64, 8, 12, false, false, 1, 3});
    ASSERT_EQ(Convert(*field, bitmap), ZA_OK);
    EXPECT_EQ(bitmap.bytesPerPixel, 3u);
    second.zoom = 2;
    second.hFactor = 7;
    ZAGETBITMAPOPT options{};
    ASSERT_EQ(zaRetrieveBitmapDn(handle, &second, &options, nullptr), ZA_OK);
    EXPECT_EQ(second.bytesPerPixel, 4u);
    EXPECT_EQ(second.zoom, 1u);
    EXPECT_EQ(second.width, 64u);
    EXPECT_EQ(second.hFactor, 7u) << "left as the caller set it";
    EXPECT_EQ(second.fieldNumber, 3u);
    for (uint32_t x = 0; x < 64; ++x)
        ASSERT_EQ(std::memcmp(second.data + 4 * (3 * 64 + x), bitmap.data + 3 * (3 * 64 + x), 3), 0) << x;
}

TEST_F(FrameCalls, TheCcdFamilysBitmapCountsTheWindowInTheOriginAlsoWithTheSensorLayer) {
    // The sensor layer's frames start at the window: the common stage takes the region from
    // column 0, the CCD family's from the window's x as the mode gives it.
    cam()->sensorLayer = 1;
    ASSERT_EQ(zaSetupCE(handle, 0, 4095), ZA_OK);
    Filter(0, 8);
    auto field = MakeField({128, 8, 12, false, false, 0});
    field->header.xmode.windowX = 32;
    ASSERT_EQ(Convert(*field, bitmap), ZA_OK);
    EXPECT_EQ(bitmap.roiX, 0u);
    EXPECT_EQ(bitmap.width, 128u);
    ZAGETBITMAPOPT options{};
    ASSERT_EQ(zc_RetrieveBitmapAdv(handle, cam(), &second, &options), ZA_OK);
    EXPECT_EQ(second.roiX, 32u);
    EXPECT_EQ(second.width, 96u) << "what is left of the frame right of the window's x";
    EXPECT_EQ(second.height, 8u);
    // The same picture, 32 columns further on.
    for (uint32_t r = 0; r < second.height; ++r)
        ASSERT_EQ(std::memcmp(second.data + size_t{r} * second.stride * 4,
                              bitmap.data + (size_t{r} * bitmap.stride + 32) * 4, size_t{96} * 4),
                  0)
            << "row " << r;
    // The full frame is the same for both.
    options.fullFrame = 1;
    ASSERT_EQ(zc_RetrieveBitmapAdv(handle, cam(), &second, &options), ZA_OK);
    EXPECT_EQ(second.roiX, 0u);
    EXPECT_EQ(second.width, 128u);
    EXPECT_EQ(zc_RetrieveBitmapAdv(handle, cam(), &second, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zc_RetrieveBitmapAdv(handle, cam(), nullptr, &options), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(FrameCalls, RegionAndZoom) {
    ASSERT_EQ(zaSetupCE(handle, 0, 4095), ZA_OK);
    Filter(0, 8);
    auto wide = MakeField({639, 6, 12, false, false, 0});
    ASSERT_EQ(Convert(*wide, bitmap), ZA_OK);
    EXPECT_EQ(bitmap.width, 639u);
    EXPECT_EQ(bitmap.stride, 640u);
    for (uint32_t r = 0; r < bitmap.height; ++r)
        EXPECT_EQ(std::memcmp(bitmap.data + (size_t{r} * 640 + 639) * 4, "\0\0\0\0", 4), 0) << "stride pixel";

    // Zoom 2 caps a 1280 x 1024 window at 640 x 512.
    auto big = MakeField({1280, 1024, 12, false, false, 0});
    ASSERT_EQ(zaUpdateFrame(handle, &big->header), ZA_OK);
    ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
    second.zoom = 2;
    ZAGETBITMAPOPT options{};
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &second, &options), ZA_OK);
    EXPECT_EQ(second.width, 640u);
    EXPECT_EQ(second.height, 512u);
    EXPECT_EQ(second.zoom, 2u);
    // No converter zooms by 3: refused before the bitmap is touched.
    const ZAGETBITMAP zoomedTwo = second;
    second.zoom = 3;
    EXPECT_EQ(zaRetrieveBitmapAdv(handle, &second, &options), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(second.data, zoomedTwo.data);
    EXPECT_EQ(second.width, 640u);
    second.zoom = 2;
    // A window reaching past the frame's right edge: half of what is left of the frame.
    big->header.xmode.mode.Horigin = 100;
    ASSERT_EQ(zaUpdateFrame(handle, &big->header), ZA_OK);
    ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &second, &options), ZA_OK);
    EXPECT_EQ(second.width, 590u);
    EXPECT_EQ(second.roiX, 100u);
    // The full-frame option takes the frame from its first column and row.
    options.fullFrame = 1;
    second.zoom = 1;
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &second, &options), ZA_OK);
    EXPECT_EQ(second.width, 1280u);
    EXPECT_EQ(second.height, 1024u);

    // A window whose origin lies beyond the frame leaves no pixel: refused, not a huge buffer.
    big->header.xmode.mode.Horigin = 2000;
    ASSERT_EQ(zaUpdateFrame(handle, &big->header), ZA_OK);
    ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
    options.fullFrame = 0;
    const ZAGETBITMAP before = second;
    EXPECT_EQ(zaRetrieveBitmapAdv(handle, &second, &options), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(std::memcmp(&before, &second, sizeof before), 0);
}

TEST_F(FrameCalls, FrameUpdatesAndTheirFailures) {
    auto field = MakeField({64, 8, 12, false, false, 0, 5, 0});
    EXPECT_EQ(zaUpdateFrame(handle, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaUpdateFrame(W5_NO_DEVICE, &field->header), ZA_ERR_INVALID_HANDLE);
    ASSERT_EQ(zaUpdateFrame(handle, &field->header), ZA_OK);
    EXPECT_EQ(zaIsBufferOK(handle), 1);
    EXPECT_EQ(zaIsFrameComplete(handle), 1);

    auto lossy = MakeField({64, 8, 12, false, false, 0, 6, 3});
    ASSERT_EQ(zaUpdateFrame(handle, &lossy->header), ZA_OK);
    EXPECT_EQ(zaIsBufferOK(handle), 0);

    // A field of a raw mode is refused, with automatic bad-pixel correction on as well: the
    // failed update is what the call reports.
    cam()->doBPC = 1;
    auto raw = MakeField({64, 8, 12, false, false, 0, 7, 0});
    raw->header.xmode.mode.dwRDO |= 0x10;
    EXPECT_EQ(zaUpdateFrame(handle, &raw->header), ZA_ERR_RAW_DATA);
    cam()->doBPC = 0;
    // A packed field without its unpack buffer, and an empty window.
    auto packed = MakeField({64, 8, 12, false, true, 0});
    packed->header.second = nullptr;
    packed->header.secondAllocSize = 0;
    EXPECT_EQ(zaUpdateFrame(handle, &packed->header), ZA_ERR_INVALID_ARGUMENT);
    packed->header.second = reinterpret_cast<uint16_t*>(packed->unpacked.get());
    packed->header.secondAllocSize = 100; // smaller than the window needs
    EXPECT_EQ(zaUpdateFrame(handle, &packed->header), ZA_ERR_INVALID_ARGUMENT);
    auto empty = MakeField({64, 8, 12, false, false, 0});
    empty->header.xmode.windowHeight = 0;
    EXPECT_EQ(zaUpdateFrame(handle, &empty->header), ZA_ERR_INVALID_ARGUMENT);

    // A window whose frame the size word cannot hold: no memory, nothing written (64-bit sizes).
    auto huge = MakeField({64, 8, 12, false, false, 0});
    huge->header.xmode.windowWidth = huge->header.xmode.windowHeight = 60000;
    EXPECT_EQ(zaUpdateFrame(handle, &huge->header), ZA_ERR_NO_MEMORY);
    huge->header.xmode.windowWidth = 0x80000000u;
    EXPECT_EQ(zaUpdateFrame(handle, &huge->header), ZA_ERR_INVALID_ARGUMENT);

    // A frame whose lock another update holds is not touched: time-out, reported.
    cam()->frameLock |= 1u << 2;
    EXPECT_EQ(zaUpdateFrame(handle, &field->header), ZA_ERR_TIMEOUT);
    cam()->frameLock = 0;

    // The Bayer update keeps the samples in sensor order and the frame stage refuses it.
    auto bayer = MakeField({64, 8, 12, false, true, 1});
    ASSERT_EQ(zaUpdateBayerFrame(handle, &bayer->header), ZA_OK);
    ZAGETFRAMEEX ex{};
    ASSERT_EQ(zaRetrieveFrameBayerEx(handle, &ex), ZA_OK);
    EXPECT_EQ(std::memcmp(ex.frame.data, bayer->samples.data(), 2 * bayer->samples.size()), 0);
    EXPECT_EQ(zaProcessFrame(handle), ZA_ERR_RAW_DATA);
    ASSERT_EQ(zaUpdateFrame(handle, &field->header), ZA_OK);
    EXPECT_EQ(zaProcessFrame(handle), ZA_OK) << "a split frame again";
    Filter(7, 8);
    EXPECT_EQ(zaProcessFrame(handle), ZA_ERR_INVALID_ARGUMENT) << "no output kind 7";
}

TEST_F(FrameCalls, ParameterCalls) {
    EXPECT_EQ(zaSetupCE(handle, 0, 70000), ZA_OK);
    EXPECT_EQ(cam()->frame.ceLow, 0u);
    EXPECT_EQ(cam()->frame.ceHigh, 16383u);
    EXPECT_EQ(zaSetupCE(handle, 20000, 5), ZA_OK);
    EXPECT_EQ(cam()->frame.ceLow, 16383u);

    for (DWORD layout : {0u, 1u, 2u}) {
        EXPECT_EQ(zaSetBitmapFormat(handle, layout), ZA_OK);
        EXPECT_EQ(cam()->frame.bitmapLayout, layout);
    }
    EXPECT_EQ(zaSetBitmapFormat(handle, 3), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(cam()->frame.bitmapLayout, 2u);

    Filter(2, 16);
    ZAFILTER back{};
    ASSERT_EQ(zaGetFilter(handle, &back), ZA_OK);
    EXPECT_EQ(back.outputKind, 2);
    EXPECT_EQ(double(back.colorMatrix[0][1]), -0.125);
    EXPECT_EQ(zaSetupFilter(handle, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaGetFilter(handle, nullptr), ZA_ERR_INVALID_ARGUMENT);

    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            cam()->defaultColorMatrix[r][c] = 10 * r + c + 1;
    cam()->defaultWhiteBalance[0] = 2.0;
    cam()->defaultWhiteBalance[2] = 3.0;
    ASSERT_EQ(zaApplyDefaultColorCorrectionMatrix(handle), ZA_OK);
    ASSERT_EQ(zaApplyDefaultWhiteBalance(handle), ZA_OK);
    ASSERT_EQ(zaGetFilter(handle, &back), ZA_OK);
    EXPECT_EQ(double(back.colorMatrix[1][2]), 13.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(double(back.colorMatrix[3][i]), 0.0);
        EXPECT_EQ(double(back.colorMatrix[i][3]), 0.0);
    }
    EXPECT_EQ(double(back.colorMatrix[3][3]), 1.0);
    EXPECT_EQ(double(back.whiteBalance[0]), 2.0);
    EXPECT_EQ(double(back.whiteBalance[2]), 3.0);

    ZAAVERAGE average{1, 1, 0, 4, 50};
    ASSERT_EQ(zaAverageFrame(handle, &average), ZA_OK);
    EXPECT_EQ(cam()->frame.average.frames, 4u);
    EXPECT_EQ(zaAverageFrame(handle, nullptr), ZA_ERR_INVALID_ARGUMENT);
    DWORD type = 7;
    EXPECT_EQ(zaRetrieveFrameType(handle, &type), ZA_OK);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(zaFreeBitmap(handle, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(FrameCalls, AveragingFollowsASuccessfulUpdate) {
    ZAAVERAGE average{1, 1, 0, 2, 0}; // the mean of two frames, then held
    ASSERT_EQ(zaAverageFrame(handle, &average), ZA_OK);
    auto a = MakeField({64, 4, 12, false, false, 0});
    auto b = MakeField({64, 4, 12, false, false, 0});
    for (size_t i = 0; i < b->samples.size(); ++i)
        reinterpret_cast<uint16_t*>(b->data.get())[i] = uint16_t(a->samples[i] + 100);
    ASSERT_EQ(zaUpdateFrame(handle, &a->header), ZA_OK);
    ASSERT_EQ(zaUpdateFrame(handle, &b->header), ZA_OK);
    ZAGETFRAME frame{};
    ASSERT_EQ(zaRetrieveFrame(handle, &frame), ZA_OK);
    const auto* got = static_cast<const uint16_t*>(frame.data);
    EXPECT_EQ(got[0], a->samples[0] + 50); // first even-column sample of row 0
}

} // namespace
