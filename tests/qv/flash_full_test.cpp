// A full camera flash through the flash-file parameters: the write fails clearly and the
// files already there stay. Writing the volume full takes half a minute on the simulation.
#include "qv_camera_fixture.h"

namespace {

using namespace qvtest;

TEST_F(QvFlashFiles, AFullFlashKeepsWhatItHolds) {
    ASSERT_EQ(Name("keep.txt"), QV_OK);
    ASSERT_EQ(Write("kept"), QV_OK);
    ASSERT_EQ(Name("huge.txt"), QV_OK);
    EXPECT_EQ(Write(std::string(200000, 'h')), QV_IO_WRONG);
    ASSERT_EQ(Name("keep.txt"), QV_OK);
    EXPECT_EQ(Read(), "kept");
    // The failed write left the file system free for the next user.
    ASSERT_EQ(zafsInit(ToDevice(handle)), 0);
    EXPECT_EQ(zafsClose(), 0);
}

} // namespace
