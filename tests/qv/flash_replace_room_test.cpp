// What an atomic replacement of a flash file costs on the cooled IEEE 1394 cameras' 64 KB
// volume: the old content stays until the new one is committed, so both need room at once.
//
// On paper, from the volume's format: 16 blocks of the flash's 4 KB sectors, one of them the
// spare; a block holds a 16-byte block header, 16-byte fragment headers from its start and the
// fragments' data from its end, each fragment's data rounded up to 256 bytes. F, the free bytes
// the volume reports, is the most one write can still store. A file of s = p F bytes written
// first leaves at most F - s free. Replacing it with s other bytes writes a new edit (its data
// fragments and a commit record) while the old fragments stay valid until that commit, so it
// needs s <= F - s - o, o being what the first file took beyond its bytes: its information
// fragment (48 bytes, 256 on flash, and a header) and per fragment a header and at most 255
// bytes of rounding. A file of s < 32 KB spans at most 9 of the 4 KB blocks: o < 256 + 16 +
// 9 (16 + 255) + 16 < 2.8 KB, below a tenth of F (the volume's 15 data blocks less the
// factory's files leave F above 40 KB). So:
//   p = 45 %: 2 s = 0.9 F <= F - o: replaced;
//   p = 55 %: 2 s = 1.1 F > F: refused (40), the old content intact;
//   p = 65 %: 2 s = 1.3 F > F: refused (40), the old content intact.
// Replacing the file with an empty text first (its data becomes reclaimable) leaves the room
// for the larger content, without the guarantee in between.
#include <gtest/gtest.h>

#include <string>

#include "ieee1394/fire_bus.h"
#include "ieee1394/fire_factory.h"
#include "w5api/qv.h"

namespace {

class FlashReplaceRoom : public ::testing::Test {
  protected:
    void SetUp() override {
        w5sim::FireBus::instance().clear();
        w5sim::FireCameraConfig config;
        config.serialNumber = 0x00010011;
        config.modelCode = "F1ZF";
        config.flashBytes = 0x80000; // the cooled model's flash, its 64 KB volume above 256 KB
        w5sim::AttachFactoryCamera(config);
        ASSERT_EQ(qvOpenDevice(0, &handle), QV_OK);
    }
    void TearDown() override {
        EXPECT_EQ(qvCloseDevice(handle), QV_OK);
        w5sim::FireBus::instance().clear();
    }
    int32_t Write(std::string text) {
        return qvWriteFileFFS(handle, const_cast<char*>(kName), text.data(), int(text.size()));
    }
    std::string Read() {
        std::string buffer(64 * 1024, '\0');
        DWORD size = DWORD(buffer.size());
        EXPECT_EQ(qvReadFileFFS(handle, const_cast<char*>(kName), buffer.data(), &size), QV_OK);
        return buffer.substr(0, size);
    }
    int Free() {
        int bytes = -1;
        EXPECT_EQ(qvGetFreeFFSSize(handle, &bytes), QV_OK);
        return bytes;
    }

    static constexpr const char* kName = "user.txt";
    HANDLE handle = nullptr;
};

TEST_F(FlashReplaceRoom, AReplacementNeedsRoomForTheOldAndTheNewContent) {
    const int free = Free();
    ASSERT_GT(free, 40 * 1024) << "the factory's files leave less than the derivation assumes";
    ASSERT_LT(free, 64 * 1024);
    struct Case {
        int percent;
        QV_RETURN replaced;
    };
    for (const Case c : {Case{45, QV_OK}, Case{55, QV_IO_WRONG}, Case{65, QV_IO_WRONG}}) {
        SCOPED_TRACE(std::to_string(c.percent) + " % of the free bytes");
        const size_t size = size_t(free) * c.percent / 100;
        const std::string old(size, 'o'), replacement(size, 'n');
        ASSERT_EQ(Write(""), QV_OK); // the last case's content goes
        ASSERT_EQ(Write(old), QV_OK);
        EXPECT_EQ(Write(replacement), c.replaced);
        EXPECT_TRUE(Read() == (c.replaced == QV_OK ? replacement : old)) << "the file holds neither whole";
        if (c.replaced == QV_OK) continue;
        // Emptied first, the file takes the new content.
        ASSERT_EQ(Write(""), QV_OK);
        EXPECT_EQ(Write(replacement), QV_OK);
        EXPECT_TRUE(Read() == replacement);
    }
}

} // namespace
