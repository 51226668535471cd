// A user's long session with an F1ZJ (long_session_user.cpp in a fresh process under simcam):
// after images in every format, exposure, gain and window changes, triggered images and
// settings made while the acquisition is stopped, every window write is still taken and shows in
// the image that follows. The camera had stopped taking window changes: switched from software
// trigger back to free run while no stream ran, the simulated camera still held its timing
// generator as if it waited for a trigger, ran none of the programs the library queued, and once
// its queue was full every mode change waited for the library's whole completion wait and answered 10.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

// The whole session, 90 images of up to 4008 x 2672 pixels: well within this on a loaded
// machine; a write that never completes costs the library's completion wait (1000 polls of up
// to 100 ms) before the session ends.
constexpr int kRunMs = 600000;

TEST(LongSession, WindowWritesAreTakenAndShowAfterEverythingElse) {
    // Standard output holds the steps, standard error the trace.
    w5test::Child child =
        w5test::Spawn({"/bin/sh", "-c",
                       std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM +
                           " --ieee1394 serial=65555,model=F1ZJ -- " + USER_PROGRAM + " 2>/dev/null"});
    const std::string output = w5test::ReadAll(child, kRunMs);
    EXPECT_EQ(w5test::Finish(child, kRunMs), 0) << output;
    EXPECT_EQ(output.find(" FAIL "), std::string::npos) << output;
    for (const char* step : {"format_0 ok", "format_6 ok", "exposure_gain ok", "dark ok", "half ok",
                             "triggered ok", "stopped ok", "stopped_windows ok", "streaming_windows ok"})
        EXPECT_NE(output.find(step), std::string::npos) << step << "\n" << output;
}

} // namespace
