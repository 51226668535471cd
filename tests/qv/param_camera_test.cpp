// Parameters on simulated USB 3.0 cameras: identification by enumeration index, and files
// in the camera's flash through the flash-file parameters and calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qv_camera_fixture.h"

namespace {

using namespace qvtest;

// The tests run the parameter calls on simulated USB 3.0 cameras attached to a testbed.
// Identification is read by enumeration index without opening a camera, which needs the cameras
// counted first. The flash tests set ffs_file_name, and the writes and reads of file content that
// follow act on the name last set; free and used space are read around them. The HDR tests open
// one camera of each model, switch the parameter on and off and compare the sensor's register with
// the answers.
class QvDeviceInfo : public ::testing::Test {
  protected:
    // Two different models are attached, so an answer taken from the wrong index shows. The order
    // of enumeration is not assumed: the count comes first, then each index is asked for its
    // serial number, and the other camera is at 1 - ev76.
    void SetUp() override {
        bed.addUsb3Camera(Camera(kEv76Mono, "U3E5", "left"));
        bed.addUsb3Camera(Camera(kCmv2000Colour, "U3C2"));
        DWORD count = 0;
        ASSERT_EQ(zaGetNumberDevices("", &count), ZA_OK);
        ASSERT_EQ(count, 2u);
        for (DWORD i = 0; i < count; ++i) {
            DWORD serial = 0;
            ASSERT_EQ(zaGetDevice(i, &serial), ZA_OK);
            if (serial == kEv76Mono) ev76 = i;
        }
    }
    // A text answer into a buffer of `size` bytes: the status and the text.
    std::pair<int32_t, std::string> Text(DWORD index, const char* name, DWORD size = 4096) {
        // The buffer starts full of a filler byte and strnlen stops at its end, so an answer
        // without a terminator is still read within bounds.
        std::string buffer(size, '\x7f');
        const int32_t status = qvGetDeviceInfoString(index, name, buffer.data(), size);
        return {status, buffer.substr(0, strnlen(buffer.data(), size))};
    }

