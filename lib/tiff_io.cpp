// TIFF through libtiff: bilevel images in, Group 4 out. Errors and warnings
// go to a handler of this one open file, so that several files can be
// converted at once.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/coded.h"
#include "lib/fields.h"
#include "lib/formats.h"
#include "lib/orientation.h"

namespace calsg4 {
namespace {

// Holds the text of the first error libtiff reports for one open file. libtiff keeps a pointer to
// it, so it has to outlive the handle: callers declare it before their TiffHandle, which is then
// closed first and may still report while closing.
struct TiffMessages {
    std::string error;
};

// libtiff hands over a printf format and its arguments.
__attribute__((format(printf, 4, 0))) int onTiffError(TIFF *, void *user, const char *module,
                                                      const char *fmt, va_list ap) {
    auto *m = static_cast<TiffMessages *>(user);
    // Later reports leave the stored text alone, so the exception quotes the first failure and not
    // one that followed from it.
    if (m->error.empty()) {
        // A longer message is cut to 511 characters and still ends in a null, because vsnprintf is
        // given the buffer's size.
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        m->error = module != nullptr && module[0] ? std::string(module) + ": " + buf : buf;
    }
    // A nonzero result tells libtiff that the message has been dealt with, so it does not go on to
    // the process-wide handler, which by default prints to stderr.
    return 1;
}

// Drops the warning and reports it as handled, so nothing is printed and nothing reaches
// TiffMessages; a later exception therefore quotes errors only.
int onTiffWarning(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

// Closes the file on every way out of a function, exceptions included. unique_ptr skips the call
// for a null handle, so a failed open needs no special case.
struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The options are needed only during the open call: libtiff copies the handlers and the limit into
// the TIFF, so they can be freed when openTiff returns.
struct OptionsFree {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

// The most libtiff may allocate at once while reading: the larger of
// kTiffAllocFloor and the file's size. What libtiff allocates itself is
// either bytes of the file (tag arrays, a strip's or tile's coded data) or
// state for one row (the Group 3 and 4 decoders keep 8 bytes a pixel of
// width): 64 MiB covers rows of 8 million pixels, far past any bilevel
// scan. A claim larger than both is a claim the file cannot back, and is
// refused before anything is allocated. (The bitmap and the tile buffer are
// ours, bounded by the pixel limit.)
constexpr tmsize_t kTiffAllocFloor = tmsize_t{64} << 20;

// Returns a null handle when the file cannot be opened, with libtiff's reason in messages, and
// leaves it to the caller to throw or to give up quietly. The handle keeps the address of
// messages.
TiffHandle openTiff(const std::string &path, const char *mode, TiffMessages &messages) {
    std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
    if (!opts) {
        throw Error("out of memory starting the TIFF library");
    }
    // The allocation limit guards against sizes claimed by an input file, so files opened for
    // writing go without it.
    if (mode[0] == 'r') {
        struct stat st {};
        tmsize_t limit = kTiffAllocFloor;
        // A 100 MiB file raises the limit to 100 MiB and a 10 MiB file keeps 64 MiB. When stat
        // fails the floor stays, and the open call below reports the actual problem.
        if (::stat(path.c_str(), &st) == 0 && st.st_size > limit) {
            limit = static_cast<tmsize_t>(st.st_size);
        }
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), limit);
    }
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), onTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), onTiffWarning, &messages);
    return TiffHandle(TIFFOpenExt(path.c_str(), mode, opts.get()));
}

// The text begins with its own space and is empty when libtiff said nothing, so it can be appended
// to a message without a test.
std::string libtiffSays(const TiffMessages &m) {
    return m.error.empty() ? std::string() : " (libtiff: " + m.error + ")";
}

