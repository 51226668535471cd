/*
 * Keeps the image blocks of a runtime in a doubly linked list: new records join at the tail, and a
 * resize swaps the block inside its record, so the links and record pointers stay valid.
 */
#include "qv/qv_image_buffers.h"

#include <cstdlib>

#include "platform/pal.h"
#include "platform/stream_block.h"

QvImageBuffer* AddNewBuffer(QvRuntime& runtime, uint32_t size) {
    auto* record = static_cast<QvImageBuffer*>(GlobalAlloc(GMEM_ZEROINIT, sizeof(QvImageBuffer)));
    if (!record) return nullptr;
    record->data = static_cast<uint8_t*>(StreamBlockAlloc(size));
    if (!record->data) {
        std::free(record);
        return nullptr;
    }
    record->size = size;
    // Following the address of each next field makes an empty list no special case; the first
    // record keeps its zeroed previous.
    QvImageBuffer** link = &runtime.buffers;
    while (*link) {
        record->previous = *link;
        link = &(*link)->next;
    }
    *link = record;
    return record;
}

bool ReallocBuffer(QvImageBuffer& record, uint32_t size) {
    auto* data = static_cast<uint8_t*>(StreamBlockAlloc(size));
    if (!data) return false;
    StreamBlockFree(record.data);
    record.data = data;
    record.size = size;
    return true;
}

QvImageBuffer* FindBuffer(const QvRuntime& runtime, const void* data, uint32_t size) {
    for (QvImageBuffer* record = runtime.buffers; record; record = record->next)
        if (record->data == data && record->size == size) return record;
    return nullptr;
}
