// readers_fuzzer.cpp - the library's own readers (PBM, PNG through libpng,
// TIFF through libtiff) on arbitrary bytes. The input is the whole file,
// recognised by its first bytes as the library recognises it; grey and
// colour PNG are read with a threshold, so that their paths run too. In a
// PNG, the harness first rewrites every chunk's CRC to match its bytes, so
// that a mutation reaches the chunk's handler instead of the CRC check.
//
// Properties: no crash, leak or sanitizer report, no allocation over the
// fuzzer's limit (a few bytes must not claim gigabytes); every refusal is a
// calsg4::Error; an image read is within the pixel limit, its rows padded
// to 4 bytes, the bits right of its width white, its perspective 1 to 8.
//
// Bytes that are none of these kinds go to the host's own look at a CALS
// text header (the density text, the words for a refused header, the
// normalised copy); the filter itself is driven by the other harnesses.
// There: no read past the bytes given; a normalised copy has a header of
// 2048 printable bytes, keeps the bytes after the header, and normalising
// it again changes nothing.
//
// Result: 0 for an image read, minus the ErrorCode for a refusal, 1 for
// bytes that are none of these kinds (2 when they normalise as a header).
#include <cstring>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "fuzz/fuzz_support.h"
#include "lib/bitmap.h"
#include "lib/cals_text_header.h"
#include "lib/formats.h"

namespace {

uint32_t crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return c ^ 0xFFFFFFFFu;
}

// A copy of a PNG input with the CRC of every whole chunk made right.
std::vector<uint8_t> withPngCrcs(const uint8_t *data, size_t size) {
    std::vector<uint8_t> out(data, data + size);
    size_t at = 8;
    while (at + 12 <= size) {
        const uint32_t length = (uint32_t{out[at]} << 24) | (uint32_t{out[at + 1]} << 16) |
                                (uint32_t{out[at + 2]} << 8) | out[at + 3];
        if (length > size - at - 12) {
            break;
        }
        const uint32_t crc = crc32(out.data() + at + 4, length + 4);
        for (int i = 0; i < 4; ++i) {
            out[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        }
        at += 12 + length;
    }
    return out;
}

// The pad bits of every row (right of the width, up to the stride) are 0.
bool paddingWhite(const calsg4::Image &image) {
    const int64_t used = image.width / 8;
    const int bits = image.width % 8;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = image.row(y);
        if (bits != 0 && (row[used] & (0xFFu >> bits)) != 0) {
            return false;
        }
        for (int64_t i = used + (bits != 0 ? 1 : 0); i < image.stride; ++i) {
            if (row[i] != 0) {
                return false;
            }
        }
    }
    return true;
}

int checkTextHeader(const uint8_t *data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)calsg4::densityText(bytes);
    (void)calsg4::explainCalsHeader(bytes);
    std::optional<std::vector<uint8_t>> copy = calsg4::normaliseCalsHeader(bytes);
    if (!copy) {
        return 1;
    }
    FUZZ_CHECK(copy->size() >= calsg4::kCalsHeaderSize);
    for (size_t i = 0; i < calsg4::kCalsHeaderSize; ++i) {
        FUZZ_CHECK((*copy)[i] >= 0x20);
    }
    if (size > calsg4::kCalsHeaderSize) {
        FUZZ_CHECK(copy->size() == size);
        FUZZ_CHECK(std::memcmp(copy->data() + calsg4::kCalsHeaderSize,
                               data + calsg4::kCalsHeaderSize,
                               size - calsg4::kCalsHeaderSize) == 0);
    }
    FUZZ_CHECK(!calsg4::normaliseCalsHeader(*copy).has_value());
    return 2;
}

}  // namespace

int fuzz::runInput(const uint8_t *data, size_t size) {
    fuzz::ScratchFile &scratch = fuzz::ScratchFile::instance();
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) {
        std::vector<uint8_t> fixed = withPngCrcs(data, size);
        scratch.set(fixed.data(), fixed.size());
    } else {
        scratch.set(data, size);
    }
    const int freeBefore = fuzz::lowestFreeDescriptor();

    calsg4::FormatReadOptions options;
    options.maxPixels = fuzz::kMaxPixels;
    options.threshold = 128;
    const std::string name = scratch.name();
    int result = 0;
    try {
        calsg4::Image image;
        switch (calsg4::sniffFile(name)) {
            case calsg4::FileKind::kPbm:
                image = calsg4::readPbm(name, options);
                break;
            case calsg4::FileKind::kPng:
                image = calsg4::readPng(name, options);
                break;
            case calsg4::FileKind::kTiff:
                image = calsg4::readTiff(name, options);
                break;
            case calsg4::FileKind::kPdf:  // the PDF reader has a harness of its own (pdf)
            case calsg4::FileKind::kOther:
                result = checkTextHeader(data, size);
                break;
        }
        if (result == 0) {
            FUZZ_CHECK(image.pixels != nullptr);
            FUZZ_CHECK(image.width >= 1 && image.height >= 1);
            FUZZ_CHECK(uint64_t(image.width) * uint64_t(image.height) <= fuzz::kMaxPixels);
            FUZZ_CHECK(image.stride == calsg4::paddedStride(image.width));
            FUZZ_CHECK(image.perspective >= 1 && image.perspective <= 8);
            FUZZ_CHECK(image.xDpi >= 0 && image.yDpi >= 0);
            FUZZ_CHECK(paddingWhite(image));
        }
    } catch (const calsg4::Error &e) {
        result = -static_cast<int>(e.code());
        FUZZ_CHECK(e.what()[0] != '\0');
    }
    FUZZ_CHECK(fuzz::lowestFreeDescriptor() == freeBefore);
    return result;
}
