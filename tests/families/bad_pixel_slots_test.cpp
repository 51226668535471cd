// The families' bad-pixel slots on hand-made frames: each family's placement of a listed
// sensor pixel in the frame, the frame record's bounds, the list text of the USB 2.0 CMOS
// family read back by the parser, and the EEPROM list capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_handle.h"
#include "families/bad_pixel_slots.h"
#include "families/family_runtime.h"
#include "families/ring_fixture.h"
#include "image/bad_pixel_list.h"
#include "platform/stream_block.h"
#include "platform/text_rows.h"
#include "w5api/w5status.h"

namespace {

constexpr uint16_t kBackground = 1000;

struct SlotFixture : RingFixture {
    DeviceHandle* h = NewDeviceHandle();
    std::vector<BADPIXEL> entries;

    SlotFixture() : RingFixture(FAMILY_ZG, 4) {
        h->signature = kHandleSignature;
        h->link = &link;
        h->camera = cam.get();
    }
    ~SlotFixture() {
        link.runtime->badPixels.entries = nullptr; // the fixture's own vector
        CloseDeviceHandle(h);
    }

    // A field-header frame of rows lines of pitch bytes, every sample the background.
    tFLW& Frame(uint32_t pitch, uint32_t rows, bool eightBit) {
        const size_t size = sizeof(tFLW) + kFrameDataAlign + size_t(rows) * pitch;
        auto* frame = static_cast<tFLW*>(StreamBlockAlloc(size));
        frame->data = reinterpret_cast<uint16_t*>((reinterpret_cast<uintptr_t>(frame + 1) + kFrameDataAlign - 1) &
                                                  ~uintptr_t{kFrameDataAlign - 1});
        frame->allocSize = int32_t(size);
        frame->pitch = pitch;
        frame->fields[0].xmode.totalLines = rows;
        if (eightBit)
            std::memset(frame->data, kBackground / 5, size_t(rows) * pitch);
        else
            for (size_t i = 0; i < size_t(rows) * pitch / 2; ++i) frame->data[i] = kBackground;
        StreamBlockFree(link.runtime->field.frame);
        link.runtime->field.frame = frame;
        return *frame;
    }

