// docs/family_slots.md is written from the family tables, so the page a reader takes for the map
// of the families shows what each filler leaves in every slot, as the library builds it. The
// test fails when the file differs; W5_WRITE_DOCS=1 makes it write the file instead.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/family_selection.h"
#include "device/camera_context.h"
#include "families/family_fillers.h"
#include "model_catalogue.h"
#include "support/written_document.h"

namespace {

const char* const kSlotNames[kFamilySlots] = {
#define W5_SLOT_NAME(name, type) #name,
    W5_FAMILY_SLOTS(W5_SLOT_NAME)
#undef W5_SLOT_NAME
};

// The columns: each family's table, and the zg table of a camera on the sensor layer.
struct Column {
    const char* title;
    w5data::Filler filler;
    bool sensorLayer;
};
constexpr Column kColumns[] = {
    {"zf", w5data::Filler::Zf, false}, {"zb", w5data::Filler::Zb, false},
    {"zj", w5data::Filler::Zj, false}, {"za", w5data::Filler::Za, false},
    {"ze", w5data::Filler::Ze, false}, {"zd", w5data::Filler::Zd, false},
    {"zg", w5data::Filler::Zg, false}, {"zg, sensor layer", w5data::Filler::Zg, true},
};

// A function's name: the family functions are named <family>_<slot>, the common ones com_<slot>,
// the sensor layer's SAL_W5API_<slot>. A function that sits in the same slot of several
// families' sources is named after the last of them in the chain (zd's GetTimestamp is zg's).
std::string FunctionName(const FamilySources& sources, Slot slot, SlotPointer function) {
    if (function == nullptr) return "-";
    if (slot == Slot::ParseProfileFFS && function == SlotAt(sources.za, slot))
        return "zaParseProfile"; // za's is the exported profile call (LibraryFamilySources)
    const struct {
        const FamilyFunctionTable& table;
        const char* prefix;
    } owners[] = {{sources.sal, "SAL_W5API"}, {sources.zg, "zg"}, {sources.zd, "zd"}, {sources.ze, "ze"},
                  {sources.za, "za"},         {sources.zj, "zj"}, {sources.zb, "zb"}, {sources.zf, "zf"},
                  {sources.common, "com"}};
    for (const auto& owner : owners)
        if (SlotAt(owner.table, slot) == function) return std::string(owner.prefix) + "_" + kSlotNames[size_t(slot)];
    ADD_FAILURE() << "slot " << kSlotNames[size_t(slot)] << " holds a function of no family's sources";
    return "?";
}

std::string CodeText(uint32_t code) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8)
        text += char(code >> shift & 0xFF);
    return text;
}

std::string FamilyRows() {
    std::ostringstream out;
    out << "| family | family value | model codes |\n|---|---|---|\n";
    for (const Column& column : kColumns) {
        if (column.sensorLayer) continue;
        std::string codes;
        int32_t value = -1;
        for (const w5data::ModelCodeRow& row : w5data::kModelCodes) {
            if (row.filler != column.filler) continue;
            codes += (codes.empty() ? "" : ", ") + CodeText(row.code);
            value = row.family;
        }
        out << "| " << column.title << " | " << value << " | " << codes << " |\n";
    }
    return out.str();
}

std::string SlotRows() {
    const FamilySources& sources = LibraryFamilySources();
    FamilyFunctionTable tables[std::size(kColumns)]{};
    for (size_t c = 0; c < std::size(kColumns); ++c) {
        auto cam = std::make_unique<_CAMERA>();
        cam->sensorLayer = kColumns[c].sensorLayer;
        FillerOf(kColumns[c].filler)(tables[c], *cam, sources);
    }
    std::ostringstream out;
    out << "| slot | name |";
    for (const Column& column : kColumns)
        out << " " << column.title << " |";
    out << "\n|---|---|";
    for (size_t c = 0; c < std::size(kColumns); ++c)
        out << "---|";
    out << "\n";
    for (size_t s = 0; s < kFamilySlots; ++s) {
        out << "| " << s << " | " << kSlotNames[s] << " |";
        for (const FamilyFunctionTable& table : tables)
            out << " " << FunctionName(sources, Slot(s), SlotAt(table, Slot(s))) << " |";
        out << "\n";
    }
    return out.str();
}

std::string Document() {
    return "# Family slots\n\n"
           "Written from the family tables by the test `families_slots_doc_tests`\n"
           "(tests/families/family_slots_doc_test.cpp), which fails when this file differs from the\n"
           "tables; `W5_WRITE_DOCS=1 build/release/tests/families/families_slots_doc_tests` writes it "
           "again.\n\n"
           "Every camera has a family function table of 74 slots (src/families/family_table.h), through\n"
           "which the low-level calls and the family code call. Hardware initialisation picks the\n"
           "filler by the camera's model code in the catalogue (data/model_catalogue.h) and stores the\n"
           "family value (`FAMILY`, data/camera_family.h) that `zaGetModelFamily` reports. Each filler\n"
           "calls its parent's first, then places its own functions and clears the slots its cameras\n"
           "lack (src/families/family_fillers.cpp): zb and za build on zf, zj on zb, ze on zf, zd on ze,\n"
           "zg on zd.\n\n" +
           FamilyRows() +
           "\nThe function each slot holds once the filler has run; \"-\" is an empty slot, which a\n"
           "low-level call answers with 12 (not supported) unless it names another default. The\n"
           "virtual camera has the zg table. A USB 3.0 camera whose open set the sensor-layer flag\n"
           "has the sensor layer's functions in four slots (last column).\n\n" +
           SlotRows();
}

TEST(FamilySlotsDoc, TheDocumentIsTheTables) {
    ExpectWrittenDocument(W5_FAMILY_SLOTS_DOC, Document(), "the family tables");
}

} // namespace
