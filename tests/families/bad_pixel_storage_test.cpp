// A camera's bad-pixel list stored in the camera and read back: packed into the EEPROM of a
// simulated USB 2.0 camera (both EEPROM sizes, hostile counts, a failing write), and as a text
// file on the flash file system of a simulated USB 3.0 camera (with the host debug copy).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/family_selection.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/bad_pixel_slots.h"
#include "families/family_fillers.h"
#include "families/family_runtime.h"
#include "image/bad_pixel_list.h"
#include "platform/clock.h"
#include "platform/text_rows.h"
#include "support/sim_camera.h"
#include "usb/usb_testbed.h"
#include "w5api/w5flash.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace {

struct Point {
    uint32_t x, y;
    bool operator==(const Point&) const = default;
};

// A list of single points, closed by the stop entry.
struct PointList {
    std::vector<BADPIXEL> entries;
    BADPIXELSTATISTICS list{};
    explicit PointList(const std::vector<Point>& points) {
        for (const Point& p : points) entries.push_back(BADPIXEL{BP_HIGHDPIX | BP_CORRECT, p.x, p.y, 0, {}, {}});
        entries.push_back(BADPIXEL{BP_STOP, 0, 0, 0, {}, {}});
        list.points_total = uint32_t(points.size());
        list.entry_count = uint32_t(entries.size());
        list.entries = entries.data();
    }
};

// The points a list text holds, read by the parser.
std::vector<Point> PointsOf(const char* text) {
    BADPIXELSTATISTICS list{};
    BplCameraValues camera{0, 0, 0, 0, 0};
    EXPECT_EQ(ParseBadPixelText(text, list, 0, camera, GetRow), ZA_OK) << text;
    std::vector<Point> points;
    for (uint32_t i = 0; list.entries && i < list.entry_count && !(list.entries[i].flags & BP_STOP); ++i)
        points.push_back({list.entries[i].x, list.entries[i].y});
    std::free(list.entries);
    return points;
}

class CameraBed : public w5test::SimCameraTest {
  protected:
    void Open(uint32_t serial) { openHandle(serial); }
};

class EepromList : public CameraBed {
  protected:
    void Add(bool large) {
        w5sim::Usb2CameraConfig c;
        c.serialNumber = kSerial;
        c.largeEeprom = large;
        camera = bed.addUsb2Camera(c);
        ASSERT_GE(camera, 0);
        Open(kSerial);
    }
    std::vector<uint8_t> Eeprom(uint32_t from, uint32_t n) {
        return bed.withUsb2Camera(camera, [&](w5sim::Usb2Camera& c) {
            return std::vector<uint8_t>(c.eeprom.begin() + from, c.eeprom.begin() + from + n);
        });
    }
    void SetEeprom(uint32_t from, const std::vector<uint8_t>& bytes) {
        bed.withUsb2Camera(camera, [&](w5sim::Usb2Camera& c) { std::copy(bytes.begin(), bytes.end(), c.eeprom.begin() + from); });
    }
    std::vector<w5sim::RequestRecord> Requests(uint8_t code) {
        std::vector<w5sim::RequestRecord> out;
        for (const auto& r : bed.withUsb2Camera(camera, [](w5sim::Usb2Camera& c) { return c.requests; }))
            if (r.bRequest == code) out.push_back(r);
        return out;
    }
    void ClearRequests() {
        bed.withUsb2Camera(camera, [](w5sim::Usb2Camera& c) { c.requests.clear(); });
    }
    // The list back from the EEPROM as text.
    int32_t ReadBack(std::string& text) {
        text.assign(1 << 20, '\0');
        const int32_t status = ze_ParseBadPixelsListNFFS(h(), cam(), text.data(), uint32_t(text.size()));
        text.resize(std::strlen(text.c_str()));
        return status;
    }

    static constexpr uint32_t kSerial = 0x00020021;
    int camera = -1;
};

