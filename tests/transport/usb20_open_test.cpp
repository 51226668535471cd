// The USB 2.0 open: a blank camera gets its controller firmware and re-enumerates, the next
// open configures the FPGA, later opens only set the interface; the profile text's sections
// and their decoding; faults during both uploads.
#include <cstring>
#include <string>

#include "support/test_env.h"
#include "transport/usb/bit_reversed.h"
#include "transport/usb20_fixture.h"
#include "transport/usb20/usb20_requests.h"

namespace usb20test {
namespace {

using OpenTest = Usb20Bed;
using w5sim::Usb2Board;
using w5sim::Usb2Camera;

// The release number in the descriptor tells which firmware is running, which is how the cases
// below check that the right image was uploaded.
uint16_t Release(Usb20Device* d) {
    return d->descriptor.bcdDevice;
}

// What the FPGA's endpoint received: the image with every byte's bits reversed, padded
// with 0xFF to whole 8192-byte blocks.
std::vector<uint8_t> OnTheWire(const std::vector<uint8_t>& image) {
    // Rounds down to whole blocks and then adds one, so an image that already fills its blocks
    // gets a further block of padding: 9000 bytes give 16384, but 16384 bytes give 24576. That is
    // why the ZEK1 case expects three blocks.
    std::vector<uint8_t> wire(image.size() / 8192 * 8192 + 8192, 0xFF);
    for (size_t i = 0; i < image.size(); ++i)
        wire[i] = BitReversed(image[i]);
    return wire;
}

// One camera's way from blank to ready, with what each stage should leave behind.
struct LifeCase {
    const char* name;
    w5sim::Usb2CameraConfig config;
    uint16_t running; // the release once the firmware runs
    size_t blocks;    // bitstream blocks sent
    bool extraPortSetup;
};

TEST_F(OpenTest, ABlankCameraGetsFirmwareThenBitstreamThenOnlyItsInterface) {
    // Although made from a ZEK1 configuration, the bare camera is expected to end up with ZEK3's
    // release 5 and its extra port set-up.
    w5sim::Usb2CameraConfig bare = Blank(Usb2Board::Zek1);
    bare.bare = true;
    const LifeCase cases[] = {
        {"ZEK1, a bitstream of whole blocks", Blank(Usb2Board::Zek1), 3, 3, false},
        {"ZEK3, the extra port set-up", Blank(Usb2Board::Zek3), 5, 2, true},
        {"MT9J003", Blank(Usb2Board::Mt9j003), 7, 2, false},
        {"bare FX2 with ZEK3's firmware", bare, 5, 2, true},
    };
    for (const LifeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int cam = add(c.config);
        // Kept to show that the camera returns under another id. The fixture's open asks the bed
        // for the current id each time, so calling it again with the same camera number finds the
        // new one.
        const uint16_t blankId = bed.usb2DeviceId(cam);
        EXPECT_EQ(open(cam), nullptr); // uploads the firmware; the camera re-enumerates
        EXPECT_EQ(sim(cam, [](Usb2Camera& s) { return s.firmwareUploads; }), 1u);
        EXPECT_NE(bed.usb2DeviceId(cam), blankId);
        // The open that only uploaded firmware must release all it took, since its caller got no
        // record to close.
        EXPECT_EQ(UsbUsage(), 0);

        Usb20Device* d = open(cam);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(Release(d), c.running);
        EXPECT_EQ(d->eepromSize, 2048u);
        sim(cam, [&](Usb2Camera& s) {
            EXPECT_EQ(s.bitstreamLoads, 1u);
            EXPECT_EQ(s.fpga[0], 0xDEDA);
            // Compares every byte with the reversed and padded image, so a wrong bit order, a lost
            // block or missing padding all fail here.
            EXPECT_EQ(s.received, OnTheWire(s.bitstream));
            EXPECT_EQ(s.received.size(), c.blocks * 8192);
            EXPECT_EQ(s.ports.back().alternate, 4);
        });
        auto log = requests(cam);
        // A request with this wValue belongs to the extra port set-up and must be absent for
        // cameras that do not need it.
        const bool fifo = std::any_of(log.begin(), log.end(), [](auto& r) { return r.wValue == 0xE618; });
        EXPECT_EQ(fifo, c.extraPortSetup);
        close(d);

        // From here the log holds the third open alone, which must make exactly two requests and
        // load no bitstream.
        clearRequests(cam);
        d = open(cam);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(sim(cam, [](Usb2Camera& s) { return s.bitstreamLoads; }), 1u);
        log = requests(cam);
        ASSERT_EQ(log.size(), 2u); // FPGA identity, I2C control register
        EXPECT_EQ(log[0].bRequest, kReqFpgaRead);
        EXPECT_EQ(log[1].bRequest, kReqCsRead);
        close(d);
    }
}

TEST_F(OpenTest, LargePacketSettingAndWideEeprom) {
    // The setting must be in place before the open reads it. It selects alternate setting 3 in
    // place of the usual 4.
    w5test::WriteModuleFile("config.ini", "[KELLMARN\\za40api]\nusb20pktsize=1\n");
    const int cam = add(Ready(0x00020021, true));
    Usb20Device* d = open(cam);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->largePacket, 1u);
    EXPECT_EQ(d->eepromSize, 16384u);
    EXPECT_EQ(sim(cam, [](Usb2Camera& s) { return s.ports.back().alternate; }), 3);
    // Empties the file again so that later tests run with the default packet size.
    w5test::WriteModuleFile("config.ini", "");
}

// Our own escaping, for profile texts the tests make.
std::string Section(const char* marker, const std::vector<uint8_t>& image, long decodedClaim = -1) {
    // Two byte values are escaped, so the raw text can be longer than the image, and the header
    // carries both lengths. The bytes 41 0A DB become 41 DB DC DB DE, with a header of 00000003
    // 00000005.
    std::string raw;
    for (uint8_t b : image) {
        if (b == 0x0A) {
            raw += "\xDB\xDC";
        } else if (b == 0xDB) {
            raw += "\xDB\xDE";
        } else {
            raw += char(b);
        }
    }
    // Two 64-bit numbers in hex, the blank, the line end and the terminator take at most 36
    // characters, so 40 are enough.
    char header[40];
    // A negative claim writes the true length. Any other value goes into the header as given,
    // which lets a test make a section that contradicts its own content.
    std::snprintf(header, sizeof header, "%08lX %08zX\r\n", decodedClaim < 0 ? long(image.size()) : decodedClaim,
                  raw.size());
    return std::string("//") + marker + "\r\n" + header + raw + "\r\n//" + marker + "\r\n";
}

// Makes a repeatable image that differs by seed. Positions 3 and 9 are overwritten with the two
// bytes that need escaping, so every image exercises both escapes; n must therefore be at least
// 10.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7 + (i % 5 == 0 ? 0 : i >> 3)) | 1; // odd: never NUL, CR or LF
    v[3] = 0xDB;
    v[9] = 0x0A;
    return v;
}

