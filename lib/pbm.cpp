// PBM: "P1" (plain text) and "P4" (raw) bitmaps, 1 = black, rows padded to
// whole bytes in P4.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/fields.h"
#include "lib/formats.h"

namespace calsg4 {
namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The most comment bytes of a header that are kept for the document fields.
constexpr size_t kMaxCommentBytes = 1 << 16;

// Skips whitespace and "#" comments; returns the next character (or EOF).
// Comment lines are added to *comments (each ended by "\n") when given.
int nextSignificant(std::FILE *f, std::string *comments = nullptr) {
    int c = std::getc(f);
    for (;;) {
        if (c == '#') {
            c = std::getc(f);
            while (c != EOF && c != '\n' && c != '\r') {
                if (comments != nullptr && comments->size() < kMaxCommentBytes) {
                    comments->push_back(static_cast<char>(c));
                }
                c = std::getc(f);
            }
            if (comments != nullptr && comments->size() < kMaxCommentBytes) {
                comments->push_back('\n');
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            c = std::getc(f);
        } else {
            return c;
        }
    }
}

// A decimal header number; values beyond INT32_MAX are kept as INT32_MAX + 1
// so that the size check names them too large.
int64_t readNumber(std::FILE *f, const char *what, std::string *comments) {
    int c = nextSignificant(f, comments);
    if (c < '0' || c > '9') {
        throw Error(std::string("bad PBM header: no ") + what);
    }
    int64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > int64_t{INT32_MAX} + 1) {
            v = int64_t{INT32_MAX} + 1;
        }
        c = std::getc(f);
    }
    if (c != EOF) {
        std::ungetc(c, f);
    }
    return v;
}

std::string truncatedAt(int32_t row, int32_t height) {
    return "truncated: the PBM data ends at row " + std::to_string(row) + " of " +
           std::to_string(height);
}

// Each line of `lines` as a comment line.
std::string commentLines(const std::string &lines) {
    std::string out;
    for (size_t start = 0; start < lines.size();) {
        size_t end = lines.find('\n', start);
        out += "# " + lines.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

// The raster's bytes read or written at once: an eighth of the image,
// from 64 KiB to 1 MiB (larger transfers cost the system no less per byte;
// smaller ones more).
size_t pbmBlockBytes(size_t rowBytes, int32_t height) {
    return std::clamp<size_t>(rowBytes * static_cast<size_t>(height) / 8, size_t{64} << 10,
                              size_t{1} << 20);
}

}  // namespace

void clearPadding(Image &bitmap) {
    const int rest = bitmap.width % 8;
    if (rest == 0) {
        return;
    }
    const int64_t last = bitmap.width / 8;
    const uint8_t mask = static_cast<uint8_t>(0xFF00u >> rest);
    for (int32_t y = 0; y < bitmap.height; ++y) {
        bitmap.row(y)[last] &= mask;
    }
}

Image readPbm(const std::string &path, const FormatReadOptions &options) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        throw Error(std::string("cannot open: ") + std::strerror(errno));
    }
    int p = std::getc(f.get());
    int kind = std::getc(f.get());
    if (p != 'P' || (kind != '1' && kind != '4')) {
        throw Error("not a PBM file (P1 or P4)");
    }
    std::string comments;
    int64_t width = readNumber(f.get(), "width", &comments);
    int64_t height = readNumber(f.get(), "height", &comments);
    Image b = allocateBitmap(width, height, options.maxPixels);
    // Comment lines of the "key: value" form carry the document fields.
    for (size_t start = 0; start < comments.size();) {
        size_t end = comments.find('\n', start);
        readFieldLine(std::string_view(comments).substr(start, end - start), b.fields);
        start = end + 1;
    }
    if (kind == '4') {
        // Exactly one whitespace byte separates the header from the raster.
        int c = std::getc(f.get());
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            throw Error("bad PBM header: no whitespace after the height");
        }
        // The raster is read in blocks of rows: stdio's buffer is a page,
        // and row by row the A0 drawing took 7,600 reads.
        const size_t bytes = static_cast<size_t>(rowBytes(b.width));
        const size_t rowsPerBlock = std::max<size_t>(1, pbmBlockBytes(bytes, b.height) / bytes);
        std::vector<uint8_t> block(rowsPerBlock * bytes);
        for (int32_t y = 0; y < b.height;) {
            const size_t rows = std::min(rowsPerBlock, static_cast<size_t>(b.height - y));
            const size_t got = std::fread(block.data(), 1, rows * bytes, f.get());
            for (size_t r = 0; r < got / bytes; ++r) {
                std::memcpy(b.row(y + static_cast<int32_t>(r)), block.data() + r * bytes, bytes);
            }
            if (got != rows * bytes) {
                throw Error(truncatedAt(y + static_cast<int32_t>(got / bytes), b.height));
            }
            y += static_cast<int32_t>(rows);
        }
        clearPadding(b);
    } else {
        for (int32_t y = 0; y < b.height; ++y) {
            uint8_t *row = b.row(y);
            for (int32_t x = 0; x < b.width; ++x) {
                int c = nextSignificant(f.get());
                if (c == '1') {
                    row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
                } else if (c != '0') {
                    if (c == EOF) {
                        throw Error(truncatedAt(y, b.height));
                    }
                    throw Error("bad PBM data: a pixel that is neither 0 nor 1 at row " +
                                std::to_string(y));
                }
            }
        }
    }
    if (std::ferror(f.get())) {
        throw Error(std::string("read error: ") + std::strerror(errno));
    }
    b.xDpi = 0;
    b.yDpi = 0;
    b.perspective = 1;
    return b;
}

