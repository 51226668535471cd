// Whole messages over a stream socket, for the shared 1394 bus and its clients (fire_remote.h).
#pragma once

#include <cstddef>

namespace w5sim {

// False when the peer has gone (or the socket's time limit passed) before all of it moved.
bool SendAll(int fd, const void* data, size_t length);
bool ReceiveAll(int fd, void* data, size_t length);
// The same with one descriptor passed beside the bytes (none: -1).
bool SendWithDescriptor(int fd, const void* data, size_t length, int descriptor);
bool ReceiveWithDescriptor(int fd, void* data, size_t length, int& descriptor);

} // namespace w5sim
