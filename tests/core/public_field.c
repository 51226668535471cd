// An application's reading of a field: C, and nothing but the public header.
#include "public_field.h"

FieldSeen ReadPublicField(const struct FLD* field, uint16_t* samples, uint32_t count) {
    FieldSeen seen = {field->fieldNumber, field->fillCount, field->xmode.windowWidth};
    for (uint32_t i = 0; i < count; ++i)
        samples[i] = field->data[i];
    return seen;
}
