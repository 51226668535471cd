// The first camera the exported qv calls find, opened as a user's program opens it.
#pragma once

#include "w5api/qv.h"

namespace w5test {

// QV_NO_DEVICES_FOUND when no camera is found, else the status of the count or the open.
inline QV_RETURN OpenFirstCamera(HANDLE* handle) {
    DWORD count = 0;
    QV_RETURN status = qvGetNumberDevices(&count);
    if (status == QV_OK && count == 0) status = QV_NO_DEVICES_FOUND;
    if (status == QV_OK) status = qvOpenDevice(0, handle);
    return status;
}

} // namespace w5test
