// A short, repeatable fuzz run of the mount: valid images (fresh, with files, after many
// reclaims) and random bytes, mutated by a fixed-seed generator. Under the asan preset a
// fault shows here as a sanitizer abort; the long run is the libFuzzer target (see
// tests/flashfs/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <random>
#include <string>
#include <algorithm>
#include <vector>

#include "flash_bench.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A valid image: the two geometry bytes, then the volume.
std::vector<uint8_t> Seed(uint32_t seed, int changes) {
    std::mt19937 rng(seed);
    uint8_t shape = uint8_t(rng() % 3), count = uint8_t(4 + rng() % 6);
    uint32_t blockSize = 1024u << shape, blocks = 2 + count % 15;
    flashbench::Bench bench(blockSize, blocks);
    EXPECT_TRUE(bench.Format());
    for (int i = 0; i < changes; ++i) {
        std::string name = "s";
        name += char('0' + rng() % 5);
        std::string content(rng() % 900, char('a' + i % 26));
        if (rng() % 4 == 0)
            IFM_Unlink(("zaf1/" + name).c_str());
        else
            flashbench::WriteFile(name, content);
        std::string dir = "zaf1/d";
        dir += char('0' + i % 3);
        if (i % 7 == 0) IFM_Mkdir(dir.c_str(), 0);
    }
    bench.Unmount();
    // Sized once and filled by copy: g++ 12 misreads an insert behind a two-byte list (-Warray-bounds).
    std::vector<uint8_t> image(2 + (bench.nor.memory.size() - blockSize));
    image[0] = shape;
    image[1] = count;
    std::copy(bench.nor.memory.begin() + blockSize, bench.nor.memory.end(), image.begin() + 2);
    return image;
}

void Mutate(std::vector<uint8_t>& image, std::mt19937& rng) {
    size_t edits = 1 + rng() % 8;
    for (size_t e = 0; e < edits && image.size() > 2; ++e) {
        size_t at = 2 + rng() % (image.size() - 2);
        switch (rng() % 5) {
        case 0: image[at] ^= uint8_t(1u << (rng() % 8)); break;
        case 1: image[at] = uint8_t(rng()); break;
        case 2: image[at] = 0x00; break;
        case 3: image[at] = 0xFF; break;
        default: { // a header word set to a boundary value
            static const uint32_t kWords[] = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x00FFFFFF, 48, 1000, 1001, 0x0800FFFF};
            uint32_t w = kWords[rng() % 8];
            at &= ~size_t(3);
            if (at >= 2 && at + 4 <= image.size()) std::memcpy(&image[at], &w, 4);
        }
        }
    }
}

// The images that long runs found (tests/flashfs/seeds).
std::vector<std::vector<uint8_t>> FoundImages() {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(W5_MOUNT_SEEDS)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::vector<uint8_t>> images;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return images;
}

TEST(MountFuzz, DamagedImagesAreRefusedOrUsable) {
    std::vector<std::vector<uint8_t>> seeds = FoundImages();
    ASSERT_FALSE(seeds.empty());
    for (uint32_t s = 0; s < 6; ++s) seeds.push_back(Seed(s, s == 0 ? 0 : int(20 + 60 * s)));
    std::mt19937 rng(12345);
    int runs = 0;
    for (auto& seed : seeds) {
        ASSERT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
        for (int i = 0; i < 400; ++i, ++runs) {
            std::vector<uint8_t> image = seed;
            Mutate(image, rng);
            LLVMFuzzerTestOneInput(image.data(), image.size());
        }
    }
    for (int i = 0; i < 200; ++i, ++runs) {
        std::vector<uint8_t> image(2 + rng() % 20000);
        for (uint8_t& b : image) b = uint8_t(rng() % 4 ? rng() : 0xFF);
        LLVMFuzzerTestOneInput(image.data(), image.size());
    }
    std::cout << "mount fuzz: " << runs << " images\n";
}

} // namespace
