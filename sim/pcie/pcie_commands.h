// The simulated driver's requests on a board's node as it declares them: type 'x', number, the
// size of its record with the answer address behind it. The board decodes them; the preloaded
// driver of a program simcam runs tells the register requests by them.
#pragma once

#include <cstdint>

#include <sys/ioctl.h>

namespace w5sim::pciecmd {

inline constexpr unsigned long kRegisterRead = _IOWR('x', 1, uint8_t[20]);
inline constexpr unsigned long kRegisterWrite = _IOW('x', 2, uint8_t[20]);
inline constexpr unsigned long kLock = _IOWR('x', 3, uint8_t[20]);
inline constexpr unsigned long kUnlock = _IOW('x', 4, uint8_t[20]);
inline constexpr unsigned long kAllocKernel = _IOWR('x', 5, uint8_t[32]);
inline constexpr unsigned long kFreeKernel = _IOWR('x', 6, uint8_t[32]);
inline constexpr unsigned long kStart = _IOW('x', 7, uint8_t[24]);
inline constexpr unsigned long kDummy = _IO('x', 8);
inline constexpr unsigned long kRegisterReadN = _IOWR('x', 9, uint8_t[20]);

// The most reads of one register request.
inline constexpr uint32_t kMostReads = 4096;

} // namespace w5sim::pciecmd
