// The remote device's registers on a simulated USB 3.0 camera opened through the high-level
// interface: each kind of source (parameter, limit, feature field, conversion), the access
// the map allows, and the caller's buffer checked before use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "gentl/gentl_identify.h"
#include "gentl/remote_registers.h"
#include "platform/clock.h"
#include "qv/param_access.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"

namespace {

using gentl::DeviceRecord;

constexpr uint32_t kEv76Mono = 0x00040042;

class RemoteRegisters : public ::testing::Test {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true);
        auto_bandwidth_calculation = 0;
        w5sim::Usb3CameraConfig c;
        c.serialNumber = kEv76Mono;
        c.modelCode = "U3E5";
        bed.addUsb3Camera(c);
        ASSERT_EQ(qvOpenDevice(0, &d.camera), QV_OK);
        d.open = 1;
        d.deviceNumber = kEv76Mono;
        d.imageTimeoutMs = 1000;
        d.mosaic = 1;
    }
    void TearDown() override {
        EXPECT_EQ(qvCloseDevice(d.camera), QV_OK);
        auto_bandwidth_calculation = 1;
        w5clock::UseVirtualClock(false);
    }
    int32_t readInt(uint32_t address, int32_t* value) {
        size_t size = sizeof *value;
        return gentl::gentl_getParam(d, address, 0, value, &size);
    }
    int32_t writeInt(uint32_t address, int32_t value) {
        size_t size = sizeof value;
        return gentl::gentl_setParam(d, address, 0, &value, &size);
    }
    int32_t param(const char* name) {
        int32_t v = -12345;
        EXPECT_EQ(qvGetParamInt(d.camera, name, &v), QV_OK) << name;
        return v;
    }

    w5sim::UsbTestbed bed;
    DeviceRecord d{};
};

