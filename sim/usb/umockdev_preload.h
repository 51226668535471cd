// umockdev redirects /sys and /dev through a library that must be preloaded
// when a program starts. These helpers start the program again under it.
//
// Under AddressSanitizer the sanitizer runtime has to come first in the
// initial library list, so the runtime this process already has is put in
// front of umockdev's library (no need for verify_asan_link_order=0).
#pragma once

#include <string>

namespace w5sim {

// True when umockdev's preload library is loaded in this process.
bool umockdevPreloaded();
// The LD_PRELOAD value that runs a program of this build under umockdev, with the host side
// of the URB-ready notice (usb/ready_notice.h) in front of it.
std::string umockdevPreloadValue();
// Starts this program again (same arguments) under umockdev unless it already runs under it.
void reexecUnderUmockdev(char** argv);
// Aborts with a message unless umockdev's preload library is loaded.
void requireUmockdevPreload();

} // namespace w5sim