    // The camera's list: one dark point at (x, y) corrected from its left and right neighbours.
    void ListPoint(uint32_t x, uint32_t y) {
        entries = {BADPIXEL{BP_DARK | BP_CORRECT, x, y, 2, {1, -1}, {0, 0}}, BADPIXEL{BP_STOP, 0, 0, 0, {}, {}}};
        BADPIXELSTATISTICS& list = link.runtime->badPixels;
        list.points_total = 1;
        list.entry_count = uint32_t(entries.size());
        list.entries = entries.data();
    }
};

// Where sample (c, r) of a frame of W samples a line is: plain rows, or the split lines.
size_t At(uint32_t W, uint32_t c, uint32_t r, bool plain) {
    return size_t(r) * W + (plain ? c : (c & 1 ? W / 2 : 0) + c / 2);
}

// Samples that differ from the background.
std::vector<size_t> Changed(const uint16_t* data, size_t n, uint16_t background) {
    std::vector<size_t> out;
    for (size_t i = 0; i < n; ++i)
        if (data[i] != background) out.push_back(i);
    return out;
}

// A zf camera of two modes (the second is the reference) and a frame of the first.
void ZfModes(_CAMERA& cam, tXMODE& s) {
    cam.profile.ModeCnt = 2;
    cam.profile.Mode[1].HactvStart = 7;
    cam.profile.Mode[1].VactvStart = 4;
    s.mode.HactvStart = 6;
    s.mode.VactvStart = 2;
    s.mode.Vorigin = 5;
    s.mode.VblackT = 1;
    s.mode.VgapT = 2;
}

// A zg standard mode with leading rows in a window.
void ZgStandard(_CAMERA& cam, tXMODE& s) {
    s.mode.Vorigin = 6;
    s.mode.VblackT = 2;
    s.mode.VgapT = 1;
    cam.profile.params.MinGap = 3; // the larger gap counts
    s.windowX = 4;
    s.windowY = 1;
}

TEST(BadPixelSlots, EachFamilyPlacesTheSensorPixelByItsRule) {
    using Slot = int32_t (*)(DeviceHandle*, BADPIXELSTATISTICS*);
    struct Case {
        const char* name;
        Slot slot;
        void (*setUp)(_CAMERA&, tXMODE&);
        uint32_t x, y;   // sensor position
        uint32_t c, r;   // expected frame position
        bool plain, eightBit;
    };
    const Case cases[] = {
        {"ze binning 2, window from line 3", ze_CorrectBadPixels,
         [](_CAMERA&, tXMODE& s) {
             s.mode.dwBinX = s.mode.dwBinY = 2;
             s.windowY = 3;
         },
         10, 16, 5, 5, true, false},
        {"zg standard: leading rows and window", zg_CorrectBadPixels, ZgStandard, 20, 10, 16, 10, false, false},
        {"zg standard, list of the active area", zg_CorrectBadPixels,
         [](_CAMERA& cam, tXMODE& s) {
             ZgStandard(cam, s);
             cam.badPixels.activeArea = 1;
             s.mode.Horigin = 2;
         },
         20, 10, 18, 16, true, false},
        {"zg raw variant, 8-bit samples", zg_CorrectBadPixels,
         [](_CAMERA&, tXMODE& s) {
             s.mode.dwRDO = 16 | 8;
             s.mode.dwBinX = 2;
             s.mode.HactvStart = 8;
             s.mode.VactvStart = 2;
             s.windowX = 1;
         },
         30, 9, 10, 7, true, true},
        {"zg raw variant, active area of the standard record", zg_CorrectBadPixels,
         [](_CAMERA& cam, tXMODE& s) {
             cam.badPixels.activeArea = 1;
             cam.rawModes = 1;
             cam.profile.ModeCnt = 1;
             cam.currentMode = 1; // the raw record of mode 0
             cam.profile.Mode[0].Horigin = 3;
             cam.profile.Mode[0].Vorigin = 1;
             s.mode.dwRDO = 16;
             s.mode.Horigin = 50; // the frame's own origin is not the one
             s.mode.dwBinX = 2;
             s.mode.HactvStart = 8;
             s.mode.VactvStart = 2;
             s.windowX = 1;
         },
         30, 9, 13, 8, true, false},
        {"zf monochrome: start offsets against the reference mode", zf_CorrectBadPixels, ZfModes, 10, 3, 11, 7,
         true, false},
        {"zf colour: moved to the colour of the sensor pixel", zf_CorrectBadPixels,
         [](_CAMERA& cam, tXMODE& s) {
             ZfModes(cam, s);
             s.mode.zaMosaic = 1;
         },
         10, 3, 10, 7, true, false},
    };
    constexpr uint32_t kPitch = 64, kRows = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotFixture f;
        tFLW& frame = f.Frame(kPitch, kRows, c.eightBit);
        f.cam->frame.bayerFrame = c.plain;
        c.setUp(*f.cam, frame.fields[0].xmode);
        f.ListPoint(c.x, c.y);
        const uint32_t W = c.eightBit ? kPitch : kPitch / 2;
        if (c.eightBit) {
            auto* bytes = reinterpret_cast<uint8_t*>(frame.data);
            bytes[At(W, c.c + 1, c.r, c.plain)] = 10;
            bytes[At(W, c.c - 1, c.r, c.plain)] = 13;
            ASSERT_EQ(c.slot(f.h, nullptr), ZA_OK);
            EXPECT_EQ(bytes[At(W, c.c, c.r, c.plain)], 11);
            continue;
        }
        frame.data[At(W, c.c + 1, c.r, c.plain)] = 100;
        frame.data[At(W, c.c - 1, c.r, c.plain)] = 103;
        ASSERT_EQ(c.slot(f.h, nullptr), ZA_OK);
        EXPECT_EQ(frame.data[At(W, c.c, c.r, c.plain)], 101);
        EXPECT_EQ(Changed(frame.data, size_t(W) * kRows, kBackground).size(), 3u); // the pixel and its two
    }
}

