// The USB 3.0 camera's image stream on bulk endpoint 0x81, as its FPGA and
// controller send it: each field is one block (16-byte header, samples, the
// trailer word 0xFFF0) that starts a fresh transfer and fills as many
// transfers as it needs, the last one short.
//
// Header, little-endian: u16 0xFE01 (configurable), u16 input levels (low 4
// bits), u32 time stamp in microseconds, u8 flags (bits per sample in the low
// nibble, 0x10 packed), u8 mode-ring slot (FPGA register 8 bits 15-8), u16
// marker 0xDEDA, u32 field number (counted by the camera across starts).
//
// Samples: 8-bit samples one byte each (or, as a deeper mode carries them,
// in the low byte of a 16-bit word), deeper ones 16-bit little-endian words;
// packed fields use groups of 16 samples (their high 8 bits one byte each,
// then the low bits: 2-bit fields for 10 bits, nibbles for 12, nibbles then
// 2-bit fields for 14), the last group filled up with zero samples.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace w5sim {

struct StreamFormat {
    uint32_t width = 640;
    uint32_t height = 480;
    unsigned bitsPerSample = 8; // 8, 10, 12 or 14
    bool packed = false;        // grouped packing; 8-bit samples are the same either way
    uint16_t firstWord = 0xFE01;
    uint8_t inputLevels = 0; // the header's input-line levels
    bool wordSamples = false; // 8-bit samples in 16-bit words, as deeper ones travel
    // Header byte 8 as the FPGA tags the field; none: the depth and the packed flag above.
    std::optional<uint8_t> headerFormat{};
    bool operator==(const StreamFormat&) const = default;
};

enum class StreamContent {
    Counting, // sample i of the field (raster order) = (field number + i) mod 2^bits
    Gradient, // sample (x, y) = x * (2^bits - 1) / (width - 1), every line alike
    Generator // the test's line generator
};

// Fills the samples of one line of a field; values are cut to the format's bits.
// Runs on the test bed's thread under its lock: it must not call the test bed.
using LineGenerator = std::function<void(uint32_t fieldNumber, uint32_t line, std::span<uint16_t> samples)>;

enum class StreamPace {
    CameraClock, // at the period the camera's registers give (periodMicros), on the steady clock;
                 // as HostReads while they give none
    HostReads,   // a field whenever the host has a transfer waiting
    VirtualTime, // field k (from 1) is due k / fieldsPerSecond after the start, on the test's clock
    RealTime     // the same on the steady clock
};

enum class StreamFault {
    Stall,    // the endpoint halts: transfers fail with -EPIPE until CLEAR_HALT; the field is lost
    Overflow, // a transfer with data ends with -EOVERFLOW; the rest of its field is lost
    Unplug    // the cable is pulled when the transfer would be answered
};

struct StreamStatus {
    bool acquiring = false; // switches on: new fields start
    bool flowing = false;   // controller and FPGA pass data
    bool halted = false;    // 0x81 stalled, waiting for CLEAR_HALT
    uint32_t nextFieldNumber = 0;
    uint64_t fieldsStarted = 0; // since the switches last came on
    uint64_t fieldsSent = 0;    // completely, ever
    uint64_t transfers = 0;     // answered with data, ever
};

struct Usb3Stream;
// Builds s.block for the field `fieldNumber` from s.samples, which hold its samples already.
using FieldEncoder = void (*)(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp, uint32_t fieldNumber);

struct Usb3Stream {
    StreamFormat format;
    FieldEncoder encoder = nullptr; // null: the USB 3.0 layout above
    // Rewrites the encoder's header in s.block for another field of the same samples; null:
    // the encoder builds every field anew.
    FieldEncoder restamp = nullptr;
    uint32_t packetSize = 1024;     // of the link, for encoders that lay fields out by packet
    StreamContent content = StreamContent::Counting;
    LineGenerator generator;
    StreamPace pace = StreamPace::CameraClock;
    double fieldsPerSecond = 0;
    uint64_t periodMicros = 0; // of the camera's clock; 0: none given
    // The generator draws the same picture for every field until `pictureId` changes, so a
    // field's samples are rendered and packed once (only the header changes from field to field).
    bool stillPicture = false;
    uint64_t pictureId = 0;

