// Hardware initialisation: the profile text a camera's family gets.
#pragma once

#include <cstdint>
#include <memory>

struct FamilyChoice;

struct ProfileText {
    std::unique_ptr<char[]> text; // zero-terminated
    int32_t status;               // 0, 22 (no memory, missing or empty resource) or 54 (none chosen)
};

// The chosen profile: the file of that name in the module directory when it can be read,
// else the embedded resource.
ProfileText LoadProfileText(const FamilyChoice& choice);
