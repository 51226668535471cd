/*
 * Looks for umockdev's preload library among the objects loaded in this process and, when it is
 * absent, replaces the process by a new run of the same program with LD_PRELOAD set. An
 * environment marker allows one attempt only. The second run either finds the library and clears
 * the marker, or exits with status 2.
 */
#include "usb/umockdev_preload.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <link.h>
#include <unistd.h>

namespace w5sim {
namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";
constexpr const char* kTried = "W5SIM_UMOCKDEV_REEXEC";

// Path of the first loaded object whose name contains `part`, or "".
std::string loadedObject(const char* part) {
    struct Search {
        const char* part;
        std::string found;
    } search{part, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && std::strstr(info->dlpi_name, s->part)) {
                s->found = info->dlpi_name;
                // A value other than 0 ends the walk, so the first match wins.
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

} // namespace

bool umockdevPreloaded() {
    return !loadedObject("libumockdev-preload").empty();
}

std::string umockdevPreloadValue() {
    std::string value;
    // The runtime's own loaded path is used, and it has to stay the first entry.
    std::string asan = loadedObject("libasan.so");
    if (!asan.empty()) value = asan + ":";
    value += std::string(W5SIM_USB_READY_PRELOAD) + ":" + kPreload;
    const char* old = std::getenv("LD_PRELOAD");
    if (old && *old) value += std::string(":") + old;
    return value;
}

void reexecUnderUmockdev(char** argv) {
    if (umockdevPreloaded()) {
        unsetenv(kTried); // so that programs it starts may try for themselves
        return;
    }
    if (std::getenv(kTried)) {
        std::fprintf(stderr, "%s could not be preloaded; is umockdev installed?\n", kPreload);
        std::exit(2);
    }
    // Built before setenv, because it appends the LD_PRELOAD that is set now.
    std::string preload = umockdevPreloadValue();
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kTried, "1", 1);
    // Returns only on failure. On success nothing of this process's memory survives, unflushed
    // output included.
    execv("/proc/self/exe", argv);
    std::perror("re-running under umockdev");
    std::exit(2);
}

void requireUmockdevPreload() {
    if (umockdevPreloaded()) return;
    std::fprintf(stderr, "the USB test bed needs %s preloaded (umockdev-wrapper)\n", kPreload);
    std::abort();
}

} // namespace w5sim
