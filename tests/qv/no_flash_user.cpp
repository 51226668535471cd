// A user's program for the flash file calls on a camera that has no camera flash file system
// (the USB 2.0 cameras keep their few records in an EEPROM), through the exported qv calls
// only; run under simcam with one such camera by the no-flash test. It opens the camera,
// prints "opened" on standard error (the open's trace lies before it), tries every flash file
// call and parameter, and prints one line per answer on standard output:
// "<call> <status> [value]".
#include <cstdio>
#include <cstring>

#include "w5api/qv.h"

int main() {
    DWORD count = 0;
    HANDLE h = nullptr;
    QV_RETURN status = qvGetNumberDevices(&count);
    if (status == QV_OK && count == 0) status = QV_NO_DEVICES_FOUND;
    if (status == QV_OK) status = qvOpenDevice(0, &h);
    if (status != QV_OK) {
        std::printf("open %d\n", status);
        return 1;
    }
    std::fprintf(stderr, "opened\n");

    int free = -7, used = -7;
    std::printf("qvGetFreeFFSSize %d %d\n", qvGetFreeFFSSize(h, &free), free);
    std::printf("qvGetUsedFFSSize %d %d\n", qvGetUsedFFSSize(h, &used), used);
    char name[] = "user.txt";
    char text[] = "written where there is no volume";
    std::printf("qvWriteFileFFS %d\n", qvWriteFileFFS(h, name, text, int(std::strlen(text))));
    char buffer[64] = "untouched";
    DWORD size = sizeof buffer;
    const QV_RETURN read = qvReadFileFFS(h, name, buffer, &size);
    std::printf("qvReadFileFFS %d %lu %s\n", read, (unsigned long)size, buffer);

    int32_t value = -7;
    std::printf("free_ffs_size %d %d\n", qvGetParamInt(h, "free_ffs_size", &value), value);
    value = -7;
    std::printf("used_ffs_size %d %d\n", qvGetParamInt(h, "used_ffs_size", &value), value);
    std::printf("ffs_file_name %d\n", qvSetParam(h, "ffs_file_name", name, sizeof name, PRM_TYPE_STRING));
    std::printf("write_file_ffs %d\n", qvSetParam(h, "write_file_ffs", text, sizeof text, PRM_TYPE_STRING));
    size = sizeof buffer;
    QV_PRM_TYPE type = PRM_TYPE_STRING;
    std::printf("read_file_ffs %d %s\n", qvGetParam(h, "read_file_ffs", buffer, &size, &type), buffer);
    qvCloseDevice(h);
    return 0;
}
