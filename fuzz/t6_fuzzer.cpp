// t6_fuzzer.cpp - the buffer-level Group 4 decoder on arbitrary bytes.
//
// Input: the width (LE16 w: below 0x8000 it gives 1 + w modulo 4096, from
// 0x8000 on 1 + 2 x (w - 0x8000), up to 65535 pixels), height - 1 (LE16,
// taken modulo 2048), then the coded data. The image is capped at kPixels so
// that one input costs time linear in its size plus the image's size. The data and the bitmap sit
// in heap blocks of exactly their size.
//
// Properties: the decoder writes every byte of the bitmap (two decodes
// into bitmaps filled with different patterns come out the same), keeps
// pad bits white, leaves the failing row and every row after it white,
// consumes no more than it was given; told to keep the rows it does not
// reach, it writes the same rows before the failing one and nothing from
// there on; read as a stream handed over in small pieces, it gives the
// same result and pixels as from the whole buffer; and a clean decode
// re-encodes to a stream that decodes to the same pixels within its length.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hostlibs/t6/t6.h"

namespace {

constexpr int64_t kPixels = int64_t{1} << 18;

// Hands the data over in pieces of 1 to 13 bytes, in a pattern the input
// chooses.
class PieceSource final : public t6::ByteSource {
  public:
    PieceSource(const uint8_t *data, size_t size, size_t seed)
        : data_(data), left_(size), step_(seed) {}
    size_t read(uint8_t *into, size_t room) override {
        step_ = step_ * 5 + 3;
        const size_t n = std::min({room, left_, 1 + step_ % 13});
        std::memcpy(into, data_, n);
        data_ += n;
        left_ -= n;
        return n;
    }

  private:
    const uint8_t *data_;
    size_t left_;
    size_t step_;
};

}  // namespace

int fuzz::runInput(const uint8_t *data, size_t size) {
    fuzz::Reader reader(data, size);
    const uint16_t w = reader.u16();
    const int32_t width = (w & 0x8000) ? 1 + 2 * (w & 0x7FFF) : 1 + (w & 0x0FFF);
    int32_t height = 1 + reader.u16() % 2048;
    if (int64_t{width} * height > kPixels)
        height = static_cast<int32_t>(kPixels / width);
    const size_t codedSize = reader.restSize();
    std::unique_ptr<uint8_t[]> coded(new uint8_t[codedSize]);
    if (codedSize)
        std::memcpy(coded.get(), reader.rest(), codedSize);

    const ptrdiff_t stride = (width + 7) / 8;
    const size_t bitmapSize = static_cast<size_t>(stride) * static_cast<size_t>(height);
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[bitmapSize]);
    std::memset(pixels.get(), 0x5A, bitmapSize);

    t6::Decoder decoder;
    t6::DecodeResult result =
        decoder.decode(coded.get(), codedSize, pixels.get(), stride, width, height);
    FUZZ_CHECK(result.bytesUsed <= codedSize);
    FUZZ_CHECK(result.rowsDecoded >= 0 && result.rowsDecoded <= height);
    FUZZ_CHECK(result.status != t6::Status::kBadSize);
    if (result.status == t6::Status::kOk)
        FUZZ_CHECK(result.rowsDecoded == height);

    // A byte the decoder left alone would still hold its pattern.
    std::unique_ptr<uint8_t[]> other(new uint8_t[bitmapSize]);
    std::memset(other.get(), 0xA5, bitmapSize);
    t6::DecodeResult repeated =
        decoder.decode(coded.get(), codedSize, other.get(), stride, width, height);
    FUZZ_CHECK(repeated.status == result.status && repeated.rowsDecoded == result.rowsDecoded);
    FUZZ_CHECK(std::memcmp(other.get(), pixels.get(), bitmapSize) == 0);

    const int tailBits = width % 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = pixels.get() + y * stride;
        if (tailBits)
            FUZZ_CHECK((row[stride - 1] & (0xFFu >> tailBits)) == 0);
        if (y >= result.rowsDecoded) {
            for (ptrdiff_t x = 0; x < stride; ++x)
                FUZZ_CHECK(row[x] == 0);
        }
    }

    // Keeping the unreached rows: decoded rows as above, the rest untouched.
    std::memset(other.get(), 0xA5, bitmapSize);
    t6::DecodeResult kept =
        decoder.decodeClipped(coded.get(), codedSize, other.get(), stride, width, height, width,
                              height, t6::Unreached::kKeep);
    FUZZ_CHECK(kept.status == result.status && kept.rowsDecoded == result.rowsDecoded);
    const size_t decodedBytes = static_cast<size_t>(stride) * static_cast<size_t>(kept.rowsDecoded);
    FUZZ_CHECK(std::memcmp(other.get(), pixels.get(), decodedBytes) == 0);
    for (size_t k = decodedBytes; k < bitmapSize; ++k)
        FUZZ_CHECK(other[k] == 0xA5);

    // The same stream read in pieces.
    std::memset(other.get(), 0xA5, bitmapSize);
    PieceSource source(coded.get(), codedSize, codedSize);
    t6::DecodeResult streamed =
        decoder.decodeStream(source, codedSize, other.get(), stride, width, height, width, height);
    FUZZ_CHECK(streamed.status == result.status && streamed.rowsDecoded == result.rowsDecoded &&
               streamed.bytesUsed == result.bytesUsed);
    FUZZ_CHECK(std::memcmp(other.get(), pixels.get(), bitmapSize) == 0);

    if (result.status == t6::Status::kOk) {
        std::vector<uint8_t> again;
        t6::encode(pixels.get(), stride, width, height, again);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[again.size()]);
        std::memcpy(exact.get(), again.data(), again.size());
        std::unique_ptr<uint8_t[]> second(new uint8_t[bitmapSize]);
        t6::DecodeResult back =
            t6::decode(exact.get(), again.size(), second.get(), stride, width, height);
        FUZZ_CHECK(back.status == t6::Status::kOk);
        FUZZ_CHECK(back.bytesUsed <= again.size());
        FUZZ_CHECK(std::memcmp(second.get(), pixels.get(), bitmapSize) == 0);
    }
    return static_cast<int>(result.status);
}