TEST_F(EepromList, PointsArePacked23BitsBehindTheCountAndReadBack) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "16384-byte EEPROM" : "2048-byte EEPROM");
        Add(large);
        const std::vector<Point> points = {{5, 7}, {4095, 2047}, {0, 1}};
        PointList list(points);
        ASSERT_EQ(zaSetBadPixelsList(handle, &list.list), ZA_OK);
        ClearRequests();
        ASSERT_EQ(ze_SaveBadPixelsList(h(), cam()), ZA_OK);
        const std::vector<uint8_t> image = {0x00, 0x03, 0x00, 0x50, 0x0f, 0xff, 0xff, 0xfc, 0x00, 0x00, 0x08};
        EXPECT_EQ(Eeprom(256, 11), image);
        EXPECT_EQ(Requests(0xB0).size(), 11u); // every byte written singly
        EXPECT_EQ(Eeprom(267, 1), std::vector<uint8_t>{0xFF}); // nothing behind the last byte

        std::string text;
        ASSERT_EQ(ReadBack(text), ZA_OK);
        EXPECT_EQ(PointsOf(text.c_str()), points);
        EXPECT_NE(text.find("POINTS total : 3\n"), std::string::npos);
        ASSERT_EQ(zaUninitialize(handle), ZA_OK);
        handle = W5_NO_DEVICE;
        bed.unplugUsb2(camera);
    }
}

TEST_F(EepromList, ALongListIsCutToWhatTheEepromHolds) {
    Add(false);
    std::vector<Point> points;
    for (uint32_t i = 0; i < 700; ++i) points.push_back({i * 5 % 4096, i % 2048});
    PointList list(points);
    ASSERT_EQ(zaSetBadPixelsList(handle, &list.list), ZA_OK);
    ASSERT_EQ(ze_SaveBadPixelsList(h(), cam()), ZA_OK);
    EXPECT_EQ(CameraBadPixels(h())->points_total, 622u); // the cut stays in the camera's list
    EXPECT_EQ(Eeprom(256, 2), (std::vector<uint8_t>{0x02, 0x6E}));
    std::string text;
    ASSERT_EQ(ReadBack(text), ZA_OK);
    points.resize(622);
    EXPECT_EQ(PointsOf(text.c_str()), points);
}

TEST_F(EepromList, HostileCountsAndPointsAreRefused) {
    Add(false);
    std::string text;
    // A count of 1 reads its 3 bytes one by one.
    SetEeprom(256, {0x00, 0x01, 0xFF, 0xFF, 0xFE});
    ClearRequests();
    ASSERT_EQ(ReadBack(text), ZA_OK);
    EXPECT_EQ(PointsOf(text.c_str()), (std::vector<Point>{{4095, 2047}}));
    std::vector<w5sim::RequestRecord> reads; // of the list's block, device 0x51
    for (const auto& r : Requests(0xB1))
        if (r.wValue == 0x51) reads.push_back(r);
    ASSERT_EQ(reads.size(), 4u); // the count, then 3 single bytes
    for (size_t i = 1; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].wIndex, 1 + i);
        EXPECT_EQ(reads[i].length, 1u);
    }

    const struct {
        uint8_t high, low;
    } refused[] = {{0x00, 0x00}, {0x40, 0x00}, {0xFF, 0xFF}, {0x02, 0x6F}}; // 0, 16384, 65535, 623 > capacity
    for (const auto& c : refused) {
        SetEeprom(256, {c.high, c.low});
        EXPECT_EQ(ReadBack(text), ZA_ERR_BAD_PIXEL_LIST) << int(c.high) << " " << int(c.low);
    }

    // A point beyond 12-bit x or 11-bit y cannot be packed: nothing is written.
    SetEeprom(256, {0x00, 0x01});
    for (const Point& p : {Point{4096, 0}, Point{0, 2048}}) {
        PointList list({{1, 1}, p});
        ASSERT_EQ(zaSetBadPixelsList(handle, &list.list), ZA_OK);
        ClearRequests();
        EXPECT_EQ(ze_SaveBadPixelsList(h(), cam()), ZA_ERR_INVALID_ARGUMENT);
        EXPECT_TRUE(Requests(0xB0).empty());
    }
    // A text buffer too small for the list is refused, not overrun.
    std::vector<char> small(40, 'x');
    SetEeprom(256, {0x00, 0x01});
    EXPECT_EQ(ze_ParseBadPixelsListNFFS(h(), cam(), small.data(), uint32_t(small.size())), ZA_ERR_BAD_PIXEL_LIST);
    EXPECT_LT(strnlen(small.data(), small.size()), small.size());
}

