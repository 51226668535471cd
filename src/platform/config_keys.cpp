#include "platform/config_keys.h"

#include <string>

#include "platform/environment.h"
#include "platform/pal.h"

int32_t GetRegInt(const char* section, const char* key, int32_t defaultValue, int32_t /*place*/) {
    const std::string file = std::string(ModuleDirectory()) + "config.ini";
    return GetPrivateProfileInt(section, key, defaultValue, file.c_str());
}

int32_t ReadConfigValue(const char* key, int32_t familyDefault) {
    // The configuration once had two places; both are the same file now, so one lookup answers.
    const int32_t value = GetRegInt(kConfigSection, key, kConfigNotSet, 1);
    return value != kConfigNotSet ? value : familyDefault;
}
