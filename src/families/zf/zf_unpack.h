// Unpacking of the zf stream: each packet's packed sample groups into the 16-bit samples of
// the field being received. The packed stream of a field runs on across packets, so a group
// may begin in one packet and end in the next.
#pragma once

#include <cstdint>

#include "families/packet_header.h"
#include "device/frame_records.h"

struct _CAMERA;

// Unpacks one packet (its IH header, the payload behind it) into the field. 1 when the
// field's sample area is full after it, else 0. A packet that does not follow the last one
// counts as lost packets and unpacking resumes at the next group boundary.
int32_t zf_U12_16(_CAMERA* cam, FLD*& field, IH* packet);