// The register map a consumer's camera description was written against: every address of it,
// value and limit registers alike, still names the same feature with the same access, type
// and text size, however many registers were added beside them (57 writable and 101
// readable addresses here).
TEST(RemoteRegisterMap, EveryPublishedAddressKeepsItsFeature) {
    using gentl::RegisterPart;
    using gentl::RegType;
    struct Published {
        uint32_t address;
        const char* name;
        RegType type;
        uint32_t textSize;
        bool readable, writable;
        uint32_t minAddress, maxAddress; // 0: none published
    };
    const Published published[] = {
        {0x100800, "DeviceVendorName", RegType::Text, 32, true, false, 0, 0},
        {0x100900, "DeviceModelName", RegType::Text, 32, true, false, 0, 0},
        {0x101000, "DeviceManufacturerInfo", RegType::Text, 48, true, false, 0, 0},
        {0x101100, "DeviceFirmwareVersion", RegType::Text, 32, true, false, 0, 0},
        {0x101200, "DeviceID", RegType::Text, 48, true, false, 0, 0},
        {0x101300, "DeviceUserID", RegType::Text, 48, true, true, 0, 0},
        {0x101400, "DeviceTemperatureSelector", RegType::Int, 0, true, true, 0, 0},
        {0x101600, "DeviceTemperature", RegType::Float, 0, true, false, 0, 0},
        {0x101700, "SensorWidth", RegType::Int, 0, true, false, 0, 0},
        {0x101800, "SensorHeight", RegType::Int, 0, true, false, 0, 0},
        {0x102100, "Width", RegType::Int, 0, true, true, 0x202100, 0x302100},
        {0x102200, "Height", RegType::Int, 0, true, true, 0x202200, 0x302200},
        {0x102300, "PixelFormat", RegType::Int, 0, true, true, 0, 0},
        {0x102400, "BinningHorizontal", RegType::Int, 0, true, true, 0, 0x302400},
        {0x102500, "BinningVertical", RegType::Int, 0, true, true, 0, 0x302500},
        {0x102600, "DecimationHorizontal", RegType::Int, 0, true, true, 0, 0x302600},
        {0x102700, "DecimationVertical", RegType::Int, 0, true, true, 0, 0x302700},
        {0x102800, "OffsetX", RegType::Int, 0, true, true, 0, 0x302800},
        {0x102900, "OffsetY", RegType::Int, 0, true, true, 0, 0x302900},
        {0x103000, "AcquisitionMode", RegType::Int, 0, true, true, 0, 0},
        {0x103100, "AcquisitionStart", RegType::Int, 0, false, true, 0, 0},
        {0x103200, "AcquisitionStop", RegType::Int, 0, false, true, 0, 0},
        {0x103300, "ExposureMode", RegType::Int, 0, true, true, 0, 0},
        // A float of microseconds, the type consumers give the standard feature; the address holds.
        {0x103400, "ExposureTime", RegType::Float, 0, true, true, 0, 0x303400},
        {0x103600, "TriggerSelector", RegType::Int, 0, true, true, 0, 0},
        {0x103700, "TriggerMode", RegType::Int, 0, true, true, 0, 0},
        {0x103800, "TriggerSoftware", RegType::Int, 0, false, true, 0, 0},
        {0x103900, "TriggerSource", RegType::Int, 0, true, true, 0, 0},
        {0x104000, "TriggerActivation", RegType::Int, 0, true, true, 0, 0},
        {0x104200, "LineSelector", RegType::Int, 0, true, true, 0, 0},
        {0x104300, "LineMode", RegType::Int, 0, true, false, 0, 0},
        {0x104400, "LineInverter", RegType::Int, 0, true, true, 0, 0},
        {0x104500, "LineStatus", RegType::Int, 0, true, false, 0, 0},
        {0x104700, "LineSource", RegType::Int, 0, true, true, 0, 0},
        {0x104800, "LineFormat", RegType::Int, 0, true, true, 0, 0},
        {0x104900, "UserOutputSelector", RegType::Int, 0, true, true, 0, 0},
        {0x105000, "UserOutputValue", RegType::Int, 0, true, true, 0, 0},
        {0x105300, "GainSelector", RegType::Int, 0, true, true, 0, 0},
        {0x105400, "Gain", RegType::Float, 0, true, true, 0x205400, 0x305400},
        {0x105500, "WhiteBalanceRed", RegType::Float, 0, true, true, 0x205500, 0x305500},
        {0x105600, "WhiteBalanceGreen", RegType::Float, 0, true, true, 0, 0},
        {0x105700, "WhiteBalanceBlue", RegType::Float, 0, true, true, 0, 0},
        {0x105800, "GammaY", RegType::Float, 0, true, true, 0x205800, 0x305800},
        {0x105900, "GammaC", RegType::Float, 0, true, true, 0x205900, 0x305900},
        {0x106000, "Sharpness", RegType::Float, 0, true, true, 0, 0},
        {0x106100, "LUTEnable", RegType::Int, 0, true, true, 0, 0},
        {0x106200, "LUTIndex", RegType::Int, 0, true, true, 0, 0x306200},
        {0x106300, "LUTValue", RegType::Int, 0, true, true, 0, 0x306300},
        {0x106600, "PayloadSize", RegType::Int, 0, true, false, 0, 0},
        {0x107500, "LEDSelector", RegType::Int, 0, true, true, 0, 0},
        {0x107600, "LEDSource", RegType::Int, 0, true, true, 0, 0},
        {0x107800, "AcquisitionTimeout", RegType::Int, 0, true, true, 0, 0},
        {0x108400, "AEAGEnable", RegType::Int, 0, true, true, 0, 0},
        {0x108500, "AEAGExpPrio", RegType::Float, 0, true, true, 0, 0},
        {0x108600, "AEAGExpLim", RegType::Int, 0, true, true, 0x208600, 0x308600},
        {0x108700, "AEAGGainLim", RegType::Float, 0, true, true, 0x208700, 0x308700},
        {0x108800, "AEAGLevel", RegType::Int, 0, true, true, 0x208800, 0x308800},
        {0x108900, "colorCorrectionMatrixSelect", RegType::Int, 0, true, true, 0, 0},
        {0x109000, "colorMatrixValue", RegType::Float, 0, true, true, 0, 0},
        {0x109100, "BadpixelCorrection", RegType::Int, 0, true, true, 0, 0},
        {0x109400, "BalanceWhiteAuto", RegType::Int, 0, true, true, 0, 0},
        {0x110900, "TLParamsLocked", RegType::Int, 0, true, true, 0, 0},
        {0x111000, "DeviceReset", RegType::Int, 0, false, true, 0, 0},
        {0x111400, "DeviceLinkThroughputLimit", RegType::Int, 0, true, true, 0x211400, 0x311400},
        {0x111900, "AcquisitionFrameRate", RegType::Float, 0, true, true, 0x211900, 0x311900},
        {0x112000, "AcquisitionTransportBufferSize", RegType::Int, 0, true, true, 0x212000, 0x312000},
        {0x112100, "AcquisitionBuffersQueueSize", RegType::Int, 0, true, true, 0x212100, 0x312100},
        {0x112200, "AcquisitionBurstFrameCount", RegType::Int, 0, true, true, 0x212200, 0x312200},

    };
    auto find = [](uint32_t address, RegisterPart* part) { return gentl::FindRemoteRegister(address, part); };
    for (const Published& p : published) {
        RegisterPart part = RegisterPart::Max;
        const gentl::RemoteRegister* r = find(p.address, &part);
        ASSERT_NE(r, nullptr) << p.name;
        EXPECT_STREQ(r->name, p.name) << std::hex << p.address;
        EXPECT_EQ(part, RegisterPart::Value) << p.name;
        EXPECT_EQ(r->readable, p.readable) << p.name;
        EXPECT_EQ(r->writable, p.writable) << p.name;
        EXPECT_EQ(r->type, p.type) << p.name;
        if (p.type == RegType::Text) {
            EXPECT_EQ(r->textSize, p.textSize) << p.name;
        }
        for (const auto& [address, limit] :
             {std::pair{p.minAddress, RegisterPart::Min}, {p.maxAddress, RegisterPart::Max}}) {
            if (address == 0) continue;
            RegisterPart found = RegisterPart::Value;
            EXPECT_EQ(find(address, &found), r) << p.name << " " << std::hex << address;
            EXPECT_EQ(found, limit) << p.name << " " << std::hex << address;
        }
    }
}

