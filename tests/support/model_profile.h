// The text of a model profile of data/profiles, for the tests that parse one (their target
// defines W5_PROFILE_DIR).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace w5test {

// The whole text of data/profiles/<name>; empty when it cannot be read.
inline std::string ModelProfileText(const std::string& name) {
    std::ifstream in(std::string(W5_PROFILE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace w5test
