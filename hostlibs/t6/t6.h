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
#include <functional>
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

// Tiles and other windows. A coded `width` x `height` image of which only
// the top-left `keepWidth` x `keepHeight` pixels belong to the bitmap, as at
// the right and bottom edges of a tiled image whose edge tiles are coded as
// full tiles padded with white.
//
// decodeClipped decodes the whole stream (its status and rowsDecoded are
// those of decode with the same width and height) but writes only
// keepHeight rows of ceil(keepWidth / 8) bytes; bits beyond keepWidth in
// the last byte of a row are written as 0. keepWidth and keepHeight are
// clamped to [0, width] and [0, height].
DecodeResult decodeClipped(const uint8_t *data, size_t size, uint8_t *pixels, ptrdiff_t stride,
                           int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight);

// encodePadded codes a `width` x `height` image whose top-left
// validWidth x validHeight pixels are read from the bitmap and whose other
// pixels are white; pixels may be null when either valid size is 0.
void encodePadded(const uint8_t *pixels, ptrdiff_t stride, int32_t validWidth, int32_t validHeight,
                  int32_t width, int32_t height, std::vector<uint8_t> &out);

// Where a streamed decode gets its bytes: read() puts up to `room` of the
// stream's next bytes at `into` and returns how many; 0 ends the stream.
class ByteSource {
  public:
    virtual size_t read(uint8_t *into, size_t room) = 0;

  protected:
    ~ByteSource() = default;
};

// What a failed decode does with the rows from the failing one on:
// kWhiten writes them white, as decode and decodeClipped do; kKeep leaves
// them as they are, for a bitmap that is white already, so that a stream
// that fails early touches no more of a large bitmap than it reached.
enum class Unreached { kWhiten, kKeep };

// The same operations on objects that keep their working buffers (the
// changing-element lists and a row of words) from one call to the next,
// for callers that code many tiles. One object per thread.
//
// Working memory: the decoder holds two lines of at most
// min(width, 8 x size) + 18 changing elements (4 bytes each) and one row of
// the bitmap; the encoder two lists as long as a row's changes. Both grow
// through std::vector, so an allocation failure throws std::bad_alloc.
class Decoder {
  public:
    DecodeResult decode(const uint8_t *data, size_t size, uint8_t *pixels, ptrdiff_t stride,
                        int32_t width, int32_t height) {
        return decodeClipped(data, size, pixels, stride, width, height, width, height);
    }
    DecodeResult decodeClipped(const uint8_t *data, size_t size, uint8_t *pixels, ptrdiff_t stride,
                               int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight,
                               Unreached unreached = Unreached::kWhiten);
    // decodeClipped of a stream of at most `size` bytes read from `source`
    // through a buffer of 64 KiB as the decoding goes, so that the stream
    // is never held whole.
    DecodeResult decodeStream(ByteSource &source, uint64_t size, uint8_t *pixels, ptrdiff_t stride,
                              int32_t width, int32_t height, int32_t keepWidth, int32_t keepHeight,
                              Unreached unreached = Unreached::kWhiten);

  private:
    std::vector<int32_t> lines_;   // the reference and coding lines' changing elements
    std::vector<uint8_t> stream_;  // the window of a streamed decode
    std::vector<uint64_t> words_;  // one row being assembled
};

class Encoder {
  public:
    void encode(const uint8_t *pixels, ptrdiff_t stride, int32_t width, int32_t height,
                std::vector<uint8_t> &out) {
        encodePadded(pixels, stride, width, height, width, height, out);
    }
    void encodePadded(const uint8_t *pixels, ptrdiff_t stride, int32_t validWidth,
                      int32_t validHeight, int32_t width, int32_t height,
                      std::vector<uint8_t> &out);

    // Codes the bitmap as encode does, handing the coded bytes to
    // take(data, size) in blocks of about 64 KiB as they are made, so
    // that the whole stream is never held; take returns false to stop the
    // coding, and then so does this.
    bool encodeStream(const uint8_t *pixels, ptrdiff_t stride, int32_t width, int32_t height,
                      const std::function<bool(const uint8_t *, size_t)> &take);

  private:
    // Codes into `out`, handing blocks to *take when it is given; false
    // when take refused one.
    bool encodeRows(const uint8_t *pixels, ptrdiff_t stride, int32_t validWidth,
                    int32_t validHeight, int32_t width, int32_t height, std::vector<uint8_t> &out,
                    const std::function<bool(const uint8_t *, size_t)> *take);

    std::vector<int32_t> ref_;  // changing elements of the reference line
    std::vector<int32_t> cur_;  // changing elements of the coding line
};

}  // namespace t6

#endif  // CALSG4_HOSTLIBS_T6_H
