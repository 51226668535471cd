// The library information that GCGetInfo, TLGetInfo and the system module's registers answer.
#pragma once

#include <cstdint>

#include "gentl/gentl_records.h"

namespace gentl {

// The text of TL_INFO_* command `command` into `out`; false for a command outside 0 to 7.
bool LibraryInfo(int32_t command, Text& out);

// The trace text of a TL_INFO_* command.
const char* LibraryInfoName(int32_t command);

} // namespace gentl
