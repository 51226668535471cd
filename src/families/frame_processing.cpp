/*
 * Turns a frame built from fields into the image held in cw. The camera's filter settings and the
 * frame's software binning are gathered into one parameter record, the output kind picks the
 * converter that fills cw, and the rows a colour conversion leaves untouched are then blanked. The
 * frame overload of ConversionParameters just looks up the binning and passes it to the other
 * overload, which does the gathering.
 */
#include "families/frame_processing.h"

#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "image/frame_stage.h"
#include "w5api/w5status.h"

namespace {

// The demosaic leaves the first two and the last two rows alone; in a reused intermediate they
// would show an older image.
void ClearEdgeRows(CW& cw) {
    // A negative pitch or row count becomes 0 here; cast to size_t as it stands, it would turn
    // into a huge length.
    const size_t pitch = size_t(std::max(cw.pitch, 0));
    const int32_t rows = std::max(cw.rows, 0);
    std::memset(cw.data, 0, pitch * size_t(std::min(rows, 2)));
    // Starting no earlier than row 2 keeps the two ranges apart: of 3 rows, the first call clears
    // 0 and 1 and the second just row 2.
    const int32_t last = std::max(rows - 2, 2);
    if (rows > last) std::memset(cw.data + size_t(last) * pitch, 0, pitch * size_t(rows - last));
}

} // namespace

tCCT ConversionParameters(const _CAMERA& cam, const tFLW& frame) {
    // The slot is clamped because it indexes the array of field headers.
    const tMODE& mode = frame.fields[std::clamp(frame.currentSlot, 0, 2)].xmode.mode;
    return ConversionParameters(cam, mode.swBinX);
}

tCCT ConversionParameters(const _CAMERA& cam, int32_t binning) {
    const ZAFILTER& f = cam.filter;
    tCCT p{};
    p.kR = f.whiteBalance[0];
    p.kG = f.whiteBalance[1];
    p.kB = f.whiteBalance[2];
    p.sharpness = f.sharpness;
    std::memcpy(p.matrix, f.colorMatrix, sizeof p.matrix);
    p.gammaY = f.luminanceGamma;
    p.gammaC = f.chromaGamma;
    p.binning = std::max(binning, 1);
    // Grey output has one 16-bit sample per pixel, the others four of them.
    p.bytesPerPixel = f.outputKind == 3 ? 2 : 8;
    p.black = int32_t(std::min(cam.frame.ceLow, kCELimit));
    p.white = int32_t(std::min(cam.frame.ceHigh, kCELimit));
    p.demosaicSelect = f.outputKind == 2 ? 4 : 0;
    return p;
}

int32_t ConvertFrame(CW*& cw, const _CAMERA& cam, tFLW* frame, int nextLine) {
    tCCT p = ConversionParameters(cam, *frame);
    int converted;
    switch (cam.filter.outputKind) {
    case 0:
        // The converters report success differently, 1 here and 0 from CR16BGRA64, so each result
        // is reduced to one flag.
        converted = MR16BGRA64(cw, frame, p) == 1;
        break;
    case 1:
    case 2:
        converted = CR16BGRA64(cw, frame, p, nextLine) == 0;
        break;
    case 3:
        converted = MR16BW16(cw, frame, p) == 1;
        break;
    default:
        return ZA_ERR_INVALID_ARGUMENT;
    }
    // The null test comes first, so that a missing buffer is reported as lack of memory and not as
    // a refused frame.
    if (!cw) return ZA_ERR_NO_MEMORY;
    if (!converted) {
        FreeCW(cw);
        return ZA_ERR_INVALID_ARGUMENT;
    }
    if (cam.filter.outputKind != 0 && cam.filter.outputKind != 3) ClearEdgeRows(*cw);
    return ZA_OK;
}
