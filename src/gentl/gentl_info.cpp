/*
 * Helpers that answer info queries by the null-buffer size protocol, fill fixed text fields, and
 * check library state and handles for the entry points.
 */
#include "gentl/gentl_info.h"

#include <cstring>

namespace gentl {

GC_ERROR AnswerText(const char* text, void* buffer, size_t* size, GC_ERROR tooSmall) {
    const size_t needed = strlen(text) + 1;
    if (!buffer) {
        *size = needed;
        return GC_ERR_SUCCESS;
    }
    // *size stays unchanged on this failure.
    if (*size < needed) return tooSmall;
    memcpy(buffer, text, needed);
    // Zeroes the rest of the caller's buffer: "IIDC" in 8 bytes leaves 3 after its terminator.
    memset(static_cast<char*>(buffer) + needed, 0, *size - needed);
    return GC_ERR_SUCCESS;
}

GC_ERROR AnswerValue(const void* value, size_t n, void* buffer, size_t* size, GC_ERROR tooSmall) {
    if (buffer) {
        if (*size < n) return tooSmall;
        memcpy(buffer, value, n);
    }
    *size = n;
    return GC_ERR_SUCCESS;
}

// Cuts longer text to kTextSize - 1 characters, so the field stays terminated.
void SetText(Text& field, const char* text) {
    const size_t n = strnlen(text, kTextSize - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

GC_ERROR CheckHandle(TraceLine& trace, const void* handle, ModuleType type, const char* wrongHandle) {
    if (GetModuleType(handle) == type) return GC_ERR_SUCCESS;
    trace.add(wrongHandle);
    return GC_ERR_INVALID_HANDLE;
}

GC_ERROR CheckEntry(TraceLine& trace, const void* handle, ModuleType type, const EntryTexts& texts) {
    if (!Lib_Handle.initialised) {
        trace.add(texts.notInitialised);
        return GC_ERR_NOT_INITIALIZED;
    }
    return CheckHandle(trace, handle, type, texts.wrongHandle);
}

} // namespace gentl