void writePbm(const Image &bitmap, const std::string &path) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        throw Error(std::string("cannot create: ") + std::strerror(errno));
    }
    std::string header = "P4\n" + commentLines(fieldLines(bitmap.fields)) +
                         std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
    bool ok = std::fwrite(header.data(), 1, header.size(), f.get()) == header.size();
    const size_t bytes = static_cast<size_t>(rowBytes(bitmap.width));
    const int rest = bitmap.width % 8;
    const uint8_t mask = static_cast<uint8_t>(0xFF00u >> rest);
    // Rows are gathered into blocks with the padding cleared.
    const size_t rowsPerBlock = std::max<size_t>(1, pbmBlockBytes(bytes, bitmap.height) / bytes);
    std::vector<uint8_t> block(rowsPerBlock * bytes);
    for (int32_t y = 0; ok && y < bitmap.height;) {
        size_t n = 0;
        for (; n < rowsPerBlock && y < bitmap.height; ++n, ++y) {
            uint8_t *dst = block.data() + n * bytes;
            std::memcpy(dst, bitmap.row(y), bytes);
            if (rest != 0) {
                dst[bytes - 1] &= mask;
            }
        }
        ok = std::fwrite(block.data(), 1, n * bytes, f.get()) == n * bytes;
    }
    int err = errno;
    if (std::fclose(f.release()) != 0 || !ok) {
        throw Error(ErrorCode::kIo,
                    std::string("cannot write the PBM: ") + std::strerror(ok ? errno : err));
    }
}

FileKind sniffFile(const std::string &path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        return FileKind::kOther;  // the reader reports why it cannot open it
    }
    unsigned char b[8] = {};
    size_t n = std::fread(b, 1, sizeof b, f.get());
    if (n >= 2 && b[0] == 'P' && (b[1] == '1' || b[1] == '4')) {
        return FileKind::kPbm;
    }
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n == 8 && std::memcmp(b, kPng, 8) == 0) {
        return FileKind::kPng;
    }
    if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                   (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)))) {
        return FileKind::kTiff;
    }
    if (n >= 5 && std::memcmp(b, "%PDF-", 5) == 0) {
        return FileKind::kPdf;
    }
    return FileKind::kOther;
}

}  // namespace calsg4
