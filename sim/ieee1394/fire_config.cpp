/*
 * Turns a list of key=value settings into fields of a camera configuration. ParseFireCamera has
 * eachItem cut the text at commas, splits each item at its first '=' and lets setKey pick the
 * field and check the value. Keys not given keep what the caller's config held. Parsing stops at
 * the first bad item, with earlier ones already applied.
 */
#include "ieee1394/fire_config.h"

#include "config_number.h"

namespace w5sim {
namespace {

bool setKey(FireCameraConfig& c, const std::string& key, const std::string& value) {
    if (key == "serial") return ParseSettingNumber(value, 10, c.serialNumber);
    if (key == "fw") return ParseSettingNumber(value, 16, c.firmwareVersion);
    if (key == "hwnum") return ParseSettingNumber(value, 10, c.hardwareNumber);
    if (key == "packet") return ParseSettingNumber(value, 10, c.packetSize) && c.packetSize > 0;
    if (key == "flash") return ParseSettingNumber(value, 10, c.flashBytes) && (c.flashBytes == 0x40000 || c.flashBytes == 0x80000);
    if (key == "ffs") return ParseFactoryFlash(value, c.fileSystem);
    if (key == "model") {
        // Stored before the length check, so a refused code stays in the config.
        c.modelCode = value;
        return value.size() == 4;
    }
    return false;
}

// Calls f(item) for each piece of text between separators.
template <typename F> bool eachItem(const std::string& text, char separator, F f) {
    // An empty piece is skipped: "serial=7,,fw=102" gives two items, and empty text succeeds.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = text.find(separator, start);
        const std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty() && !f(item)) return false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

} // namespace

bool ParseFireCamera(const std::string& text, FireCameraConfig& config, std::string* bad) {
    return eachItem(text, ',', [&](const std::string& item) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || !setKey(config, item.substr(0, eq), item.substr(eq + 1))) {
            if (bad) *bad = item;
            return false;
        }
        return true;
    });
}

} // namespace w5sim