// The resolution in dots per inch (0 when the file gives none or a unit
// that is not a length); the vertical one is the horizontal one when only
// that is given.
void readResolution(TIFF *t, int32_t &xDpi, int32_t &yDpi) {
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    // 78.74 per centimetre times 2.54 is 199.9996, which rounds to 200 dpi. Values below 1 or from
    // a million up become 0, meaning unknown, which also keeps the rounded value within int.
    auto toDpi = [unit](float r) {
        double d = unit == RESUNIT_CENTIMETER ? r * 2.54 : unit == RESUNIT_INCH ? r : 0;
        return d >= 1 && d < 1e6 ? static_cast<int>(std::lround(d)) : 0;
    };
    float xres = 0, yres = 0;
    xDpi = yDpi = 0;
    // The vertical value is looked at only when the horizontal one is usable, so a file that gives
    // just the vertical one ends with 0 for both.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && xres > 0 && std::isfinite(xres)) {
        xDpi = toDpi(xres);
        yDpi = TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) && yres > 0 && std::isfinite(yres)
                   ? toDpi(yres)
                   : xDpi;
    }
}

// The tags of a one-strip Group 4 page: black on white, resolution (200
// dpi when unknown), Orientation from the perspective, the document fields
// in ImageDescription (one "key: value" line each), and the page number of
// a multi-page file.
bool setPageTags(TIFF *t, int32_t width, int32_t height, int32_t xDpi, int32_t yDpi,
                 int32_t perspective, const DocumentFields &fields, int32_t page, int32_t pages) {
    // The fallbacks chain: 0 and 0 write kDefaultDpi twice, 300 and 0 write 300 twice, 300 and 600
    // are kept as they are.
    const float x = static_cast<float>(xDpi > 0 ? xDpi : kDefaultDpi);
    const float y = yDpi > 0 ? static_cast<float>(yDpi) : x;
    const auto orientation =
        static_cast<uint16_t>(tiffOrientationFromAngles(anglesOfPerspective(perspective)));
    // The chain stops at the first tag libtiff refuses. MINISWHITE matches the bitmap, where a set
    // bit is black, so rows are written without inversion. ROWSPERSTRIP equal to the height puts
    // the page in a single strip, which writeTiffStrips relies on when it writes strip 0 and
    // readTiffStrip demands when reading.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
              TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_ORIENTATION, orientation) &&
              TIFFSetField(t, TIFFTAG_XRESOLUTION, x) && TIFFSetField(t, TIFFTAG_YRESOLUTION, y) &&
              TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
    const std::string description = fieldLines(fields);
    // Without fields the tag is left out altogether instead of being written empty.
    if (ok && !description.empty()) {
        ok = TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    }
    if (ok && pages > 1) {
        // The tag counts pages from 0, so page 1 of 3 is stored as 0 and 3. Its values are 16 bits
        // wide, hence the cap on the total.
        ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
             TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page - 1),
                          static_cast<uint16_t>(std::min<int32_t>(pages, 65535)));
    }
    return ok;
}

// ": No space left on device" for a failed write, where the system said so.
std::string systemSays(int err) {
    std::string system = writeErrorText(err);
    return system.empty() ? "" : ": " + system;
}

// For readers that treat an unreadable file as an error. readTiffStrip calls openTiff itself,
// because there the same failure is an ordinary "no".
TiffHandle openTiffForReading(const std::string &path, TiffMessages &messages) {
    TiffHandle tif = openTiff(path, "r", messages);
    if (!tif) {
        throw Error("not a readable TIFF file" + libtiffSays(messages));
    }
    return tif;
}

// The pages of an open TIFF (its directories), counted from the first.
int32_t countPages(TIFF *tif, const TiffMessages &messages) {
    // Counting follows the chain of directories but leaves the current one in place, so the first
    // page is still loaded afterwards; readTiffPages depends on that.
    tdir_t n = TIFFNumberOfDirectories(tif);
    if (n == 0) {
        throw Error("damaged TIFF: no image directory" + libtiffSays(messages));
    }
    return static_cast<int32_t>(std::min<tdir_t>(n, INT32_MAX));
}