TEST_F(OpenTest, TheProfileInTheModuleDirectoryOverridesTheEmbeddedOne) {
    // The opening row belongs to no section and has to be skipped. The 9000-byte bitstream goes
    // out as two blocks.
    const std::string text = "; our own\n" + Section("CYPRESS", Pattern(1000, 3)) + Section("FPGA", Pattern(9000, 5));
    const std::string path = w5test::WriteModuleFile("ZEK3.TM", text);
    // A camera that expects the embedded images refuses to run the file's firmware.
    const int stubborn = add(Blank(Usb2Board::Zek3));
    // A null answer alone proves little, because a good firmware upload also ends in null. The
    // camera's counters below tell the two apart.
    EXPECT_EQ(open(stubborn), nullptr);
    sim(stubborn, [](Usb2Camera& s) {
        EXPECT_EQ(s.firmwareRejected, 1u);
        EXPECT_FALSE(s.firmwareRunning);
    });
    // One made with the file's images takes both.
    w5sim::Usb2CameraConfig config = Blank(Usb2Board::Zek3);
    // The simulated camera now expects the images from the same file that the open will read.
    config.profile = path;
    const int cam = add(config);
    // The first open uploads the firmware and yields nothing; the second loads the bitstream and
    // succeeds.
    EXPECT_EQ(open(cam), nullptr);
    EXPECT_NE(open(cam), nullptr);
    sim(cam, [](Usb2Camera& s) {
        EXPECT_EQ(s.firmwareUploads, 1u);
        EXPECT_EQ(s.bitstreamLoads, 1u);
        EXPECT_EQ(s.firmware, Pattern(1000, 3));
    });
    // Removes the override so that later tests get the embedded profile again.
    std::remove(path.c_str());
}