TEST_F(RemoteRegisters, ValuesAndLimitsAreTheCamerasParameters) {
    struct Case {
        uint32_t address;
        const char* param; // the parameter with its modifier
    };
    const Case cases[] = {
        {0x102100, "width"},         {0x202100, "width:min"},  {0x302100, "width:max"},
        {0x102200, "height"},        {0x302200, "height:max"}, {0x102800, "offsetX"},
        {0x302800, "offsetX:max"},
        {0x111400, "limit_bandwidth"}, {0x311400, "limit_bandwidth:max"},
    };
    for (const Case& c : cases) {
        int32_t v = -1;
        EXPECT_EQ(readInt(c.address, &v), QV_OK) << c.param;
        EXPECT_EQ(v, param(c.param)) << c.param;
    }
    float gain = -1, gainMax = -1, expected = 0;
    size_t size = 4;
    ASSERT_EQ(gentl::gentl_getParam(d, 0x305400, 0, &gainMax, &size), QV_OK);
    ASSERT_EQ(qvGetParamFloat(d.camera, "gain:max", &expected), QV_OK);
    EXPECT_EQ(gainMax, expected);
    ASSERT_EQ(gentl::gentl_getParam(d, 0x105400, 0, &gain, &size), QV_OK);
    ASSERT_EQ(qvGetParamFloat(d.camera, "gain", &expected), QV_OK);
    EXPECT_EQ(gain, expected);

    // The exposure is a float of microseconds; the camera applies it in its own steps.
    const float written = 1000.0f;
    size = 4;
    ASSERT_EQ(gentl::gentl_setParam(d, 0x103400, 0, &written, &size), QV_OK);
    EXPECT_NEAR(param("exposure"), 1000, 10);
    for (const auto& [address, name] : {std::pair{0x103400u, "exposure"}, {0x203400u, "exposure:min"},
                                        {0x303400u, "exposure:max"}}) {
        float microseconds = -1;
        EXPECT_EQ(gentl::gentl_getParam(d, address, 0, &microseconds, &size), QV_OK) << name;
        EXPECT_EQ(microseconds, float(param(name))) << name;
    }
    // No increment: the steps of whole rows are no whole number of microseconds.
    float step = -1;
    EXPECT_EQ(gentl::gentl_getParam(d, 0x403400, 0, &step, &size), QV_UNKNOWN_PARAM);
    // The map has no minimum register of the offsets, factors and look-up table, nor limits of
    // the parameter lock and image time-out: the description states those as constants.
    for (uint32_t address : {0x202800u, 0x202900u, 0x202400u, 0x202500u, 0x202600u, 0x202700u, 0x206200u, 0x206300u,
                             0x210900u, 0x310900u, 0x207800u, 0x307800u, 0x402100u, 0x402200u}) {
        int32_t v = 77;
        EXPECT_EQ(readInt(address, &v), QV_UNKNOWN_PARAM) << std::hex << address;
        EXPECT_EQ(v, 77) << std::hex << address;
    }
    // So the producer refuses what lies beyond those constants itself.
    for (auto [address, value] : {std::pair{0x110900u, 2}, {0x110900u, -1}, {0x107800u, -1}, {0x107800u, 86400001},
                                  {0x102400u, 0}}) {
        EXPECT_EQ(writeInt(address, value), QV_WRONG_PARAM_VALUE) << std::hex << address << " " << std::dec << value;
    }
    EXPECT_EQ(writeInt(0x110900, 1), QV_OK);
    EXPECT_EQ(writeInt(0x110900, 0), QV_OK);
    int32_t width = param("width:min");
    ASSERT_EQ(writeInt(0x102100, width), QV_OK);
    EXPECT_EQ(param("width"), width);
}