TEST_F(EepromList, AFailedWriteStopsTheSave) {
    Add(true);
    PointList list({{1, 2}, {3, 4}});
    ASSERT_EQ(zaSetBadPixelsList(handle, &list.list), ZA_OK);
    ClearRequests();
    bed.withUsb2Camera(camera, [](w5sim::Usb2Camera& c) { c.faults.failAfter = 3; });
    EXPECT_EQ(ze_SaveBadPixelsList(h(), cam()), ZA_ERR_WRITE);
    EXPECT_EQ(Requests(0xB0).size(), 4u); // the fourth write failed, no fifth
}

class FlashList : public CameraBed {
  protected:
    void Add(uint32_t hardwareNumber) {
        w5sim::Usb3CameraConfig c;
        c.serialNumber = kSerial;
        c.modelCode = "U3E5";
        c.hardwareNumber = hardwareNumber;
        c.fileSystemStart = 0x100000;
        c.fileSystemSize = 2 * 0x10000;
        bed.addUsb3Camera(c);
        Open(kSerial);
        // The zg family's table: its list writer is the USB 2.0 CMOS family's.
        zg_InitFtbl(h()->link->runtime->family, *cam());
        ASSERT_EQ(zafsInit(h()), 0);
        ASSERT_EQ(zafsFormat("zaf1"), 0);
        ASSERT_EQ(zafsClose(), 0);
    }
    // The list file of the camera's flash; "<missing>" when there is none.
    std::string FlashFile() {
        std::string s = "<missing>";
        EXPECT_EQ(zafsInit(h()), 0);
        EXPECT_EQ(zafsMount("zaf1"), 0);
        if (IFM_FILE* f = IFM_Open("zaf1/bad_pixel_list.txt", IFM_O_RDONLY, 0)) {
            IFM_STAT st{};
            EXPECT_EQ(IFM_Fstat(f, &st), 0);
            s.assign(st.size, '\0');
            EXPECT_EQ(IFM_Read(f, s.data(), int32_t(s.size())), int32_t(s.size()));
            EXPECT_EQ(IFM_Close(f), 0);
        }
        EXPECT_EQ(zafsUnmount("zaf1"), 0);
        EXPECT_EQ(zafsClose(), 0);
        return s;
    }
    static constexpr uint32_t kSerial = 4711;
};

TEST_F(FlashList, TheListIsAFlashTextFileThatReadsBack) {
    Add(0xE1300000); // EV76C560
    const std::vector<Point> points = {{10, 20}, {1279, 1023}};
    PointList list(points);
    ASSERT_EQ(zaSetBadPixelsList(handle, &list.list), ZA_OK);
    ASSERT_EQ(za_SaveBadPixelsList(h(), cam()), ZA_OK);
    const std::string file = FlashFile();
    EXPECT_NE(file.find("#Camera chip EV76C560\n"), std::string::npos) << file;
    EXPECT_EQ(PointsOf(file.c_str()), points);

    // Saved again after a re-open, through the call: the file is replaced, not appended to.
    ASSERT_EQ(zaUninitialize(handle), ZA_OK);
    Open(kSerial);
    zg_InitFtbl(h()->link->runtime->family, *cam());
    PointList one({{7, 7}});
    ASSERT_EQ(zaSetBadPixelsList(handle, &one.list), ZA_OK);
    ASSERT_EQ(za_SaveBadPixelsList(h(), cam()), ZA_OK);
    EXPECT_EQ(PointsOf(FlashFile().c_str()), (std::vector<Point>{{7, 7}}));
}

