/*
 * Builds the image stream a field at a time and hands it out in pieces no larger than the host's
 * transfer. streamNext decides whether a field is under way or due, applies an armed fault, lets
 * startField build the whole field in the stream's block and returns successive slices of it;
 * streamFill copies such a slice out. Due times are computed from clockStart and pacedFields,
 * which the switch, trigger and period functions move together. A triggered stream takes its times
 * from a queue instead.
 */
#include "usb/usb3_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace w5sim {
namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kTrailerSize = 2;
constexpr uint16_t kMarker = 0xDEDA;
constexpr uint16_t kTrailer = 0xFFF0;
constexpr size_t kGroupSamples = 16;
constexpr uint64_t kLargestField = 256u << 20;

uint64_t steadyMicros() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// A camera clock without a period counts as unpaced, so its fields are due whenever the host
// reads.
bool paced(const Usb3Stream& s) {
    return s.pace == StreamPace::CameraClock ? s.periodMicros > 0 : s.pace != StreamPace::HostReads;
}

// Microseconds after the pace's start at which field k (from 1) falls due.
uint64_t dueMicros(const Usb3Stream& s, uint64_t k) {
    if (s.pace == StreamPace::CameraClock) return k * s.periodMicros;
    // Computed from k rather than by adding a rounded interval, so rounding errors do not add up:
    // 30 fields a second fall due at 33334, 66667 and 100000.
    return uint64_t(std::ceil(double(k) * 1e6 / s.fieldsPerSecond));
}

size_t sampleCount(const StreamFormat& f) {
    return size_t(f.width) * f.height;
}

// 20 bytes for 10 bits, 24 for 12 and 28 for 14; streamPackGroup must write exactly as many.
size_t groupBytes(unsigned bits) {
    return kGroupSamples * bits / 8;
}

bool groupedPacking(const StreamFormat& f) {
    return f.packed && f.bitsPerSample != 8;
}

bool byteSamples(const StreamFormat& f) {
    return f.bitsPerSample == 8 && !f.wordSamples;
}

} // namespace

void streamRenderSamples(Usb3Stream& s, uint32_t fieldNumber) {
    const StreamFormat& f = s.format;
    uint16_t mask = uint16_t((1u << f.bitsPerSample) - 1);
    size_t n = sampleCount(f);
    // Room for a whole last group, zero-filled.
    s.samples.assign((n + kGroupSamples - 1) / kGroupSamples * kGroupSamples, 0);
    uint16_t* out = s.samples.data();
    switch (s.content) {
    case StreamContent::Counting:
        // Counts up from the field number and wraps at the depth: field 250 at 8 bits starts 250
        // to 255, then 0.
        for (size_t i = 0; i < n; ++i)
            out[i] = uint16_t((fieldNumber + i) & mask);
        break;
    case StreamContent::Gradient: {
        // At least 1, so a picture one column wide does not divide by zero. Five columns at 8 bits
        // give 0, 63, 127, 191 and 255.
        uint32_t span = std::max<uint32_t>(f.width - 1, 1);
        for (uint32_t x = 0; x < f.width; ++x)
            out[x] = uint16_t(uint64_t(x) * mask / span);
        for (uint32_t y = 1; y < f.height; ++y)
            std::memcpy(out + size_t(y) * f.width, out, f.width * sizeof *out);
        break;
    }
    case StreamContent::Generator:
        for (uint32_t y = 0; y < f.height; ++y) {
            std::span<uint16_t> line(out + size_t(y) * f.width, f.width);
            // Without a generator the line stays black. The mask below keeps the low bits rather
            // than clamping, so 256 at 8 bits would become 0.
            if (s.generator) s.generator(fieldNumber, y, line);
            for (uint16_t& v : line)
                v &= mask;
        }
        break;
    }
}

