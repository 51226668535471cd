// A short, repeatable fuzz run of the profile parser: seeds from the camera
// profiles and the corpus folder, mutated by a fixed-seed generator. Under
// the asan preset a fault in the parser shows here as a sanitizer abort.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/fuzz_mutate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Pieces that reach the parser's bounds faster than random bytes.
const char* const kTokens[] = {"\n: ModeCnt = ",
                               "\n: HScnt = ",
                               "\n: APatCnt = ",
                               "\n: AFldCnt = ",
                               "\n/",
                               "\n.",
                               "\n-",
                               "\n:",
                               " 64",
                               " 63",
                               " 57",
                               " 31",
                               " 32",
                               " -1",
                               " 0",
                               " 0x",
                               " 2147483647",
                               " -2147483648",
                               " 99999999999",
                               " nan",
                               " inf",
                               " 1e308",
                               "\t",
                               ";",
                               "/",
                               "=",
                               " ABCDEFGHIJKLMNOP",
                               "\r\n",
                               " 1 2 3 4 5 6 7 8 9"};

TEST(ProfileFuzz, MutatedProfilesRunClean) {
    const std::vector<std::string> seeds = w5test::LoadSeeds({W5_PROFILE_DIR, W5_PROFILE_CORPUS});
    ASSERT_GE(seeds.size(), 2u);
    w5test::RunMutated(seeds, kTokens, "W5_PROFILE_FUZZ_RUNS", 20000, 0x5eed, LLVMFuzzerTestOneInput);
}

} // namespace
