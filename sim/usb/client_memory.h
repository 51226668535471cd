// Bulk data straight into a client's memory. umockdev carries a transfer buffer to the test
// bed and back through its socket, which at a camera's rate costs far more than the camera
// model; a large bulk IN transfer's data is instead written into the client's buffer with
// process_vm_writev, while its URB (submission, status, length, reap) still goes through
// umockdev and libusb as before. The client is the test bed's own process or one of its
// descendants (a program simcam runs, or a child of it). A client's descriptor is had with the
// same right to reach into the process (pidfd_getfd).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <sys/types.h>

namespace w5sim {

// The process whose memory holds `urb` (the bytes umockdev resolved) at `address`: the one
// among the test bed's process and its descendants that holds exactly those bytes there, or
// 0 when none or more than one does. `known` is tried first.
pid_t clientProcessOf(std::span<const uint8_t> urb, uintptr_t address, pid_t known);

// Writes bytes at `address` in process `pid`; false unless all of them were written.
bool writeClientMemory(pid_t pid, uintptr_t address, std::span<const uint8_t> bytes);

// A copy of descriptor `fd` of process `pid` (this process included), close-on-exec; -1 with
// errno set when it cannot be had.
int takeClientDescriptor(pid_t pid, int fd);

} // namespace w5sim
