/*
 * Builds GenICam XML as plain text by joining strings, without escaping, so names in the tables
 * must hold no markup characters. A description is a header that opens the root element, a
 * category listing the features, the features with the registers behind them, and last the port
 * those registers name. Nodes refer to each other only by name: a number feature X points to XReg
 * and, where it has limit registers, to XMinReg and XMaxReg, so the code that writes a reference
 * and the loop that writes the registers must use the same suffixes.
 */
#include "descriptions.h"

#include <cstdio>
#include <vector>

#include "model_catalogue.h"

using namespace gentl;

namespace {

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// A deterministic GUID per description, so the files only change with the tables.
std::string Guid(uint32_t seed, uint32_t kind) {
    // The text is 36 characters and a terminator, within the 40. Seed 0x00040042 with kind 1
    // starts "5A1E0042-0001-4042-8001-"; the last group is the product modulo 2^32, padded to 12
    // digits. The multiplier is odd, so different seeds give different products even where their
    // low 16 bits agree.
    char text[40];
    std::snprintf(text, sizeof text, "5A1E%04X-%04X-4%03X-8%03X-%012X", seed & 0xFFFF, kind & 0xFFFF, seed & 0xFFF,
                  kind & 0xFFF, seed * 2654435761u);
    return text;
}

// Leaves RegisterDescription open: the caller appends the nodes and the closing tag. Kinds 1 and 2
// keep the product and version GUIDs of one seed apart.
std::string Header(const char* modelName, uint32_t seed) {
    return std::string("<RegisterDescription ModelName=\"") + modelName +
           "\" VendorName=\"VORNA\" ToolTip=\"" + modelName +
           "\"\n    StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
           "SchemaSubMinorVersion=\"0\"\n    MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"7\"\n"
           "    ProductGuid=\"" +
           Guid(seed, 1) + "\" VersionGuid=\"" + Guid(seed, 2) +
           "\"\n    xmlns=\"http://www.genicam.org/GenApi/Version_1_1\"\n"
           "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
           "    xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
           "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";
}

const char* Access(bool readable, bool writable) { return readable ? (writable ? "RW" : "RO") : "WO"; }

// One register node: IntReg, FloatReg or StringReg.
std::string Register(const std::string& name, RegType type, uint32_t address, uint32_t length, const char* access,
                     const char* port) {
    const char* tag = type == RegType::Int ? "IntReg" : type == RegType::Float ? "FloatReg" : "StringReg";
    std::string x = std::string("  <") + tag + " Name=\"" + name + "\">\n";
    x += "    <Address>" + Hex(address) + "</Address>\n";
    x += "    <Length>" + std::to_string(length) + "</Length>\n";
    x += std::string("    <AccessMode>") + access + "</AccessMode>\n";
    x += std::string("    <pPort>") + port + "</pPort>\n";
    // NoCache makes a consumer read the device at each access, so an old copy never hides a
    // changed value. The spellings Cachable and Endianess are the GenApi schema's own and must
    // stay.
    x += "    <Cachable>NoCache</Cachable>\n";
    if (type == RegType::Int) x += "    <Sign>Signed</Sign>\n";
    if (type != RegType::Text) x += "    <Endianess>LittleEndian</Endianess>\n";
    x += std::string("  </") + tag + ">\n";
    return x;
}

// What a number feature states besides its value register: its limit registers where the
// map has them, else (an integer's) its constant limits, and its increment.
struct NumberLimits {
    // Each limit is chosen separately, so a minimum register can go with a constant maximum. The
    // constants count only for an integer that lacks the matching register; a float without one
    // states no limit.
    bool hasMin = false, hasMax = false;
    int32_t minimum = 0, maximum = INT32_MAX, increment = 1;
};

// A number feature over its value register. An Integer without limit registers (read-only
// values, the module registers) holds a 32-bit count or size: it publishes those limits, where
// a consumer would take the 64-bit ones.
std::string NumberFeature(const std::string& name, RegType type, const NumberLimits& l, const char* unit = nullptr,
                          bool locked = false) {
    const char* tag = type == RegType::Float ? "Float" : "Integer";
    std::string x = std::string("  <") + tag + " Name=\"" + name + "\" NameSpace=\"Custom\">\n";
    // While the node TLParamsLocked reads nonzero, a consumer treats this feature as read-only.
    if (locked) x += "    <pIsLocked>TLParamsLocked</pIsLocked>\n";
    x += "    <pValue>" + name + "Reg</pValue>\n";
    if (l.hasMin) x += "    <pMin>" + name + "MinReg</pMin>\n";
    else if (type == RegType::Int) x += "    <Min>" + std::to_string(l.minimum) + "</Min>\n";
    if (l.hasMax) x += "    <pMax>" + name + "MaxReg</pMax>\n";
    else if (type == RegType::Int) x += "    <Max>" + std::to_string(l.maximum) + "</Max>\n";
    if (l.increment > 1) x += "    <Inc>" + std::to_string(l.increment) + "</Inc>\n";
    if (unit) x += std::string("    <Unit>") + unit + "</Unit>\n";
    x += std::string("  </") + tag + ">\n";
    return x;
}

// A Command (executed by writing 1), a Boolean (1 and 0) or an Enumeration of its entries.
std::string NamedFeature(const RemoteRegister& r, const w5data::ModelRow& model) {
    const std::string name = r.name;
    const std::string pValue = "    <pValue>" + name + "Reg</pValue>\n";
    // Only commands and booleans return from the switch; any other kind is written as an
    // enumeration. RemoteBody therefore sends plain values to NumberFeature instead.
    switch (r.kind) {
    case FeatureKind::Command:
        return "  <Command Name=\"" + name + "\" NameSpace=\"Custom\">\n" + pValue +
               "    <CommandValue>1</CommandValue>\n  </Command>\n";
    case FeatureKind::Boolean:
        return "  <Boolean Name=\"" + name + "\" NameSpace=\"Custom\">\n" + pValue +
               "    <OnValue>1</OnValue>\n    <OffValue>0</OffValue>\n  </Boolean>\n";
    default: break;
    }
    std::string x = "  <Enumeration Name=\"" + name + "\" NameSpace=\"Custom\">\n";
    if (r.payload) x += "    <pIsLocked>TLParamsLocked</pIsLocked>\n";
    // Node names must be unique within a description, so an entry's name carries its feature's: an
    // entry Off of a feature Mode becomes Mode_Off, while Symbolic keeps the plain Off.
    for (const EnumEntry& e : r.entries)
        if (Offers(e, &model))
            x += std::string("    <EnumEntry Name=\"") + name + "_" + e.name + "\" NameSpace=\"Custom\">\n      <Value>" +
             std::to_string(e.value) + "</Value>\n      <Symbolic>" + e.name + "</Symbolic>\n    </EnumEntry>\n";
    return x + pValue + "  </Enumeration>\n";
}

template <typename Row>
std::string Category(std::span<const Row> rows) {
    // RemoteBody later finds the closing line by its exact text, two leading spaces included, to
    // add more features before it.
    std::string x = "  <Category Name=\"Root\" NameSpace=\"Standard\">\n";
    for (const Row& row : rows) x += std::string("    <pFeature>") + row.name + "</pFeature>\n";
    return x + "  </Category>\n";
}

std::string Port(const char* name) { return std::string("  <Port Name=\"") + name + "\" NameSpace=\"Standard\"/>\n"; }

// Standard names a consumer looks for, over the registers of our own features.
struct Alias {
    const char* name;
    const char* tag;
    // A node name, not always a feature name: a text register has its bare name, a limit register
    // its suffix. The aliases are written for every model unconditionally, so each target must
    // exist on every model.
    const char* target;
};
constexpr Alias kAliases[] = {
    {"DeviceSerialNumber", "String", "DeviceID"},
    {"WidthMax", "Integer", "WidthMaxReg"},
    {"HeightMax", "Integer", "HeightMaxReg"},
};

// Standard features no camera of the catalogue has (the cameras' black level is the
// factory's calibration, not a setting): present, so that a consumer looking for one finds it,
// and never available.
constexpr const char* kUnavailableFloats[] = {"BlackLevel"};

// The constant 0 in NotAvailable is what keeps these features unavailable; one such node serves
// every name in the list.
std::string Unavailable() {
    std::string x;
    for (const char* name : kUnavailableFloats)
        x += std::string("  <Float Name=\"") + name +
             "\" NameSpace=\"Standard\">\n    <pIsAvailable>NotAvailable</pIsAvailable>\n    <Value>0</Value>\n"
             "  </Float>\n";
    return x + "  <Integer Name=\"NotAvailable\" NameSpace=\"Custom\">\n    <Value>0</Value>\n  </Integer>\n";
}

std::string RemoteBody(const w5data::ModelRow& model) {
    std::vector<RemoteRegister> rows;
    for (const RemoteRegister& r : kRemoteRegisters)
        if (AvailableOn(r, model)) rows.push_back(r);
    // The span is spelled out because template deduction does not convert a vector to one.
    std::string x = Category(std::span<const RemoteRegister>(rows));
    std::string aliases;
    for (const Alias& a : kAliases) {
        // At this point x holds only the category, so the name lands at the end of its list. The
        // alias nodes belong outside it and are gathered separately.
        x.insert(x.rfind("  </Category>"), std::string("    <pFeature>") + a.name + "</pFeature>\n");
        aliases += std::string("  <") + a.tag + " Name=\"" + a.name + "\" NameSpace=\"Standard\">\n    <pValue>" +
                   a.target + "</pValue>\n  </" + a.tag + ">\n";
    }
    for (const char* name : kUnavailableFloats)
        x.insert(x.rfind("  </Category>"), std::string("    <pFeature>") + name + "</pFeature>\n");
    // The key is the seed because model ids repeat: W5-U3-E5M and W5-U3-E5C share id 42, but their
    // keys 0x00040042 and 0x00040043 give different GUIDs.
    x = Header(model.name, model.key) + x + aliases + Unavailable();
    for (const RemoteRegister& r : rows) {
        // A text register is itself the feature, so it keeps the bare name the category lists and
        // needs no node over it.
        if (r.type == RegType::Text) {
            x += Register(r.name, r.type, r.address, r.textSize, Access(r.readable, r.writable), kRemotePortName);
            continue;
        }
        const std::string name = r.name;
        // Address 0 stands for no limit register, and a row without an increment function steps by
        // 1.
        const NumberLimits limits{r.minAddress != 0, r.maxAddress != 0, r.minimum, r.maximum,
                                  r.increment ? r.increment(model) : 1};
        x += r.kind == FeatureKind::Value ? NumberFeature(name, r.type, limits, r.unit, r.payload)
                                          : NamedFeature(r, model);
        // Writability is asked for this model, so one table row can be RW on one camera and RO on
        // another.
        x += Register(name + "Reg", r.type, r.address, 4, Access(r.readable, WritableOn(r, &model)), kRemotePortName);
        if (r.minAddress) x += Register(name + "MinReg", r.type, r.minAddress, 4, "RO", kRemotePortName);
        if (r.maxAddress) x += Register(name + "MaxReg", r.type, r.maxAddress, 4, "RO", kRemotePortName);
    }
    return x + Port(kRemotePortName) + "</RegisterDescription>\n";
}

} // namespace

std::string ModuleDescriptionXml(const ModuleDescription& module) {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + Header(module.modelName, module.resourceId);
    x += Category(module.bank);
    for (const BankRegister& r : module.bank) {
        if (r.type == RegType::Text) {
            x += Register(r.name, r.type, r.address, r.length, Access(true, r.writable), module.portName);
            continue;
        }
        const std::string name = r.name;
        // Default limits: an integer here publishes 0 to 2147483647 as constants, and no limit
        // registers are written.
        x += NumberFeature(name, r.type, NumberLimits{});
        x += Register(name + "Reg", r.type, r.address, r.length, Access(true, r.writable), module.portName);
    }
    return x + Port(module.portName) + "</RegisterDescription>\n";
}

// One XML declaration heads the file, but each model adds a root element of its own, so the whole
// is a series of descriptions divided by the comment lines.
std::string RemoteDescriptionXml() {
    std::string x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    for (const w5data::ModelRow& model : w5data::kModels) {
        x += std::string("<!--Camera model ") + model.name + "-->\n";
        x += RemoteBody(model);
    }
    return x + "<!--End of file-->\n";
}
