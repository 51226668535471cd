// Unpacking of the zf stream: each packet's packed sample groups into the 16-bit samples of
// the field being received. The packed stream of a field runs on across packets, so a group
// may begin in one packet and end in the next.
#pragma once

#include <cstdint>

#include "families/packet_header.h"
#include "device/frame_records.h"

struct _CAMERA;
struct ZfCameraWords;

// Unpacks one packet (its IH header, the payload behind it) into the field. 1 when the
// field's sample area is full after it, else 0. A packet that does not follow the last one
// counts as lost packets and unpacking resumes at the next group boundary.
int32_t zf_U12_16(_CAMERA* cam, FLD*& field, IH* packet);

// The packet step under it, for every family whose groups run on across packets: the packet's
// payload (payload bytes behind its header) into the field's samples at data, area bytes of
// them; the group a packet leaves incomplete and the last packet's number are kept in z.
// 1 when the area is full after it, else 0.
int32_t UnpackCarriedPacket(ZfCameraWords& z, uint32_t payload, FLD& field, const IH* packet, uint64_t area);

// Of lines bytes of samples, those the field's block holds behind its data pointer.
uint64_t FieldBlockArea(const FLD& field, uint64_t lines);
