// The free bytes of a USB 3.0 camera's flash volume as a user meets them: read through
// qvGetFreeFFSSize, the parameter "free_ffs_size" and zafsStat, which agree, and taken by a
// new file written through the parameters, qvWriteFileFFS or the IFM_ calls. In each state a
// user leaves the volume in, a new file of exactly the free bytes is written and reads back,
// after which nothing is free; one byte more is refused as a new file and changes nothing.
// (A replacement's information is on flash already: it takes at least as much.)
//
// The volume (qv_camera_fixture.h): two 64 KB blocks, one of them the spare. A block holds a
// 16-byte block header, 16-byte fragment headers upward from offset 16 and the fragments' data
// in whole 256-byte units downward from its end. A new file is its information (48 bytes in a
// unit, with a header, and the commit record its close writes, a header) and its content (a
// header and whole units); the volume keeps two header slots free for a delete or a truncate
// record.
//
// On paper, formatted: the headers are the block header, the information's header and commit
// record, the content's header and the two kept slots: 6 x 16 = 96 bytes, which leave
// floor((65536 - 96) / 256) = 255 units. The information takes one: the content 254 units,
// 65024 bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "qv_camera_fixture.h"

namespace {

using namespace qvtest;

// The ways a user writes a new file.
enum class Writer { Parameters, Function, FileApi };

class FlashFreeSpace : public QvFlashFiles {
  public:
    // The free bytes, the same through every call that reports them.
    int Free() {
        int bytes = -1;
        EXPECT_EQ(qvGetFreeFFSSize(handle, &bytes), QV_OK);
        EXPECT_EQ(Size("free_ffs_size"), bytes);
        uint32_t statistics[3] = {};
        EXPECT_EQ(zafsInit(ToDevice(handle)), 0);
        EXPECT_EQ(zafsMount("zaf1"), 0);
        EXPECT_EQ(zafsStat("zaf1", statistics, sizeof statistics), 0);
        EXPECT_EQ(zafsUnmount("zaf1"), 0);
        EXPECT_EQ(zafsClose(), 0);
        EXPECT_EQ(int(statistics[0]), bytes);
        return bytes;
    }
    int32_t WriteFile(const std::string& name, std::string text) {
        return qvWriteFileFFS(handle, const_cast<char*>(name.c_str()), text.data(), int(text.size()));
    }
    int32_t WriteNew(Writer writer, const std::string& name, const std::string& text) {
        switch (writer) {
        case Writer::Parameters:
            return Name(name) == QV_OK ? Write(text) : QV_IO_WRONG;
        case Writer::Function:
            return WriteFile(name, text);
        case Writer::FileApi:
            return WriteThroughFileApi(name, text);
        }
        return QV_IO_WRONG;
    }
    int32_t Delete(const std::string& name) {
        if (zafsInit(ToDevice(handle)) != 0 || zafsMount("zaf1") != 0) return QV_INVALID_FFS;
        const int32_t status = IFM_Unlink(("zaf1/" + name).c_str()) == 0 ? QV_OK : QV_IO_WRONG;
        EXPECT_EQ(zafsUnmount("zaf1"), 0);
        EXPECT_EQ(zafsClose(), 0);
        return status;
    }
    // The named file's content; "<none>" when there is no such file.
    std::string ReadFile(const std::string& name) {
        std::string buffer(0x20000, '\0');
        DWORD size = 0xFEEDu;
        EXPECT_EQ(qvReadFileFFS(handle, const_cast<char*>(name.c_str()), buffer.data(), &size), QV_OK);
        return size == 0xFEEDu ? "<none>" : buffer.substr(0, size);
    }

