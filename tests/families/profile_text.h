// Feeds a whole profile text to the parser as the families do: reset, then
// every non-blank row read with GetRow.
#pragma once

#include "families/profile_parser.h"
#include "platform/text_rows.h"

#include <memory>

// Stops at the first refused row when stop_on_error, else goes on (as the
// model-profile readers do) and returns the first error.
inline int ParseProfileText(tPROFILE& prof, const char* text, bool stop_on_error = true) {
    ProfileParseLine(&prof, nullptr);
    int first_error = 0;
    char row[256];
    for (const char* t = text; (t = GetRow(t, row, sizeof row)) != nullptr;) {
        if (skip_ws(row) == nullptr) continue;
        int rc = ProfileParseLine(&prof, row);
        if (rc != 0 && first_error == 0) first_error = rc;
        if (rc != 0 && stop_on_error) break;
    }
    return first_error;
}

inline std::unique_ptr<tPROFILE> NewProfile() {
    return std::make_unique<tPROFILE>();
}
