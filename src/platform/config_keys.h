// Configuration keys: integers of one section of "config.ini" in the module directory.
#pragma once

#include <cstdint>

inline constexpr const char* kConfigSection = "KELLMARN\\za40api";
inline constexpr int32_t kConfigNotSet = 1234;

// The key's integer from the configuration file, or the default; place does not change it.
[[nodiscard]] int32_t GetRegInt(const char* section, const char* key, int32_t defaultValue, int32_t place);
// The key of kConfigSection, or familyDefault when the file does not set it.
[[nodiscard]] int32_t ReadConfigValue(const char* key, int32_t familyDefault);
