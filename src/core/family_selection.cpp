/*
 * Turns a camera's model code into a catalogue row, a profile file and the filler that writes the
 * family's function slots, and keeps the resulting table for this process. FamilyTableOf compares
 * the context's key with the key stored beside the table in the link entry's runtime, and only a
 * difference runs BuildFamilyTable, which asks ChooseFamily for the row and file before it calls
 * the filler. Comparison and rebuild share one mutex.
 */
#include "core/family_selection.h"

#include <cstring>
#include <mutex>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "core/model_identification.h"
#include "families/family_fillers.h"
#include "families/family_runtime.h"
#include "transport/usb20/usb20_device.h"
#include "w5api/za.h"

namespace {

// Guards the family tables of this process while one is rebuilt.
std::mutex familyTablesMutex;

// The USB device release of a USB 2.0 camera: its board and firmware state.
uint16_t Usb20DeviceRelease(const DeviceHandle* h) {
    if (h == nullptr || h->kind != kKindUsb20) return 0;
    return static_cast<const Usb20Device*>(h->record)->descriptor.bcdDevice;
}

int32_t ParseProfileSlot(DeviceHandle* h, char* text) {
    return zaParseProfile(h, text);
}

// A table is rebuilt only when one of these four values changes, so a filler that depends on
// another context field would leave a stale table unless that field joins the key.
FamilyTableKey KeyOf(const _CAMERA& cam) {
    return {cam.modelCode, cam.family, cam.sensorLayer, cam.virtualCamera};
}

} // namespace

FamilyFiller FillerOf(w5data::Filler filler) {
    switch (filler) {
    case w5data::Filler::Zf:
        return zf_InitFtbl;
    case w5data::Filler::Zb:
        return zb_InitFtbl;
    case w5data::Filler::Zj:
        return zj_InitFtbl;
    case w5data::Filler::Za:
        return za_InitFtbl;
    case w5data::Filler::Ze:
        return ze_InitFtbl;
    case w5data::Filler::Zd:
        return zd_InitFtbl;
    case w5data::Filler::Zg:
        return zg_InitFtbl;
    }
    return nullptr;
}

const FamilySources& LibraryFamilySources() {
    static const FamilySources sources = [] {
        FamilySources s = kFamilySources;
        // Changes a copy made once, on the first call; kFamilySources itself keeps its own entry.
        s.za.ParseProfileFFS = ParseProfileSlot;
        return s;
    }();
    return sources;
}

FamilyChoice ChooseFamily(const DeviceHandle* h, uint32_t modelCode) {
    FamilyChoice choice{};
    choice.row = FindModelCode(modelCode);
    if (choice.row == nullptr) return choice;
    if (choice.row->family == FAMILY_ZE) {
        uint16_t release = choice.release = Usb20DeviceRelease(h);
        for (const w5data::ReleaseProfileRow& profile : w5data::kUsb20Profiles) {
            // The search runs on after a match, so of two rows with the same release the later one
            // wins.
            if (profile.release != release) continue;
            choice.fileName = profile.fileName;
            choice.profileId = profile.profileId;
        }
        return choice;
    }
    // The code's four bytes are copied in memory order: on a little-endian machine 0x31303541
    // gives "A501". The four bytes of ".TM" include the terminator, which exactly fills the eight
    // characters.
    std::memcpy(choice.codeFileName, &modelCode, 4);
    std::memcpy(choice.codeFileName + 4, ".TM", 4);
    choice.fileName = choice.codeFileName;
    choice.profileId = choice.row->profileId;
    return choice;
}

void BuildFamilyTable(const DeviceHandle* h, const _CAMERA& cam, FamilyFunctionTable& table) {
    // Cleared first, so that no slot of the former family survives a rebuild or the early return
    // below.
    table = FamilyFunctionTable{};
    FamilyChoice choice = ChooseFamily(h, cam.modelCode);
    // A USB 2.0 camera without a profile of its release gets no table.
    if (choice.row == nullptr || choice.fileName == nullptr) return;
    FillerOf(choice.row->filler)(table, cam, LibraryFamilySources());
}

const FamilyFunctionTable& FamilyTableOf(DeviceHandle* h) {
    static const FamilyFunctionTable kNoTable{};
    if (!IsValidHandle(h) || h->link == nullptr || h->camera == nullptr) return kNoTable;
    std::lock_guard lock(familyTablesMutex);
    DevLinkEntry& entry = *h->link;
    FamilyTableKey key = KeyOf(*h->camera);
    if (!(key == entry.runtime->familyKey)) {
        BuildFamilyTable(h, *h->camera, entry.runtime->family);
        // Stored for an empty table too: a camera that got no filler is not tried again until its
        // key changes.
        entry.runtime->familyKey = key;
    }
    return entry.runtime->family;
}
