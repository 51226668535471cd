// The zf bitmap check of the stream tests: the frame in hand processed and converted by the
// library equals the scalar converters on the same frame, in a bitmap of the same geometry.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "support/reference_bitmap.h"
#include "w5api/za.h"

inline void ExpectBitmapOfTheScalarPipeline(HANDLE handle, DeviceHandle* h, _CAMERA* cam, uint32_t bits) {
    ZAFILTER filter{};
    ASSERT_EQ(zaGetFilter(handle, &filter), ZA_OK);
    filter.outputKind = 0;
    filter.outputBits = 8;
    ASSERT_EQ(zaSetupFilter(handle, &filter), ZA_OK);
    ASSERT_EQ(zaSetupCE(handle, 0, (1u << bits) - 1), ZA_OK);
    ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
    ZAGETBITMAP bitmap{};
    ZAGETBITMAPOPT options{};
    options.fullFrame = 1;
    ASSERT_EQ(zaRetrieveBitmapAdv(handle, &bitmap, &options), ZA_OK);
    tFLW* current = h->link->runtime->field.frame;
    ASSERT_NE(current, nullptr);
    tCCT p = ConversionParameters(*cam, *current);
    CW* cw = nullptr;
    ASSERT_EQ(MR16BGRA64(cw, current, p, Impl::Scalar), 1);
    const std::vector<uint8_t> reference = w5test::ReferenceBitmap(bitmap, cw, CR64BGRA32);
    FreeCW(cw);
    EXPECT_FALSE(reference.empty());
    EXPECT_TRUE(w5test::BitmapBytes(bitmap) == reference);
    EXPECT_EQ(zaFreeBitmap(handle, &bitmap.data), ZA_OK);
}
