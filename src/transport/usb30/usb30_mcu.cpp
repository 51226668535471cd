/*
 * Describes each programming operation as a plan and lets one function, Run, send it. The public
 * functions only fill in a plan: Transfer builds those for reads and writes, the erase and reset
 * functions set the fields themselves. Run holds the device lock from the first request to the
 * last, because the address sent in one request applies to the requests after it. An operation
 * called with start 0 sends no enter request and so relies on an earlier one having done so.
 */
#include "transport/usb30/usb30_mcu.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/usb/usb_device_lock.h"
#include "transport/usb30/usb30_device.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"

using namespace usb30;

namespace {

// Largest number of data bytes per request, through the tunnel and through control transfers
// respectively.
constexpr uint32_t kTunnelChunk = 255;
constexpr uint32_t kControlChunk = 64;
constexpr uint32_t kC2SectorSize = 512;
constexpr uint32_t kReadSecondWord = 8;

enum class Enter { No, C2, Stm32 };

// One programming sequence: [enter], [address block], [data chunks], [final request].
struct McuPlan {
    Enter enter = Enter::No;
    bool setAddress = false;
    uint32_t address = 0;
    // Sent as bytes 4 to 7 of the address block, so it matters only with setAddress.
    uint32_t secondWord = 0;
    uint8_t dataRequest = 0; // 0: none
    bool dataOut = false;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint8_t finalRequest = 0; // 0: none
};

// Stops at the first failed request: a data or erase request after a failed address block
// would land at the previous address.
int Run(Usb30Device& d, const McuPlan& p) {
    // Checked before the lock and before any request, so a bad call leaves the device's state
    // unchanged.
    if (p.dataRequest != 0 && p.length > 0 && p.buffer == nullptr) {
        W5_TRACE(4, "VrReq: length is non-zero with NULL buffer!\r\n");
        return 1;
    }
    UsbDeviceLock lock(d.lock, true);
    if (lock.failed()) return 1;
    // The C2 interface is entered by a read, the STM32F4 by a write; the lock is recursive.
    if (p.enter != Enter::No &&
        u3VrReq(d, kMcuEnter, 0, 0, nullptr, 0, p.enter == Enter::Stm32, p.enter == Enter::C2) != 0)
        return 1;
    // Both words go out least significant byte first: address 0x08004000 is sent as 00 40 00 08.
    if (p.setAddress) {
        uint8_t block[8] = {uint8_t(p.address),          uint8_t(p.address >> 8),
                            uint8_t(p.address >> 16),    uint8_t(p.address >> 24),
                            uint8_t(p.secondWord),       uint8_t(p.secondWord >> 8),
                            uint8_t(p.secondWord >> 16), uint8_t(p.secondWord >> 24)};
        // The lock argument is false here and below because this function already holds the lock.
        if (u3VrReq(d, kLoadCommand, 0, 0, block, sizeof block, true, false) != 0) return 1;
    }
    const uint32_t chunk = d.bulkCommands ? kTunnelChunk : kControlChunk;
    // The chunks carry no address of their own, so they must go out in order. 600 bytes take three
    // requests through the tunnel (255, 255, 90) and ten by control transfer (nine of 64, one of
    // 24). With length 0 only the enter and address requests are sent.
    for (uint32_t done = 0; p.dataRequest != 0 && done < p.length;) {
        const uint32_t n = std::min(chunk, p.length - done);
        if (u3VrReq(d, p.dataRequest, 0, 0, p.buffer + done, int(n), p.dataOut, false) != 0) return 1;
        done += n;
    }
    if (p.finalRequest != 0 && u3VrReq(d, p.finalRequest, 0, 0, nullptr, 0, true, false) != 0) return 1;
    return 0;
}

// Plan for a read or write. The direction and the second word both follow from the request code:
// kMcuWrite sends data with second word 0, any other request reads with kReadSecondWord.
McuPlan Transfer(Enter enter, int start, uint32_t address, uint8_t request, uint8_t* buffer,
                 uint32_t length) {
    McuPlan p;
    p.enter = start ? enter : Enter::No;
    p.setAddress = true;
    p.address = address;
    p.dataRequest = request;
    p.dataOut = request == kMcuWrite;
    p.secondWord = p.dataOut ? 0 : kReadSecondWord;
    p.buffer = buffer;
    p.length = length;
    return p;
}

} // namespace