TEST(BadPixelSlots, TheZaFrameRecordLosesThePartialReadoutRows) {
    SlotFixture f;
    constexpr uint32_t W = 16, kRows = 8;
    auto* frame = static_cast<tFLWza*>(StreamBlockAlloc(sizeof(tFLWza) + W * kRows * 2));
    frame->data = reinterpret_cast<uint16_t*>(frame + 1);
    for (uint32_t i = 0; i < W * kRows; ++i) frame->data[i] = kBackground;
    frame->words.lineWidth = W;
    frame->words.rows = kRows;
    frame->words.lineCount = 5; // 4 rows of each of the 2 fields are not in the frame
    frame->words.partial[1] = 1;
    f.cam->profile.params.Fields = 2;
    f.link.runtime->field.zaFrame = reinterpret_cast<tFLW*>(frame);
    f.ListPoint(6, 11);
    frame->data[At(W, 7, 3, false)] = 100;
    frame->data[At(W, 5, 3, false)] = 103;
    ASSERT_EQ(za_CorrectBadPixels(f.h, nullptr), ZA_OK);
    EXPECT_EQ(frame->data[At(W, 6, 3, false)], 101);
    EXPECT_EQ(Changed(frame->data, W * kRows, kBackground).size(), 3u);
}

TEST(BadPixelSlots, NothingToCorrectAndFramesShorterThanTheirRows) {
    SlotFixture f;
    EXPECT_EQ(zg_CorrectBadPixels(f.h, nullptr), ZA_ERR_INVALID_ARGUMENT); // no list
    f.ListPoint(3, 3);
    EXPECT_EQ(zg_CorrectBadPixels(f.h, nullptr), ZA_ERR_INVALID_ARGUMENT); // no frame
    EXPECT_EQ(za_CorrectBadPixels(f.h, nullptr), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zg_CorrectBadPixels(nullptr, nullptr), ZA_ERR_NO_CONTEXT);
    EXPECT_EQ(ze_CorrectBadPixels(reinterpret_cast<DeviceHandle*>(W5_NO_DEVICE), nullptr), ZA_ERR_NO_CONTEXT);

    // The field claims 1000 rows; the block holds 4. A pixel in row 600 lies outside what
    // the frame holds and is not touched (nor read around).
    tFLW& frame = f.Frame(32, 4, false);
    frame.fields[0].xmode.totalLines = 1000;
    f.cam->frame.bayerFrame = 1;
    f.ListPoint(5, 600);
    ASSERT_EQ(zg_CorrectBadPixels(f.h, nullptr), ZA_OK);
    EXPECT_TRUE(Changed(frame.data, 16 * 4, kBackground).empty());

    // A caller's list goes before the camera's own.
    std::vector<BADPIXEL> mine = {BADPIXEL{BP_DARK | BP_CORRECT, 2, 1, 2, {1, -1}, {0, 0}},
                                  BADPIXEL{BP_STOP, 0, 0, 0, {}, {}}};
    BADPIXELSTATISTICS own{};
    own.points_total = 1;
    own.entry_count = 2;
    own.entries = mine.data();
    frame.data[At(16, 3, 1, true)] = 7;
    ASSERT_EQ(zg_CorrectBadPixels(f.h, &own), ZA_OK);
    EXPECT_EQ(frame.data[At(16, 2, 1, true)], (7 + kBackground) / 2);
}

// The parser reads the text back as the first points of entries (and the end mark behind
// them), in an active area.
void ExpectReadsBack(const char* text, const std::vector<BADPIXEL>& entries, uint32_t points) {
    BADPIXELSTATISTICS back{};
    BplCameraValues camera{0, 0, 0, 0, 0};
    ASSERT_EQ(ParseBadPixelText(text, back, 0, camera, GetRow), ZA_OK) << text;
    EXPECT_EQ(camera.activeArea, 1u);
    EXPECT_EQ(back.points_total, points);
    EXPECT_EQ(back.entry_count, points + 1);
    for (uint32_t i = 0; i < std::min(points + 1, back.entry_count); ++i) {
        EXPECT_EQ(back.entries[i].flags, entries[i].flags) << i;
        EXPECT_EQ(back.entries[i].x, entries[i].x) << i;
        EXPECT_EQ(back.entries[i].y, entries[i].y) << i;
    }
    std::free(back.entries);
}

