#include "families/zf/zf_unpack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "device/camera_context.h"
#include "families/unpack_grouped.h"

namespace {

// Bytes of samples the field can take: its lines, never beyond its block.
uint64_t SampleArea(const FLD& field) {
    const uint64_t lines = uint64_t(field.xmode.mode.Htotal > 0 ? field.xmode.mode.Htotal : 0) * 2 *
                           field.xmode.transfersPerField;
    return FieldBlockArea(field, lines);
}

} // namespace

uint64_t FieldBlockArea(const FLD& field, uint64_t lines) {
    const auto* block = reinterpret_cast<const uint8_t*>(&field);
    const auto* data = reinterpret_cast<const uint8_t*>(field.data);
    if (field.allocSize <= 0 || data < block || uint64_t(data - block) > uint64_t(field.allocSize)) return 0;
    return std::min<uint64_t>(lines, uint64_t(field.allocSize) - uint64_t(data - block));
}

namespace {

// Unpacks whole groups of packed into out, at most room bytes of samples; a last group that
// does not fit whole is unpacked aside and cut. The bytes written.
uint64_t UnpackInto(uint32_t bits, std::span<const uint8_t> packed, uint8_t* out, uint64_t room) {
    const size_t group = PackedGroupBytes(bits);
    uint64_t groups = packed.size() / group;
    const uint64_t whole = std::min<uint64_t>(groups, room / kUnpackedGroupBytes);
    uint64_t written = 0;
    if (whole > 0) {
        const size_t bytes = size_t(whole * kUnpackedGroupBytes);
        written = UnpackGrouped(bits, packed.first(size_t(whole) * group), std::span(out, bytes), bytes).value_or(0);
    }
    if (whole < groups && written < room) {
        alignas(16) std::array<uint8_t, kUnpackedGroupBytes> last{};
        if (UnpackGrouped(bits, packed.subspan(size_t(whole) * group, group), last, last.size())) {
            const size_t cut = size_t(std::min<uint64_t>(room - written, last.size()));
            std::memcpy(out + written, last.data(), cut);
            written += cut;
        }
    }
    return written;
}

} // namespace

int32_t zf_U12_16(_CAMERA* cam, FLD*& field, IH* packet) {
    if (cam == nullptr || field == nullptr || field->data == nullptr || packet == nullptr) return 0;
    // The chunk's payload: the worker takes no stream whose packets the transport received at
    // another size.
    const int32_t full = UnpackCarriedPacket(cam->zf, cam->zf.payload, *field, packet, SampleArea(*field));
    ++field->fillCount; // zf fields count their packets
    return full;
}

int32_t UnpackCarriedPacket(ZfCameraWords& z, uint32_t payload, FLD& f, const IH* packet, uint64_t area) {
    FLD* field = &f;
    const uint32_t bits = packet->flags & kPacketDepthMask;
    const uint64_t group = PackedGroupBytes(bits);
    const uint32_t n = packet->packetIndex;
    const uint64_t offset = uint64_t(payload) * n; // of the payload in the field's packed stream
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet) + sizeof(IH);

    // What goes in front of the payload: the carried bytes of the group the last packet began,
    // or, after a gap, nothing and the payload up to the next group boundary is dropped.
    uint64_t carried = 0, skip = 0;
    if (int64_t(n) == int64_t(z.lastPacket) + 1) {
        carried = std::min<uint32_t>(z.carryCount, sizeof z.carry);
    } else {
        if (n != 0) ++field->lostPackets;
        skip = group ? (group - offset % group) % group : 0;
    }
    z.lastPacket = int32_t(n);
    z.carryCount = 0;

    const uint64_t start = group ? (offset - carried + skip) * kUnpackedGroupBytes / group : 0;
    auto* out = reinterpret_cast<uint8_t*>(field->data);
    uint64_t at = start;
    if (group != 0 && start < area && skip <= payload) {
        const uint64_t stream = carried + payload - skip; // bytes from the first group boundary on
        const uint64_t rest = stream % group;
        uint64_t from = skip; // next payload byte to unpack
        if (carried > 0 && stream >= group) {
            std::array<uint8_t, sizeof z.carry> first{};
            std::memcpy(first.data(), z.carry, size_t(carried));
            std::memcpy(first.data() + carried, bytes, size_t(group - carried));
            at += UnpackInto(bits, std::span(first.data(), size_t(group)), out + at, area - at);
            from = group - carried;
        }
        if (stream >= group && at < area) {
            const uint64_t whole = payload - from - rest;
            at += UnpackInto(bits, std::span(bytes + from, size_t(whole)), out + at, area - at);
        }
        // The incomplete group at the end waits for the next packet.
        const uint64_t keep = stream < group ? stream : rest;
        const uint8_t* tail = bytes + payload - std::min<uint64_t>(keep, payload - skip);
        if (stream < group && carried > 0) {
            std::memmove(z.carry + carried, bytes + skip, size_t(payload - skip));
        } else {
            std::memcpy(z.carry, tail, size_t(keep));
        }
        z.carryCount = uint32_t(keep);
    }
    return start >= area || at >= area ? 1 : 0;
}
