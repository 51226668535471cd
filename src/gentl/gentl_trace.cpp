/*
 * Gathers the text of one call in a fixed buffer and writes it to standard error when the object
 * dies. Text enters by appending or by starting over, and each way keeps length_ and the
 * terminator in step, so print can write length_ bytes as they are. The trace level is looked at
 * only on printing, so a quiet line is still assembled. TracePrint uses a buffer of its own and
 * leaves the pending line alone.
 */
#include "gentl/gentl_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/trace.h"

namespace gentl {

namespace {

// Appends at `length`, cut to the line's room; the line stays zero-terminated.
size_t AppendV(char* line, size_t room, size_t length, const char* format, va_list args) {
    if (length + 1 >= room) return length;
    const int n = vsnprintf(line + length, room - length, format, args);
    if (n < 0) return length;
    const size_t added = size_t(n);
    // vsnprintf returns the length the whole text needs, even when it cut it. With room 512,
    // length 500 and n 40, 540 is past the room, so the new length is 511, the index of the
    // terminator.
    return length + added < room ? length + added : room - 1;
}

// The producer's lines follow every call: they print at the library's verbose trace level (1
// and below), not at its default.
bool Verbose() { return TraceLevel.load(std::memory_order_relaxed) <= 1; }

} // namespace

TraceLine::TraceLine(const char* head) {
    line_[0] = '\0';
    add(head);
}

TraceLine::~TraceLine() {
    if (!dropped_) flush();
}

void TraceLine::add(const char* text) {
    const size_t n = strnlen(text, kMax);
    const size_t room = kMax - 1 - length_;
    const size_t take = n < room ? n : room;
    memcpy(line_ + length_, text, take);
    length_ += take;
    line_[length_] = '\0';
}

void TraceLine::addf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    length_ = AppendV(line_, kMax, length_, format, args);
    va_end(args);
}

void TraceLine::replace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    line_[0] = '\0';
    length_ = AppendV(line_, kMax, 0, format, args);
    va_end(args);
}

void TraceLine::print() const {
    if (length_ && Verbose()) fwrite(line_, 1, length_, stderr);
}

void TraceLine::flush() {
    print();
    length_ = 0;
    line_[0] = '\0';
}

void TraceLine::drop() {
    dropped_ = true;
}

void TracePrint(const char* format, ...) {
    if (!Verbose()) return;
    char line[512];
    va_list args;
    va_start(args, format);
    const size_t n = AppendV(line, sizeof line, 0, format, args);
    va_end(args);
    fwrite(line, 1, n, stderr);
}

} // namespace gentl
