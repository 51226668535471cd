/*
 * Brackets a run of file work on the camera's flash volume and moves whole files in single calls.
 * A successful open leaves the file system bound and the volume mounted until the close undoes
 * both in reverse order. The write and read functions take no device handle, so they rely on that
 * state being in place.
 */
#include "families/camera_files.h"

#include <cstdlib>
#include <cstring>

#include "platform/trace.h"
#include "w5api/w5flash.h"
#include "w5api/w5status.h"

int32_t OpenCameraVolume(DeviceHandle* h) {
    if (int32_t status = zafsInit(h)) {
        W5_TRACE(1, "zafsInit failed (%d)\n", status); // the binding said why, once
        return ZA_ERR_FLASH_FS;
    }
    // The caller closes the volume only after a successful open, so a failed mount has to drop the
    // binding here before returning.
    if (int32_t status = zafsMount(kCameraVolume)) {
        W5_TRACE(1, "zafsMount failed (%d)\n", status); // the mount said why, once
        (void)zafsClose();
        return ZA_ERR_FLASH_FS;
    }
    return ZA_OK;
}

void CloseCameraVolume() {
    (void)zafsUnmount(kCameraVolume);
    (void)zafsClose();
}

int32_t WriteCameraFile(const char* path, const char* text, const char* done) {
    IFM_FILE* file = IFM_Open(path, IFM_O_WRONLY | IFM_O_CREAT | IFM_O_TRUNC, 0);
    if (file == nullptr) {
        W5_TRACE(4, "Error creating camera file '%s'\n", path);
        return ZA_ERR_SENSOR_BUS;
    }
    const auto length = int32_t(std::strlen(text));
    const int32_t written = IFM_Write(file, text, length);
    if (written != length) {
        W5_TRACE(4, "Write failed req:%d, ret:%d\n", length, written);
        (void)IFM_Close(file);
        return ZA_ERR_SENSOR_BUS;
    }
    // The file's last data reaches the flash at its close.
    if (IFM_Close(file) != 0) {
        W5_TRACE(4, "Close of '%s' failed\n", path);
        return ZA_ERR_SENSOR_BUS;
    }
    // The text goes through "%s", so a percent sign in it is not taken as a format.
    if (done != nullptr) W5_TRACE(1, "%s", done);
    return ZA_OK;
}

int32_t ReadCameraFile(const char* path, uint32_t extra, char*& text, uint32_t* length) {
    // Cleared first, so that text is null on each failing return.
    text = nullptr;
    IFM_FILE* file = IFM_Open(path, IFM_O_RDONLY, 0);
    if (file == nullptr) {
        W5_TRACE(1, "File '%s' not found\n", path); // the callers say what a missing file means
        return 1;
    }
    IFM_STAT st{};
    int32_t status = IFM_Fstat(file, &st);
    if (status != 0) {
        W5_TRACE(4, "Fstat failed (%d)\n", status);
        status = ZA_ERR_FLASH_FS;
    } else if (st.size >= INT32_MAX - extra ||
               !(text = static_cast<char*>(std::calloc(1, size_t(st.size) + extra + 1)))) {
        // Taken for a size that would not fit the int32_t read count as well as for a failed
        // allocation. With extra = 1 the largest size let through is INT32_MAX - 2.
        status = ZA_ERR_NO_MEMORY;
    } else if (const int32_t got = IFM_Read(file, text, int32_t(st.size)); got != int32_t(st.size)) {
        W5_TRACE(4, "Read failed req:%d, ret:%d\n", int32_t(st.size), got);
        std::free(text);
        text = nullptr;
        status = ZA_ERR_FLASH_FS;
    } else if (length != nullptr) {
        *length = st.size;
    }
    (void)IFM_Close(file);
    return status;
}
