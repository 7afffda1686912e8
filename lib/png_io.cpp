// PNG through libpng. libpng reports errors by longjmp, so every libpng call
// sits in a small function whose frame holds nothing with a destructor; the
// C++ objects live in the callers.
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/bitmap.h"
#include "lib/fields.h"
#include "lib/formats.h"

namespace calsg4 {
namespace {

struct PngContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE *file = nullptr;
    char message[256] = {};
};

void onPngError(png_structp png, png_const_charp msg) {
    auto *ctx = static_cast<PngContext *>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// libpng allocates an ancillary chunk (text, profiles, unknown chunks) as
// large as its length field claims before it reads a byte of it, and its
// own chunk limit does not cover text: a PNG of 45 bytes claiming a 2 GiB
// tEXt chunk made it take 2 GiB. So the chunks are walked first, and one
// whose length runs past the end of the file is refused before libpng sees
// it; every chunk then costs at most the bytes the file really holds (and
// the input limits bound those). What inflating compressed text and
// profiles makes is not in the file, so it has a bound of its own:
//   kPngInflatedMax:   the most one compressed chunk may inflate to; a
//                      longer one is dropped with a warning (no ancillary
//                      chunk a bilevel image needs comes near: a palette is
//                      768 bytes, pHYs 9, a text field a few hundred);
//   kPngChunkCacheMax: how many text and unknown chunks libpng keeps.
// Inflated chunks thus cost at most 4 MiB x 64 = 256 MiB, against the
// unbounded gigabytes a few bytes could claim before.
constexpr png_alloc_size_t kPngInflatedMax = png_alloc_size_t{4} << 20;
constexpr png_uint_32 kPngChunkCacheMax = 64;

uint32_t bigEndian32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Walks the chunks of the PNG file `f` (from its start, up to IEND) before
// libpng sees them, and says in words why one is refused: a length running
// past the end of the file (libpng would allocate it first, then fail to
// read it). Empty when all is well; leaves the file at its start.
std::string checkPngChunks(std::FILE *f) {
    if (std::fseek(f, 0, SEEK_END) != 0) {
        return "";  // not seekable: libpng's own checks are all there is
    }
    const long fileSize = std::ftell(f);
    long at = 8;  // past the signature
    std::string why;
    while (at + 8 <= fileSize && why.empty()) {
        unsigned char head[8];
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8) {
            break;
        }
        const uint32_t length = bigEndian32(head);
        std::string type(reinterpret_cast<const char *>(head + 4), 4);
        for (char &c : type) {
            c = c >= 0x20 && c < 0x7F ? c : '?';
        }
        const long left = fileSize - at - 12;  // after the length, type and CRC
        if (length > 0x7FFFFFFFu || static_cast<long>(length) > left) {
            why = "damaged PNG: the chunk " + type + " claims " + std::to_string(length) +
                  " bytes, more than the " + std::to_string(left < 0 ? 0 : left) +
                  " left in the file (it is cut short)";
        } else if (type == "IEND") {
            break;
        }
        at += 12 + static_cast<long>(length);
    }
    std::rewind(f);
    return why;
}

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    int xDpi = 0, yDpi = 0;
    // For a 1-bit palette image: whether index 0 and index 1 are dark.
    bool paletteDark[2] = {false, false};
    DocumentFields fields;  // from text chunks whose keyword names a field
};

