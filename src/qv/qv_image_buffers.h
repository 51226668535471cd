// The list of image buffers the library allocates for a caller under the copy policy (the
// list head in the camera's runtime of this process, released by the last close). A caller
// may hand a buffer of the list back to qvGetImage; when the next image is larger, the
// record's block is replaced in place.
#pragma once

#include <cstdint>

#include "qv/qv_runtime.h"

// Appends a record with a zero-filled block of size bytes; null (nothing added) when either
// allocation fails.
QvImageBuffer* AddNewBuffer(QvRuntime& runtime, uint32_t size);

// Gives the record a new zero-filled block of size bytes and frees the old one; false (the
// record unchanged) when the allocation fails.
bool ReallocBuffer(QvImageBuffer& record, uint32_t size);

// The record whose block and size are exactly data and size, or null.
QvImageBuffer* FindBuffer(const QvRuntime& runtime, const void* data, uint32_t size);