    w5sim::UsbTestbed bed;
    DWORD ev76 = 0;
};

TEST_F(QvDeviceInfo, IdentifiesACountedCameraWithoutOpeningIt) {
    int32_t v = 0;
    ASSERT_EQ(qvGetDeviceInfoInt(ev76, "device_sn", &v), QV_OK);
    // The serial number is unsigned but travels as a signed integer, hence the cast before
    // comparing.
    EXPECT_EQ(uint32_t(v), kEv76Mono);
    EXPECT_EQ(Text(ev76, "device_sn"), std::make_pair(0, std::string("00140042")));
    EXPECT_EQ(Text(ev76, "device_type"), std::make_pair(0, std::string("USB3.0")));
    EXPECT_EQ(Text(ev76, "device_name"), std::make_pair(0, std::string("W5-U3-E5M")));
    EXPECT_EQ(Text(ev76, "device_user_id"), std::make_pair(0, std::string("left")));
    ASSERT_EQ(qvGetDeviceInfoInt(ev76, "device_model_id", &v), QV_OK);
    EXPECT_EQ(v, 42);
    // The path depends on where the camera is attached, so only its presence is checked.
    const auto path = Text(ev76, "device_inst_path");
    EXPECT_EQ(path.first, QV_OK);
    EXPECT_FALSE(path.second.empty());
    EXPECT_EQ(Text(1 - ev76, "device_name").second, "W5-U3-C2C");
}

TEST_F(QvDeviceInfo, RefusesWhatItCannotAnswer) {
    int32_t v = 0;
    DWORD size = 4;
    QV_PRM_TYPE type = PRM_TYPE_INT;
    // With two cameras the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(qvGetDeviceInfoInt(2, "device_sn", &v), QV_INVALID_ARG); // index = count
    EXPECT_EQ(qvGetDeviceInfoInt(ev76, nullptr, &v), QV_UNKNOWN_PARAM);
    EXPECT_EQ(qvGetDeviceInfoInt(ev76, "device_sn:value", &v), QV_NOT_SUPPORTED_PARAM);
    // A parameter that exists but does not identify a camera is not supported here, while a null
    // name is unknown.
    EXPECT_EQ(qvGetDeviceInfoInt(ev76, "exposure", &v), QV_NOT_SUPPORTED_PARAM);
    // A null value is no size query in this call, unlike in qvGetParam: it is an invalid argument.
    EXPECT_EQ(qvGetDeviceInfo(ev76, "device_sn", nullptr, &size, &type), QV_INVALID_ARG);
    EXPECT_EQ(qvGetDeviceInfo(ev76, "device_sn", &v, nullptr, &type), QV_INVALID_ARG);
    EXPECT_EQ(qvGetDeviceInfo(ev76, "device_sn", &v, &size, nullptr), QV_INVALID_ARG);
    EXPECT_EQ(Text(ev76, "device_sn", 4).first, QV_WRONG_PARAM_SIZE);  // eight digits
    EXPECT_EQ(Text(ev76, "device_name", 5).first, QV_WRONG_PARAM_SIZE); // a longer name
    EXPECT_EQ(qvGetDeviceInfoInt(ev76, "device_name", &v), QV_WRONG_PARAM_TYPE);
    // The text read back is exactly as long as the buffer: no terminator is written past it.
    char exact[10];
    std::memset(exact, 'Z', sizeof exact);
    // The name has nine characters and the size need not leave room for a terminator: 9 is enough
    // where 5 was refused. The tenth byte is the guard.
    ASSERT_EQ(qvGetDeviceInfoString(ev76, "device_name", exact, 9), QV_OK);
    EXPECT_EQ(std::string(exact, 9), "W5-U3-E5M");
    EXPECT_EQ(exact[9], 'Z');
}

TEST_F(QvFlashFiles, WriteReadAndReplaceThroughTheParameters) {
    ASSERT_EQ(Name("notes.txt"), QV_OK);
    EXPECT_EQ(Read(), "<unchanged>"); // no such file yet: status 0, size untouched
    // Taken before the file exists, as the base for the comparisons after the write.
    const int32_t freeBefore = Size("free_ffs_size"), usedBefore = Size("used_ffs_size");
    const std::string text(3000, 'a');
    ASSERT_EQ(Write(text), QV_OK);
    EXPECT_EQ(Read(), text);
    // Bounds and not equalities, because a file may cost the volume more than its 3000 bytes of
    // content.
    EXPECT_LE(Size("free_ffs_size"), freeBefore - 3000);
    EXPECT_GE(Size("used_ffs_size"), usedBefore + 3000);
    float freeAsFloat = 0;
    ASSERT_EQ(qvGetParamFloat(handle, "free_ffs_size", &freeAsFloat), QV_OK);
    // Both sides are rounded to float in the same way, so they compare equal even where the size
    // has no exact float.
    EXPECT_EQ(freeAsFloat, float(Size("free_ffs_size")));

    // An overlay would leave 2995 letters of the earlier text after these five.
    ASSERT_EQ(Write("short"), QV_OK); // replaces, not overlays
    EXPECT_EQ(Read(), "short");
    ASSERT_EQ(Write(""), QV_OK);
    int32_t status = -1;
    // An empty file reads as an empty text with success, unlike the missing file above, which
    // leaves the buffer unchanged.
    EXPECT_EQ(Read(16, &status), "");
    EXPECT_EQ(status, QV_OK);

    // A shorter name leaves no trace of the longer one before it.
    ASSERT_EQ(Name("a-much-longer-file-name.txt"), QV_OK);
    ASSERT_EQ(Name("b.txt"), QV_OK);
    char name[64];
    std::memset(name, 'Z', sizeof name);
    ASSERT_EQ(qvGetParamString(handle, "ffs_file_name", name, sizeof name), QV_OK);
    EXPECT_STREQ(name, "b.txt");
    // The 59 bytes after the name must be zero. The buffer was full of 'Z', so the read itself has
    // to have cleared them.
    EXPECT_EQ(std::string(name + 5, sizeof name - 5), std::string(sizeof name - 5, '\0'));
}

TEST_F(QvFlashFiles, ReadNeverWritesPastTheCallersBuffer) {
    ASSERT_EQ(Name("big.txt"), QV_OK);
    ASSERT_EQ(Write(std::string(100, 'b')), QV_OK);
    std::string buffer(64, 'Z');
    // The call is told of 40 bytes although 64 are there, so a write past the stated size would
    // land in memory the test can inspect. The file has 100, and no part of it is delivered.
    DWORD size = 40;
    QV_PRM_TYPE type = PRM_TYPE_STRING;
    EXPECT_EQ(qvGetParam(handle, "read_file_ffs", buffer.data(), &size, &type), QV_WRONG_PARAM_SIZE);
    EXPECT_EQ(size, 100u); // the size needed
    EXPECT_EQ(buffer, std::string(64, 'Z'));
    size = 0;
    // The same size of 0 is no error without a buffer: the call then only reports what is needed.
    EXPECT_EQ(qvGetParam(handle, "read_file_ffs", nullptr, &size, &type), QV_OK); // the size query
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(type, PRM_TYPE_STRING);
}

TEST_F(QvFlashFiles, ParameterRefusals) {
    int32_t v = 1;
    EXPECT_EQ(qvSetParam(handle, "ffs_file_name", &v, 4, PRM_TYPE_INT), QV_WRONG_PARAM_TYPE);
    EXPECT_EQ(qvSetParam(handle, "write_file_ffs", &v, 4, PRM_TYPE_INT), QV_WRONG_PARAM_TYPE);
    const std::string longName(5000, 'n');
    EXPECT_EQ(qvSetParamString(handle, "ffs_file_name", longName.c_str(), 4097), QV_WRONG_PARAM_SIZE);
    // 4096 is the largest size taken, one less than the refused 4097. The field keeps 4095
    // characters and the terminator.
    ASSERT_EQ(qvSetParamString(handle, "ffs_file_name", longName.c_str(), 4096), QV_OK);
    char name[4200] = {};
    ASSERT_EQ(qvGetParamString(handle, "ffs_file_name", name, sizeof name), QV_OK);
    EXPECT_EQ(std::strlen(name), 4095u); // cut to the field's capacity
    EXPECT_EQ(Write("x"), QV_INVALID_ARG); // "zaf1/" and the name do not fit in a path
    char text[8];
    EXPECT_EQ(qvGetParamString(handle, "write_file_ffs", text, sizeof text), QV_NOT_SUPPORTED_PARAM);
    EXPECT_EQ(qvSetParamInt(handle, "free_ffs_size", 1), QV_READ_ONLY_PARAM);
}

TEST_F(QvFlashFiles, CallsAnswer33WhenTheVolumeCannotBeMounted) {
    // Erase the volume's signature: nothing mounts.
    ASSERT_EQ(zafsInit(ToDevice(handle)), 0);
    // Closed again before the erase, so that the calls below have to mount the volume from the
    // changed flash.
    ASSERT_EQ(zafsClose(), 0);
    bed.withCamera(0, [](w5sim::Usb3Camera& c) {
        return norErase(c.flash, 0x100000) && norErase(c.flash, 0x110000) ? 0 : 1;
    });
    // The -1 here and the 7 below are marks: a refused call must leave the caller's cells as they
    // were.
    int bytes = -1;
    EXPECT_EQ(qvGetFreeFFSSize(handle, &bytes), QV_INVALID_FFS);
    EXPECT_EQ(bytes, -1);
    char name[] = "x.txt", data[] = "x";
    EXPECT_EQ(qvWriteFileFFS(handle, name, data, 1), QV_INVALID_FFS);
    DWORD size = 7;
    EXPECT_EQ(qvReadFileFFS(handle, name, data, &size), QV_INVALID_FFS);
    EXPECT_EQ(size, 7u);
}

} // namespace