    bool acquiring = false;
    bool flowing = false;
    uint64_t virtualMicros = 0; // the test's clock
    uint64_t clockStart = 0;    // stream clock when the pace last started (switch-on, a new period)
    uint64_t switchOn = 0;      // stream clock at the switch-on: the time stamps count from there
    uint64_t fieldsStarted = 0;
    uint64_t pacedFields = 0; // fields started since the pace's clock last started
    uint32_t nextFieldNumber = 0;
    uint64_t fieldsSent = 0;
    uint64_t transfers = 0;

    struct Fault {
        StreamFault kind;
        unsigned afterTransfers; // data transfers still answered normally
    };
    std::optional<Fault> fault;

    // Triggered: fields start only as the camera's trigger unit queues them, in order.
    struct TriggeredField {
        uint64_t exposureStart; // stream clock; the field's time stamp
        uint64_t due;           // read out and ready to send
        double exposureUs;      // what the picture shows; 0: what the registers give
    };
    bool triggered = false;
    std::deque<TriggeredField> triggeredFields;
    uint8_t lineLevels = 0; // the input line's level now, ORed into the header's input levels
    uint64_t fieldAt = 0;   // stream clock of the time stamp of the field started last

    std::vector<uint8_t> block; // the field being sent
    size_t sent = 0;
    bool inField = false;
    std::vector<uint16_t> samples; // scratch for rendering
    std::optional<uint64_t> blockPicture; // the still picture s.block holds the samples of
    StreamFormat blockFormat;
    uint32_t blockPacketSize = 0; // an encoder lays the field out by packet
};

enum class StreamStep { Data, Wait, Stall, Overflow, Unplug };
// streamStepReply (usb/usbdevfs_port.h) answers a step on the wire.

bool streamFormatValid(const StreamFormat& format);
// Renders the samples of a field into s.samples, zero-filled up to a whole group of 16.
void streamRenderSamples(Usb3Stream& s, uint32_t fieldNumber);
// One group of 16 samples, grouped packing as above; returns the end of what it wrote.
uint8_t* streamPackGroup(const uint16_t* samples, unsigned bits, uint8_t* out);
// Bytes between the header and the trailer.
size_t streamPayloadLength(const StreamFormat& format);
// The camera's switches changed (or not): a switch-on restarts the pace, a closed path drops the field in
// progress.
void streamSwitches(Usb3Stream& s, bool acquiring, bool flowing);
// The stream's clock now (the test's clock under VirtualTime, else the steady clock), microseconds.
uint64_t streamNow(const Usb3Stream& s);
// When paced free-running field k (from 1, counted from the pace's start) falls due.
std::optional<uint64_t> streamPacedDue(const Usb3Stream& s, uint64_t k);
// Free run (false) or fields on triggers only (true): the frame under way when free run ends
// is still sent; leaving triggers restarts the pace.
void streamSetTriggered(Usb3Stream& s, bool triggered);
// The first field from now falls due one period later.
void streamRestartPace(Usb3Stream& s);
// The period the camera's registers give now (0: none); fields already due keep their times.
void streamSetCameraPeriod(Usb3Stream& s, uint64_t periodMicros);
// Answers one transfer of buffer.size() bytes; `length` gets the bytes moved.
StreamStep streamFill(Usb3Stream& s, uint8_t ringSlot, std::span<uint8_t> buffer, size_t& length);
// The same with a view of the field's bytes (at most `room` of them) in place of a copy; it
// stays as it is until the stream's next answer.
StreamStep streamNext(Usb3Stream& s, uint8_t ringSlot, size_t room, std::span<const uint8_t>& data);
// When the next field falls due on the steady clock (perhaps already); none unless a real-time
// paced field is ahead.
std::optional<std::chrono::steady_clock::time_point> streamNextDue(const Usb3Stream& s);

} // namespace w5sim