// Gives for example " (page 2 of 5)", and nothing for a single page, where the number would tell
// the user nothing.
std::string pageName(int32_t page, int32_t pages) {
    return pages > 1 ? " (page " + std::to_string(page) + " of " + std::to_string(pages) + ")" : "";
}

// The image of the current directory.
Image readDirectory(TIFF *tif, const TiffMessages &messages, uint64_t maxPixels) {
    const FormatReadOptions options{maxPixels, -1};
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // TIFF defines no default for these two tags, so a directory without them cannot be read.
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        throw Error("damaged TIFF: no image width or length" + libtiffSays(messages));
    }
    // Both tags default to 1 in TIFF, so a file that omits them passes as bilevel.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (bits != 1 || samples != 1) {
        throw Error("not a bilevel TIFF (" + std::to_string(samples) + " sample(s) of " +
                    std::to_string(bits) + " bits per pixel)");
    }
    // libtiff supplies no default here. A missing tag is taken as white-is-zero, as readTiffStrip
    // also does through its initial value.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        photometric = PHOTOMETRIC_MINISWHITE;
    }
    if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK) {
        throw Error("not a bilevel TIFF (photometric interpretation " +
                    std::to_string(photometric) + ")");
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    int xDpi = 0, yDpi = 0;
    readResolution(tif, xDpi, yDpi);

    Image b = allocateBitmap(width, height, options.maxPixels);
    char *description = nullptr;
    // The string belongs to libtiff and lasts only while this directory is loaded: it is parsed at
    // once and must not be freed.
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description != nullptr) {
        readFieldLines(description, b.fields);
    }
    b.xDpi = xDpi;
    b.yDpi = yDpi;
    // An orientation outside 1 to 8 does not reject the page; it is read with perspective 1.
    b.perspective =
        orientation >= 1 && orientation <= 8 ? perspectiveFromTiffOrientation(orientation) : 1;
    // The bytes that hold pixels in one row. The stride may be larger, so copying and inverting go
    // by this count.
    const int64_t bytes = rowBytes(b.width);

    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileSize = TIFFTileSize(tif);
        const tmsize_t tileRow = TIFFTileRowSize(tif);
        // A zero side would keep the loops below from advancing. A width divisible by 8 makes each
        // tile start on a byte boundary, so rows can be copied without shifting bits. The last
        // test keeps the copies inside the buffer: a 256 x 256 tile has rows of 32 bytes, and 32 *
        // 256 is its size of 8192.
        if (tw == 0 || th == 0 || tw % 8 != 0 || tileSize <= 0 || tileRow <= 0 ||
            static_cast<uint64_t>(tileRow) * th > static_cast<uint64_t>(tileSize)) {
            throw Error("damaged TIFF: bad tile size" + libtiffSays(messages));
        }
        // The tile buffer is the host's too: it answers to the pixel limit.
        if (uint64_t{tw} * th > options.maxPixels) {
            throw Error("damaged TIFF: its tiles of " + std::to_string(tw) + " x " +
                        std::to_string(th) + " are over the pixel limit of " +
                        std::to_string(options.maxPixels) + " pixels");
        }
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
        for (uint32_t ty = 0; ty < height; ty += th) {
            for (uint32_t tx = 0; tx < width; tx += tw) {
                ttile_t t = TIFFComputeTile(tif, tx, ty, 0, 0);
                if (TIFFReadEncodedTile(tif, t, tile.data(), tileSize) < 0) {
                    throw Error("damaged TIFF: tile " + std::to_string(t) + " cannot be decoded" +
                                libtiffSays(messages));
                }
                // Tiles at the right and bottom edges reach past the image and are cut. With 75
                // bytes a row and 256 pixel tiles, the tile at tx 512 starts at byte 64 and gives
                // min(32, 11) = 11 bytes. With a height of 300, the tile at ty 256 gives 44 rows.
                const int64_t x0 = tx / 8;
                const int64_t n = std::min<int64_t>(tileRow, bytes - x0);
                const uint32_t rows = std::min(th, height - ty);
                for (uint32_t r = 0; r < rows; ++r) {
                    std::memcpy(b.row(static_cast<int32_t>(ty + r)) + x0,
                                tile.data() + static_cast<size_t>(r) * tileRow,
                                static_cast<size_t>(n));
                }
            }
        }
    } else {
        // TIFFReadScanline decodes straight into the bitmap row and writes a full scanline, so a
        // scanline longer than the stride would run over the next row or past the end.
        if (TIFFScanlineSize64(tif) > static_cast<uint64_t>(b.stride)) {
            throw Error("damaged TIFF: bad scanline size" + libtiffSays(messages));
        }
        // Rows are asked for in ascending order, since compressed data within a strip can only be
        // decoded forwards.
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, b.row(static_cast<int32_t>(y)), y, 0) < 0) {
                throw Error("damaged TIFF: row " + std::to_string(y) + " of " +
                            std::to_string(height) + " cannot be decoded" + libtiffSays(messages));
            }
        }
    }
    // In such a file a set bit is white, so each byte is flipped to make set bits black: 0xF0
    // becomes 0x0F.
    if (photometric == PHOTOMETRIC_MINISBLACK) {
        for (int32_t y = 0; y < b.height; ++y) {
            uint8_t *row = b.row(y);
            for (int64_t i = 0; i < bytes; ++i) {
                row[i] = static_cast<uint8_t>(~row[i]);
            }
        }
    }
    // This has to follow the inversion, which turns zero padding bits into ones. Tile data can
    // also carry stray bits past the width, such as the last 6 bits of a 10 pixel row.
    clearPadding(b);
    return b;
}