bool pngReadHeader(PngContext *ctx, PngHeader *h) {
    if (setjmp(png_jmpbuf(ctx->png))) {
        return false;
    }
    png_init_io(ctx->png, ctx->file);
    // The CLI applies its own pixel limit; lift libpng's default width and
    // height cap of 1,000,000 so that the limit is the one that speaks.
    png_set_user_limits(ctx->png, 0x7fffffffL, 0x7fffffffL);
    png_set_chunk_malloc_max(ctx->png, kPngInflatedMax);
    png_set_chunk_cache_max(ctx->png, kPngChunkCacheMax);
    png_read_info(ctx->png, ctx->info);
    png_get_IHDR(ctx->png, ctx->info, &h->width, &h->height, &h->bitDepth, &h->colorType,
                 &h->interlace, nullptr, nullptr);
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if (png_get_pHYs(ctx->png, ctx->info, &rx, &ry, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
        rx > 0 && ry > 0) {
        h->xDpi = static_cast<int>(std::lround(rx * 0.0254));
        h->yDpi = static_cast<int>(std::lround(ry * 0.0254));
    }
    png_textp texts = nullptr;
    int textCount = 0;
    png_get_text(ctx->png, ctx->info, &texts, &textCount);
    for (int i = 0; i < textCount; ++i) {
        std::string *field = h->fields.find(texts[i].key);
        if (field != nullptr && texts[i].text != nullptr) {
            field->assign(texts[i].text, texts[i].text_length);
        }
    }
    png_colorp palette = nullptr;
    int entries = 0;
    if (h->colorType == PNG_COLOR_TYPE_PALETTE &&
        png_get_PLTE(ctx->png, ctx->info, &palette, &entries) != 0) {
        for (int i = 0; i < 2 && i < entries; ++i) {
            // Rec. 601 luma, as for the threshold.
            int luma =
                (299 * palette[i].red + 587 * palette[i].green + 114 * palette[i].blue) / 1000;
            h->paletteDark[i] = luma < 128;
        }
    }
    return true;
}

// 1-bit grey: rows straight into the bitmap (0 = black in PNG).
bool pngReadBilevel(PngContext *ctx, Image *b, int passes) {
    if (setjmp(png_jmpbuf(ctx->png))) {
        return false;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (int32_t y = 0; y < b->height; ++y) {
            png_read_row(ctx->png, b->row(y), nullptr);
        }
    }
    png_read_end(ctx->png, nullptr);
    return true;
}

// Grey or colour reduced to 8-bit grey, one row at a time (or the whole
// image when interlaced), then thresholded.
bool pngReadGrey(PngContext *ctx, Image *b, uint8_t *grey, size_t greyRows, int passes,
                 int threshold) {
    if (setjmp(png_jmpbuf(ctx->png))) {
        return false;
    }
    const size_t w = static_cast<size_t>(b->width);
    for (int pass = 0; pass < passes; ++pass) {
        for (int32_t y = 0; y < b->height; ++y) {
            uint8_t *g = grey + (greyRows == 1 ? 0 : static_cast<size_t>(y) * w);
            png_read_row(ctx->png, g, nullptr);
            if (pass + 1 == passes) {
                uint8_t *row = b->row(y);
                for (size_t x = 0; x < w; ++x) {
                    if (g[x] < threshold) {
                        row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
                    }
                }
            }
        }
    }
    png_read_end(ctx->png, nullptr);
    return true;
}

bool pngSetGreyTransforms(PngContext *ctx, int *passes) {
    if (setjmp(png_jmpbuf(ctx->png))) {
        return false;
    }
    png_set_expand(ctx->png);
    png_set_strip_16(ctx->png);
    png_set_strip_alpha(ctx->png);
    png_set_rgb_to_gray_fixed(ctx->png, 1, -1, -1);
    *passes = png_set_interlace_handling(ctx->png);
    png_read_update_info(ctx->png, ctx->info);
    return true;
}

bool pngSetBilevelTransforms(PngContext *ctx, int *passes) {
    if (setjmp(png_jmpbuf(ctx->png))) {
        return false;
    }
    *passes = png_set_interlace_handling(ctx->png);
    png_read_update_info(ctx->png, ctx->info);
    return true;
}

bool pngWrite(PngContext *ctx, const Image *b, uint8_t *scratch, png_textp texts, int textCount) {
    if (setjmp(png_jmpbuf(ctx->png))) {
        return false;
    }
    png_init_io(ctx->png, ctx->file);
    png_set_IHDR(ctx->png, ctx->info, static_cast<png_uint_32>(b->width),
                 static_cast<png_uint_32>(b->height), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const int xDpi = b->xDpi > 0 ? b->xDpi : kDefaultDpi;
    const int yDpi = b->yDpi > 0 ? b->yDpi : xDpi;
    png_set_pHYs(ctx->png, ctx->info, static_cast<png_uint_32>(std::lround(xDpi / 0.0254)),
                 static_cast<png_uint_32>(std::lround(yDpi / 0.0254)), PNG_RESOLUTION_METER);
    if (textCount > 0) {
        png_set_text(ctx->png, ctx->info, texts, textCount);
    }
    png_set_filter(ctx->png, 0, PNG_FILTER_NONE);
    png_write_info(ctx->png, ctx->info);
    const size_t bytes = static_cast<size_t>(rowBytes(b->width));
    const int rest = b->width % 8;
    for (int32_t y = 0; y < b->height; ++y) {
        const uint8_t *src = b->row(y);
        for (size_t i = 0; i < bytes; ++i) {
            scratch[i] = static_cast<uint8_t>(~src[i]);
        }
        if (rest != 0) {
            scratch[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> rest);
        }
        png_write_row(ctx->png, scratch);
    }
    png_write_end(ctx->png, nullptr);
    return true;
}

const char *colourTypeName(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
            return "grey";
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return "grey with alpha";
        case PNG_COLOR_TYPE_PALETTE:
            return "palette";
        case PNG_COLOR_TYPE_RGB:
            return "RGB";
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return "RGB with alpha";
        default:
            return "unknown colour type";
    }
}

class PngReader {
  public:
    explicit PngReader(const std::string &path) {
        ctx_.file = std::fopen(path.c_str(), "rb");
        if (ctx_.file == nullptr) {
            throw Error(std::string("cannot open: ") + std::strerror(errno));
        }
        // libpng reads a chunk at a time; through stdio's page-sized buffer
        // the A0 drawing's PNG took a thousand reads.
        std::setvbuf(ctx_.file, buffer_.data(), _IOFBF, buffer_.size());
        ctx_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx_, onPngError, onPngWarning);
        if (ctx_.png != nullptr) {
            ctx_.info = png_create_info_struct(ctx_.png);
        }
        if (ctx_.info == nullptr) {
            throw Error("out of memory starting the PNG reader");
        }
    }
    ~PngReader() {
        if (ctx_.png != nullptr) {
            png_destroy_read_struct(&ctx_.png, ctx_.info ? &ctx_.info : nullptr, nullptr);
        }
        if (ctx_.file != nullptr) {
            std::fclose(ctx_.file);
        }
    }
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;

    PngContext *ctx() { return &ctx_; }
    [[noreturn]] void fail(const char *what) {
        throw Error(std::string(what) + ": " + ctx_.message);
    }

  private:
    std::vector<char> buffer_ = std::vector<char>(size_t{64} << 10);  // outlives the file
    PngContext ctx_;
};

}  // namespace

