// The one trace line of a GenTL entry point: a head, the texts of the outcome appended as the
// call goes, written to standard error when the call ends, at the library's verbose trace level
// ("debug_level" 1 or 0; its default 2 keeps the producer quiet).
#pragma once

#include <cinttypes>
#include <cstddef>
#include <cstdint>

namespace gentl {

class TraceLine {
  public:
    explicit TraceLine(const char* head);
    ~TraceLine();
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

    void add(const char* text);
    void addf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes over what the line holds so far.
    void replace(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes the line as it stands now and keeps it.
    void print() const;
    // Writes the line now and starts an empty one.
    void flush();
    // The call ends without a line.
    void drop();

  private:
    static constexpr size_t kMax = 512;
    char line_[kMax];
    size_t length_ = 0;
    bool dropped_ = false;
};

// An address as the lines print it, with "0x%" PRIXPTR: upper-case hexadecimal, all its digits.
inline uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A line written at once, apart from the entry point's own.
void TracePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace gentl