  private:
    // The whole file through the IFM_ calls, as the flash-file functions write it.
    int32_t WriteThroughFileApi(const std::string& name, const std::string& text) {
        if (zafsInit(ToDevice(handle)) != 0 || zafsMount("zaf1") != 0) return QV_INVALID_FFS;
        IFM_FILE* f = IFM_Open(("zaf1/" + name).c_str(), IFM_O_WRONLY | IFM_O_CREAT | IFM_O_TRUNC, 0);
        int32_t status = f != nullptr ? QV_OK : QV_IO_WRONG;
        if (f != nullptr && IFM_Write(f, text.data(), int32_t(text.size())) != int32_t(text.size()))
            status = QV_IO_WRONG;
        if (f != nullptr && IFM_Close(f) != 0) status = QV_IO_WRONG;
        EXPECT_EQ(zafsUnmount("zaf1"), 0);
        EXPECT_EQ(zafsClose(), 0);
        return status;
    }
};

// A state of the volume, made from the formatted one, and the way the new file is written.
struct State {
    const char* name;
    void (*prepare)(FlashFreeSpace&);
    Writer writer;
    int free; // derived on paper; 0 when not
};

const State kStates[] = {
    {"Formatted", [](FlashFreeSpace&) {}, Writer::Parameters, 65024},
    // Eleven empty files: each one an information unit with its header and its commit record.
    // A reclaim gives back the commit records' slots, not the information. The new file's
    // headers are then the block header, the eleven information headers, its own information
    // header and commit record, its content's header and the two kept slots: 17 x 16 = 272
    // bytes, which leave floor((65536 - 272) / 256) = 254 units; the twelve informations take
    // twelve: 242 units, 61952 bytes. A count that forgot the new file's commit record would
    // find 16 x 16 = 256 bytes of headers and 243 units: a free figure a new file cannot take.
    {"BesideFilesWhoseHeadersLeaveTheCommitSlotDecidingAUnit",
     [](FlashFreeSpace& t) {
         for (int i = 0; i < 11; ++i) ASSERT_EQ(t.WriteFile("e" + std::to_string(i), ""), QV_OK);
     },
     Writer::Function, 61952},
    // Replaced and deleted files leave dirty space, which the new file's write reclaims.
    {"AfterReplacementsAndADelete",
     [](FlashFreeSpace& t) {
         ASSERT_EQ(t.WriteFile("kept", std::string(5000, 'k')), QV_OK);
         ASSERT_EQ(t.WriteFile("kept", std::string(3000, 'K')), QV_OK);
         ASSERT_EQ(t.WriteFile("gone", std::string(9000, 'g')), QV_OK);
         ASSERT_EQ(t.WriteFile("kept", std::string(700, 'c')), QV_OK);
         ASSERT_EQ(t.Delete("gone"), QV_OK);
     },
     Writer::FileApi, 0},
    // Full, then its one file deleted: nothing is free until a reclaim, which the create of
    // the new file runs before its information has a place. The reclaim copies nothing of the
    // deleted file: the volume is as formatted.
    {"AFullVolumeAfterADelete",
     [](FlashFreeSpace& t) {
         ASSERT_EQ(t.WriteFile("fill", std::string(size_t(t.Free()), 'f')), QV_OK);
         ASSERT_EQ(t.Free(), 0);
         ASSERT_EQ(t.Delete("fill"), QV_OK);
     },
     Writer::Parameters, 65024},
};

void PrintTo(const State& state, std::ostream* os) {
    *os << state.name;
}

class FlashFreeSpaceStates : public FlashFreeSpace, public ::testing::WithParamInterface<State> {};

TEST_P(FlashFreeSpaceStates, ANewFileTakesExactlyTheFreeBytes) {
    GetParam().prepare(*this);
    if (HasFatalFailure()) return;
    const Writer writer = GetParam().writer;
    const int free = Free();
    ASSERT_GT(free, 0);
    if (GetParam().free != 0) {
        EXPECT_EQ(free, GetParam().free);
    }
    EXPECT_EQ(WriteNew(writer, "new.txt", std::string(size_t(free) + 1, 'o')), QV_IO_WRONG);
    EXPECT_EQ(ReadFile("new.txt"), "<none>") << "a refused new file was left behind";
    EXPECT_EQ(Free(), free) << "a refused new file changed the free bytes";
    std::string text(size_t(free), ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i * 7 % 26);
    ASSERT_EQ(WriteNew(writer, "new.txt", text), QV_OK);
    EXPECT_TRUE(ReadFile("new.txt") == text) << "the new file reads back different";
    // It took all there was: a second new file would have left the first a unit more.
    EXPECT_EQ(Free(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, FlashFreeSpaceStates, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<State>& info) { return std::string(info.param.name); });

} // namespace
