// User files in the camera's flash: each call checks the handle first (a bad one is no flash
// failure), then binds the flash file system to the camera,
// mounts its volume, works and releases both again, so no state stays between calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/device_handle.h"
#include "families/camera_files.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "w5api/qv.h"
#include "w5api/w5flash.h"
#include "w5api/za.h"

namespace {

constexpr size_t kPathSize = 4096;

// Statistics record of zafsStat.
struct VolumeStatistics {
    uint32_t freeBytes;
    uint32_t dirtyBytes;
    uint32_t usedBytes;
};
static_assert(sizeof(VolumeStatistics) == 12);

// "zaf1/<name>"; false when it does not fit (a cut name would name another file).
bool BuildPath(const char* name, char (&path)[kPathSize]) {
    std::memset(path, 0, sizeof path);
    const int n = std::snprintf(path, sizeof path, "%s/%s", kCameraVolume, name);
    return n > 0 && size_t(n) < sizeof path;
}

// The volume bound and mounted around work(); the work's status. While the camera acquires,
// the flash answers busy at once: its requests would queue behind the stream's transfers
// for as long as the stream keeps the bus.
template <typename Work> int32_t OnVolume(HANDLE handle, Work work) {
    if (zaIsAcquisition(handle) == 1) {
        W5_TRACE(2, "Camera flash files are not reached while the camera acquires\n");
        return QV_RESOURCE_OR_FUNCTION_LOCKED;
    }
    if (int32_t status = OpenCameraVolume(ToDevice(handle))) return status;
    const int32_t status = work();
    CloseCameraVolume();
    return status;
}

int32_t VolumeWord(HANDLE handle, int* out, uint32_t VolumeStatistics::*word) {
    if (int32_t status = CheckHandle(handle)) return status;
    if (out == nullptr) return QV_INVALID_ARG;
    return OnVolume(handle, [&] {
        VolumeStatistics statistics{};
        if (int32_t status = zafsStat(kCameraVolume, &statistics, sizeof statistics)) {
            W5_TRACE(4, "Statistics on %s failed (%d)\n", kCameraVolume, status);
            return int32_t{QV_INVALID_FFS};
        }
        *out = int(statistics.*word);
        return int32_t{QV_OK};
    });
}

} // namespace

W5API_EXPORT QV_RETURN qvWriteFileFFS(HANDLE handle, char* name, char* data, int size) {
    (void)size; // the text's own length counts
    if (int32_t status = CheckHandle(handle)) return status;
    if (name == nullptr || data == nullptr) return QV_INVALID_ARG;
    char path[kPathSize];
    if (!BuildPath(name, path)) return QV_INVALID_ARG;
    const uint64_t start = w5clock::MonotonicMs();
    return OnVolume(handle, [&] {
        const int32_t status = WriteCameraFile(path, data, nullptr);
        if (status == QV_OK) W5_TRACE(1, "%u ms: '%s' written\n", unsigned(w5clock::MonotonicMs() - start), name);
        return status;
    });
}

// A null buffer asks for the file's length only.
W5API_EXPORT QV_RETURN qvReadFileFFS(HANDLE handle, char* name, char* buffer, DWORD* size) {
    if (int32_t status = CheckHandle(handle)) return status;
    if (name == nullptr || size == nullptr) return QV_INVALID_ARG;
    char path[kPathSize];
    if (!BuildPath(name, path)) return QV_INVALID_ARG;
    const uint64_t start = w5clock::MonotonicMs();
    return OnVolume(handle, [&] {
        char* text = nullptr;
        uint32_t length = 0;
        const int32_t status = ReadCameraFile(path, 0, text, &length);
        if (status == 1) return int32_t{QV_OK}; // no such file: the size stays as it was
        if (status != 0) return status == QV_MEMORY_ALLOCATION ? status : int32_t{QV_INVALID_FFS};
        int32_t result = QV_OK;
        if (buffer != nullptr && length > *size) {
            result = QV_WRONG_PARAM_SIZE; // the caller's buffer cannot hold the file
        } else {
            if (buffer != nullptr) std::memcpy(buffer, text, length);
            W5_TRACE(1, "%u ms: '%s' read\n", unsigned(w5clock::MonotonicMs() - start), name);
        }
        *size = length;
        std::free(text);
        return result;
    });
}

W5API_EXPORT QV_RETURN qvGetFreeFFSSize(HANDLE handle, int* out) {
    return VolumeWord(handle, out, &VolumeStatistics::freeBytes);
}

W5API_EXPORT QV_RETURN qvGetUsedFFSSize(HANDLE handle, int* out) {
    return VolumeWord(handle, out, &VolumeStatistics::usedBytes);
}
