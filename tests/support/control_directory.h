// A directory of the test's own for simcam's control channel (`simcam --control DIR`), removed
// with what simcam left in it.
#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace w5test {

struct ControlDirectory {
    std::string path;
    ControlDirectory() {
        char name[] = "/tmp/simcam-control-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~ControlDirectory() {
        if (path.empty()) return;
        unlink((path + "/simcam.sock").c_str());
        rmdir(path.c_str());
    }
    ControlDirectory(const ControlDirectory&) = delete;
    ControlDirectory& operator=(const ControlDirectory&) = delete;
};

} // namespace w5test