// Writes one image as the current directory; false on failure.
bool writeDirectory(TIFF *t, const Image &bitmap, int32_t page, int32_t pages) {
    // The tags come before the first row, because libtiff needs them to set up the encoder and
    // refuses to change the layout once writing has begun.
    bool ok = setPageTags(t, bitmap.width, bitmap.height, bitmap.xDpi, bitmap.yDpi,
                          bitmap.perspective, bitmap.fields, page, pages);
    const size_t bytes = static_cast<size_t>(rowBytes(bitmap.width));
    std::vector<uint8_t> scratch(bytes);
    for (int32_t y = 0; ok && y < bitmap.height; ++y) {
        // libtiff may work in the row it is handed: give it a copy.
        std::memcpy(scratch.data(), bitmap.row(y), bytes);
        ok = TIFFWriteScanline(t, scratch.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    return ok;
}

}  // namespace

// Reads the directories only; no pixels are decoded and no pixel limit applies.
int32_t tiffPageCount(const std::string &path) {
    TiffMessages messages;
    TiffHandle tif = openTiffForReading(path, messages);
    return countPages(tif.get(), messages);
}

Image readTiff(const std::string &path, const FormatReadOptions &options, int32_t page) {
    TiffMessages messages;
    TiffHandle tif = openTiffForReading(path, messages);
    const int32_t pages = countPages(tif.get(), messages);
    // Page 0 means that the caller named no page. That is accepted for a single-page file, but
    // with several pages the choice is not made silently.
    if (page == 0 && pages > 1) {
        throw Error(ErrorCode::kArgument,
                    "the TIFF holds " + std::to_string(pages) + " pages; choose one of them");
    }
    const int32_t wanted = std::max(page, 1);
    if (wanted > pages) {
        throw Error(ErrorCode::kArgument, "there is no page " + std::to_string(wanted) +
                                              ": the TIFF holds " + std::to_string(pages) +
                                              (pages == 1 ? " page" : " pages"));
    }
    // libtiff counts directories from 0, so page 3 is directory 2.
    if (!TIFFSetDirectory(tif.get(), static_cast<tdir_t>(wanted - 1))) {
        throw Error("damaged TIFF: page " + std::to_string(wanted) + " cannot be read" +
                    libtiffSays(messages));
    }
    return readDirectory(tif.get(), messages, options.maxPixels);
}

// Gives all pages or throws: an error on a later page discards the images already read.
std::vector<Image> readTiffPages(const std::string &path, const FormatReadOptions &options) {
    TiffMessages messages;
    TiffHandle tif = openTiffForReading(path, messages);
    const int32_t pages = countPages(tif.get(), messages);
    std::vector<Image> out;
    // The pixels of the pages read so far. Each page is offered only what remains: with a limit of
    // 100 million and a first page of 30 million, the second may have 70 million.
    uint64_t pixels = 0;
    for (int32_t page = 1; page <= pages; ++page) {
        // Opening the file has already loaded the first directory. Advancing before page 1 would
        // skip it.
        if (page > 1 && !TIFFReadDirectory(tif.get())) {
            throw Error("damaged TIFF: page " + std::to_string(page) + " cannot be read" +
                        libtiffSays(messages));
        }
        // The pages together answer to the pixel limit.
        try {
            out.push_back(readDirectory(tif.get(), messages, options.maxPixels - pixels));
        } catch (const Error &e) {
            // The code and result code are passed on unchanged, so callers can still tell the
            // errors apart; only the page is added to the text.
            throw Error(e.code(), e.what() + pageName(page, pages), e.resultCode());
        }
        // Widened before multiplying: 60000 x 60000 is 3.6 billion, more than an int32 holds.
        pixels += uint64_t{static_cast<uint32_t>(out.back().width)} *
                  static_cast<uint32_t>(out.back().height);
    }
    return out;
}

void writeTiffPages(std::span<const Image *const> images, const std::string &path) {
    TiffMessages messages;
    TiffHandle tif = openTiff(path, "w", messages);
    if (!tif) {
        throw Error("cannot create the TIFF" + libtiffSays(messages));
    }
    const auto pages = static_cast<int32_t>(images.size());
    for (int32_t page = 1; page <= pages; ++page) {
        // TIFFWriteDirectory ends the page and starts an empty directory, which is why the tags
        // are set afresh for each image.
        bool ok = writeDirectory(tif.get(), *images[static_cast<size_t>(page - 1)], page, pages) &&
                  TIFFWriteDirectory(tif.get()) == 1;
        if (!ok) {
            throw Error(ErrorCode::kIo, "cannot write the TIFF" + pageName(page, pages) +
                                            systemSays(errno) + libtiffSays(messages));
        }
    }
    // TIFFClose returns no status, so a write that failed only while closing would go unnoticed.
    // Flushing here lets the failure be thrown.
    if (TIFFFlush(tif.get()) != 1) {
        throw Error(ErrorCode::kIo,
                    "cannot write the TIFF" + systemSays(errno) + libtiffSays(messages));
    }
}

// With an array of one the page count is 1, so the file carries no page number tags.
void writeTiff(const Image &bitmap, const std::string &path) {
    const Image *one[] = {&bitmap};
    writeTiffPages(one, path);
}

// Hands over the Group 4 data without decoding it. An empty result means that the file cannot be
// taken over in this form, be it unreadable, damaged or merely laid out differently.
std::optional<CodedImage> readTiffStrip(const std::string &path, uint64_t maxBytes) {
    TiffMessages messages;
    TiffHandle tif = openTiff(path, "r", messages);
    if (!tif) {
        return std::nullopt;
    }
    TIFF *t = tif.get();
    uint32_t width = 0, height = 0;
    // TIFFGetField leaves its variable untouched when the tag is absent, so these initial values
    // stand for missing tags.
    uint16_t compression = 0, bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t fill = FILLORDER_MSB2LSB, orientation = ORIENTATION_TOPLEFT;
    uint32_t t6options = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_GROUP4OPTIONS, &t6options);
    // Black on white, most significant bit first, no uncompressed mode, and
    // one strip: the strip is then one stream as the other kinds hold it.
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) || width < 1 || height < 1 ||
        width > INT32_MAX || height > INT32_MAX || compression != COMPRESSION_CCITTFAX4 ||
        bits != 1 || samples != 1 || fill != FILLORDER_MSB2LSB ||
        photometric != PHOTOMETRIC_MINISWHITE || (t6options & GROUP4OPT_UNCOMPRESSED) != 0 ||
        TIFFIsTiled(t) || TIFFNumberOfStrips(t) != 1 || orientation < 1 || orientation > 8 ||
        TIFFNumberOfDirectories(t) != 1) {
        return std::nullopt;
    }
    // The strip's byte count is the file's word: it must lie within the
    // file before anything is allocated for it.
    uint64_t *counts = nullptr;
    // Both pointers will refer to arrays owned by libtiff, which must not be freed here.
    uint64_t *offsets = nullptr;
    const toff_t fileSize = TIFFGetSizeProc(t)(TIFFClientdata(t));
    // The offset is tested first so that the subtraction cannot wrap. In a file of 1000 bytes, a
    // strip at 900 claiming 200 is refused, as only 100 remain; adding offset and count instead
    // could overflow 64 bits.
    if (!TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) || counts == nullptr ||
        !TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) || offsets == nullptr || counts[0] == 0 ||
        counts[0] > maxBytes || offsets[0] > fileSize || counts[0] > fileSize - offsets[0]) {
        return std::nullopt;
    }
    CodedImage c;
    c.width = static_cast<int32_t>(width);
    c.height = static_cast<int32_t>(height);
    readResolution(t, c.xDpi, c.yDpi);
    // No fallback is needed as in readDirectory: orientations outside 1 to 8 were turned away
    // above.
    c.perspective = perspectiveFromTiffOrientation(orientation);
    char *description = nullptr;
    if (TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &description) && description != nullptr) {
        readFieldLines(description, c.fields);
    }
    c.data.resize(static_cast<size_t>(counts[0]));
    tmsize_t n = TIFFReadRawStrip(t, 0, c.data.data(), static_cast<tmsize_t>(c.data.size()));
    if (n <= 0) {
        return std::nullopt;
    }
    // Keeps only the bytes actually delivered, should they be fewer than the count in the tag.
    c.data.resize(static_cast<size_t>(n));
    return c;
}

