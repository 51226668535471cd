/*
 * Cuts a text into lines one at a time and tidies single rows; a caller walks a whole text by
 * passing each returned position back into GetRow until it gets null.
 */
#include "platform/text_rows.h"

namespace {

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

const char* GetRow(const char* text, char* row, int size) {
    if (row != nullptr && size > 0) row[0] = '\0';
    if (text == nullptr || row == nullptr || size <= 0) return nullptr;
    while (is_line_end(*text))
        ++text;
    if (*text == '\0') return nullptr;
    int n = 0;
    for (; *text != '\0' && !is_line_end(*text); ++text)
        if (n < size - 1) row[n++] = *text;
    row[n] = '\0';
    // CR LF is taken as one line end; after LF CR the CR is left to the next call's leading skip.
    if (*text == '\r') ++text;
    if (*text == '\n') ++text;
    return text;
}

const char* skip_ws(const char* s) {
    if (s == nullptr) return nullptr;
    while (*s == ' ' || *s == '\t')
        ++s;
    return *s != '\0' ? s : nullptr;
}

void RemoveBackSlashesString(const char* src, char* dst) {
    if (!src || !dst) return;
    for (; *src; ++src, ++dst)
        *dst = *src == '\\' ? '|' : *src;
}
