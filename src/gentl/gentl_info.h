// Answers of the information calls: what a consumer's buffer receives, after its size is checked.
#pragma once

#include <cstddef>

#include "gentl/gentl_api.h"
#include "gentl/gentl_records.h"
#include "gentl/gentl_trace.h"

namespace gentl {

// A text answer needs its length plus 1. Without a buffer *size receives that; with one, a
// *size below it gives `tooSmall`, else the text is copied and the rest of *size zero-filled.
GC_ERROR AnswerText(const char* text, void* buffer, size_t* size, GC_ERROR tooSmall);

// A value of n bytes: without a buffer *size = n; with one, a *size below n gives `tooSmall`,
// else the value is written and *size = n.
GC_ERROR AnswerValue(const void* value, size_t n, void* buffer, size_t* size, GC_ERROR tooSmall);

// Copies a text into a record's text field, cut to fit and zero-terminated.
void SetText(Text& field, const char* text);

// The trace texts of the two checks an entry point of a module starts with.
struct EntryTexts {
    const char* notInitialised;
    const char* wrongHandle;
};
inline constexpr EntryTexts kSystemEntry{" - Error; Library not initialized.\n", " - Error; Ivalid System Handle.\n"};
inline constexpr EntryTexts kInterfaceEntry{" - Error; Library Interface not initiated.\n",
                                            " - Error; Ivalid Interface Handle.\n"};
inline constexpr EntryTexts kDeviceEntry{" - Error; Library Interface not initiated.\n",
                                         " - Error; Ivalid Device Handle.\n"};

// `handle` a module of `type`: 0; else `wrongHandle` is traced and -1006 returned.
GC_ERROR CheckHandle(TraceLine& trace, const void* handle, ModuleType type, const char* wrongHandle);
inline constexpr char kWrongStream[] = " - Error; Ivalid Stream Handle.\n";

// The library initialised and `handle` a module of `type`: 0; else the failing check's text is
// traced and its status returned (-1002, -1006).
GC_ERROR CheckEntry(TraceLine& trace, const void* handle, ModuleType type, const EntryTexts& texts);

} // namespace gentl