Image readPng(const std::string &path, const FormatReadOptions &options) {
    PngReader r(path);
    if (std::string why = checkPngChunks(r.ctx()->file); !why.empty()) {
        throw Error(why);
    }
    PngHeader h;
    if (!pngReadHeader(r.ctx(), &h)) {
        r.fail("not a readable PNG file");
    }
    // 1-bit grey, and 1-bit palette images (two colours), are read as they
    // stand; a palette entry darker than mid-grey is black.
    const bool bilevel =
        (h.colorType == PNG_COLOR_TYPE_GRAY || h.colorType == PNG_COLOR_TYPE_PALETTE) &&
        h.bitDepth == 1;
    if (!bilevel && options.threshold < 0) {
        throw Error(std::string("not a 1-bit PNG (") + colourTypeName(h.colorType) + ", " +
                    std::to_string(h.bitDepth) +
                    " bits per sample); give --threshold N (0-255) to make it black and "
                    "white");
    }
    Image b = allocateBitmap(h.width, h.height, options.maxPixels);
    b.xDpi = h.xDpi;
    b.yDpi = h.yDpi;
    b.perspective = 1;
    b.fields = h.fields;
    int passes = 1;
    if (bilevel) {
        if (!pngSetBilevelTransforms(r.ctx(), &passes) || !pngReadBilevel(r.ctx(), &b, passes)) {
            r.fail("damaged PNG");
        }
        // What a 0 bit and a 1 bit mean: grey 0 is black; palette entries
        // as their colours say.
        bool dark0 = true, dark1 = false;
        if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
            dark0 = h.paletteDark[0];
            dark1 = h.paletteDark[1];
        }
        const size_t bytes = static_cast<size_t>(rowBytes(b.width));
        for (int32_t y = 0; y < b.height; ++y) {
            uint8_t *row = b.row(y);
            for (size_t i = 0; i < bytes; ++i) {
                uint8_t v = row[i];
                row[i] = static_cast<uint8_t>((dark1 ? v : 0) | (dark0 ? ~v : 0));
            }
        }
        clearPadding(b);
    } else {
        if (!pngSetGreyTransforms(r.ctx(), &passes)) {
            r.fail("damaged PNG");
        }
        // Interlaced images need every grey row at once; the pixel limit
        // already bounds that buffer.
        size_t greyRows = passes > 1 ? static_cast<size_t>(b.height) : 1;
        std::vector<uint8_t> grey(greyRows * static_cast<size_t>(b.width));
        if (!pngReadGrey(r.ctx(), &b, grey.data(), greyRows, passes, options.threshold)) {
            r.fail("damaged PNG");
        }
    }
    return b;
}

void writePng(const Image &bitmap, const std::string &path) {
    PngContext ctx;
    ctx.file = std::fopen(path.c_str(), "wb");
    if (ctx.file == nullptr) {
        throw Error(std::string("cannot create: ") + std::strerror(errno));
    }
    ctx.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, onPngError, onPngWarning);
    if (ctx.png != nullptr) {
        ctx.info = png_create_info_struct(ctx.png);
    }
    std::vector<uint8_t> scratch(static_cast<size_t>(rowBytes(bitmap.width)));
    // One tEXt chunk per field given, its keyword the field's key.
    std::vector<std::string> keys;
    for (std::string_view key : DocumentFields::keys) {
        if (bitmap.fields.given(key)) {
            keys.emplace_back(key);
        }
    }
    std::vector<png_text> texts;
    for (const std::string &key : keys) {
        const std::string &value = fieldValue(bitmap.fields, key);
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char *>(key.c_str());
        t.text = const_cast<char *>(value.c_str());
        t.text_length = value.size();
        texts.push_back(t);
    }
    bool ok = ctx.info != nullptr &&
              pngWrite(&ctx, &bitmap, scratch.data(), texts.data(), static_cast<int>(texts.size()));
    if (ctx.png != nullptr) {
        png_destroy_write_struct(&ctx.png, ctx.info ? &ctx.info : nullptr);
    }
    int err = errno;
    bool closed = std::fclose(ctx.file) == 0;
    if (!ok) {
        std::string system = writeErrorText(err);
        throw Error(ErrorCode::kIo, std::string("cannot write the PNG: ") +
                                        (!system.empty()  ? system
                                         : ctx.message[0] ? ctx.message
                                                          : std::strerror(err)));
    }
    if (!closed) {
        throw Error(ErrorCode::kIo, std::string("cannot write the PNG: ") + std::strerror(errno));
    }
}

}  // namespace calsg4
