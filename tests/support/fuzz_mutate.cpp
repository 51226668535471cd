/*
 * Reads whole files as seeds and feeds a fuzz entry first those seeds unchanged, then inputs
 * mutated from them. One generator, seeded once per run, passes by reference through every
 * mutation, so each input depends on the draws made before it.
 */
#include "support/fuzz_mutate.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace w5test {

std::vector<std::string> LoadSeeds(std::initializer_list<const char*> folders) {
    std::vector<std::string> seeds;
    for (const char* dir : folders)
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            // A missing folder throws from directory_iterator above; an empty file still becomes
            // an empty seed.
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            seeds.push_back(s.str());
        }
    return seeds;
}

std::string Mutate(const std::vector<std::string>& seeds, std::span<const char* const> tokens, std::mt19937& rng) {
    // Without the zero case, n - 1 would wrap to the largest size_t. Seeds and tokens must not be
    // empty, since index 0 is then out of range.
    auto pick = [&](size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::string s = seeds[pick(seeds.size())];
    // pick(8) gives 0 to 7, so 1 to 8 edits build on one another.
    for (size_t k = 1 + pick(8); k > 0; --k) {
        // The end counts as a position, so inserts can append.
        size_t at = pick(s.size() + 1);
        switch (pick(5)) {
        case 0: // overwrite a byte
            if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
            break;
        case 1: // insert a token
            s.insert(at, tokens[pick(tokens.size())]);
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

void RunMutated(const std::vector<std::string>& seeds, std::span<const char* const> tokens, const char* runsVariable,
                long runs, uint32_t seed, FuzzEntry entry) {
    // Text that is not a number gives 0, which leaves only the seeds.
    if (const char* env = std::getenv(runsVariable)) runs = std::atol(env);
    std::mt19937 rng(seed);
    for (const std::string& s : seeds)
        entry(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    for (long i = 0; i < runs; ++i) {
        const std::string input = Mutate(seeds, tokens, rng);
        entry(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
}

} // namespace w5test
