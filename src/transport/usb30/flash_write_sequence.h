// The write sequence of a serial NOR flash: write enable, the command, a bounded poll of the
// busy bit, write disable. Once the enable went out the disable always follows, also after a
// failed command or poll, so a failure never leaves the chip write-enabled.
#pragma once

#include <cstdint>
#include <span>

#include "platform/pal.h"
#include "transport/usb30/usb30_protocol.h"

namespace usb30 {

// `send(bytes)` runs one flash transaction, `readStatus(status)` reads the status register;
// both return 0 for success. Polls up to `maxReads` times, `pauseMs` apart, for the
// write-in-progress bit to clear. 0, or 1 when a request failed or the bound ran out.
template <typename Send, typename ReadStatus>
int FlashWriteSequence(Send send, ReadStatus readStatus, std::span<const uint8_t> command, unsigned maxReads,
                       DWORD pauseMs) {
    const uint8_t enable[] = {kFlashWriteEnable}, disable[] = {kFlashWriteDisable};
    if (send(std::span<const uint8_t>(enable)) != 0) return 1;
    bool failed = send(command) != 0;
    bool idle = false;
    for (unsigned i = 0; !failed && !idle && i < maxReads; ++i) {
        uint8_t status = 0;
        failed = readStatus(status) != 0;
        idle = !failed && !(status & kFlashWriteInProgress);
        if (!failed && !idle && pauseMs) Sleep(pauseMs);
    }
    failed |= send(std::span<const uint8_t>(disable)) != 0;
    return failed || !idle ? 1 : 0;
}

} // namespace usb30