int ReadC2I(Usb30Device& d, uint32_t address, uint8_t* buffer, uint32_t length, int start) {
    W5_TRACE(3, "VRN 5 enter\r\n");
    return Run(d, Transfer(Enter::C2, start, address, kMcuRead, buffer, length));
}

int WriteC2I(Usb30Device& d, uint32_t address, const uint8_t* data, uint32_t length, int start) {
    // Casting const away is sound because kMcuWrite makes the plan outgoing, so the buffer is only
    // read.
    return Run(d, Transfer(Enter::C2, start, address, kMcuWrite, const_cast<uint8_t*>(data), length));
}

int SectorEraseC2I(Usb30Device& d, uint32_t sector) {
    // Keeps the multiplication below within 32 bits: sector 8388607 still fits, and 8388608 would
    // wrap to address 0.
    if (sector > UINT32_MAX / kC2SectorSize) return 1;
    McuPlan p;
    p.enter = Enter::C2;
    p.setAddress = true;
    // The plan needs a byte address: sector 3 becomes 1536.
    p.address = sector * kC2SectorSize;
    p.finalRequest = kMcuErase;
    return Run(d, p);
}

int PageEraseSTM32F4XX(Usb30Device& d, uint32_t address, int start) {
    const uint64_t begin = w5clock::MonotonicMs();
    McuPlan p;
    p.enter = start ? Enter::Stm32 : Enter::No;
    p.setAddress = true;
    // A byte address, unlike the sector number SectorEraseC2I takes; it is sent as given, without
    // rounding.
    p.address = address;
    p.finalRequest = kMcuErase;
    int result = Run(d, p);
    // The measured time includes any wait for the device lock.
    W5_TRACE(3, "PageEraseSTM32F4XX t=%d ret %d\r\n", int(w5clock::MonotonicMs() - begin), result);
    return result;
}

int GlobalEraseSTM32F4XX(Usb30Device& d) {
    const uint64_t begin = w5clock::MonotonicMs();
    McuPlan p;
    p.enter = Enter::Stm32;
    // No address block: this request applies to the whole chip.
    p.finalRequest = kStmGlobalErase;
    int result = Run(d, p);
    W5_TRACE(3, "GlobalEraseSTM32F4XX t=%d ret %d\r\n", int(w5clock::MonotonicMs() - begin), result);
    return result;
}

// A single request with neither enter nor address, still sent under the lock.
int ResetStartSTM32F4XX(Usb30Device& d) {
    McuPlan p;
    p.finalRequest = kStmResetStart;
    return Run(d, p);
}

int WriteSTM32F4XX(Usb30Device& d, uint32_t address, const uint8_t* data, uint32_t length, int start) {
    const uint64_t begin = w5clock::MonotonicMs();
    int result =
        Run(d, Transfer(Enter::Stm32, start, address, kMcuWrite, const_cast<uint8_t*>(data), length));
    W5_TRACE(3, "WriteSTM32F4XX t=%d\r\n", int(w5clock::MonotonicMs() - begin));
    return result;
}

int ReadSTM32F4XX(Usb30Device& d, uint32_t address, uint8_t* buffer, uint32_t length, int start) {
    const uint64_t begin = w5clock::MonotonicMs();
    int result = Run(d, Transfer(Enter::Stm32, start, address, kMcuRead, buffer, length));
    W5_TRACE(3, "ReadSTM32F4XX t=%d ret %d\r\n", int(w5clock::MonotonicMs() - begin), result);
    return result;
}
