// The za family's packet stream: each isochronous packet carries 12-bit pixels packed in groups
// of 16, which the worker thread unpacks into the field blocks of the field ring, two halves
// per line (even columns first, odd columns in the second half).
#pragma once

#include <cstdint>

#include "device/za_camera_words.h"
#include "w5api/w5export.h"
#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;
struct FLD;
struct DevLinkEntry;

// The 8-byte header at the start of every packet (little-endian); 24 unread bytes follow
// before the payload.
struct IHZA {
    uint32_t packetNumber; // within the field; 0 starts a field
    uint16_t fieldNumber;  // counted by the camera
    uint8_t flags;         // bit 7: the bank whose program produced the packet
    uint8_t unused;
};
static_assert(sizeof(IHZA) == 8);

inline constexpr uint8_t kZaBankBit = 0x80;
inline constexpr uint32_t kZaFieldSlots = 4;
inline constexpr uint32_t kZaLineAlign = 64; // line lengths are whole unpack steps
inline constexpr uint32_t kZaUnpackStep = 128; // output bytes per step: 64 pixels

// The mode record a field block carries, and its replacement.
ZaModeRecord FieldRecord(const FLD& field);
void SetFieldRecord(FLD& field, const ZaModeRecord& record);
// Bytes of 16-bit samples of one field of the record: 2 x L x M; 0 for a record whose line
// length is not a positive multiple of kZaLineAlign or whose line count is not positive.
uint64_t ZaFieldBytes(const ZaModeRecord& record);
// Output bytes of one packet's payload once unpacked: (packet size - header size) x 16 / 12.
uint32_t ZaUnpackedBytes(const _CAMERA* cam);

// The packed payload of packet number n into a field of the record's geometry at data:
// 1 when the field's last step is written (also for a packet with nothing to write), else 0.
int32_t UnpackZaPayload(uint16_t* data, const ZaModeRecord& record, uint32_t unpackedBytes, uint32_t packetNumber,
                        const uint8_t* payload);

// Where the worker stands in the packet stream.
struct ZaCursor {
    int32_t lastField = 0xFFFFF; // no 16-bit field number equals it
    int32_t complete = 1;        // the previous packet completed its field (or none started)
    uint32_t started = 0;        // time of the field's start, for the trace
};
// One packet of a transfer into the field ring: the data record follows its bank bit, a field
// starts at packet 0 of a new field number, packets of a completed field and packets beyond
// the field are passed over, a completed field is queued.
void TakeZaPacket(DevLinkEntry& link, ZaCursor& at, uint8_t* packet);

// 1 when the packet lies inside the field of the current data record.
int32_t za_IsNormalPH(_CAMERA* cam, IHZA* packet);
// The packet into the field at slot; 1 when the field is complete after it, else 0.
int32_t za_U12_16(_CAMERA* cam, FLD*& slot, IHZA* packet);

// The family's acquisition worker. 0, or 20 without camera context.
uint32_t za_WorkerThread(void* h);
// What the field queued at the read index carries: 0, 9 when that slot holds no field.
[[nodiscard]] int32_t za_GetFieldInfo(DeviceHandle* h, _CAMERA* cam, FIELDINFO* info);

// Kept for callers of the old interface; the status thread polls by itself. Always 0.
int32_t za_StartCameraStatus(DeviceHandle* h, _CAMERA* cam, int32_t start);
