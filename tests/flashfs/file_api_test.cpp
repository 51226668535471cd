// The flash file system through its file API on a NOR flash model: formats, mounts, files
// and directories, the error numbers callers see, a full volume and reclaim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash_bench.h"
#include "layout_check.h"
#include "flashfs/flash_format.h"
#include "flashfs/media.h"
#include "flashfs/file_manager.h"
#include "flashfs/param_cache.h"

using namespace flashbench;

namespace {

constexpr uint32_t kBlock = 4096;

class FileApi : public ::testing::Test {
  protected:
    Bench bench{kBlock, 8};
    void SetUp() override {
        ASSERT_TRUE(bench.Format());
    }
    // Every image a test leaves keeps the format's rules.
    void TearDown() override {
        bench.Unmount();
        EXPECT_EQ(CheckLayout(bench.nor.memory, kBlock, kBlock, 8), "");
    }
    void Remount() {
        bench.Unmount();
        ASSERT_TRUE(bench.Mount());
    }
    uint32_t Stat(int index) {
        uint32_t record[3] = {};
        EXPECT_EQ(zafsStat("zaf1", record, sizeof record), 0);
        return record[index];
    }
};

TEST_F(FileApi, FreshVolumeHasNumberedDataBlocksAndOneSpare) {
    for (uint32_t b = 0; b < 8; ++b) {
        const uint8_t* h = bench.nor.memory.data() + kBlock * (b + 1);
        EXPECT_EQ(h[0] | h[1] << 8, 0xB4B4);
        if (b < 7) {
            EXPECT_EQ(h[2] | h[3] << 8, int(b));
            EXPECT_EQ(h[4] | h[5] | h[6], 0);
        } else {
            for (uint32_t i = 2; i < kBlock; ++i) ASSERT_EQ(h[i], 0xFF) << i;
        }
    }
    Files files;
    ASSERT_TRUE(ReadAll(files));
    EXPECT_TRUE(files.empty());
}

TEST_F(FileApi, FilesRoundTripAcrossRemount) {
    ASSERT_TRUE(WriteFile("a.txt", "hello"));
    std::string big(3000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    ASSERT_TRUE(WriteFile("big", big));
    Remount();
    Files files;
    ASSERT_TRUE(ReadAll(files));
    EXPECT_EQ(files, (Files{{"a.txt", "hello"}, {"big", big}}));
}

TEST_F(FileApi, PathFormsAndVolumeNames) {
    ASSERT_TRUE(WriteFile("test.txt", "abc"));
    for (const char* path : {"zaf1/test.txt", "/zaf1/test.txt", "//zaf1/test.txt"}) {
        IFM_FILE* f = IFM_Open(path, 1, 0);
        ASSERT_NE(f, nullptr) << path;
        IFM_Close(f);
    }
    struct Case {
        std::string path;
        int32_t error;
    } cases[] = {{"zaf3/x", 11}, {"zaf", 11}, {"", 11}, {"zaf1/" + std::string(251, 'n'), 16},
                 {"zaf1/" + std::string(33, 'n'), 16}, {"zaf1/a*b", 7}, {"zaf1/missing", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(IFM_Open(c.path.c_str(), 1, 0), nullptr) << c.path;
        EXPECT_EQ(LastErrno(), c.error) << c.path;
    }
    EXPECT_EQ(IFM_Close(nullptr), -1);
    EXPECT_EQ(LastErrno(), 2);
    EXPECT_EQ(IFM_Close(reinterpret_cast<IFM_FILE*>(intptr_t{-1})), -1);
    EXPECT_EQ(LastErrno(), 2);
}

TEST_F(FileApi, OpenRules) {
    ASSERT_TRUE(WriteFile("f", "data"));
    EXPECT_EQ(IFM_Open("zaf1/f", 50, 0), nullptr); // create exclusive on an existing file
    EXPECT_EQ(LastErrno(), 5);
    EXPECT_EQ(IFM_Open("zaf1/f", 3, 0), nullptr); // no such combination
    EXPECT_EQ(LastErrno(), 7);
    IFM_FILE* writer = IFM_Open("zaf1/f", 4, 0);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(IFM_Open("zaf1/f", 2, 0), nullptr);
    EXPECT_EQ(LastErrno(), 4);
    IFM_FILE* reader = IFM_Open("zaf1/f", 1, 0);
    ASSERT_NE(reader, nullptr);
    IFM_FILE* third = IFM_Open("zaf1/f", 1, 0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(IFM_Open("zaf1/f", 1, 0), nullptr); // three open files at most
    EXPECT_EQ(LastErrno(), 8);
    int32_t errors[2] = {};
    EXPECT_EQ(IFM_Ioctl(nullptr, 0, errors, sizeof errors, nullptr, 6), 1);
    EXPECT_EQ(errors[0], 8);
    EXPECT_EQ(errors[1], 0xF01C);
    // A write through one handle shows through the other.
    EXPECT_EQ(IFM_Write(writer, "XY", 2), 2);
    char buffer[8] = {};
    EXPECT_EQ(IFM_Read(reader, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "XYta");
    for (IFM_FILE* f : {writer, reader, third}) EXPECT_EQ(IFM_Close(f), 0);
}

TEST_F(FileApi, SeekBeyondTheEndLeavesErasedGap) {
    IFM_FILE* f = IFM_Open("zaf1/gap", 84, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(IFM_Write(f, "0123456789", 10), 10);
    EXPECT_EQ(flashfs::IFM_Lseek(f, 100, 0), 100);
    EXPECT_EQ(IFM_Write(f, "abcdefghij", 10), 10);
    IFM_STAT st{};
    ASSERT_EQ(IFM_Fstat(f, &st), 0);
    EXPECT_EQ(st.size, 110u);
    EXPECT_EQ(flashfs::IFM_Lseek(f, -1, 0), -1);
    EXPECT_EQ(LastErrno(), 7);
    ASSERT_EQ(IFM_Close(f), 0);
    Remount();
    std::string expected = "0123456789" + std::string(90, '\xFF') + "abcdefghij";
    EXPECT_EQ(ReadFile("gap"), expected);
}

TEST_F(FileApi, OverwriteTruncateAndExtend) {
    ASSERT_TRUE(WriteFile("f", std::string(600, 'a')));
    IFM_FILE* f = IFM_Open("zaf1/f", 4, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(flashfs::IFM_Lseek(f, 100, 0), 100);
    EXPECT_EQ(IFM_Write(f, "BBBB", 4), 4);
    EXPECT_EQ(flashfs::IFM_Ftruncate(f, 300), 0);
    EXPECT_EQ(flashfs::IFM_Ftruncate(f, 310), 0);
    ASSERT_EQ(IFM_Close(f), 0);
    std::string expected = std::string(100, 'a') + "BBBB" + std::string(196, 'a') + std::string(10, '\xFF');
    EXPECT_EQ(ReadFile("f"), expected);
    Remount();
    EXPECT_EQ(ReadFile("f"), expected);
    // Opening with truncation empties the file.
    ASSERT_TRUE(WriteFile("f", "new"));
    Remount();
    EXPECT_EQ(ReadFile("f"), "new");
}

// Opening with truncation replaces the content as one edit that the close commits: the open
// shows the file empty, and power lost at any moment before the close leaves the old content,
// as a mount finds it. A write back into what the open wrote commits the replacement first.
TEST_F(FileApi, ReplacingCommitsAtTheClose) {
    struct Case {
        const char* what;
        std::vector<std::string> writes;
        bool powerLostBeforeClose;
        const char* after;
    };
    const Case cases[] = {
        {"opened, power lost", {}, true, "old content"},
        {"written, power lost", {"new"}, true, "old content"},
        {"written in pieces, closed", {"new", "er"}, false, "newer"},
        {"shorter, closed", {"ab"}, false, "ab"},
        {"nothing written, closed", {}, false, ""},
        {"longer, closed", {std::string(5000, 'L')}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile("r", "old content"));
        IFM_FILE* f = IFM_Open("zaf1/r", 82, 0);
        ASSERT_NE(f, nullptr);
        IFM_STAT st{};
        ASSERT_EQ(IFM_Fstat(f, &st), 0);
        EXPECT_EQ(st.size, 0u);
        std::string written;
        for (const std::string& w : c.writes) {
            EXPECT_EQ(IFM_Write(f, w.data(), int32_t(w.size())), int32_t(w.size()));
            written += w;
        }
        if (c.powerLostBeforeClose) {
            bench.nor.powered = false;
            IFM_Close(f);
            bench.Unmount();
            w5sim::norPowerOn(bench.nor);
            ASSERT_TRUE(bench.Mount());
        } else {
            ASSERT_EQ(IFM_Close(f), 0);
            EXPECT_EQ(ReadFile("r"), c.after ? c.after : written);
            Remount();
        }
        EXPECT_EQ(ReadFile("r"), c.after ? c.after : written);
    }
    ASSERT_TRUE(WriteFile("r", "0123456789"));
    IFM_FILE* f = IFM_Open("zaf1/r", 84, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(IFM_Write(f, "abcdef", 6), 6);
    EXPECT_EQ(flashfs::IFM_Lseek(f, 2, 0), 2);
    EXPECT_EQ(IFM_Write(f, "XY", 2), 2);
    bench.nor.powered = false; // the replacement was committed by the write back into it
    IFM_Close(f);
    bench.Unmount();
    w5sim::norPowerOn(bench.nor);
    ASSERT_TRUE(bench.Mount());
    EXPECT_EQ(ReadFile("r"), "abXYef");
}

TEST_F(FileApi, DirectoriesRenameAndListing) {
    EXPECT_EQ(IFM_Mkdir("zaf1/d", 0), 0);
    EXPECT_EQ(IFM_Mkdir("zaf1/d", 0), -1);
    EXPECT_EQ(LastErrno(), 5);
    EXPECT_EQ(IFM_Mkdir("zaf1/", 0), -1);
    EXPECT_EQ(LastErrno(), 5);
    ASSERT_TRUE(WriteFile("d/inner", "in"));
    EXPECT_EQ(IFM_Rmdir("zaf1/d"), -1);
    EXPECT_EQ(LastErrno(), 17);
    EXPECT_EQ(flashfs::IFM_Rename("zaf1/d", "zaf1/d/sub"), -1);
    EXPECT_EQ(LastErrno(), 7);
    EXPECT_EQ(flashfs::IFM_Rename("zaf1/d/inner", "zaf2/inner"), -1);
    EXPECT_EQ(LastErrno(), 7);
    ASSERT_TRUE(WriteFile("one", "1"));
    ASSERT_TRUE(WriteFile("two", "22"));
    EXPECT_EQ(flashfs::IFM_Rename("zaf1/one", "zaf1/three"), 0);
    Remount();
    EXPECT_EQ(ReadFile("d/inner"), "in");
    Files files;
    ASSERT_TRUE(ReadAll(files));
    EXPECT_EQ(files, (Files{{"three", "1"}, {"two", "22"}}));
    IFM_DIR* dir = IFM_Opendir("zaf1/t?o");
    ASSERT_NE(dir, nullptr);
    IFM_DIRENT* e = IFM_Readdir(dir);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "two");
    EXPECT_EQ(e->size, 2u);
    EXPECT_EQ(IFM_Readdir(dir), nullptr);
    EXPECT_EQ(IFM_Closedir(dir), 0);
    EXPECT_EQ(IFM_Unlink("zaf1/d/inner"), 0);
    EXPECT_EQ(IFM_Rmdir("zaf1/d"), 0);
    Remount();
    EXPECT_EQ(IFM_Opendir("zaf1/d/*"), nullptr);
    EXPECT_EQ(LastErrno(), 1);
}

TEST_F(FileApi, CreateWithoutCloseLeavesNoTraceAfterPowerLoss) {
    ASSERT_TRUE(WriteFile("kept", "k"));
    IFM_FILE* f = IFM_Open("zaf1/lost", 82, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(IFM_Write(f, "xyz", 3), 3);
    bench.nor.powered = false; // power goes before the close
    IFM_Close(f);
    bench.Unmount();
    w5sim::norPowerOn(bench.nor);
    ASSERT_TRUE(bench.Mount());
    Files files;
    ASSERT_TRUE(ReadAll(files));
    EXPECT_EQ(files, (Files{{"kept", "k"}}));
}

// A write the volume cannot take is refused before anything reaches the flash, whatever the
// open: the file keeps its content (a file the open created is gone again) and free and used
// stay. An open that creates or replaces its file takes no further write after it. A write
// of exactly the free bytes over a file's old content fits.
TEST_F(FileApi, AWriteBeyondTheFreeSpaceChangesNothing) {
    struct Case {
        const char* what;
        const char* name;
        int32_t flags;
        const char* content; // what the file holds before and after; null: no file
        bool ends;           // the open takes no further write
    };
    const Case cases[] = {
        {"replace", "old", 82, "old content", true},
        {"create", "new", 82, nullptr, true},
        {"overwrite", "old", 4, "old content", false},
        {"append", "old", 10, "old content", false},
    };
    ASSERT_TRUE(WriteFile("keep", "precious"));
    ASSERT_TRUE(WriteFile("old", "old content"));
    // A volume mostly full, with obsolete content that a write may reclaim.
    ASSERT_TRUE(WriteFile("fill", std::string(16000, 'f')));
    ASSERT_TRUE(WriteFile("fill", std::string(5000, 'g')));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t freeBefore = Stat(0), usedBefore = Stat(2);
        IFM_FILE* f = IFM_Open((std::string("zaf1/") + c.name).c_str(), c.flags, 0);
        ASSERT_NE(f, nullptr);
        const std::vector<uint8_t> image = bench.nor.memory; // a create has written its information

        const std::string big(freeBefore + 4096, 'b');
        EXPECT_EQ(IFM_Write(f, big.data(), int32_t(big.size())), -1);
        EXPECT_EQ(LastErrno(), 9);
        if (c.ends) {
            EXPECT_EQ(IFM_Write(f, "x", 1), -1);
        }
        ASSERT_EQ(IFM_Close(f), 0);
        EXPECT_TRUE(bench.nor.memory == image) << "the refused write reached the flash";
        EXPECT_EQ(Stat(0), freeBefore);
        EXPECT_EQ(Stat(2), usedBefore);
        bool found = false;
        const std::string content = ReadFile(c.name, &found);
        EXPECT_EQ(found, c.content != nullptr);
        EXPECT_EQ(content, c.content ? c.content : "");
    }
    const std::string exact(Stat(0), 'e');
    IFM_FILE* f = IFM_Open("zaf1/old", 82, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(IFM_Write(f, exact.data(), int32_t(exact.size())), int32_t(exact.size()));
    ASSERT_EQ(IFM_Close(f), 0);
    Remount();
    EXPECT_EQ(ReadFile("old"), exact);
    EXPECT_EQ(ReadFile("keep"), "precious");
}

// An append to a log file on a nearly full volume: the most the volume takes goes in whole,
// and one alignment unit more is refused whole, the file and the flash as they were. The
// append commits at once, so its first fragment keeps a header slot for its commit record; at
// this fill that slot decides a whole unit. (An append let through without its slot wrote and
// committed the two units it found room for and answered a short count: a log that grew by
// part of a write the volume could not take.)
//
// On paper. A volume of two 4096-byte blocks, one of them the spare. A block holds a 16-byte
// block header, 16-byte headers upward and fragment data in whole 256-byte units downward, and
// the volume keeps two header slots free for a delete or truncate record. Each of six files of
// 100 bytes is its information (a unit, a header and the commit record of its create) and its
// content (a unit and a header): 12 units and 18 headers, which leave
// (4096 - 12 x 256 - (1 + 18) x 16) / 16 = 45 free slots. A reclaim gives back the six commit
// records (the block's content is committed), 51 slots at most.
// The append is one fragment behind a header, with its commit slot and the two kept slots:
// with 51 slots, (51 - 4) x 16 = 752 bytes of data space, 2 units (512 bytes); without the
// commit slot (51 - 3) x 16 = 768 bytes, 3 units, one more than fits: the first fragment
// takes the 2 units its commit slot leaves, and the third unit's own header finds 11 slots,
// 6 more after a reclaim, where it needs 1 + 2 kept + 16.
TEST(FlashAppend, AnAppendTakesOnlyWhatLeavesItsCommitRecordASlot) {
    constexpr uint32_t kSmallBlock = 4096, kUnit = 256;
    Bench bench(kSmallBlock, 2);
    ASSERT_TRUE(bench.Format());
    const std::string start(100, 's');
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(WriteFile("f" + std::to_string(i), start));
    IFM_FILE* log = IFM_Open("zaf1/f0", IFM_O_WRONLY | IFM_O_APPEND, 0);
    ASSERT_NE(log, nullptr);
    const std::vector<uint8_t> image = bench.nor.memory;
    const std::string tooMuch(3 * kUnit, 'x');
    EXPECT_EQ(IFM_Write(log, tooMuch.data(), int32_t(tooMuch.size())), -1);
    EXPECT_EQ(LastErrno(), 9);
    EXPECT_TRUE(bench.nor.memory == image) << "the refused append reached the flash";
    EXPECT_EQ(ReadFile("f0"), start) << "the refused append left part of itself behind";
    const std::string most(2 * kUnit, 'a');
    EXPECT_EQ(IFM_Write(log, most.data(), int32_t(most.size())), int32_t(most.size()));
    ASSERT_EQ(IFM_Close(log), 0);
    bench.Unmount();
    ASSERT_TRUE(bench.Mount());
    EXPECT_EQ(ReadFile("f0"), start + most);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(ReadFile("f" + std::to_string(i)), start);
    bench.Unmount();
    EXPECT_EQ(CheckLayout(bench.nor.memory, kSmallBlock, kSmallBlock, 2), "");
}

// A file written in pieces until the volume refuses one, then in smaller ones down to a byte:
// every acknowledged piece stays, the volume ends without free space, and a delete makes room.
TEST_F(FileApi, FullVolumeRefusesAndKeepsWhatIsStored) {
    ASSERT_TRUE(WriteFile("keep", "precious"));
    IFM_FILE* f = IFM_Open("zaf1/fill", 82, 0);
    ASSERT_NE(f, nullptr);
    const std::string chunk(1000, 'z');
    int32_t total = 0;
    for (int32_t n = int32_t(chunk.size()); n > 0;) {
        const int32_t written = IFM_Write(f, chunk.data(), n);
        if (written == n) {
            total += n;
            continue;
        }
        EXPECT_EQ(written, -1);
        EXPECT_EQ(LastErrno(), 9);
        n /= 2;
    }
    ASSERT_EQ(IFM_Close(f), 0);
    EXPECT_GT(total, 20000);
    EXPECT_EQ(Stat(0), 0u);
    Remount();
    EXPECT_EQ(ReadFile("keep"), "precious");
    EXPECT_EQ(ReadFile("fill"), std::string(size_t(total), 'z'));
    // Deleting makes room again.
    EXPECT_EQ(IFM_Unlink("zaf1/fill"), 0);
    ASSERT_TRUE(WriteFile("after", std::string(5000, 'q')));
    Remount();
    EXPECT_EQ(ReadFile("after"), std::string(5000, 'q'));
    EXPECT_EQ(ReadFile("keep"), "precious");
}

TEST_F(FileApi, UsedAndFreeFollowWrites) {
    uint32_t usedBefore = Stat(2), freeBefore = Stat(0);
    ASSERT_TRUE(WriteFile("f", std::string(2000, 'u')));
    EXPECT_EQ(Stat(2), usedBefore + 2000 + 48);
    EXPECT_LE(Stat(0), freeBefore - 2000);
    EXPECT_EQ(IFM_Unlink("zaf1/f"), 0);
    EXPECT_EQ(Stat(2), usedBefore);
}

TEST_F(FileApi, ManyRewritesReclaimAndKeepContent) {
    std::string content(700, '-');
    for (int round = 0; round < 200; ++round) {
        IFM_FILE* f = IFM_Open("zaf1/rw", round == 0 ? 84 : 4, 0);
        ASSERT_NE(f, nullptr) << round;
        uint32_t at = uint32_t(round * 37 % 650);
        std::string piece(40, char('A' + round % 26));
        content.replace(at, piece.size(), piece);
        if (round == 0) IFM_Write(f, std::string(700, '-').data(), 700);
        ASSERT_EQ(flashfs::IFM_Lseek(f, int32_t(at), 0), int32_t(at)) << round;
        ASSERT_EQ(IFM_Write(f, piece.data(), 40), 40) << round;
        ASSERT_EQ(IFM_Close(f), 0);
    }
    EXPECT_EQ(ReadFile("rw"), content);
    Remount();
    EXPECT_EQ(ReadFile("rw"), content);
    EXPECT_EQ(IFM_Ioctl(const_cast<char*>("zaf1"), 5, nullptr, 0, nullptr, 0), 1);
    Remount();
    EXPECT_EQ(ReadFile("rw"), content);
}

// A reclaim on request rewrites only a block that holds something obsolete.
TEST_F(FileApi, ReclaimOnRequestLeavesAVolumeWithNothingObsoleteAsItIs) {
    for (char c = 'a'; c < 'g'; ++c) ASSERT_TRUE(WriteFile(std::string(1, 'f') + char(c - 'a' + '0'), std::string(300, c)));
    const std::vector<uint8_t> before = bench.nor.memory;
    EXPECT_EQ(IFM_Ioctl(const_cast<char*>("zaf1"), 5, nullptr, 0, nullptr, 0), 1);
    EXPECT_TRUE(bench.nor.memory == before);
    ASSERT_TRUE(WriteFile("f2", "shorter")); // the old content is obsolete now
    EXPECT_EQ(IFM_Ioctl(const_cast<char*>("zaf1"), 5, nullptr, 0, nullptr, 0), 1);
    EXPECT_FALSE(bench.nor.memory == before);
    Remount();
    EXPECT_EQ(ReadFile("f2"), "shorter");
    EXPECT_EQ(ReadFile("f5"), std::string(300, 'f'));
}

TEST_F(FileApi, CommandsAndUnsupportedCalls) {
    EXPECT_EQ(IFM_Ioctl(const_cast<char*>("zaf1"), 5, nullptr, 0, nullptr, 4), 0);
    EXPECT_EQ(LastErrno(), 15);
    EXPECT_EQ(IFM_Ioctl(nullptr, 0, nullptr, 0, nullptr, 3), 0);
    EXPECT_EQ(LastErrno(), 7);
    EXPECT_EQ(IFM_Ioctl(nullptr, 0, nullptr, 0, nullptr, 14), 0);
    EXPECT_EQ(LastErrno(), 15);
    EXPECT_EQ(flashfs::IFM_Chmod("zaf1/x", 0), -1);
    EXPECT_EQ(LastErrno(), 15);
    // Format refuses a mounted volume.
    flashfs::MountOptions options{3, 0, 0};
    flashfs::MountRecord record{"zaf1", &options};
    EXPECT_EQ(IFM_Ioctl(&record, sizeof record, nullptr, 0, nullptr, 7), 0);
    EXPECT_EQ(LastErrno(), 14);
}

TEST(FlashMount, ErasedOrMisplacedVolumesAreRefused) {
    Bench bench(kBlock, 8);
    EXPECT_FALSE(bench.Mount()); // never formatted
    EXPECT_EQ(LastErrno(), 12);
    ASSERT_TRUE(bench.Format());
    bench.Unmount();
    // A volume that does not start on an erase sector.
    uint32_t words[9] = {0, 0, 512, 0, 512, kBlock * 7, 0, 0, 0};
    zafsSetConfig(nullptr, words);
    EXPECT_FALSE(bench.Mount());
    bench.Bind();
    EXPECT_TRUE(bench.Mount());
}

TEST(FlashNames, HashOfShortAndFourCharacterNames) {
    EXPECT_EQ(flashfs::NameHash("a"), 0x61000000u);
    EXPECT_EQ(flashfs::NameHash("abcd"), 0x61626364u);
}

} // namespace

namespace {

// The parameter cache answers the entry of each system file (id below 1000) that the mount
// found, and one lock bit per id.
TEST(FlashParameterCache, TheMountRecordsSystemFilesAndLocksAreOnePerId) {
    flashfs::ParamCache cache;
    ASSERT_EQ(flashfs::PCM_Init(cache, false), 0);
    EXPECT_EQ(flashfs::PCM_GetLink(cache, 7), flashfs::kNoEntry);
    EXPECT_EQ(flashfs::PCM_SetLink(cache, 7, 3), 0);
    EXPECT_EQ(flashfs::PCM_SetLink(cache, 1000, 3), 2); // no system id
    EXPECT_EQ(flashfs::PCM_GetLink(cache, 7), 3);
    EXPECT_EQ(flashfs::PCM_Lock(cache, 999), 1);
    EXPECT_EQ(flashfs::PCM_Lock(cache, 999), 0);
    EXPECT_EQ(flashfs::PCM_Lock(cache, 998), 1); // a neighbour has its own bit
    flashfs::PCM_Unlock(cache, 999);
    EXPECT_EQ(flashfs::PCM_Lock(cache, 999), 1);
    EXPECT_EQ(flashfs::PCM_Init(cache, true), 0); // a mounted volume keeps them
    EXPECT_EQ(flashfs::PCM_GetLink(cache, 7), 3);
    flashfs::PCM_Clear(cache);
    EXPECT_EQ(flashfs::PCM_GetLink(cache, 7), flashfs::kNoEntry);
    EXPECT_EQ(flashfs::PCM_Lock(cache, 7), 0); // cleared: no bits to take

    // A system file on flash: its information (valid, needing no commit record) and data,
    // written as the format lays them out in the first block.
    Bench bench(kBlock, 8);
    ASSERT_TRUE(bench.Format());
    bench.Unmount();
    uint8_t* block = bench.nor.memory.data() + kBlock;
    const uint32_t info[4] = {7, 0, uint32_t(0x12) << 24 | 48, 0};
    const uint32_t data[4] = {7, 1, uint32_t(0x0A) << 24 | 5, 48};
    std::memcpy(block + 16, info, 16);
    std::memcpy(block + 32, data, 16);
    std::memset(block + kBlock - 256, 0xFF, 48);
    std::memcpy(block + kBlock - 256 + 15, "sys", 4);
    std::memcpy(block + kBlock - 512, "hello", 5);
    flashfs::Volume v;
    flashfs::MountOptions options{3, 0, 0};
    flashfs::MountRecord record{"zaf1", &options};
    ASSERT_EQ(flashfs::MFM_Init(v, &record), 0);
    const uint16_t entry = flashfs::PCM_GetLink(v.params, 7);
    ASSERT_NE(entry, flashfs::kNoEntry);
    EXPECT_EQ(v.files[entry].id, 7u);
    EXPECT_EQ(v.files[entry].totalSize, 48u + 5u);
    EXPECT_EQ(flashfs::PCM_GetLink(v.params, 8), flashfs::kNoEntry);
    EXPECT_EQ(flashfs::MFM_Terminate(v), 0);
    EXPECT_EQ(flashfs::PCM_GetLink(v.params, 7), flashfs::kNoEntry);
}

} // namespace