// One group of 16 samples: their high 8 bits, then the low bits.
uint8_t* streamPackGroup(const uint16_t* v, unsigned bits, uint8_t* out) {
    // At 10 bits the sample 0x2A7 gives 0xA9 here and leaves 3 for the low-bit fields.
    for (size_t i = 0; i < kGroupSamples; ++i)
        *out++ = uint8_t(v[i] >> (bits - 8));
    auto twoBitFields = [&](unsigned shift) {
        for (size_t j = 0; j < 4; ++j)
            *out++ = uint8_t((v[4 * j] >> shift & 3) | (v[4 * j + 1] >> shift & 3) << 2 |
                             (v[4 * j + 2] >> shift & 3) << 4 | (v[4 * j + 3] >> shift & 3) << 6);
    };
    auto nibbles = [&](unsigned shift) {
        for (size_t j = 0; j < 8; ++j)
            *out++ = uint8_t((v[2 * j] >> shift & 0xF) | (v[2 * j + 1] >> shift & 0xF) << 4);
    };
    if (bits == 10) twoBitFields(0);
    if (bits == 12) nibbles(0);
    // The six low bits are split: bits 5 to 2 go out as nibbles, then bits 1 and 0, making 16 + 8
    // + 4 = 28 bytes.
    if (bits == 14) {
        nibbles(2);
        twoBitFields(0);
    }
    return out;
}

namespace {

template <typename T> uint8_t* putLe(uint8_t* p, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        *p++ = uint8_t(uint64_t(value) >> (8 * i));
    return p;
}

// The field's header at the start of s.block; returns where the samples go.
uint8_t* writeHeader(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp, uint32_t fieldNumber) {
    // Writes in place and needs a block of at least 16 bytes, which lets a repeated still picture
    // get a new header without repacking.
    const StreamFormat& f = s.format;
    uint8_t* p = s.block.data();
    p = putLe<uint16_t>(p, f.firstWord);
    p = putLe<uint16_t>(p, (f.inputLevels | s.lineLevels) & 0xF);
    // Only the low 32 bits of the microseconds fit, so the time wraps after about 71.6 minutes.
    p = putLe<uint32_t>(p, uint32_t(timestamp));
    *p++ = f.headerFormat.value_or(uint8_t((f.bitsPerSample & 0xF) | (f.packed ? 0x10 : 0)));
    *p++ = ringSlot;
    p = putLe<uint16_t>(p, kMarker);
    return putLe<uint32_t>(p, fieldNumber);
}

void startField(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp) {
    const StreamFormat& f = s.format;
    uint32_t fieldNumber = s.nextFieldNumber++;
    s.sent = 0;
    s.inField = true;
    ++s.fieldsStarted;
    // Moves the next due time on by one field, so the caller must work out this field's time
    // before the call.
    ++s.pacedFields;
    // The gradient and a still generator's picture are the same in every field.
    const bool still = (s.content == StreamContent::Gradient || (s.stillPicture && s.content == StreamContent::Generator)) &&
                       (s.encoder == nullptr || s.restamp != nullptr);
    // The block is reused only if picture, format and packet size all match. An encoder without a
    // restamp function has to encode every field anew.
    if (still && s.blockPicture == s.pictureId && s.blockFormat == f && s.blockPacketSize == s.packetSize) {
        // The samples are those of the last field.
        if (s.encoder != nullptr)
            s.restamp(s, ringSlot, timestamp, fieldNumber);
        else
            writeHeader(s, ringSlot, timestamp, fieldNumber);
        return;
    }
    // Forgotten before the rebuild, so a changing field is never taken for the still picture that
    // was here before.
    s.blockPicture.reset();
    streamRenderSamples(s, fieldNumber);
    s.blockPacketSize = s.packetSize;
    if (s.encoder != nullptr) {
        s.encoder(s, ringSlot, timestamp, fieldNumber);
        if (still) s.blockPicture = s.pictureId, s.blockFormat = f;
        return;
    }
    // The exact size matters because streamNext ends the field at the block's end. Packed 640 x
    // 480 at 10 bits takes 16 + 384000 + 2 bytes.
    s.block.resize(kHeaderSize + streamPayloadLength(f) + kTrailerSize);
    uint8_t* p = writeHeader(s, ringSlot, timestamp, fieldNumber);
    const uint16_t* v = s.samples.data();
    if (groupedPacking(f)) {
        // Runs over the rounded-up sample count, so a partial last group is filled with zeros.
        for (size_t g = 0; g < s.samples.size(); g += kGroupSamples)
            p = streamPackGroup(v + g, f.bitsPerSample, p);
    } else if (byteSamples(f)) {
        for (size_t i = 0, n = sampleCount(f); i < n; ++i)
            *p++ = uint8_t(v[i]);
    } else {
        for (size_t i = 0, n = sampleCount(f); i < n; ++i)
            p = putLe<uint16_t>(p, v[i]);
    }
    putLe<uint16_t>(p, kTrailer);
    if (still) s.blockPicture = s.pictureId, s.blockFormat = f;
}

bool fieldDue(const Usb3Stream& s, uint64_t now) {
    // Looks only at the front entry, so the queue has to be in order of due time.
    if (s.triggered) return !s.triggeredFields.empty() && s.triggeredFields.front().due <= now;
    return !paced(s) || now - s.clockStart >= dueMicros(s, s.pacedFields + 1);
}

// The fault armed for this transfer, if it fires now; counts the transfer otherwise.
std::optional<StreamFault> takeFault(Usb3Stream& s, bool withData) {
    if (!s.fault) return std::nullopt;
    // Only transfers with data count down: with 2 set, two of them pass and the fault can fire on
    // the next call.
    if (s.fault->afterTransfers > 0) {
        if (withData) --s.fault->afterTransfers;
        return std::nullopt;
    }
    // An overflow needs data to overflow with; a stall or an unplug needs none.
    if (s.fault->kind == StreamFault::Overflow && !withData) return std::nullopt;
    StreamFault kind = s.fault->kind;
    s.fault.reset();
    return kind;
}

} // namespace

