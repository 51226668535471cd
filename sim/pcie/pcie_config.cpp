/*
 * Parses a board description item by item into a configuration, stopping at the first item it
 * can't accept. Settings not named keep the values the caller put in, and items before a bad one
 * have already been applied.
 */
#include "pcie/pcie_config.h"

#include <cstring>
#include <sstream>

#include "config_number.h"

namespace w5sim {

bool ParsePcieBoard(const std::string& text, PcieBoardConfig& config, std::string* bad) {
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const size_t equals = item.find('=');
        // Without '=', equals is npos and substr gives the whole item as key, with an empty value.
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        bool ok = false;
        if (key == "serial") {
            ok = ParseSettingNumber(value, 0, config.info.serialNumber);
        } else if (key == "hwnum") {
            ok = ParseSettingNumber(value, 10, config.info.hardwareNumber);
        } else if (key == "fpga") {
            ok = ParseSettingNumber(value, 16, config.fpgaIdentifier);
        } else if (key == "record") {
            ok = value == "0" || value == "1";
            config.infoRecord = value != "0";
        } else if (key == "ffs") {
            ok = ParseFactoryFlash(value, config.fileSystem);
        } else if (key == "pattern") {
            ok = value == "rows" || value == "scene";
            config.rowNumbers = value == "rows";
        } else if (key == "model" && value.size() == 4) {
            // Copied byte for byte, since pcieSensorOfBoard compares the code with the model's
            // characters in memory order.
            std::memcpy(&config.info.modelCode, value.data(), 4);
            ok = true;
        }
        if (!ok) {
            if (bad) *bad = item;
            return false;
        }
    }
    return true;
}

} // namespace w5sim