// The decoded length is looked at only when the section is found.
struct SectionCase {
    const char* name;
    std::string text;
    bool found;
    int64_t decoded; // -1: refused
};

TEST(ProfileSection, FoundAndDecodedWithEveryLengthChecked) {
    const std::vector<uint8_t> image = Pattern(300, 1);
    const std::string good = Section("CYPRESS", image);
    // A section whose claimed raw bytes run past the text is not found at all: one row claims
    // 0x10, or 16, bytes where 3 follow. Bad escapes lie within the claimed length, so those
    // sections are found and only the decoding refuses them.
    const SectionCase cases[] = {
        {"well formed, after other rows", "-Sensor = X\r\n/ not it\r\n" + good, true, 300},
        {"marker only in a longer row", "//CYPRESSX\r\n00000001 00000001\r\nA", false, 0},
        {"blank row after the marker resumes the search", "//CYPRESS\r\n   \r\n" + good, true, 300},
        {"raw bytes past the text", "//CYPRESS\r\n00000010 00000010\r\nABC", false, 0},
        {"unknown escape", "//CYPRESS\r\n00000002 00000002\r\n\xDB\x41", true, -1},
        {"escape cut off", "//CYPRESS\r\n00000002 00000002\r\nA\xDB", true, -1},
        {"no header numbers", "//CYPRESS\r\nhello\r\nABC", false, 0},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileSection s{};
        ASSERT_EQ(FindSection(c.text.c_str(), c.text.size(), "//CYPRESS", s), c.found);
        if (!c.found) continue;
        // Larger than any image in the table, so the buffer size never causes a refusal here.
        std::vector<uint8_t> out(4096);
        EXPECT_EQ(DecodeSection(s.raw, s.rawLength, out.data(), out.size()), c.decoded);
        if (c.decoded == 300) {
            EXPECT_TRUE(std::equal(image.begin(), image.end(), out.begin()));
        }
    }
    // The output buffer bounds the decoding.
    ProfileSection s{};
    ASSERT_TRUE(FindSection(good.c_str(), good.size(), "//CYPRESS", s));
    // One byte less than the 300 the section decodes to, which must be refused, not cut short.
    std::vector<uint8_t> small(299);
    EXPECT_EQ(DecodeSection(s.raw, s.rawLength, small.data(), small.size()), -1);
}

// Images that do not decode to what their header says, or that exceed the firmware buffer,
// are refused before the camera is touched.
TEST_F(OpenTest, AFirmwareSectionThatDoesNotDecodeToItsLengthTouchesNothing) {
    // The first section holds 8191 bytes but claims 8192. The second is honest about its length
    // but holds 16385 bytes, one more than 16384. The third has no marker to find.
    const std::string texts[] = {
        Section("CYPRESS", Pattern(0x1FFF, 2), 0x2000),
        Section("CYPRESS", Pattern(16385, 2)),
        "no section here",
    };
    const int cam = add(Blank(Usb2Board::Zek3));
    for (const std::string& text : texts) {
        // A record of the blank camera as the open makes it.
        auto table = LockUsbTable();
        // The table lock taken above is held to the end of each pass, across the open, the upload
        // attempt and the close.
        ASSERT_TRUE(UsbContextStart());
        Usb20Device d{};
        d.usb = NoUsbHandle();
        d.deviceId = bed.usb2DeviceId(cam);
        ASSERT_TRUE(OpenDevice(d.deviceId, &d.usb, &d.descriptor, &d.lock, d.instancePath, kUsbKind20));
        // Cleared after the open, so that only requests made by the upload itself would show.
        clearRequests(cam);
        EXPECT_EQ(u2LoadFW_TXT(d, text.c_str(), text.size()), -1);
        EXPECT_TRUE(requests(cam).empty());
        // This record was not opened through the fixture, so TearDown will not close it. Without
        // this and the context stop, the bed's closing checks would fail.
        CloseDevice(d.usb, d.deviceId, d.lock, kUsbKind20);
        UsbContextStopIfUnused();
    }
}

// The count is compared with firmware uploads in the first table and with bitstream loads in the
// second.
struct FaultCase {
    const char* name;
    void (*arm)(Usb2Camera&);
    unsigned loads; // good uploads the camera saw
};

