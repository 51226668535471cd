/*
 * Supplies camera profile text as a terminated heap copy that the caller owns, read from a regular
 * file or from an object embedded in the library. The file reader writes status only when the file
 * is too large or memory runs out, so a null with status unchanged means no usable file, and the
 * caller must set status beforehand. The resource copy sets status on every path.
 */
#include "platform/profile_text.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr size_t kReadChunk = 1024;

// The largest profile file taken from the module directory: profiles are a few kilobytes.
constexpr off_t kMaxProfileFile = 4 << 20;

} // namespace

std::unique_ptr<char[]> ReadProfileFile(const std::string& path, int32_t& status) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Checked on the open descriptor, so the answer holds for the very file read below, even if
    // the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<char[]> text(st.st_size <= kMaxProfileFile ? new (std::nothrow) char[size_t(st.st_size) + 1]
                                                               : nullptr);
    if (!text) {
        W5_TRACE(3, "Profile %s: %lld bytes could not be read\n", path.c_str(), static_cast<long long>(st.st_size));
        close(fd);
        status = ZA_ERR_PROFILE;
        return nullptr;
    }
    size_t used = 0;
    // A file of 2500 bytes takes reads of at most 1024, 1024 and 452 bytes.
    while (used < size_t(st.st_size)) {
        const ssize_t got = read(fd, text.get() + used, std::min(kReadChunk, size_t(st.st_size) - used));
        if (got <= 0) break;
        used += size_t(got);
    }
    close(fd);
    text[used] = '\0';
    return text;
}

std::unique_ptr<char[]> CopyResource(uint32_t id, int32_t& status) {
    HMODULE module = nullptr;
    GetModuleHandleEx(0, nullptr, &module);
    DWORD size = SizeofResource(module, id);
    const void* data = size ? LoadResource(module, id) : nullptr;
    // Set early so that both null returns below carry the error; only a finished copy changes it
    // to ZA_OK.
    status = ZA_ERR_PROFILE;
    if (data == nullptr) return nullptr;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
    if (!text) return nullptr;
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    status = ZA_OK;
    return text;
}

