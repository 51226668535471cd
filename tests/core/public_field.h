// What an application reads of a field that zaAcquireField handed out, compiled as C from the
// public headers alone (public_field.c).
#pragma once

#include "w5api/za.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FieldSeen {
    int32_t number;
    uint32_t fillCount;
    uint32_t windowWidth; // from the mode state the field carries
} FieldSeen;

// The field's header words, and its first count samples into samples.
FieldSeen ReadPublicField(const struct FLD* field, uint16_t* samples, uint32_t count);

#ifdef __cplusplus
}
#endif
