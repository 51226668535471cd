// Fuzz entry for reading a raw frame block: a block from outside is checked and, when accepted,
// played back into a mode state and recorded again; the two headers must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image/raw_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t status = CheckRawBlock(data, size, 0);
    if (status != 0) {
        if (status != 11 && status != ZA_ERR_RAW_SIGNATURE) __builtin_trap();
        return 0;
    }
    _RAWMETADATA in, out;
    std::memcpy(&in, data, sizeof in);
    tXMODE state{};
    UpdateFrameRawStructure(state, in);
    UpdateRawStructure(out, state, in.allocated);
    in.zero[0] = in.zero[1] = 0;
    in.timing[0] = in.timing[3]; // the word at 88 won the shared place
    if (std::memcmp(&in, &out, sizeof in) != 0) __builtin_trap();
    return 0;
}
