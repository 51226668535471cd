/*
 * Builds shared-memory names and module files from environment variables read afresh on each call,
 * an unset one counting as empty.
 */
#include "support/test_env.h"

#include <cstdlib>
#include <fstream>

namespace w5test {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::string ShmPath(const char* name) {
    std::string path("/");
    path.append(Variable("W5API_SHM_NAMESPACE")).append(name);
    return path;
}

std::string WriteModuleFile(const char* name, const std::string& content) {
    std::string dir = Variable("W5API_MODULE_DIR");
    if (dir.empty()) dir = "/tmp/";
    // Joined as they stand, so the variable has to end in a slash.
    const std::string path = dir + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

} // namespace w5test