TEST_F(RemoteRegisters, AccessOutsideTheMapIsRefused) {
    int32_t v = 77;
    EXPECT_EQ(readInt(0x202300, &v), QV_UNKNOWN_PARAM) << "PixelFormat, an enumeration, has no minimum register";
    EXPECT_EQ(readInt(0x103100, &v), QV_UNKNOWN_PARAM) << "AcquisitionStart is write-only";
    EXPECT_EQ(writeInt(0x101700, 5), QV_UNKNOWN_PARAM) << "SensorWidth is read-only";
    EXPECT_EQ(writeInt(0x302100, 5), QV_UNKNOWN_PARAM) << "limits are read-only";
    EXPECT_EQ(readInt(0x102150, &v), QV_UNKNOWN_PARAM);
    size_t size = 4;
    EXPECT_EQ(gentl::gentl_getParam(d, 0x102100, 1, &v, &size), QV_UNKNOWN_PARAM) << "upper 32 bits set";
    EXPECT_EQ(v, 77) << "nothing written";

    // The caller's buffer: checked before any byte is written or read.
    size = 3;
    EXPECT_EQ(gentl::gentl_getParam(d, 0x102100, 0, &v, &size), QV_WRONG_PARAM_SIZE);
    EXPECT_EQ(gentl::gentl_setParam(d, 0x103400, 0, &v, &size), QV_WRONG_PARAM_SIZE);
    size = 4;
    EXPECT_EQ(gentl::gentl_getParam(d, 0x102100, 0, nullptr, &size), QV_WRONG_PARAM_SIZE);
    EXPECT_EQ(gentl::gentl_setParam(d, 0x103400, 0, &v, nullptr), QV_WRONG_PARAM_SIZE);
    EXPECT_EQ(v, 77);

    // A text register fills at most the caller's bytes.
    char vendor[6] = "xxxxx";
    size = 4;
    EXPECT_EQ(gentl::gentl_getParam(d, 0x100800, 0, vendor, &size), QV_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::string(vendor, 5), "VORNx");
}

