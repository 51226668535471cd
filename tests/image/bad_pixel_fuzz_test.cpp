// A short, repeatable fuzz run of the bad-pixel list over the corpus folder.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/fuzz_mutate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Pieces that reach the parser's bounds faster than random bytes.
const char* const kTokens[] = {"\nCOLUMNS total : ", "\nCLUSTERS total : ", "\nPOINTS total : ", "\nColumn at ",
                               "\nCluster at ", "\nDark Point at ", "\nBright Point at ", "\nHighDPIX Point at ",
                               "\n#", "\nVAB : ", "\nSerial Number : ", "\nActive area", "\nDoBPCauto : ",
                               " 0", " 1", " -1", " 23", " 15, 11", " 2147483647", " -2147483648",
                               " 99999999999", ",", ":", "(", "\r\n", "\n\n", "\t"};

TEST(BadPixelFuzz, MutatedListsRunClean) {
    const std::vector<std::string> seeds = w5test::LoadSeeds({W5_BPL_CORPUS});
    ASSERT_GE(seeds.size(), 2u);
    w5test::RunMutated(seeds, kTokens, "W5_BPL_FUZZ_RUNS", 20000, 0xB9B1, LLVMFuzzerTestOneInput);
}

} // namespace
