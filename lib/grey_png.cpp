// grey_png.cpp - 8-bit grey PNG, for previews and tiles: encoded in memory
// through libpng, then handed to the destination (a path replaced
// atomically, a byte vector, a descriptor). libpng reports errors by
// longjmp, so the libpng calls sit in one function whose frame holds nothing
// with a destructor.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "lib/convert.h"

namespace calsg4 {
namespace {

struct GreyPngContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> *out = nullptr;
    char message[256] = {};
};

void onError(png_structp png, png_const_charp msg) {
    auto *ctx = static_cast<GreyPngContext *>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, png_size_t length) {
    auto *ctx = static_cast<GreyPngContext *>(png_get_io_ptr(png));
    ctx->out->insert(ctx->out->end(), data, data + length);
}

void onFlush(png_structp) {}

bool encode(GreyPngContext *ctx, const GreyImage *image, int32_t dpi) {
    if (setjmp(png_jmpbuf(ctx->png))) {
        return false;
    }
    png_set_write_fn(ctx->png, ctx, onWrite, onFlush);
    png_set_IHDR(ctx->png, ctx->info, static_cast<png_uint_32>(image->width),
                 static_cast<png_uint_32>(image->height), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpi > 0) {
        const auto ppm = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
        png_set_pHYs(ctx->png, ctx->info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    // The Sub and Up filters suit line art reduced to grey and cost little.
    // zlib level 3: on an A0 preview at 1/8, a third faster than the usual
    // level 6 for a file 3% larger (previews and tiles are made on demand).
    png_set_filter(ctx->png, 0, PNG_FILTER_SUB | PNG_FILTER_UP);
    png_set_compression_level(ctx->png, 3);
    png_write_info(ctx->png, ctx->info);
    for (int32_t y = 0; y < image->height; ++y) {
        png_write_row(ctx->png, image->pixels.data() +
                                    static_cast<size_t>(y) * static_cast<size_t>(image->width));
    }
    png_write_end(ctx->png, nullptr);
    return true;
}

}  // namespace

void writeGreyPng(const GreyImage &image, const Destination &destination, int32_t dpi) {
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() !=
            static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
        throw Error(ErrorCode::kArgument, "the grey image to write has no pixels");
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(image.pixels.size() / 4 + 1024);
    GreyPngContext ctx;
    ctx.out = &bytes;
    ctx.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, onError, onWarning);
    if (ctx.png != nullptr) {
        ctx.info = png_create_info_struct(ctx.png);
    }
    bool ok = ctx.info != nullptr && encode(&ctx, &image, dpi);
    if (ctx.png != nullptr) {
        png_destroy_write_struct(&ctx.png, ctx.info ? &ctx.info : nullptr);
    }
    if (!ok) {
        throw Error(ErrorCode::kIo, std::string("cannot write the PNG: ") +
                                        (ctx.message[0] ? ctx.message : "out of memory"));
    }
    writeBytes(destination, bytes);
}

}  // namespace calsg4
