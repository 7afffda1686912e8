// t6.h - the Group 4 (ITU-T T.6, MMR) coder on memory buffers: the inner
// layer of the fax codec, usable on its own by tests, benchmarks and fuzzers.
//
// Bitmaps: 1 bit per pixel, 1 = black, most significant bit first, rows
// `stride` bytes apart. Streams: most significant bit first, no EOLs; the
// encoder ends every stream with EOFB and pads to a whole byte; the decoder
// stops after `height` rows and accepts a stream with or without EOFB.
#ifndef CALSG4_HOSTLIBS_T6_H
#define CALSG4_HOSTLIBS_T6_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace t6 {

enum class Status {
    kOk,
    kTruncated,     // the data end before the last row
    kBadCode,       // a code that cannot occur, a run past the row's end, a
                    // changing element where the code does not allow one
    kUncompressed,  // the uncompressed extension mode
    kBadSize,       // width or height below 1
};

struct DecodeResult {
    Status status = Status::kOk;
    int32_t rowsDecoded = 0;  // complete rows written
    size_t bytesUsed = 0;     // bytes of `data` consumed (up to the end of the last code read)
};

// Decodes `height` rows of `width` pixels from data[0..size) into pixels.
// Every row of the bitmap is written: rows that could not be decoded are
// left white (0), so no uninitialised byte survives. Pad bits beyond
// `width` in each row are written as 0. Never reads data past `size` and
// never writes outside height rows of ceil(width / 8) bytes.
DecodeResult decode(const uint8_t *data, size_t size, uint8_t *pixels, ptrdiff_t stride,
                    int32_t width, int32_t height);

// Appends the coding of the bitmap to `out`, ending with EOFB, padded to a
// whole byte. Pixels beyond `width` in each row are ignored. Width and
// height must be at least 1.
void encode(const uint8_t *pixels, ptrdiff_t stride, int32_t width, int32_t height,
            std::vector<uint8_t> &out);

}  // namespace t6

#endif  // CALSG4_HOSTLIBS_T6_H
