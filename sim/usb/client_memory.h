// A client's memory, reached straight. umockdev carries every piece of memory an ioctl points
// to through its socket, a round trip each way, which costs far more than the camera model: the
// test bed instead reads a URB and its buffer with process_vm_readv and writes the data, status,
// length and reaped pointer with process_vm_writev, while the ioctls themselves still go through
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
// 0 when none or more than one does.
pid_t clientProcessOf(std::span<const uint8_t> urb, uintptr_t address);

// Reads bytes at `address` in process `pid`; false unless all of them were read.
bool readClientMemory(pid_t pid, uintptr_t address, std::span<uint8_t> bytes);

// Whether every page of `length` bytes at `address` in process `pid` is mapped and readable, as
// its mappings show (pages it has not touched yet count: they are had when they are read).
bool clientRangeMapped(pid_t pid, uintptr_t address, size_t length);

// Writes bytes at `address` in process `pid`; false unless all of them were written.
bool writeClientMemory(pid_t pid, uintptr_t address, std::span<const uint8_t> bytes);

// A copy of descriptor `fd` of process `pid` (this process included), close-on-exec; -1 with
// errno set when it cannot be had.
int takeClientDescriptor(pid_t pid, int fd);

} // namespace w5sim
