// What the data stream, its acquisition thread and the new-buffer events share.
#pragma once

#include "gentl/gentl_records.h"

namespace gentl {

// A delivery of `buffer` appended to `queue`; the caller holds the buffer's stream lock. A full
// queue drops its oldest entry: a consumer that never takes its events still sees the newest.
void AppendNewBuffer(EventQueue& queue, BufferRecord& buffer);

// Drops the queued deliveries of a buffer about to be revoked, so no consumer is handed it.
void DropDeliveries(EventQueue& queue, const BufferRecord* buffer);

// Frees a queue whose owner no longer points at it.
void FreeEventQueue(EventQueue* queue);

// The stream an event queue's deliveries belong to.
StreamRecord* StreamOfQueue(const EventQueue& queue);

// The acquisition thread of a started stream (its argument).
DWORD za40ApiAcquisitionFunction(void* stream);

// Bytes an image of the format takes per pixel; 0 for a value that names no format.
uint32_t FormatBytesPerPixel(int32_t format);

} // namespace gentl
