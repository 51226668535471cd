// Test programs of the simulated cameras start themselves again under
// umockdev's preload library, before anything else runs.
#include "usb/umockdev_preload.h"

namespace {
__attribute__((constructor)) void underUmockdev(int, char** argv, char**) {
    w5sim::reexecUnderUmockdev(argv);
}
} // namespace