// Faults during either upload: the open answers all-ones at once, nothing stays open, and the
// camera stays where it was.
TEST_F(OpenTest, FaultsDuringTheUploadsEndTheOpenWithinItsTimeOut) {
    // The two CPU reset cases differ only in the fault's last field: with false the request fails,
    // with true it gets no answer and the open has to end by its time-out.
    const FaultCase firmware[] = {
        {"unplugged in the firmware upload", [](Usb2Camera& s) { s.faults.unplugAfter = 5; }, 0},
        {"CPU reset refused", [](Usb2Camera& s) { s.faults.byCode.push_back({kReqRam, 1, false}); }, 0},
        {"a firmware piece fails", [](Usb2Camera& s) { s.faults.failAfter = 7; }, 0},
        {"the CPU reset is never answered", [](Usb2Camera& s) { s.faults.byCode.push_back({kReqRam, 1, true}); },
         0},
    };
    for (const FaultCase& c : firmware) {
        SCOPED_TRACE(c.name);
        // Each case gets a new camera, so a fault armed earlier cannot leak into the next one.
        const int cam = add(Blank(Usb2Board::Zek3));
        sim(cam, c.arm);
        EXPECT_EQ(open(cam), nullptr);
        EXPECT_EQ(sim(cam, [](Usb2Camera& s) { return s.firmwareUploads; }), c.loads);
        EXPECT_EQ(UsbUsage(), 0);
    }
    // The identity case expects one good load: the whole bitstream arrived, and the open must
    // still fail because it cannot confirm the result.
    const FaultCase bitstream[] = {
        {"unplugged after the first block", [](Usb2Camera& s) { s.unplugAfterBlocks = 1; }, 0},
        {"the FPGA's identity cannot be read", [](Usb2Camera& s) { s.faults.byCode.push_back({kReqFpgaRead, 2, false}); },
         1},
        {"the PROG pulse is lost: the FPGA stays unconfigured",
         [](Usb2Camera& s) { s.faults.byCode.push_back({kReqSfrWrite, 1, false}); }, 0},
    };
    for (const FaultCase& c : bitstream) {
        SCOPED_TRACE(c.name);
        w5sim::Usb2CameraConfig config = Ready(0x00020021);
        config.fpgaConfigured = false;
        const int cam = add(config);
        sim(cam, c.arm);
        EXPECT_EQ(open(cam), nullptr);
        EXPECT_EQ(sim(cam, [](Usb2Camera& s) { return s.bitstreamLoads; }), c.loads);
        EXPECT_EQ(UsbUsage(), 0);
    }
}

// The camera takes its firmware and then stays off the bus. The wait must end in under 2000 + 5 x
// 1000 + 1000 = 8000 ms of virtual time.
TEST_F(OpenTest, ACameraThatDoesNotComeBackIsGivenUpOnAfterTheBoundedWait) {
    w5sim::Usb2CameraConfig config = Blank(Usb2Board::Zek1);
    config.comesBack = false;
    const int cam = add(config);
    const uint64_t before = w5clock::MonotonicMs();
    EXPECT_EQ(open(cam), nullptr);
    const uint64_t waited = w5clock::MonotonicMs() - before;
    EXPECT_LT(waited, 2000u + 1000u * 5u + 1000u);
    EXPECT_TRUE(bed.withUsb2Camera(cam, [](Usb2Camera& s) { return s.unplugged; }));
    EXPECT_EQ(UsbUsage(), 0);
}

TEST_F(OpenTest, OnlyCamerasOfTheListingSetAreOpened) {
    w5sim::Usb2CameraConfig foreign = Ready(0x00020021);
    // The vendor id is the only thing that sets this camera apart from the one added next.
    foreign.vendorId = 0x1234;
    const int cam = add(foreign);
    const int ours = add(Ready(0x00020022));
    std::vector<uint16_t> ids(8);
    // The listing returns how many ids it wrote, and the resize cuts the buffer to that number so
    // that the comparison sees no unused entries.
    ids.resize(GetDeviceListUSB20(ids.data(), uint32_t(ids.size())));
    EXPECT_EQ(ids, std::vector<uint16_t>{bed.usb2DeviceId(ours)});
    // The id is a real one on the bus, so this shows that the open checks the camera itself and
    // does not rely on the caller having used the listing.
    EXPECT_EQ(open(cam), nullptr);
    EXPECT_EQ(DeviceCountUSB(kUsbKind20), 1);
}

} // namespace
} // namespace usb20test
