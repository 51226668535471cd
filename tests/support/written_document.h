// The documents written from the library's tables (docs/): a test builds the text and holds the
// checked-in file to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Expects the file at path to be text, which the test wrote from source; with W5_WRITE_DOCS=1
// writes the file instead and skips the test.
inline void ExpectWrittenDocument(const char* path, const std::string& text, const char* source) {
    if (const char* write = std::getenv("W5_WRITE_DOCS"); write && std::string(write) == "1") {
        std::ofstream(path) << text;
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream in(path);
    std::stringstream actual;
    actual << in.rdbuf();
    EXPECT_EQ(actual.str(), text) << path << " differs from " << source << "; W5_WRITE_DOCS=1 writes it again";
}
