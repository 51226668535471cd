/*
 * Builds the synthetic frames, parameter sets and output buffers that the converter tests run on.
 * The frame builders ask the sample function for each position and store lines split in two, even
 * columns in the first half and odd columns in the second. The other helpers place an intermediate
 * or a bitmap in a guarded buffer and copy pixels out as byte vectors for comparison. The returned
 * frame, intermediate and bitmap objects own their buffers while the records point into them, so
 * an object must outlive the use of its record.
 */
#include "image_frames.h"

#include <cstring>

// The code alone does not identify a phase: RGGB and GBRG both give 1. Together with NextLine the
// four pairs are distinct, so a caller must set both from the same phase.
int MosaicCode(Phase p) {
    return p == Phase::BGGR || p == Phase::GRBG ? 4 : 1;
}
int NextLine(Phase p) {
    return p == Phase::GBRG || p == Phase::GRBG ? 1 : 0;
}

int ColourAt(Phase p, int row, int column) {
    // The outer order must follow the Phase enumerators. GBRG at row 0, column 1 reads
    // kCells[2][0][1], which is 2, blue.
    static constexpr int kCells[4][2][2] = {
        {{0, 1}, {1, 2}}, {{2, 1}, {1, 0}}, {{1, 2}, {0, 1}}, {{1, 0}, {2, 1}}};
    return kCells[static_cast<int>(p)][row & 1][column & 1];
}

std::unique_ptr<TestFrame> MakeFrame(int w, int rows, int depth, const SampleFn& sample,
                                     GuardedBuffer::Place place) {
    auto f = std::make_unique<TestFrame>();
    // Bytes per line, rounded up to a multiple of 128: w = 65 needs 130 bytes and gets 256.
    const uint32_t pitch = (2 * w + 127) & ~127u;
    f->pixels = std::make_unique<GuardedBuffer>(size_t{pitch} * rows, place, 128);
    auto* data = reinterpret_cast<uint16_t*>(f->pixels->data());
    // The odd half starts at half the pitch, not at w / 2. With a pitch of 256, column 3 of row 0
    // goes to sample 64 + 1 = 65.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < w; ++c)
            data[r * (pitch / 2) + (c & 1) * (pitch / 4) + c / 2] = sample(r, c);
    tFLW& rec = f->record;
    rec.data = data;
    rec.fieldNumber = 7;
    rec.pitch = pitch;
    rec.currentSlot = 1;
    for (FLD& field : rec.fields) {
        field.flags = static_cast<uint32_t>(depth);
        field.xmode.mode.dwFields = 1;
        field.xmode.mode.dwBinX = 1;
        field.xmode.mode.Htotal = w;
        field.xmode.mode.Vtotal = rows;
        field.xmode.totalLines = static_cast<uint32_t>(rows);
        field.xmode.mode.zaMosaic = 1;
    }
    rec.statistics[0] = 0;
    return f;
}

std::unique_ptr<TestZaFrame> MakeZaFrame(int w, int rows, const SampleFn& sample, double black) {
    auto f = std::make_unique<TestZaFrame>();
    // Lines carry no padding, and w is expected to be even so that the halves meet exactly: for w
    // = 6 they fill samples 0 to 2 and 3 to 5.
    f->pixels = std::make_unique<GuardedBuffer>(size_t{2} * w * rows, GuardedBuffer::Place::Back, 16);
    auto* data = reinterpret_cast<uint16_t*>(f->pixels->data());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < w; ++c)
            data[r * w + (c & 1) * (w / 2) + c / 2] = sample(r, c);
    tFLWza& rec = f->record;
    rec.data = data;
    rec.fieldNumber = 9;
    rec.words = ZaFrameWords{static_cast<uint32_t>(w),
                             static_cast<uint32_t>(w),
                             static_cast<uint32_t>(rows),
                             static_cast<uint32_t>(rows),
                             0,
                             static_cast<uint32_t>(w),
                             static_cast<uint32_t>(rows),
                             static_cast<uint32_t>(rows),
                             {0, 0},
                             0,
                             static_cast<uint32_t>(w),
                             static_cast<uint32_t>(rows),
                             1};
    rec.mosaic = 1;
    std::memcpy(rec.perFrame, &black, sizeof black);
    return f;
}

tCCT DefaultParameters(uint32_t bytesPerPixel) {
    tCCT p{};
    p.kR = p.kG = p.kB = 1;
    // Indices 0, 5, 10 and 15 are the diagonal, which makes the matrix an identity.
    for (int i = 0; i < 4; ++i)
        p.matrix[i * 5] = 1;
    p.gammaY = 1;
    p.gammaC = 1;
    p.binning = 1;
    p.bytesPerPixel = bytesPerPixel;
    p.black = 0;
    p.white = 4095;
    return p;
}

GuardedCW GuardedLike(const CW& like) {
    GuardedCW g;
    const size_t pixelBytes = size_t(like.rows) * like.pitch;
    const size_t offset = static_cast<size_t>(like.data - reinterpret_cast<const uint8_t*>(&like));
    // The extra kCWAlign bytes leave room for the alignment step below, which moves the block back
    // by at most kCWAlign - 1.
    g.buffer = std::make_unique<GuardedBuffer>(pixelBytes + offset + kCWAlign, GuardedBuffer::Place::Back, 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(g.buffer->data()) + pixelBytes + offset + kCWAlign;
    // Same address modulo the alignment as `like`, so the pixel area lands at the same offset.
    uintptr_t at = end - pixelBytes - offset;
    at -= (at - reinterpret_cast<uintptr_t>(&like)) % kCWAlign;
    g.cw = reinterpret_cast<CW*>(at);
    std::memset(g.cw, 0, sizeof(CW));
    // The rest of the header, data pointer included, stays zero until a conversion fills it in.
    g.cw->size = like.size;
    return g;
}

std::unique_ptr<TestBitmap> MakeBitmap(uint32_t roiX, uint32_t roiY, uint32_t width, uint32_t height,
                                       uint32_t bytesPerPixel, bool planar) {
    auto b = std::make_unique<TestBitmap>();
    ZAGETBITMAP& r = b->record;
    r.zoom = 1;
    // The stride counts pixels, not bytes: a width of 5 gives 8, which is then multiplied by
    // bytesPerPixel.
    r.stride = (width + 3) & ~3u;
    r.rows = height;
    r.width = width;
    r.height = height;
    r.roiX = roiX;
    r.roiY = roiY;
    r.hFactor = r.vFactor = 1;
    r.bytesPerPixel = bytesPerPixel;
    b->bytes = size_t{r.stride} * height * bytesPerPixel;
    (void)planar; // planar bitmaps hold three planes of stride x rows samples: the same bytes
    b->pixels = std::make_unique<GuardedBuffer>(b->bytes, GuardedBuffer::Place::Back, 1);
    // A known fill makes bytes that no converter writes, such as line padding, equal in two
    // bitmaps, so whole buffers can be compared.
    std::memset(b->pixels->data(), 0xA5, b->bytes);
    r.data = b->pixels->data();
    return b;
}

std::vector<uint8_t> Pixels(const CW& cw) {
    return {cw.data, cw.data + size_t(cw.rows) * cw.pitch};
}
std::vector<uint8_t> Bytes(const TestBitmap& b) {
    return {b.pixels->data(), b.pixels->data() + b.bytes};
}