bool streamFormatValid(const StreamFormat& f) {
    bool bits =
        f.bitsPerSample == 8 || f.bitsPerSample == 10 || f.bitsPerSample == 12 || f.bitsPerSample == 14;
    // Widened before multiplying, since 65536 x 65536 would wrap to 0 in 32 bits. The limit
    // assumes two bytes a sample whatever the packing.
    return bits && f.width > 0 && f.height > 0 && uint64_t(f.width) * f.height * 2 <= kLargestField;
}

size_t streamPayloadLength(const StreamFormat& f) {
    // 50 samples at 10 bits take four groups, 80 bytes, when packed and 100 bytes as words.
    size_t n = sampleCount(f);
    if (groupedPacking(f)) return (n + kGroupSamples - 1) / kGroupSamples * groupBytes(f.bitsPerSample);
    return byteSamples(f) ? n : 2 * n;
}

uint64_t streamNow(const Usb3Stream& s) {
    return s.pace == StreamPace::VirtualTime ? s.virtualMicros : steadyMicros();
}

std::optional<uint64_t> streamPacedDue(const Usb3Stream& s, uint64_t k) {
    if (s.triggered || !paced(s)) return std::nullopt;
    return s.clockStart + dueMicros(s, k);
}

void streamSetTriggered(Usb3Stream& s, bool triggered) {
    if (triggered == s.triggered) return;
    s.triggeredFields.clear();
    // The frame under way when the sensor stops running free is read out and sent.
    if (triggered && s.acquiring && s.flowing && paced(s)) {
        // Worked out with the free-running pace, before the mode changes below.
        const uint64_t due = s.clockStart + dueMicros(s, s.pacedFields + 1);
        s.triggeredFields.push_back({due, due, 0});
    }
    s.triggered = triggered;
    // The first free-running field then falls due a full period from now, with none owed for the
    // triggered time.
    if (!triggered) streamRestartPace(s);
}

void streamSwitches(Usb3Stream& s, bool acquiring, bool flowing) {
    if (!flowing) s.inField = false; // the controller drops what it holds
    if (!acquiring) s.triggeredFields.clear(); // triggered exposures end with the acquisition
    // Must compare with the old state before it is overwritten; only switching on restarts the
    // pace.
    if (acquiring && !s.acquiring) streamRestartPace(s);
    s.acquiring = acquiring;
    s.flowing = flowing;
}

