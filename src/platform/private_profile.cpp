// INI-style configuration files, read afresh on every lookup (only initialisation reads them).
#include <cctype>
#include <cstring>
#include <iniparser.h>
#include <string>
#include <unistd.h>

#include "platform/pal.h"

namespace {

// A missing file is the usual case, not an error: test for it before iniparser reports it.
dictionary* LoadProfile(const char* file) {
    if (!file || access(file, R_OK) != 0) return nullptr;
    return iniparser_load(file);
}

// iniparser keeps "section:key" in lower case.
std::string LookupKey(const char* section, const char* key) {
    std::string lookup = std::string(section) + ":" + key;
    for (char& c : lookup)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lookup;
}

} // namespace

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* file) {
    if (!section || !key) return defaultValue;
    dictionary* profile = LoadProfile(file);
    if (!profile) return defaultValue;
    const int value = iniparser_getint(profile, LookupKey(section, key).c_str(), defaultValue);
    iniparser_freedict(profile);
    return value;
}

DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                              DWORD size, const char* file) {
    if (size == 0 || !out || !section || !key) return 0;
    dictionary* profile = LoadProfile(file);
    if (!profile) return 0;
    const char* value = iniparser_getstring(profile, LookupKey(section, key).c_str(), defaultValue);
    std::strncpy(out, value ? value : "", size);
    out[size - 1] = '\0';
    iniparser_freedict(profile);
    return DWORD(std::strlen(out));
}