// A named register takes only the entries its camera's description lists: this EV76C560
// monochrome USB 3.0 camera has one trigger input and one output, no mosaic and no level-timed
// trigger, and its camera is never asked for the rest.
TEST_F(RemoteRegisters, NamedValuesTheModelLacksAreRefused) {
    struct Case {
        uint32_t address;
        int32_t taken, refused;
        const char* what;
    };
    const Case cases[] = {
        {0x102300, int32_t(gentl::kPfncMono12), int32_t(gentl::kPfncBayerRG8), "PixelFormat: no Bayer on a mono camera"},
        {0x102300, int32_t(gentl::kPfncMono10), int32_t(gentl::kPfncMono14), "PixelFormat: no 14 bits"},
        {0x103600, 2, 1, "TriggerSelector: the EV76C560 has no ExposureActive"},
        {0x103600, 3, 4, "TriggerSelector: ExposureStart is the EV76C570's"},
        {0x103900, 1, 2, "TriggerSource: one input"},
        {0x104200, 1, 2, "LineSelector: one output"},
        {0x104700, 9, 10, "LineSource: no fifth signal"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeInt(c.address, c.taken), QV_OK) << c.what;
        EXPECT_EQ(writeInt(c.address, c.refused), QV_WRONG_PARAM_VALUE) << c.what;
    }
    EXPECT_EQ(param("trigger_selector"), 3);
    EXPECT_EQ(param("gpo_mode"), 9);
}

// ExposureAuto and GainAuto both run the one automatic controller; the colour filter follows
// the mosaic code.
TEST_F(RemoteRegisters, AutomaticControlsAndColourFilter) {
    ASSERT_EQ(writeInt(0x113000, 2), QV_OK);
    EXPECT_EQ(param("aeag"), 1);
    int32_t v = -1;
    EXPECT_EQ(readInt(0x113100, &v), QV_OK);
    EXPECT_EQ(v, 2) << "GainAuto";
    ASSERT_EQ(writeInt(0x113100, 0), QV_OK);
    EXPECT_EQ(param("aeag"), 0);
    EXPECT_EQ(writeInt(0x113000, 1), QV_WRONG_PARAM_VALUE) << "no Once";
    for (const auto& [mosaic, filter] : {std::pair{1, 0}, {2, 1}, {5, 2}, {4, 3}, {3, 4}}) {
        d.mosaic = mosaic;
        EXPECT_EQ(readInt(0x113500, &v), QV_OK);
        EXPECT_EQ(v, filter) << "mosaic " << mosaic;
    }
    d.mosaic = 0;
    EXPECT_EQ(readInt(0x113500, &v), QV_WRONG_PARAM_VALUE) << "an unknown mosaic is no filter";
}

