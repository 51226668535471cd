// Row reading shared by every text parser of the library (profiles,
// bad-pixel lists, firmware texts), and a text copy.
#pragma once

// Copies the next non-empty line of a zero-terminated text into row (lines
// end with CR, LF or both; at most size - 1 characters, the rest of a longer
// line is dropped; always terminated). Returns the position after that line,
// or null when the text holds no further line (row is then empty).
const char* GetRow(const char* text, char* row, int size);

// The first character of s that is neither a blank nor a tab, or null when
// there is none: a blank row.
const char* skip_ws(const char* s);

// Copies the characters of src into dst with every backslash replaced by a vertical bar,
// without a terminator; dst holds at least strlen(src) characters.
void RemoveBackSlashesString(const char* src, char* dst);