void streamRestartPace(Usb3Stream& s) {
    // switchOn is the zero of the header timestamps. Field numbers are not reset here and run on.
    s.clockStart = s.switchOn = streamNow(s);
    s.fieldsStarted = 0;
    s.pacedFields = 0;
}

void streamSetCameraPeriod(Usb3Stream& s, uint64_t periodMicros) {
    if (periodMicros == s.periodMicros) return;
    if (s.pace == StreamPace::CameraClock) {
        // The new period runs from the last field's due time (from now when none was due).
        s.clockStart = paced(s) ? s.clockStart + dueMicros(s, s.pacedFields) : streamNow(s);
        s.pacedFields = 0;
    }
    // Stored last because the due time above still needs the old period. After three fields of
    // 10000 from 0, a change to 20000 makes the next one due at 50000.
    s.periodMicros = periodMicros;
}

StreamStep streamFill(Usb3Stream& s, uint8_t ringSlot, std::span<uint8_t> buffer, size_t& length) {
    std::span<const uint8_t> data;
    const StreamStep step = streamNext(s, ringSlot, buffer.size(), data);
    // The slice is never longer than the buffer, whose size was passed as the room. An overflow
    // step also carries data.
    if (!data.empty()) std::memcpy(buffer.data(), data.data(), data.size());
    length = data.size();
    return step;
}

StreamStep streamNext(Usb3Stream& s, uint8_t ringSlot, size_t room, std::span<const uint8_t>& bytes) {
    bytes = {};
    uint64_t now = streamNow(s);
    // A field under way is finished even after acquisition stops, as long as the controller still
    // passes data.
    bool data = s.flowing && (s.inField || (s.acquiring && fieldDue(s, now)));
    std::optional<StreamFault> fault = takeFault(s, data);
    if (fault == StreamFault::Stall) {
        // The rest of the field is dropped, and the next data transfer starts a new one.
        s.inField = false;
        return StreamStep::Stall;
    }
    if (fault == StreamFault::Unplug) return StreamStep::Unplug;
    if (!data) return StreamStep::Wait;
    if (!s.inField) {
        // A paced field is stamped with its due time, not the time of the read, so a late host
        // does not disturb the timestamps.
        uint64_t at = paced(s) ? s.clockStart + dueMicros(s, s.pacedFields + 1) : now;
        if (s.triggered) {
            at = s.triggeredFields.front().exposureStart;
            s.triggeredFields.pop_front();
        }
        s.fieldAt = at;
        // A time before switch-on becomes 0, as the unsigned difference would wrap.
        startField(s, ringSlot, at > s.switchOn ? at - s.switchOn : 0);
    }
    // A view into the block, to be used before a later call rebuilds it.
    bytes = std::span<const uint8_t>(s.block).subspan(s.sent, std::min(room, s.block.size() - s.sent));
    s.sent += bytes.size();
    ++s.transfers;
    // The slice is still handed over, but the field is cut off and not counted as sent.
    if (fault == StreamFault::Overflow) {
        s.inField = false;
        return StreamStep::Overflow;
    }
    if (s.sent == s.block.size()) {
        s.inField = false;
        ++s.fieldsSent;
    }
    return StreamStep::Data;
}

std::optional<std::chrono::steady_clock::time_point> streamNextDue(const Usb3Stream& s) {
    // No time to wait for: virtual time does not follow the steady clock, a stopped stream has
    // nothing due, and a field under way has data at once.
    if (s.pace == StreamPace::VirtualTime || !s.acquiring || !s.flowing || s.inField) return std::nullopt;
    if (s.triggered ? s.triggeredFields.empty() : !paced(s)) return std::nullopt;
    const uint64_t due = s.triggered ? s.triggeredFields.front().due : s.clockStart + dueMicros(s, s.pacedFields + 1);
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(due));
}

} // namespace w5sim