// The data is written as it stands, so it must already be Group 4 for the stated size, most
// significant bit first and black on white: that is what setPageTags declares, and nothing here
// checks it.
void writeTiffStrips(std::span<const CodedImage *const> pages, const std::string &path) {
    TiffMessages messages;
    TiffHandle tif = openTiff(path, "w", messages);
    if (!tif) {
        throw Error("cannot create the TIFF" + libtiffSays(messages));
    }
    TIFF *t = tif.get();
    const auto count = static_cast<int32_t>(pages.size());
    bool ok = true;
    for (int32_t i = 0; ok && i < count; ++i) {
        const CodedImage &c = *pages[static_cast<size_t>(i)];
        ok = setPageTags(t, c.width, c.height, c.xDpi, c.yDpi, c.perspective, c.fields, i + 1,
                         count) &&
             TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(c.data.data()),
                               static_cast<tmsize_t>(c.data.size())) ==
                 static_cast<tmsize_t>(c.data.size()) &&
             (count == 1 || TIFFWriteDirectory(t) == 1);
    }
    // A single page has had no TIFFWriteDirectory call, so its directory is written by this flush,
    // where a failure can still be reported.
    ok = ok && TIFFFlush(t) == 1;
    if (!ok) {
        throw Error("cannot write the TIFF" + libtiffSays(messages));
    }
}

}  // namespace calsg4
