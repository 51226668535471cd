// The libraw1394 calls the transport uses, declared from the library's documented interface
// (handles, node addresses, the isochronous receive handler), not from its header, so that the
// simulation keeps its own reading. The simulated bus defines them in the process that holds
// the bus; the preloaded client defines them in a program that reaches simcam's bus.
#pragma once

#include <cstddef>
#include <cstdint>

struct raw1394_handle;
using IsoHandler = int (*)(raw1394_handle*, unsigned char* data, unsigned int length, unsigned char channel,
                           unsigned char tag, unsigned char sy, unsigned int cycle, unsigned int dropped);

extern "C" {
raw1394_handle* raw1394_new_handle_on_port(int port);
void raw1394_destroy_handle(raw1394_handle* h);
int raw1394_busreset_notify(raw1394_handle* h, int on);
unsigned int raw1394_get_generation(raw1394_handle* h);
int raw1394_get_fd(raw1394_handle* h);
void raw1394_set_userdata(raw1394_handle* h, void* data);
void* raw1394_get_userdata(raw1394_handle* h);
int raw1394_read(raw1394_handle* h, uint16_t node, uint64_t address, size_t length, uint32_t* buffer);
int raw1394_write(raw1394_handle* h, uint16_t node, uint64_t address, size_t length, uint32_t* data);
int raw1394_channel_modify(raw1394_handle* h, unsigned int channel, int mode);
int raw1394_iso_recv_init(raw1394_handle* h, IsoHandler handler, unsigned int bufPackets, unsigned int maxPacket,
                          int channel, int mode, int irqInterval);
int raw1394_iso_recv_start(raw1394_handle* h, int startOnCycle, int tagMask, int sync);
void raw1394_iso_stop(raw1394_handle* h);
void raw1394_iso_shutdown(raw1394_handle* h);
int raw1394_loop_iterate(raw1394_handle* h);
}

namespace w5sim {
// Hands the packets waiting for the handle to its receive handler without waiting for any
// (what raw1394_loop_iterate does once its descriptor is readable), at most this many at once,
// each in its own slot of the handle's ring; 0, or -1.
inline constexpr unsigned kFirePacketsPerPass = 256;
int FireDeliverPackets(raw1394_handle* h);
} // namespace w5sim