TEST_F(RemoteRegisters, FieldsAndConversions) {
    // Feature fields are the device record's.
    ASSERT_EQ(writeInt(0x107800, 250), QV_OK);
    EXPECT_EQ(d.imageTimeoutMs, 250);
    int32_t v = 0;
    d.sensorWidth = 1280;
    EXPECT_EQ(readInt(0x101700, &v), QV_OK);
    EXPECT_EQ(v, 1280);

    // Trigger mode from the source and activation fields.
    ASSERT_EQ(writeInt(0x103900, 0), QV_OK);
    ASSERT_EQ(writeInt(0x103700, 1), QV_OK);
    EXPECT_EQ(param("trigger_source"), 3);
    EXPECT_EQ(readInt(0x103700, &v), QV_OK);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(writeInt(0x103900, 1), QV_OK);
    EXPECT_EQ(param("gpi_selector"), 1);
    ASSERT_EQ(writeInt(0x104000, 1), QV_OK);
    ASSERT_EQ(writeInt(0x103700, 1), QV_OK);
    EXPECT_EQ(param("trigger_source"), 2);
    ASSERT_EQ(writeInt(0x103700, 0), QV_OK);
    EXPECT_EQ(param("trigger_source"), 0);
    EXPECT_EQ(writeInt(0x103700, 2), QV_WRONG_PARAM_VALUE);
    EXPECT_EQ(writeInt(0x103900, 5), QV_WRONG_PARAM_VALUE);
    // With the trigger off the source reads the one chosen, not the caller's bytes.
    ASSERT_EQ(writeInt(0x103900, 1), QV_OK);
    v = -1;
    EXPECT_EQ(readInt(0x103900, &v), QV_OK);
    EXPECT_EQ(v, 1);
    // The lock reads what was written last, whatever the caller's buffer held.
    for (const int32_t locked : {1, 0}) {
        ASSERT_EQ(writeInt(0x110900, locked), QV_OK);
        v = -1;
        EXPECT_EQ(readInt(0x110900, &v), QV_OK);
        EXPECT_EQ(v, locked);
    }

    // Fields with named values take only those.
    struct Named {
        uint32_t address;
        int32_t legal, refused;
        int32_t DeviceRecord::*field;
    };
    const Named named[] = {
        {0x103000, 0, 3, &DeviceRecord::acquisitionMode},     {0x103300, 1, 2, &DeviceRecord::exposureMode},
        {0x104000, 1, -1, &DeviceRecord::triggerActivation},  {0x104400, 1, 2, &DeviceRecord::lineInverter},
        {0x104800, 3, 4, &DeviceRecord::lineFormat},          {0x105300, 0, 1, &DeviceRecord::gainSelector},
        {0x108900, 15, 16, &DeviceRecord::colourMatrixSelector}, {0x101400, 1, 2, &DeviceRecord::temperatureSelector},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(testing::Message() << std::hex << n.address);
        ASSERT_EQ(writeInt(n.address, n.legal), QV_OK);
        EXPECT_EQ(writeInt(n.address, n.refused), QV_WRONG_PARAM_VALUE);
        EXPECT_EQ(d.*n.field, n.legal);
    }

    // The temperature of a selector without a sensor is the last one read, with status 1.
    float t = 0;
    size_t size = 4;
    ASSERT_EQ(writeInt(0x101400, 0), QV_OK);
    ASSERT_EQ(gentl::gentl_getParam(d, 0x101600, 0, &t, &size), QV_OK);
    const float chip = t;
    d.temperatureSelector = 2; // a selector no write gives
    t = -99;
    EXPECT_EQ(gentl::gentl_getParam(d, 0x101600, 0, &t, &size), 1);
    EXPECT_EQ(t, chip);

    // Fixed texts, and the user id written and read back through its text register.
    char text[48] = {};
    size = sizeof text;
    ASSERT_EQ(gentl::gentl_getParam(d, 0x100800, 0, text, &size), QV_OK);
    EXPECT_STREQ(text, "VORNA GmbH");
    EXPECT_EQ(size, 32u);
    size = sizeof text;
    ASSERT_EQ(gentl::gentl_getParam(d, 0x101100, 0, text, &size), QV_OK);
    EXPECT_EQ(text[0], 'V');
    char user[48] = "line-3";
    size = sizeof user;
    ASSERT_EQ(gentl::gentl_setParam(d, 0x101300, 0, user, &size), QV_OK);
    std::memset(text, 'x', sizeof text);
    size = sizeof text;
    ASSERT_EQ(gentl::gentl_getParam(d, 0x101300, 0, text, &size), QV_OK);
    EXPECT_STREQ(text, "line-3");

    // The colour matrix value follows its selector; outside the 4 x 4 matrix it names nothing.
    float m = 0.5f;
    size = 4;
    ASSERT_EQ(writeInt(0x108900, 5), QV_OK);
    const int32_t status = gentl::gentl_setParam(d, 0x109000, 0, &m, &size);
    if (status == QV_OK) {
        float back = 0;
        ASSERT_EQ(qvGetParamFloat(d.camera, "ccMTX11", &back), QV_OK);
        EXPECT_EQ(back, m);
    }
    d.colourMatrixSelector = 16; // a selector no write gives
    EXPECT_EQ(gentl::gentl_setParam(d, 0x109000, 0, &m, &size), QV_UNKNOWN_PARAM);

    // Registers that change nothing accept any value.
    EXPECT_EQ(writeInt(0x103100, 1), QV_OK);
    EXPECT_EQ(writeInt(0x111000, 1), QV_OK);
}

} // namespace
