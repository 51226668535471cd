// Writes the GenICam descriptions into the folder given (data/genicam):
//   cmake --build build/release --target genicam_descriptions
#include <cstdio>
#include <string>

#include "descriptions.h"

using namespace gentl;

namespace {

bool Write(const std::string& path, const std::string& text) {
    // Binary mode keeps the line ends as "\n" on every platform. The folder must already exist.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The file is closed even after a short write, and a failed close counts as failure because
    // buffered bytes may be written only then.
    return std::fclose(file) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = Write(folder + "/" + kRemoteDescriptionFile, RemoteDescriptionXml());
    // Write stands left of &&, so the remaining files are still written after one fails.
    for (const ModuleDescription& module : kModuleDescriptions)
        ok = Write(folder + "/" + module.fileName, ModuleDescriptionXml(module)) && ok;
    if (!ok) std::perror(folder.c_str());
    return ok ? 0 : 1;
}