TEST_F(FlashList, AnUnknownSensorWritesNothing) {
    Add(0x99900000);
    PointList list({{1, 1}});
    ASSERT_EQ(zaSetBadPixelsList(handle, &list.list), ZA_OK);
    EXPECT_EQ(za_SaveBadPixelsList(h(), cam()), ZA_ERR_UNKNOWN_HARDWARE);
    EXPECT_EQ(FlashFile(), "<missing>");
    // The file system was given back: another user binds it at once.
    ASSERT_EQ(zafsInit(h()), 0);
    EXPECT_EQ(zafsClose(), 0);
}

TEST_F(FlashList, TheHostCopyIsNeverWrittenThroughALink) {
    Add(0xE2000000); // EV76C570
    char path[128];
    std::snprintf(path, sizeof path, "/tmp/w5api_EV76C570-SN%08X.txt", kSerial);
    unlink(path);
    cam()->configIfe = 1;
    PointList list({{3, 4}});
    ASSERT_EQ(zaSetBadPixelsList(handle, &list.list), ZA_OK);
    ASSERT_EQ(za_SaveBadPixelsList(h(), cam()), ZA_OK);
    FILE* copy = std::fopen(path, "r");
    ASSERT_NE(copy, nullptr);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), copy));
    std::fclose(copy);
    EXPECT_EQ(text, FlashFile());
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(path);

    // Someone placed a link at the fixed name: the save fails and the target stays as it was.
    char target[] = "/tmp/w5api_bpl_targetXXXXXX";
    const int fd = mkstemp(target);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
    ASSERT_EQ(symlink(target, path), 0);
    EXPECT_EQ(za_SaveBadPixelsList(h(), cam()), ZA_ERR_SENSOR_BUS);
    struct stat kept {};
    ASSERT_EQ(stat(target, &kept), 0);
    EXPECT_EQ(kept.st_size, 4);
    unlink(path);
    unlink(target);
}

// The zg family of the open camera, with a mode to choose correction pixels in and the flag
// its hardware initialisation sets for a camera with a flash file system.
int32_t ModeZero(DeviceHandle*, _CAMERA*, SETMODE* request) {
    request->mode = 0;
    return ZA_OK;
}

int32_t WriteFieldsRow(DeviceHandle*, _CAMERA*, char* text) {
    std::strcat(text, "-Fields = 1\n");
    return ZA_OK;
}

