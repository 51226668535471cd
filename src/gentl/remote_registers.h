// The remote device's register map: the registers a consumer reads and writes through the
// remote device port, each translated into a high-level parameter of the open camera, a
// field of the device record or a small conversion. The camera descriptions
// in data/genicam are generated from this same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gentl/gentl_records.h"
#include "model_catalogue.h"

namespace gentl {

enum class RegType : uint8_t { Int, Float, Text };

// How a consumer sees a register: a number (Integer, Float or String after its type), a
// Command it executes, a Boolean or an Enumeration of named entries.
enum class FeatureKind : uint8_t { Value, Command, Boolean, Enumeration };

struct EnumEntry {
    const char* name; // the standard's entry name
    int32_t value;
    // The models whose cameras take the value; null: every model.
    bool (*offered)(const w5data::ModelRow& model) = nullptr;
};

// Whether cameras of the model take the entry's value (an unknown model: every value the
// register names).
inline bool Offers(const EnumEntry& e, const w5data::ModelRow* model) {
    return !e.offered || !model || e.offered(*model);
}


// Conversions: value is the register's 4-byte cell, or its text field for texts.
using RemoteGetter = int32_t (*)(DeviceRecord& d, void* value);
using RemoteSetter = int32_t (*)(DeviceRecord& d, const void* value);

enum class RegisterPart : uint8_t { Value, Min, Max };
// A limit the producer answers itself (a field's, or one the parameter's own limits do not give).
using LimitReader = int32_t (*)(DeviceRecord& d, RegisterPart part, void* value);

struct RemoteRegister {
    uint32_t address; // of the value register
    const char* name;
    RegType type;
    uint32_t textSize; // texts only
    bool readable;
    bool writable;
    uint32_t minAddress; // 0: no minimum register
    uint32_t maxAddress; // 0: no maximum register
    // The source: a high-level parameter, a feature field or a pair of conversions.
    const char* param;
    int32_t DeviceRecord::*field;
    RemoteGetter get;
    RemoteSetter set;
    const char* limitParam; // the parameter whose ":min" and ":max" the limits read
    FeatureKind kind = FeatureKind::Value;
    // The values a field or conversion takes (a Boolean's are 0 and 1), each on the models that
    // offer it; writes of others are refused. Empty: the camera's parameter decides.
    std::span<const EnumEntry> entries = {};
    // An integer's limits where the map has no register for them: the description states them,
    // and the producer refuses a write beyond them.
    int32_t minimum = 0;
    int32_t maximum = INT32_MAX;
    // The step an integer takes from its minimum on cameras of a model, which the description
    // states as its increment; null: 1.
    int32_t (*increment)(const w5data::ModelRow& model) = nullptr;
    // The camera families whose cameras lack the feature (bit 1 << FAMILY): their
    // descriptions leave it out.
    uint8_t absentFrom = 0;
    // The models whose cameras have it, within those families; null: all of them.
    bool (*presentOn)(const w5data::ModelRow& model) = nullptr;
    const char* unit = nullptr; // of a number, as the description names it
    // The camera families whose cameras only report the feature (bit 1 << FAMILY).
    uint8_t readOnlyOn = 0;
    // Answers the limit registers in place of limitParam; a write beyond them is refused.
    LimitReader limits = nullptr;
    // The value sets the payload (size or format of the image): refused while a stream grabs
    // into buffers announced for the old one, and locked by TLParamsLocked.
    bool payload = false;
};

// The model's family as a bit of those masks; 0 for a model code the catalogue lacks.
inline uint8_t FamilyBit(const w5data::ModelRow& model) {
    for (const w5data::ModelCodeRow& code : w5data::kModelCodes)
        if (code.code == model.code) return uint8_t(1u << unsigned(code.family));
    return 0;
}

// Whether the cameras of a model have the feature (a model code the catalogue lacks has all).
inline bool AvailableOn(const RemoteRegister& r, const w5data::ModelRow& model) {
    if (r.presentOn && !r.presentOn(model)) return false;
    return (r.absentFrom & FamilyBit(model)) == 0;
}

// Whether a consumer writes the feature on cameras of the model.
inline bool WritableOn(const RemoteRegister& r, const w5data::ModelRow* model) {
    return r.writable && !(model && (r.readOnlyOn & FamilyBit(*model)));
}

extern const std::span<const RemoteRegister> kRemoteRegisters;

// The row of an address and which of its registers the address is; null when the address
// is none of the map's (its upper 32 bits must be zero).
const RemoteRegister* FindRemoteRegister(uint64_t address, RegisterPart* part);

// Register access of the remote device port of an open device. *size is the caller's buffer size in and the
// bytes written or taken out. Status: that of the parameter call or conversion, 0 for field
// registers, 100 for an address outside the map (or one the access does not allow), 104 for
// a null buffer or one too small for a number.
int32_t gentl_getParam(DeviceRecord& d, uint32_t addressLow, uint32_t addressHigh, void* buffer, size_t* size);
int32_t gentl_setParam(DeviceRecord& d, uint32_t addressLow, uint32_t addressHigh, const void* buffer, size_t* size);

} // namespace gentl
