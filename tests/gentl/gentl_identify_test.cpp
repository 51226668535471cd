// Identification from the device number, and the PFNC codes of the image formats.
#include <gtest/gtest.h>

#include <string>

#include "gentl/gentl_identify.h"
#include "model_catalogue.h"

namespace gentltest {
namespace {

using namespace gentl;

// Runs the identification functions over tables of literal cases and compares each answer with the
// value written beside it. Camera numbers go through Identify, which gathers the model text,
// interface text and mosaic into one Identity; the model catalogue then supplies a second set of
// numbers. Pixel formats are checked in both directions, from format, depth and mosaic to a code,
// and from a code to depth and format and back. The tests share no state and open neither library
// nor camera.
struct Identity {
    std::string model, iface;
    int32_t mosaic;
};

Identity Identify(uint32_t number) {
    Text model, iface;
    gentl_identify(number, model, iface);
    return {model, iface, gentl_mosaic(number)};
}

TEST(GenTLIdentify, ModelInterfaceAndMosaicFromTheModelBitsOnly) {
    struct Case {
        uint32_t number;
        const char* model;
        const char* iface;
        int32_t mosaic;
    };
    // Masking 0xABC4AB45 with 0x000F00FF leaves 0x00040045, so both rows must name the same model;
    // 0x0014FF42 comes down to 0x00040042 in the same way.
    const Case cases[] = {
        {0x00010011, "W5-F1-ZF10C", "IIDC", kMosaicMono},
        {0x00010013, "W5-F1-ZJ10C", "IIDC", kMosaicRG},
        {0x00020022, "W5-U2-J3C", "UVC", kMosaicRG},
        {0x00030031, "W5-PX-P5M", "Custom", kMosaicMono},
        {0x00040042, "W5-U3-E5M", "USB3", kMosaicMono},
        {0x00040045, "W5-U3-C2C", "USB3", kMosaicRG},
        // Bits 8 to 15 and above 19 number the camera, not the model.
        {0xABC4AB45, "W5-U3-C2C", "USB3", kMosaicRG},
        {0x0014FF42, "W5-U3-E5M", "USB3", kMosaicMono},
        // No model: listed nowhere, no mosaic.
        {0x00040099, "UNKNOWN MODE", "UNKNOWN INTERFACE", kMosaicUnknown},
        {0x00050042, "UNKNOWN MODE", "UNKNOWN INTERFACE", kMosaicUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.number);
        const Identity id = Identify(c.number);
        EXPECT_EQ(id.model, c.model);
        EXPECT_EQ(id.iface, c.iface);
        EXPECT_EQ(id.mosaic, c.mosaic);
    }
    // Every model of the catalogue is listed on one of the four interfaces.
    for (const w5data::ModelRow& row : w5data::kModels) {
        // The catalogue key is passed as a whole device number, so a row that the identification
        // cannot place on an interface fails here under its own name.
        const Identity id = Identify(row.key);
        EXPECT_EQ(id.model, row.name);
        EXPECT_TRUE(id.iface == "IIDC" || id.iface == "UVC" || id.iface == "Custom" || id.iface == "USB3") << row.name;
        // Colour models are all expected to be RG; a catalogue model with another mosaic would
        // need a different expectation.
        EXPECT_EQ(id.mosaic, row.color ? kMosaicRG : kMosaicMono) << row.name;
    }
}

TEST(GenTLIdentify, PixelFormatOfADeliveredImage) {
    // Handed in as the fourth argument and expected back where a known format has no code for the
    // depth, such as format 1 at 8 bits or format 6 at 14. Formats 7 and -1 give 0 instead, and so
    // does format 5 on a mono sensor.
    constexpr uint64_t kKept = 0x1234;
    struct Case {
        int32_t format, bits, mosaic;
        uint64_t pfnc;
    };
    const Case cases[] = {
        // A grey image is labelled grey whatever the sensor's mosaic.
        {0, 8, kMosaicMono, kPfncMono8},      {0, 8, kMosaicGB, kPfncMono8},
        {0, 8, kMosaicUnknown, kPfncMono8},   {1, 10, kMosaicMono, kPfncMono10},
        {1, 12, kMosaicMono, kPfncMono12},    {1, 12, kMosaicBG, kPfncMono12},
        {1, 10, kMosaicGR, kPfncMono10},      {1, 14, kMosaicRG, kPfncMono14},
        {1, 10, kMosaicUnknown, kPfncMono10}, {1, 8, kMosaicMono, kKept},
        {2, 8, kMosaicRG, kPfncBGR8},         {3, 8, kMosaicRG, kPfncBGRa8},
        {4, 8, kMosaicRG, kPfncRGB8_Planar},  {5, 8, kMosaicRG, kPfncBayerRG8},
        {5, 8, kMosaicMono, 0},               {6, 10, kMosaicGB, kPfncBayerGB10},
        {6, 12, kMosaicRG, kPfncBayerRG12},   {6, 14, kMosaicRG, kKept},
        {7, 8, kMosaicMono, 0},               {-1, 8, kMosaicMono, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeliveredPixelFormat(c.format, c.bits, c.mosaic, kKept), c.pfnc)
            << c.format << " " << c.bits << " " << c.mosaic;
}

TEST(GenTLIdentify, PixelFormatRegisterReadsBackWhatWasWritten) {
    // Every code the producer delivers selects a depth and a format that read back as itself on
    // a camera of the code's mosaic.
    struct Case {
        uint32_t pfnc;
        int32_t bits, format, mosaic;
    };
    const Case cases[] = {
        {kPfncMono8, 8, 0, kMosaicMono},          {kPfncBayerGR8, 8, 5, kMosaicGR},
        {kPfncBayerBG8, 8, 5, kMosaicBG},         {kPfncMono10, 10, 1, kMosaicMono},
        {kPfncBayerGB10, 10, 6, kMosaicGB},       {kPfncBayerRG10, 10, 6, kMosaicRG},
        {kPfncMono12, 12, 1, kMosaicMono},        {kPfncBayerGR12, 12, 6, kMosaicGR},
        {kPfncBayerBG12, 12, 6, kMosaicBG},       {kPfncMono14, 14, 1, kMosaicMono},
        {kPfncBGR8, 8, 2, kMosaicRG},             {kPfncBGRa8, 8, 3, kMosaicRG},
        {kPfncRGB8_Planar, 8, 4, kMosaicRG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pfnc);
        // Starting values that no row expects, so an output left unwritten fails the comparison.
        int32_t bits = 0, format = -1;
        ASSERT_EQ(SettingOfPixelFormat(c.pfnc, &bits, &format), 0);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(format, c.format);
        uint32_t back = 0;
        // The mosaic comes in only on the way back, since the first call yields just depth and
        // format: BayerGB10 gives 10 and 6, and these with kMosaicGB give BayerGB10 again.
        ASSERT_EQ(PixelFormatOfSetting(format, bits, c.mosaic, &back), 0);
        EXPECT_EQ(back, c.pfnc);
    }
    // 7 is neither a depth nor a format of the table above, so finding it again shows that a
    // refused code leaves both outputs alone.
    int32_t bits = 7, format = 7;
    for (uint32_t other : {0u, 0x01080007u, 0x01100014u, 0x02180014u, 0xFFFFFFFFu}) {
        EXPECT_EQ(SettingOfPixelFormat(other, &bits, &format), 101) << std::hex << other;
        EXPECT_EQ(bits, 7);
        EXPECT_EQ(format, 7);
    }

    // The cell is carried through the calls in order: it keeps 0xAAAA at format 6 with 8 bits,
    // then format 1 with 8 bits succeeds and writes 0. Only formats outside the range are refused
    // with 101.
    uint32_t pfnc = 0xAAAA;
    EXPECT_EQ(PixelFormatOfSetting(6, 8, kMosaicRG, &pfnc), 0);
    EXPECT_EQ(pfnc, 0xAAAAu) << "raw 16-bit data of a depth without a code writes nothing";
    EXPECT_EQ(PixelFormatOfSetting(1, 8, kMosaicMono, &pfnc), 0);
    EXPECT_EQ(pfnc, 0u);
    EXPECT_EQ(PixelFormatOfSetting(7, 8, kMosaicMono, &pfnc), 101);
    EXPECT_EQ(PixelFormatOfSetting(-1, 8, kMosaicMono, &pfnc), 101);
}

} // namespace
} // namespace gentltest