class CameraProfile : public FlashList {
  protected:
    void Reopen() {
        ASSERT_EQ(zaUninitialize(handle), ZA_OK);
        Open(kSerial);
        FamilyTableOf(h());
        FamilyFunctionTable& family = h()->link->runtime->family;
        zg_InitFtbl(family, *cam());
        family.GetModeEx = ModeZero;
        cam()->profile.ModeCnt = 1;
        cam()->profile.Mode[0].dwCx = 1280;
        cam()->profile.Mode[0].dwCy = 1024;
        cam()->cameraFiles.hasFlashFileSystem = 1;
    }
    std::vector<Point> CameraPoints() {
        std::vector<Point> points;
        const BADPIXELSTATISTICS* list = CameraBadPixels(h());
        for (uint32_t i = 0; list->entries && i + 1 < list->entry_count; ++i)
            points.push_back({list->entries[i].x, list->entries[i].y});
        return points;
    }
    void WriteFile(const char* path, const std::string& text) {
        ASSERT_EQ(zafsInit(h()), 0);
        ASSERT_EQ(zafsMount("zaf1"), 0);
        IFM_FILE* f = IFM_Open(path, IFM_O_WRONLY | IFM_O_CREAT | IFM_O_TRUNC, 0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(IFM_Write(f, text.data(), int32_t(text.size())), int32_t(text.size()));
        EXPECT_EQ(IFM_Close(f), 0);
        EXPECT_EQ(zafsUnmount("zaf1"), 0);
        EXPECT_EQ(zafsClose(), 0);
    }
};

TEST_F(CameraProfile, TheSavedListIsTheCameraListAfterAReopen) {
    Add(0xE1300000);
    const std::vector<Point> points = {{10, 20}, {1279, 1023}};
    PointList list(points);
    ASSERT_EQ(zaSetBadPixelsList(handle, &list.list), ZA_OK);
    ASSERT_EQ(za_SaveBadPixelsList(h(), cam()), ZA_OK);
    Reopen();
    EXPECT_TRUE(CameraPoints().empty());
    ASSERT_EQ(zaApplyCameraProfile(handle), ZA_OK);
    EXPECT_EQ(CameraPoints(), points);
    EXPECT_EQ(cam()->cameraFiles.profileApplied, 0u); // a list of the file system is read again next time

    // A damaged file: refused, the list in force stays.
    WriteFile("zaf1/bad_pixel_list.txt", "# a\n# b\nnot a list\n");
    EXPECT_EQ(zaApplyCameraProfile(handle), ZA_ERR_BAD_PIXEL_LIST);
    EXPECT_EQ(CameraPoints(), points);

    // A camera without a file system reads nothing.
    cam()->cameraFiles.hasFlashFileSystem = 0;
    EXPECT_EQ(zaApplyCameraProfile(handle), ZA_OK);
}

TEST_F(CameraProfile, TheProfileIsSavedWithAPrivateHostCopy) {
    Add(0xE1300000);
    Reopen();
    h()->link->runtime->family.CreateProfile = nullptr;
    EXPECT_EQ(zaSaveCameraProfile(handle), ZA_ERR_FLASH_FS); // no profile writer
    h()->link->runtime->family.CreateProfile = WriteFieldsRow;
    cam()->configIfe = 1;
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "/tmp/w5api_%08X_*.txt", kSerial);
    glob_t before{};
    glob(pattern, 0, nullptr, &before);
    ASSERT_EQ(zaSaveCameraProfile(handle), ZA_OK);
    ASSERT_EQ(zafsInit(h()), 0);
    ASSERT_EQ(zafsMount("zaf1"), 0);
    char path[32];
    std::snprintf(path, sizeof path, "zaf1/%08X.txt", kSerial);
    IFM_FILE* f = IFM_Open(path, IFM_O_RDONLY, 0);
    ASSERT_NE(f, nullptr);
    char text[64] = {};
    EXPECT_EQ(IFM_Read(f, text, sizeof text - 1), 12);
    EXPECT_STREQ(text, "-Fields = 1\n");
    EXPECT_EQ(IFM_Close(f), 0);
    EXPECT_EQ(zafsUnmount("zaf1"), 0);
    EXPECT_EQ(zafsClose(), 0);

    glob_t after{};
    ASSERT_EQ(glob(pattern, 0, nullptr, &after), 0);
    EXPECT_EQ(after.gl_pathc, before.gl_pathc + 1);
    for (size_t i = 0; i < after.gl_pathc; ++i) {
        bool old = false;
        for (size_t j = 0; j < before.gl_pathc; ++j) old = old || std::strcmp(after.gl_pathv[i], before.gl_pathv[j]) == 0;
        if (old) continue;
        struct stat st {};
        ASSERT_EQ(stat(after.gl_pathv[i], &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 12);
        unlink(after.gl_pathv[i]);
    }
    globfree(&before);
    globfree(&after);
}

} // namespace
