// The high-level layer's access to a camera's state: the set-up record in the camera context,
// the device lock around parameter setting and mode application, and small tests that every
// high-level call uses.
#pragma once

#include <cstdint>

#include "camera_family.h"
#include "device/qv_device_setup.h"
#include "platform/trace.h"
#include "w5api/qv.h"
#include "w5api/za.h"

// How long the device lock and the qv sync mutex are waited for.
inline constexpr uint32_t kQvLockWaitMs = 5000;

// The set-up record of the handle's camera (the context taken and released at once without
// locks); null for the handle -1 or a handle without a camera context.
QV_DEVICE_SETUP* qvGetContext(HANDLE handle);

// The device lock: flag 0 takes nothing and answers 1; otherwise waits up to 5000 ms for the
// device mutex of the handle's camera, 1 when held, 0 on a time-out or without one.
int32_t BlockIt(int32_t flag, HANDLE handle);
// Gives the device lock back when flag is nonzero.
void UnBlockIt(int32_t flag, HANDLE handle);

// The device lock held for a scope, given back only when it was taken.
class QvDeviceLock {
  public:
    explicit QvDeviceLock(HANDLE handle) : handle_(handle), held_(BlockIt(1, handle) != 0) {}
    ~QvDeviceLock() { release(); }
    QvDeviceLock(const QvDeviceLock&) = delete;
    QvDeviceLock& operator=(const QvDeviceLock&) = delete;
    bool held() const { return held_; }
    // Gives the lock back before the scope ends (before qvSetMode, which takes it itself).
    void release() {
        UnBlockIt(held_ ? 1 : 0, handle_);
        held_ = false;
    }

  private:
    HANDLE handle_;
    bool held_;
};

// Bytes per sample of the output: 1 up to 8 bits, else 2.
int32_t GetBytesPP(const QV_DEVICE_SETUP* setup);
// 1 when the camera answers a nonzero value for the extension; a failing read counts as 0.
int32_t IsCameraCapable(HANDLE handle, ZA_EXTENSION id);
// 1 for a USB 3.0 camera whose model has the sensor with the HDR modes.
int32_t IsHdrSupported(const QV_DEVICE_SETUP* setup);

// The tag of the high-level trace lines: the low 16 bits of the handle.
inline uint32_t QvTag(HANDLE handle) {
    return uint32_t(reinterpret_cast<uintptr_t>(handle) & 0xFFFF);
}
// A trace line of the high-level layer: "QVA(%04x):" and the text.
#define QV_TRACE(level, handle, format, ...) W5_TRACE(level, "QVA(%04x):" format, QvTag(handle) __VA_OPT__(, ) __VA_ARGS__)
