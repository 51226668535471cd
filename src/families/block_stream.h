// The walk of the CMOS families whose cameras send each field as one block (16-byte header,
// payload, a trailer word) that starts a fresh transfer and fills as many transfers as it
// needs, the last one short. Fields are published in place: their data pointer points into
// the transfer memory. Only a field that wraps from the end of the transfer ring to its start
// is made contiguous, by copying the transfers at the ring start into the spare area behind
// the last transfer. A family gives its header check and its publishing step.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct FLD;

inline constexpr uint32_t kBlockHeaderBytes = 16;

// Where the worker stands in the stream; local to the worker thread.
struct BlockStreamCursor {
    // The transfer memory: transfers back to back from ringStart to ringEnd, then the spare area.
    uint32_t transferSize = 0;
    uint8_t* ringStart = nullptr;
    uint8_t* ringEnd = nullptr;
    uint8_t* spareEnd = nullptr;
    uint8_t* lastTransfer = nullptr; // the transfer taken last

    bool inField = false; // a field's header was found; its data follows
    uint32_t lastFieldNumber = 0xFFFFF;
    int32_t lastRingIndex = -1;
    uint8_t* header = nullptr; // of the field in progress; its transfers follow it contiguously
    uint64_t expected = 0;     // payload bytes of the field in progress
    uint64_t received = 0;     // bytes of its transfers, the header's included
    uint32_t blocks = 0;       // its transfers, the header's included
};

enum class HeaderStep { NotOne, Started, NoMemory };

// How a family's cameras frame their fields.
struct BlockFieldFormat {
    // A block that may hold a field header (length bytes at block, at least the header's):
    // when it starts a new field, the record at the field ring's head is prepared for it and
    // BeginBlockField is called.
    HeaderStep (*tryHeader)(DeviceHandle* h, BlockStreamCursor& at, uint8_t* block, uint32_t length);
    uint16_t trailer; // the word behind the payload
    // The complete field at the ring's head goes to the readers.
    void (*publish)(DeviceHandle* h, BlockStreamCursor& at);
};

// The field's block length (payload and header), kept in the field header's family words.
uint32_t& BlockFieldLength(FLD& field);
uint32_t BlockFieldLength(const FLD& field);

// Whether a header names a new field: not the field started last sent again. The first
// field of the newest mode change sets the new-mode event.
bool IsNewBlockField(DeviceHandle* h, const BlockStreamCursor& at, uint32_t fieldNumber, uint8_t ringIndex);

// A header at block started a field of `expected` payload bytes: the cursor follows it.
void BeginBlockField(BlockStreamCursor& at, uint8_t* block, uint32_t fieldNumber, uint8_t ringIndex,
                     uint64_t expected);

// The unpack buffer of a field (its second buffer), reused when large enough; zero-filled and
// 64-byte aligned when (re)allocated. False without memory.
bool ProvideUnpackBuffer(FLD& field, uint64_t bytes);

// Takes the transfer memory of the running stream: 0, or 11 when it does not hold a ring.
[[nodiscard]] int32_t BlockStreamReady(DeviceHandle* h, BlockStreamCursor& at);
// One transfer of the stream (length bytes arrived at transfer): finds field headers,
// publishes complete fields in the field ring. 0, or 15 when a field record could not be
// allocated (the worker ends).
[[nodiscard]] int32_t BlockStreamTake(DeviceHandle* h, BlockStreamCursor& at, const BlockFieldFormat& format,
                                      uint8_t* transfer, uint32_t length);
