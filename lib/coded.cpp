// coded.cpp - Group 4 data passed through between the kinds that hold one
// stream: untiled CALS (a 2048-byte text header, then the stream), one-strip
// Group 4 TIFF and PDF.
#include "lib/coded.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "filter/filter.h"
#include "hostlibs/t6/t6.h"
#include "lib/bitmap.h"
#include "lib/convert.h"
#include "lib/fields.h"
#include "lib/filter_host.h"
#include "lib/formats.h"
#include "lib/pdf.h"

namespace calsg4 {
namespace {

// An untiled CALS file: the text header of sixteen 128-byte records, the
// stream from this offset to the end of the file.
constexpr long kCalsHeaderBytes = 2048;
constexpr size_t kCalsRecordBytes = 128;
// The record starts at byte 8 * 128 = 1024.
constexpr size_t kSizeRecord = 8;  // record 9 (from 0): "rpelcnt: WWWWWW,HHHHHH"

// Drops the result of fclose, which is fine after reading; writeWhole closes by hand because it
// needs that result.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The bytes of `path` from `offset` to its end, at most maxBytes.
std::vector<uint8_t> readFrom(const std::string &path, long offset, uint64_t maxBytes) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0) {
        throw Error(ErrorCode::kIo, "cannot read the file");
    }
    const long end = std::ftell(f.get());
    // A file shorter than the offset gives an empty result, not an error: 2000 bytes read from
    // 2048 yields no data.
    if (end < offset || std::fseek(f.get(), offset, SEEK_SET) != 0) {
        return {};
    }
    // Counts the bytes after the offset, not the whole file, and comes before the allocation so
    // that an oversized file costs no memory.
    if (static_cast<uint64_t>(end - offset) > maxBytes) {
        throw Error(ErrorCode::kTooLarge,
                    "input too large: more than " + std::to_string(maxBytes) + " bytes");
    }
    std::vector<uint8_t> data(static_cast<size_t>(end - offset));
    if (!data.empty() && std::fread(data.data(), 1, data.size(), f.get()) != data.size()) {
        throw Error(ErrorCode::kIo, "cannot read the file");
    }
    return data;
}

void writeWhole(const std::string &path, const std::vector<uint8_t> &head,
                const std::vector<uint8_t> &data) {
    File f(std::fopen(path.c_str(), "wb"));
    bool ok = f != nullptr && std::fwrite(head.data(), 1, head.size(), f.get()) == head.size() &&
              (data.empty() || std::fwrite(data.data(), 1, data.size(), f.get()) == data.size());
    // Buffered bytes may reach the disk as late as fclose, so its result counts as part of the
    // write. It stands before "&& ok" so that the file is closed after a failed write too, and
    // release() keeps the deleter from closing it twice.
    ok = f != nullptr && std::fclose(f.release()) == 0 && ok;
    if (!ok) {
        throw Error(ErrorCode::kIo, "cannot write the output");
    }
}

// Takes size, resolution and perspective from the filter's reading of the header and the stream as
// raw bytes. A format or perspective that does not fit gives nullopt, while a size out of bounds
// throws.
std::optional<CodedImage> readCalsStream(const std::string &path, const ReadOptions &options) {
    FilterFileInfo fi = FilterHost::get().info(path, options.maxPixels);
    if (fi.formatId != FMT_CALS) {
        return std::nullopt;
    }
    checkDimensions(fi.width, fi.height, options.maxPixels);
    if (fi.perspective < 1 || fi.perspective > 8) {
        return std::nullopt;
    }
    CodedImage c;
    c.width = fi.width;
    c.height = fi.height;
    c.xDpi = fi.dpi;
    c.yDpi = fi.dpi;
    c.perspective = fi.perspective;
    takeHeaderText(path, fi.formatId, c.fields, c.perspective, options.warn);
    c.data = readFrom(path, kCalsHeaderBytes, options.maxInputBytes);
    return c;
}

}  // namespace

// Returns nullopt when the file has no single stream that can be handed on unchanged; errors are
// thrown for sizes over the limits and failed reads. Page 0 means no page was chosen: a PDF must
// then have exactly one page.
std::optional<CodedImage> readCodedPath(const std::string &path, const ReadOptions &options) {
    std::optional<CodedImage> coded;
    switch (sniffFile(path)) {
        case FileKind::kTiff:
            if (options.page > 1) {
                return std::nullopt;
            }
            coded = readTiffStrip(path, options.maxInputBytes);
            if (coded) {
                checkDimensions(coded->width, coded->height, options.maxPixels);
            }
            break;
        case FileKind::kPdf: {
            if (options.page == 0 && pdfPageCount(path) != 1) {
                return std::nullopt;  // read() names the page count
            }
            PdfPageImage page = readPdfPage(path, options.page == 0 ? 1 : options.page, options);
            if (!page.blackOnWhite) {
                return std::nullopt;
            }
            return std::move(page.coded);  // checked by the PDF reader
        }
        // A file the sniffing does not recognise may still be CALS, so the filter is asked; other
        // kinds fall to the default and give nullopt.
        case FileKind::kOther:
            coded = readCalsStream(path, options);
            break;
        default:
            break;
    }
    // The size comes from the container and the rows from the stream, and the two can disagree, so
    // a stream is passed on once it is known to decode to the stated size.
    if (coded && !decodesToSize(*coded)) {
        return std::nullopt;
    }
    return coded;
}

