/*
 * Reads and writes table fields by slot number, the number times the pointer size being the byte
 * offset, so one loop can move functions of different types.
 */
#include "families/family_table.h"

#include <cstring>

namespace {

unsigned char* SlotBytes(FamilyFunctionTable& table, Slot slot) {
    // With 8-byte pointers, ParseLine, slot 2, starts at byte 16.
    return reinterpret_cast<unsigned char*>(&table) + size_t(slot) * sizeof(SlotPointer);
}

} // namespace

SlotPointer SlotAt(const FamilyFunctionTable& table, Slot slot) {
    SlotPointer function;
    // Copying bytes avoids reading a field through a pointer of another type.
    std::memcpy(&function, SlotBytes(const_cast<FamilyFunctionTable&>(table), slot), sizeof function);
    return function;
}

void SetSlot(FamilyFunctionTable& table, Slot slot, SlotPointer function) {
    std::memcpy(SlotBytes(table, slot), &function, sizeof function);
}

void TakeSlots(FamilyFunctionTable& table, const FamilyFunctionTable& from,
               std::initializer_list<Slot> slots) {
    for (Slot slot : slots)
        SetSlot(table, slot, SlotAt(from, slot));
}

void ClearSlots(FamilyFunctionTable& table, std::initializer_list<Slot> slots) {
    for (Slot slot : slots)
        SetSlot(table, slot, nullptr);
}