namespace {

// HDR on every CMV camera of the USB 3.0 family, through the parameters: the sensor's exposure
// then runs in three slopes (sensor register 54 = 3), and in one again without HDR.
struct HdrCase {
    const char* name;
    uint32_t serial;
    const char* code;
    int32_t answer; // of a write of "hdr"
};

// GoogleTest finds this function by the parameter's type and prints the model's name in place of
// the raw bytes of the struct.
void PrintTo(const HdrCase& c, std::ostream* os) {
    *os << c.name;
}

class QvHdr : public ::testing::TestWithParam<HdrCase> {
  protected:
    w5sim::UsbTestbed bed;
};

TEST_P(QvHdr, ThreeSlopesOnEveryCmvCamera) {
    const HdrCase& c = GetParam();
    const int camera = bed.addUsb3Camera(qvtest::Camera(c.serial, c.code));
    HANDLE handle = W5_NO_DEVICE;
    ASSERT_EQ(qvOpenDevice(0, &handle), QV_OK);
    // The write and the read must give the same answer, so a model without HDR refuses both.
    EXPECT_EQ(qvSetParamInt(handle, "hdr", 1), c.answer);
    int32_t value = -1;
    EXPECT_EQ(qvGetParamInt(handle, "hdr", &value), c.answer);
    if (c.answer == QV_OK) {
        EXPECT_EQ(value, 1);
        EXPECT_EQ(bed.sensorRegister(camera, 54), 3);
        // The threshold is written while HDR is on; switching HDR off afterwards must still bring
        // the register back to 1.
        ASSERT_EQ(qvSetParamInt(handle, "hdr_t1", 50), QV_OK);
        ASSERT_EQ(qvSetParamInt(handle, "hdr", 0), QV_OK);
        EXPECT_EQ(bed.sensorRegister(camera, 54), 1);
    }
    EXPECT_EQ(qvCloseDevice(handle), QV_OK);
}

// The first three are the CMV models; the last has another sensor and must refuse. Each name
// becomes part of its test's name and so has only letters and digits.
INSTANTIATE_TEST_SUITE_P(Usb30Models, QvHdr,
                         ::testing::Values(HdrCase{"Cmv2000", 0x00240045, "U3C2", QV_OK},
                                           HdrCase{"Cmv4000", 0x00240046, "U3C4", QV_OK},
                                           HdrCase{"Cmv300", 0x00240047, "U3C3", QV_OK},
                                           HdrCase{"Ev76c560", 0x00240042, "U3E5", QV_NOT_SUPPORTED_PARAM}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
