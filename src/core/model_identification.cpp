/*
 * Finds catalogue rows by scanning constant tables and copies a row's facts into the camera
 * context. A serial number is masked to its model key first, so serial numbers that differ only
 * outside the mask share a row. The lookups return pointers into the tables, or null, and their
 * callers turn null into an error, 0 or false. The tables are checked during compilation, which
 * lets the scans stop at the first match.
 */
#include "core/model_identification.h"

#include <cstring>
#include <string_view>

#include "device/camera_context.h"
#include "w5api/za.h"

namespace {

constexpr uint32_t kMinNameBuffer = 32;

// The catalogue's promises that the lookups rely on.
constexpr bool CatalogueIsSound() {
    for (const auto& model : w5data::kModels) {
        // A key with bits outside the mask could never equal a masked serial number, so its row
        // would be unreachable.
        if (model.key != (model.key & w5data::kModelKeyMask)) return false;
        if (std::string_view(model.name).size() > 15) return false;
        bool codeKnown = false;
        for (const auto& code : w5data::kModelCodes)
            codeKnown = codeKnown || code.code == model.code;
        if (!codeKnown) return false;
        // The row meets itself in this scan, so a unique key counts exactly 1.
        int sameKey = 0;
        for (const auto& other : w5data::kModels)
            sameKey += other.key == model.key;
        if (sameKey != 1) return false;
    }
    for (const auto& row : w5data::kModelCodes) {
        int sameCode = 0;
        for (const auto& other : w5data::kModelCodes)
            sameCode += other.code == row.code;
        if (sameCode != 1) return false;
    }
    return true;
}
static_assert(CatalogueIsSound(), "model keys unique and masked, names short, model codes listed and unique");

} // namespace

const w5data::ModelRow* FindModel(uint32_t serialNumber) {
    uint32_t key = serialNumber & w5data::kModelKeyMask;
    for (const auto& model : w5data::kModels)
        if (model.key == key) return &model;
    return nullptr;
}

const w5data::ModelCodeRow* FindModelCode(uint32_t modelCode) {
    for (const auto& row : w5data::kModelCodes)
        if (row.code == modelCode) return &row;
    return nullptr;
}

bool IsInterlineCcd(const _CAMERA& cam) {
    const w5data::ModelCodeRow* row = FindModelCode(cam.modelCode);
    return row != nullptr && row->family == FAMILY_ZA;
}

int32_t zaIdentifyDevice(_CAMERA* cam) {
    cam->colorFlag = 0;
    cam->cooledFlag = 0;
    const w5data::ModelRow* model = FindModel(cam->deviceId);
    if (model == nullptr) return ZA_ERR_UNKNOWN_HARDWARE;
    cam->modelId = model->modelId;
    // The copy below leaves out the terminator; clearing first supplies it and removes the tail of
    // a longer earlier name.
    std::memset(cam->modelName, 0, sizeof cam->modelName);
    std::memcpy(cam->modelName, model->name, std::strlen(model->name));
    cam->colorFlag = model->color;
    cam->cooledFlag = model->cooled;
    return ZA_OK;
}

uint32_t zaGetModelIDFromSn(uint32_t serialNumber) {
    const w5data::ModelRow* model = FindModel(serialNumber);
    return model ? model->modelId : 0;
}

int32_t zaGetDeviceNameBySerialNumber(DWORD serialNumber, char* buffer, DWORD size) {
    // Sizes 16 to 31 are refused too, although a name and its terminator need at most 16 bytes.
    if (buffer == nullptr || size < kMinNameBuffer) return ZA_ERR_INVALID_ARGUMENT;
    const w5data::ModelRow* model = FindModel(serialNumber);
    if (model == nullptr) return ZA_ERR_UNKNOWN_HARDWARE;
    std::strcpy(buffer, model->name); // names are at most 15 characters
    return ZA_OK;
}
