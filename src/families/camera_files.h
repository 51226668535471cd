// Files of one camera on its flash file system (volume "zaf1"): the volume bound and mounted
// for one sequence of file work, a text file written whole, a file read whole.
#pragma once

#include <cstdint>

struct DeviceHandle;

inline constexpr const char* kCameraVolume = "zaf1";

// Binds the camera's flash file system and mounts its volume: 0, or 33 (traced). On 0 the
// caller ends its file work with CloseCameraVolume.
[[nodiscard]] int32_t OpenCameraVolume(DeviceHandle* h);
void CloseCameraVolume();

// The text (its string length) as the file at path, created or replaced: 0, or 40 (traced),
// also when the close that stores the file's last data fails. done (when given) is traced on success.
[[nodiscard]] int32_t WriteCameraFile(const char* path, const char* text, const char* done);

// The whole file at path into a fresh buffer with extra + 1 zero bytes behind it (freed by the
// caller with free), its length in bytes into *length when given: 0; 1 when there is no such
// file; 33 when its size cannot be read or the read comes up short (traced); 15 without memory.
[[nodiscard]] int32_t ReadCameraFile(const char* path, uint32_t extra, char*& text, uint32_t* length = nullptr);
