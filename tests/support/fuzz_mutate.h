// Short, repeatable fuzz runs: seed texts from folders, changed by a fixed-seed generator (bytes
// overwritten, tokens inserted, pieces cut, repeated or spliced from another seed), fed to a
// libFuzzer-style entry. Under the asan preset a fault shows as a sanitizer abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace w5test {

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// Every file of the folders, whole.
std::vector<std::string> LoadSeeds(std::initializer_list<const char*> folders);

std::string Mutate(const std::vector<std::string>& seeds, std::span<const char* const> tokens, std::mt19937& rng);

// Every seed, then `runs` mutated inputs; the environment variable `runsVariable` overrides the count.
void RunMutated(const std::vector<std::string>& seeds, std::span<const char* const> tokens, const char* runsVariable,
                long runs, uint32_t seed, FuzzEntry entry);

} // namespace w5test