void writeCodedCals(const CodedImage &coded, const std::string &path) {
    // With no pixel limit, what remains is the range check: both sides from 1 to INT32_MAX.
    checkDimensions(coded.width, coded.height, UINT64_MAX);
    // The header is the filter's own, of a one-pixel image with the same
    // resolution and perspective; only its size record changes.
    Image dot = allocateBitmap(1, 1, 1);
    dot.xDpi = coded.xDpi;
    dot.yDpi = coded.yDpi;
    dot.perspective = coded.perspective;
    const FilterHost &filter = FilterHost::get();
    // The one-pixel file is written to the destination itself and stays there until writeWhole
    // replaces it.
    filter.save(dot, FMT_CALS, path);
    std::vector<uint8_t> head = readFrom(path, 0, kCalsHeaderBytes * 2);
    const std::string dotSize = "rpelcnt: 000001,000001";
    char size[kCalsRecordBytes + 1];
    // Six digits is a minimum: 2550 x 3300 gives "rpelcnt: 002550,003300", and a side over 999999
    // prints wider. Two ten-digit sides make 30 characters, well inside the record.
    int n = std::snprintf(size, sizeof size, "rpelcnt: %06d,%06d", coded.width, coded.height);
    uint8_t *record = head.data() + kSizeRecord * kCalsRecordBytes;
    // The length is tested first, so the comparison reads the record only when the header is
    // complete. Finding the one-pixel size there proves that this is the record to replace.
    if (head.size() < static_cast<size_t>(kCalsHeaderBytes) ||
        std::memcmp(record, dotSize.data(), dotSize.size()) != 0 || n <= 0 ||
        static_cast<size_t>(n) >= kCalsRecordBytes) {
        throw Error("internal: the filter's CALS header is not the one expected");
    }
    // Blanking the whole record first leaves nothing of the old text behind, and copying n bytes
    // leaves out the NUL from snprintf, since header records are filled with spaces.
    std::memset(record, ' ', kCalsRecordBytes);
    std::memcpy(record, size, static_cast<size_t>(n));
    // Cuts off the one-pixel image's own stream, which would otherwise stand before the real one.
    head.resize(static_cast<size_t>(kCalsHeaderBytes));
    writeWhole(path, head, coded.data);
    // Reads the header back through the filter to confirm format, size and perspective; the stream
    // itself is not decoded here.
    FilterFileInfo back = filter.info(path);
    if (back.formatId != FMT_CALS || back.width != coded.width || back.height != coded.height ||
        back.perspective != coded.perspective) {
        throw Error("internal: the CALS header written does not read back as written");
    }
}

// CALS, TIFF and PDF receive the stream as it is, and other kinds get the decoded pixels. The
// checks come before the first write, so a refused page leaves the destination untouched.
void writeCodedPath(const CodedImage &coded, Kind kind, const std::string &path,
                    const WriteOptions &options) {
    if (coded.perspective < 1 || coded.perspective > 8) {
        throw Error(ErrorCode::kArgument,
                    "perspective " + std::to_string(coded.perspective) + " is not 1 to 8");
    }
    if (kind == Kind::kCals || kind == Kind::kTiff || kind == Kind::kPdf) {
        checkPageFor(kind, coded.xDpi, coded.yDpi, coded.fields, options);
    }
    switch (kind) {
        case Kind::kCals:
            writeCodedCals(coded, path);
            // Has to follow writeCodedCals, which replaces the whole file with a header made from
            // an image without these fields.
            writeCalsFields(path, coded.fields);
            warnRecordedDensity(path, kind, coded.xDpi > 0 ? coded.xDpi : kDefaultDpi,
                                options.warn);
            break;
        case Kind::kTiff: {
            const CodedImage *page = &coded;
            // The writer takes a list of page pointers; this is a list of one, pointing at a local
            // that lives until the call returns.
            writeTiffStrips({&page, 1}, path);
            break;
        }
        case Kind::kPdf: {
            const CodedImage *page = &coded;
            writePdfCoded({&page, 1}, path, options);
            break;
        }
        default:
            writePath(decode(coded, options.maxPixels), kind, path, options);
            break;
    }
}

// maxPixels is enforced by the allocation, before any decoding. The stream is decoded straight
// into the new bitmap, using its padded stride.
Image decode(const CodedImage &coded, uint64_t maxPixels) {
    Image image = allocateBitmap(coded.width, coded.height, maxPixels);
    t6::DecodeResult r =
        t6::decode(coded.data.data(), coded.data.size(), image.pixels.get(),
                   static_cast<ptrdiff_t>(image.stride), coded.width, coded.height);
    // An ok status is not enough: a stream that ends cleanly after 3299 of 3300 rows is refused
    // too, rather than returned with a white last row.
    if (r.status != t6::Status::kOk || r.rowsDecoded != coded.height) {
        throw Error("damaged Group 4 data: " + std::to_string(r.rowsDecoded) + " of " +
                    std::to_string(coded.height) + " rows decode");
    }
    image.xDpi = coded.xDpi;
    image.yDpi = coded.yDpi;
    image.perspective = coded.perspective;
    image.fields = coded.fields;
    return image;
}

}  // namespace calsg4
