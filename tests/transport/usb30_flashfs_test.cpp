// The camera flash file system on a simulated USB 3.0 camera's SPI flash: bound through the
// camera's transport table, as from the factory and formatted again, files written and read back, used and free space
// following the writes, and a full flash refusing more while keeping what it holds (filled
// on the flash model first: programming a whole volume through the simulated bus is slow).
#include <cstring>
#include <string>
#include <vector>

#include "flashfs/flash_bench.h"
#include "transport/usb30_fixture.h"
#include "w5api/w5flash.h"
#include "w5api/za.h"

namespace usb30test {
namespace {

constexpr uint32_t kVolumeStart = 0x100000;
constexpr uint32_t kSector = 0x10000;
constexpr uint32_t kVolumeSize = 2 * kSector; // one data block and the spare: little to program

class Usb30CameraFlash : public ::testing::Test {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true);
        w5sim::Usb3CameraConfig c = NewCamera();
        c.fileSystemStart = kVolumeStart;
        c.fileSystemSize = kVolumeSize;
        cam = bed.addUsb3Camera(c);
        ASSERT_EQ(zaInitialize(nullptr, kNewSerial, &h), 0);
    }
    void TearDown() override {
        zafsClose();
        EXPECT_EQ(zaUninitialize(h), 0);
        w5clock::UseVirtualClock(false);
    }
    std::array<uint32_t, 3> Stat() {
        std::array<uint32_t, 3> r{};
        EXPECT_EQ(zafsStat("zaf1", r.data(), int32_t(sizeof r)), 0);
        return r;
    }
    int32_t LastErrno() {
        int32_t e[2] = {};
        IFM_Ioctl(nullptr, 0, e, sizeof e, nullptr, 6);
        return e[0];
    }
    std::string Read(const char* path) {
        IFM_FILE* f = IFM_Open(path, 1, 0);
        if (f == nullptr) return "<missing>";
        IFM_STAT st{};
        std::string s;
        if (IFM_Fstat(f, &st) == 0) {
            s.resize(st.size);
            s.resize(size_t(std::max(0, IFM_Read(f, s.data(), int32_t(s.size())))));
        }
        IFM_Close(f);
        return s;
    }

    w5sim::UsbTestbed bed;
    int cam = -1;
    HANDLE h = W5_NO_DEVICE;
};

TEST_F(Usb30CameraFlash, FilesLiveInTheCameraFlash) {
    // From the factory the volume mounts at once and holds the camera's bad-pixel list.
    ASSERT_EQ(zafsInit(h), 0);
    ASSERT_EQ(zafsMount("zaf1"), 0);
    EXPECT_NE(Read("zaf1/bad_pixel_list.txt").find("POINTS total : 0\n"), std::string::npos);
    EXPECT_EQ(zafsUnmount("zaf1"), 0);
    // Erased, it is refused until it is formatted.
    bed.setFlash(cam, kVolumeStart, std::vector<uint8_t>(kVolumeSize, 0xFF));
    EXPECT_EQ(zafsMount("zaf1"), 1);
    EXPECT_EQ(LastErrno(), 12);
    ASSERT_EQ(zafsFormat("zaf1"), 0);
    auto signature = bed.flash(cam, kVolumeStart, 2);
    EXPECT_EQ(signature[0] | signature[1] << 8, 0xB4B4);

    std::string profile(1000, ' ');
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = char('A' + i % 50);
    auto before = Stat();
    IFM_FILE* f = IFM_Open("zaf1/00000A8C.txt", 82, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(IFM_Write(f, profile.data(), int32_t(profile.size())), int32_t(profile.size()));
    ASSERT_EQ(IFM_Close(f), 0);
    auto after = Stat();
    EXPECT_EQ(after[2], before[2] + 1000 + 48); // used
    EXPECT_LE(after[0], before[0] - 1000);      // free
    EXPECT_EQ(zafsUnmount("zaf1"), 0);
    EXPECT_EQ(zafsClose(), 0);
    ASSERT_EQ(zafsInit(h), 0);
    ASSERT_EQ(zafsMount("zaf1"), 0);
    EXPECT_EQ(Read("zaf1/00000A8C.txt"), profile);
}

TEST_F(Usb30CameraFlash, AFullFlashRefusesMoreAndKeepsWhatItHolds) {
    // A volume filled on the flash model, placed into the camera's flash.
    std::string keep(3000, 'k');
    std::vector<uint8_t> image;
    int32_t stored = 0;
    {
        flashbench::Bench full(kSector, kVolumeSize / kSector);
        ASSERT_TRUE(full.Format());
        ASSERT_TRUE(flashbench::WriteFile("keep", keep));
        IFM_FILE* f = IFM_Open("zaf1/fill", 82, 0);
        ASSERT_NE(f, nullptr);
        // Pieces until one is refused, then smaller ones down to a byte: the volume ends full.
        std::string chunk(4096, 'f');
        for (int32_t n = int32_t(chunk.size()); n > 0;) {
            if (IFM_Write(f, chunk.data(), n) == n)
                stored += n;
            else
                n /= 2;
        }
        ASSERT_EQ(IFM_Close(f), 0);
        full.Unmount();
        image.assign(full.nor.memory.begin() + kSector, full.nor.memory.end());
    }
    bed.setFlash(cam, kVolumeStart, image);
    ASSERT_EQ(zafsInit(h), 0);
    ASSERT_EQ(zafsMount("zaf1"), 0);
    EXPECT_LT(Stat()[0], 256u);
    IFM_FILE* f = IFM_Open("zaf1/more", 82, 0);
    if (f != nullptr) {
        EXPECT_EQ(IFM_Write(f, "x", 1), -1);
        IFM_Close(f);
    }
    EXPECT_EQ(LastErrno(), 9);
    EXPECT_EQ(zafsUnmount("zaf1"), 0);
    ASSERT_EQ(zafsMount("zaf1"), 0);
    EXPECT_EQ(Read("zaf1/keep"), keep);
    IFM_FILE* fill = IFM_Open("zaf1/fill", 1, 0);
    ASSERT_NE(fill, nullptr);
    IFM_STAT st{};
    EXPECT_EQ(IFM_Fstat(fill, &st), 0);
    EXPECT_EQ(st.size, uint32_t(stored));
    IFM_Close(fill);
}

TEST_F(Usb30CameraFlash, InitRefusesAHandleWithoutCamera) {
    EXPECT_EQ(zafsInit(W5_NO_DEVICE), 20);
    EXPECT_EQ(zafsInit(nullptr), 20);
    EXPECT_EQ(zafsClose(), 0); // nothing bound: nothing to undo
}

} // namespace
} // namespace usb30test
