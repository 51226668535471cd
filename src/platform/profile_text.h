// Camera profile texts: a file of the module directory, or an embedded data object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The file's text, terminated after the bytes actually read (a file that shrinks or grows
// meanwhile cannot overrun the buffer); null when there is no regular file of that name.
// Opened without blocking, so a FIFO cannot hold the call. status 22 for a file beyond the
// bound or without memory.
std::unique_ptr<char[]> ReadProfileFile(const std::string& path, int32_t& status);
// A terminated copy of the embedded data object; null (status 22) when there is none or no memory.
std::unique_ptr<char[]> CopyResource(uint32_t id, int32_t& status);
