// A short, repeatable fuzz run of the profile parser: seeds from the camera
// profiles and the corpus folder, mutated by a fixed-seed generator. Under
// the asan preset a fault in the parser shows here as a sanitizer abort.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> load_seeds() {
    std::vector<std::string> seeds;
    for (const char* dir : {W5_PROFILE_DIR, W5_PROFILE_CORPUS})
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            seeds.push_back(s.str());
        }
    return seeds;
}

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

std::string mutate(const std::vector<std::string>& seeds, std::mt19937& rng) {
    auto pick = [&](size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::string s = seeds[pick(seeds.size())];
    for (size_t k = 1 + pick(8); k > 0; --k) {
        size_t at = pick(s.size() + 1);
        switch (pick(5)) {
        case 0: // overwrite a byte
            if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
            break;
        case 1: // insert a token
            s.insert(at, kTokens[pick(std::size(kTokens))]);
            break;
        case 2: // cut a piece
            s.erase(at, pick(64));
            break;
        case 3: // repeat a piece
            s.insert(at, s.substr(pick(s.size() + 1), pick(256)));
            break;
        case 4: { // splice in a piece of another seed
            const std::string& other = seeds[pick(seeds.size())];
            s.insert(at, other.substr(pick(other.size() + 1), pick(512)));
            break;
        }
        }
    }
    return s;
}

TEST(ProfileFuzz, MutatedProfilesRunClean) {
    const std::vector<std::string> seeds = load_seeds();
    ASSERT_GE(seeds.size(), 2u);
    const char* env = std::getenv("W5_PROFILE_FUZZ_RUNS");
    const long runs = env != nullptr ? std::atol(env) : 20000;
    std::mt19937 rng(0x5eed);
    for (const std::string& seed : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
    for (long i = 0; i < runs; ++i) {
        const std::string input = mutate(seeds, rng);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
}

} // namespace
