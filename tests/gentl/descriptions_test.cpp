// The GenICam descriptions in data/genicam against the register tables of the code: the files
// are what the tables give, and every register node of every description is a register of its
// module's bank or of the remote map, with its address, length, type and access, and the reverse.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "descriptions.h"
#include "gentl/module_banks.h"
#include "gentl/remote_registers.h"
#include "model_catalogue.h"

using namespace gentl;

namespace {

std::string ReadFile(const std::string& name) {
    std::ifstream in(std::string(W5_GENICAM_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RegNode {
    std::string tag, name, access, port;
    uint64_t address = 0;
    uint32_t length = 0;
};

struct Parsed {
    std::vector<RegNode> registers;
    std::set<std::string> names;      // every node's name
    std::vector<std::string> targets; // every pValue, pMin, pMax, pFeature and pPort
};

std::string Child(const std::string& body, const std::string& tag) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t start = body.find(open);
    if (start == std::string::npos) return {};
    const size_t end = body.find(close, start);
    return end == std::string::npos ? std::string() : body.substr(start + open.size(), end - start - open.size());
}

// A small reader of the descriptions' own form: elements with a Name attribute are nodes; the
// register nodes (tags ending in "Reg") hold their address, length, access and port.
Parsed Parse(const std::string& xml) {
    Parsed p;
    size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        const size_t tagEnd = xml.find_first_of(" />", at + 1);
        const std::string tag = xml.substr(at + 1, tagEnd - at - 1);
        const size_t close = xml.find('>', at);
        const std::string head = xml.substr(at, close - at);
        const size_t nameAt = head.find(" Name=\"");
        if (tag == "pValue" || tag == "pMin" || tag == "pMax" || tag == "pInc" || tag == "pFeature" || tag == "pPort") {
            p.targets.push_back(xml.substr(close + 1, xml.find('<', close) - close - 1));
        } else if (nameAt != std::string::npos) {
            const std::string name = head.substr(nameAt + 7, head.find('"', nameAt + 7) - nameAt - 7);
            p.names.insert(name);
            if (tag.size() > 3 && tag.compare(tag.size() - 3, 3, "Reg") == 0) {
                const size_t end = xml.find("</" + tag + ">", close);
                const std::string body = xml.substr(close, end - close);
                RegNode r{tag, name, Child(body, "AccessMode"), Child(body, "pPort")};
                r.address = std::stoull(Child(body, "Address"), nullptr, 16);
                r.length = uint32_t(std::stoul(Child(body, "Length")));
                p.registers.push_back(r);
            }
        }
        at = close;
    }
    return p;
}

const char* TagOf(RegType type) {
    return type == RegType::Int ? "IntReg" : type == RegType::Float ? "FloatReg" : "StringReg";
}
const char* AccessOf(bool readable, bool writable) { return readable ? (writable ? "RW" : "RO") : "WO"; }

void ExpectLinksResolve(const Parsed& p, const std::string& where) {
    for (const std::string& target : p.targets) EXPECT_TRUE(p.names.count(target)) << where << ": " << target;
}

} // namespace

// Each row of the map has its sources, the conversions its access needs and a parameter for
// its limits; a mistake here would only show when a consumer touched that register.
TEST(GenicamDescriptions, EveryRemoteRowHasItsSource) {
    for (const RemoteRegister& r : kRemoteRegisters) {
        SCOPED_TRACE(r.name);
        const bool conversion = r.get != nullptr || r.set != nullptr;
        if (r.type == RegType::Text) {
            // Texts read through their getter or parameter and are written to their parameter.
            EXPECT_TRUE(r.get != nullptr || r.param != nullptr);
            EXPECT_TRUE(!r.writable || r.param != nullptr);
            EXPECT_TRUE(r.field == nullptr && r.set == nullptr);
        } else {
            EXPECT_EQ((r.param != nullptr) + (r.field != nullptr) + conversion, 1);
        }
        if (conversion && r.type != RegType::Text) {
            EXPECT_EQ(r.readable, r.get != nullptr);
            EXPECT_EQ(r.writable, r.set != nullptr);
        }
        EXPECT_TRUE((r.minAddress == 0 && r.maxAddress == 0) || r.limitParam != nullptr ||
                    r.limits != nullptr);
        EXPECT_TRUE(r.type != RegType::Text || (r.textSize > 0 && r.textSize <= 48));
    }
}

TEST(GenicamDescriptions, CheckedInFilesAreWhatTheTablesGive) {
    const char* hint = "write them again: cmake --build build/release --target genicam_descriptions";
    EXPECT_TRUE(ReadFile(kRemoteDescriptionFile) == RemoteDescriptionXml()) << kRemoteDescriptionFile << ": " << hint;
    for (const ModuleDescription& module : kModuleDescriptions)
        EXPECT_TRUE(ReadFile(module.fileName) == ModuleDescriptionXml(module)) << module.fileName << ": " << hint;
}

TEST(GenicamDescriptions, ModuleRegistersMatchTheirBankBothWays) {
    for (const ModuleDescription& module : kModuleDescriptions) {
        SCOPED_TRACE(module.fileName);
        const Parsed p = Parse(ReadFile(module.fileName));
        ExpectLinksResolve(p, module.fileName);
        std::map<uint64_t, int> seen;
        for (const RegNode& node : p.registers) {
            const BankRegister* row = nullptr;
            for (const BankRegister& r : module.bank)
                if (r.address == node.address) row = &r;
            ASSERT_NE(row, nullptr) << node.name << " at " << node.address << " is in no bank row";
            ++seen[node.address];
            EXPECT_EQ(node.tag, TagOf(row->type)) << node.name;
            EXPECT_EQ(node.length, row->length) << node.name;
            EXPECT_EQ(node.access, AccessOf(true, row->writable)) << node.name;
            EXPECT_EQ(node.port, module.portName) << node.name;
        }
        for (const BankRegister& r : module.bank) EXPECT_EQ(seen[r.address], 1) << r.name << " declared once";
    }
}

TEST(GenicamDescriptions, EveryCameraSectionMatchesTheRemoteMapBothWays) {
    const std::string xml = ReadFile(kRemoteDescriptionFile);
    const std::string marker = "<!--Camera model ", endMarker = "<!--End of file-->";
    size_t at = xml.find(marker);
    for (const w5data::ModelRow& model : w5data::kModels) {
        SCOPED_TRACE(model.name);
        ASSERT_NE(at, std::string::npos);
        const std::string line = marker + model.name + "-->";
        ASSERT_EQ(xml.compare(at, line.size(), line), 0) << "the sections follow the catalogue";
        const size_t start = at + line.size();
        at = xml.find(marker, start);
        const size_t end = at == std::string::npos ? xml.find(endMarker, start) : at;
        ASSERT_NE(end, std::string::npos);
        const Parsed p = Parse(xml.substr(start, end - start));
        ExpectLinksResolve(p, model.name);

        std::map<uint64_t, int> seen;
        for (const RegNode& node : p.registers) {
            RegisterPart part{};
            const RemoteRegister* row = FindRemoteRegister(node.address, &part);
            ASSERT_NE(row, nullptr) << node.name << " at 0x" << std::hex << node.address << " is in no map row";
            ++seen[node.address];
            EXPECT_EQ(node.tag, TagOf(row->type)) << node.name;
            EXPECT_EQ(node.length, row->type == RegType::Text ? row->textSize : 4u) << node.name;
            EXPECT_EQ(node.access, part == RegisterPart::Value ? AccessOf(row->readable, WritableOn(*row, &model)) : "RO")
                << node.name;
            EXPECT_EQ(node.port, kRemotePortName) << node.name;
        }
        // Every feature the model's family has, once; none it lacks.
        for (const RemoteRegister& r : kRemoteRegisters)
            for (uint32_t address : {r.address, r.minAddress, r.maxAddress}) {
                if (address == 0) continue;
                EXPECT_EQ(seen[address], AvailableOn(r, model) ? 1 : 0)
                    << r.name << " 0x" << std::hex << address << " declared once where the family has it";
            }
    }
    EXPECT_EQ(at, std::string::npos) << "no section beyond the catalogue";
    EXPECT_NE(xml.find(endMarker), std::string::npos);
}

// The window's increments and the constant minimums each camera section states, from the
// setters' rules: offsets even on every camera, on the USB 3.0 cameras a multiple of 4 (their
// sensors read columns in groups of four) and of 16 on the VITA1300 (kernels of sixteen
// columns); widths a multiple of 4, of 16 on the VITA1300; heights and vertical offsets even.
// The map has no minimum register of the offsets (0) nor of the binning factor (1).
TEST(GenicamDescriptions, CameraSectionsStateTheWindowsStepsAndConstantMinimums) {
    struct Case {
        const char* model;
        int offsetX, offsetY, width, height;
    };
    const Case cases[] = {
        {"W5-F1-ZF10C", 2, 2, 4, 2}, {"W5-F1-ZA10", 2, 2, 4, 2}, {"W5-U2-P5M", 2, 2, 4, 2},
        {"W5-PX-V3M", 2, 2, 4, 2},   {"W5-U3-V1M", 16, 2, 16, 2}, {"W5-U3-E5C", 4, 2, 4, 2},
        {"W5-U3-C2C", 4, 2, 4, 2},
    };
    const std::string xml = ReadFile(kRemoteDescriptionFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const size_t start = xml.find(std::string("<!--Camera model ") + c.model + "-->");
        ASSERT_NE(start, std::string::npos);
        const std::string section = xml.substr(start, xml.find("<!--Camera model ", start + 1) - start);
        auto feature = [&](const char* name) {
            const std::string head = std::string("<Integer Name=\"") + name + "\"";
            const size_t at = section.find(head);
            return at == std::string::npos ? std::string() : section.substr(at, section.find("</Integer>", at) - at);
        };
        auto increment = [&](const char* name) {
            const std::string inc = Child(feature(name), "Inc");
            return inc.empty() ? 1 : std::stoi(inc);
        };
        EXPECT_EQ(increment("OffsetX"), c.offsetX);
        EXPECT_EQ(increment("OffsetY"), c.offsetY);
        EXPECT_EQ(increment("Width"), c.width);
        EXPECT_EQ(increment("Height"), c.height);
        EXPECT_EQ(Child(feature("OffsetX"), "Min"), "0");
        EXPECT_EQ(Child(feature("OffsetY"), "Min"), "0");
        EXPECT_EQ(Child(feature("BinningHorizontal"), "Min"), "1");
        EXPECT_EQ(Child(feature("BinningVertical"), "Min"), "1");
    }
}