// The list text the USB 2.0 CMOS family writes reads back as the same points.
TEST(BadPixelSlots, TheListTextReadsBackAndNeverRunsPastItsBuffer) {
    SlotFixture f;
    f.entries = {BADPIXEL{BP_DARK | BP_CORRECT, 5, 7, 0, {}, {}}, BADPIXEL{BP_BRIGHT | BP_CORRECT, 4095, 2047, 0, {}, {}},
                 BADPIXEL{BP_HIGHDPIX | BP_CORRECT, 0, 1, 0, {}, {}}, BADPIXEL{BP_STOP, 0, 0, 0, {}, {}}};
    BADPIXELSTATISTICS& list = f.link.runtime->badPixels;
    list = BADPIXELSTATISTICS{};
    list.points_total = 3;
    list.entry_count = 4;
    list.entries = f.entries.data();
    f.cam->badPixels.activeArea = 1;
    std::vector<char> text(4096, 0);
    ASSERT_EQ(ze_CreateBadPixelsList(f.h, f.cam.get(), text.data(), uint32_t(text.size()), "MICRON", 0x1234), ZA_OK);
    EXPECT_NE(std::strstr(text.data(), "Serial Number 00001234\n"), nullptr);

    ExpectReadsBack(text.data(), f.entries, 3);

    // A buffer too small for the list: refused, the text ends inside the buffer.
    std::vector<char> small(120, 'x');
    small[0] = '\0';
    EXPECT_EQ(ze_CreateBadPixelsList(f.h, f.cam.get(), small.data(), uint32_t(small.size()), "MICRON", 1),
              ZA_ERR_BAD_PIXEL_LIST);
    EXPECT_LT(strnlen(small.data(), small.size()), small.size());
}

// The CCD families' list text: the header names the sensor's maker, the points read back.
TEST(BadPixelSlots, TheCcdListNamesTheSensorsMakerAndReadsBack) {
    SlotFixture f;
    f.entries = {BADPIXEL{BP_DARK | BP_CORRECT, 5, 7, 0, {}, {}}, BADPIXEL{BP_BRIGHT | BP_CORRECT, 9, 3, 0, {}, {}},
                 BADPIXEL{BP_STOP, 0, 0, 0, {}, {}}};
    BADPIXELSTATISTICS& list = f.link.runtime->badPixels;
    list = BADPIXELSTATISTICS{};
    list.points_total = 2;
    list.entry_count = 3;
    list.entries = f.entries.data();
    f.cam->badPixels.activeArea = 1;
    struct Case {
        const char* sensor;
        int32_t result;
        const char* header;
    };
    const Case cases[] = {
        {"kai-11002", ZA_OK, "Kodak kai-11002 CCD Image Sensor\nSerial Number 4660\nActive area\n"},
        {"ICX-285", ZA_OK, "SONY ICX-285 CCD Image Sensor\nSerial Number 4660\nActive area\n"},
        {"MT9P031", ZA_ERR_BAD_PIXEL_LIST, ""},
        {"ICX285", ZA_ERR_BAD_PIXEL_LIST, ""}, // the maker's prefix carries its dash
    };
    for (auto* writer : {zf_CreateBadPixelsList, za_CreateBadPixelsList}) {
        for (const Case& c : cases) {
            std::vector<char> text(4096, 0);
            ASSERT_EQ(writer(f.h, f.cam.get(), text.data(), uint32_t(text.size()), c.sensor, 0x1234), c.result)
                << c.sensor;
            EXPECT_EQ(std::string(text.data()).substr(0, std::strlen(c.header)), c.header) << c.sensor;
            if (c.result != ZA_OK) {
                EXPECT_EQ(text[0], '\0') << "nothing appended";
                continue;
            }
            EXPECT_NE(std::strstr(text.data(), "POINTS total : 2\nDark Point at 5, 7\nBright Point at 9, 3\n"), nullptr);
            ExpectReadsBack(text.data(), f.entries, 2);
        }
    }
}

TEST(BadPixelSlots, TheEepromHoldsWhatFitsBehindTheCount) {
    const struct {
        uint32_t bytes, capacity;
    } cases[] = {{2048, 622}, {16384, 5609}, {258, 0}, {0, 0}, {1u << 20, 16383}};
    for (const auto& c : cases) EXPECT_EQ(EepromListCapacity(c.bytes), c.capacity) << c.bytes;

    SlotFixture f;
    f.cam->flash.flashSize = 2048;
    EXPECT_EQ(ze_GetMaxBPLSize(f.h), 620);
    f.cam->flash.flashSize = 16384;
    EXPECT_EQ(ze_GetMaxBPLSize(f.h), 5607);
}

} // namespace
