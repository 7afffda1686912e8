// encode.cpp - turning, grey PNG through libcalsg4, 1-bit PNG through
// libpng and JPEG through libjpeg-turbo, all in memory.
#include "serve/encode.h"

#include <png.h>
#include <stdio.h>

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace calsg4::serve {

// The direct path needs the output to match the region's size and the region to lie inside the
// image. Scaling, or a region that crosses an edge, goes to renderGrey, because the loop below
// indexes rows and bytes without bounds checks.
GreyImage renderRegion(const Image &image, const Region &region, int32_t outWidth,
                       int32_t outHeight) {
    if (outWidth != region.width || outHeight != region.height || region.x < 0 || region.y < 0 ||
        region.x + region.width > image.width || region.y + region.height > image.height) {
        return renderGrey(image, region, outWidth, outHeight);
    }
    GreyImage out;
    out.width = outWidth;
    out.height = outHeight;
    out.pixels.resize(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight));
    uint8_t *dst = out.pixels.data();
    for (int64_t y = 0; y < region.height; ++y) {
        const uint8_t *row = image.row(static_cast<int32_t>(region.y + y));
        // Bits are packed with the leftmost pixel in the top bit, and a set bit is black. For x =
        // 10 this reads byte 1 and shifts it right by 5.
        for (int64_t x = region.x; x < region.x + region.width; ++x) {
            *dst++ = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
        }
    }
    return out;
}

// Takes the image by value, so mirroring works in place on the function's own copy. Mirroring must
// come before turning, because the two orders give different results for quarter turns.
GreyImage orient(GreyImage image, int rotation, bool mirror) {
    const int32_t w = image.width;
    const int32_t h = image.height;
    if (mirror) {
        for (int32_t y = 0; y < h; ++y) {
            uint8_t *row = image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
            std::reverse(row, row + w);
        }
    }
    if (rotation == 0) {
        return image;
    }
    GreyImage out;
    const bool quarter = rotation == 90 || rotation == 270;
    out.width = quarter ? h : w;
    out.height = quarter ? w : h;
    // A turn moves pixels without adding or dropping any, so the buffer size stays the same and
    // only the row length changes.
    out.pixels.resize(image.pixels.size());
    const uint8_t *src = image.pixels.data();
    uint8_t *dst = out.pixels.data();
    const size_t ow = static_cast<size_t>(out.width);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *row = src + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x) {
            // Pixel (x, y) lands at (dx, dy). In an image 3 wide and 2 high turned by 90, the top
            // left pixel goes to dx = 1, dy = 0, the right end of the new top row, which is 2
            // wide.
            size_t dx = 0;
            size_t dy = 0;
            if (rotation == 90) {  // the left column becomes the top row
                dx = static_cast<size_t>(h - 1 - y);
                dy = static_cast<size_t>(x);
            } else if (rotation == 180) {
                dx = static_cast<size_t>(w - 1 - x);
                dy = static_cast<size_t>(h - 1 - y);
            } else {  // 270: the top row becomes the left column, bottom up
                dx = static_cast<size_t>(y);
                dy = static_cast<size_t>(w - 1 - x);
            }
            dst[dy * ow + dx] = row[x];
        }
    }
    return out;
}

namespace {

// libpng calls this with each piece of coded output; the io pointer is the string that encodePng
// registered.
void pngAppend(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::string *>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char *>(data), length);
}

// Must exist although it does nothing: given a null flush function, libpng may fall back to one
// that treats the io pointer as a FILE.
void pngFlush(png_structp) {}

// Writes rows of `depth` bits (1 here; libcalsg4 writes the 8-bit ones);
// the rows are made one at a time by fill.
template <typename Fill>
std::string encodePng(const GreyImage &image, int depth, size_t rowBytes, Fill fill) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        throw Error(ErrorCode::kIo, "PNG: out of memory");
    }
    png_infop info = png_create_info_struct(png);
    // Allocated before setjmp, so that an error jump does not skip its construction and the throw
    // below still releases it.
    std::vector<uint8_t> row(rowBytes);
    // libpng reports errors by jumping back here, which makes setjmp return nonzero. The structs
    // are freed and the failure continues as a C++ exception.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Error(ErrorCode::kIo, "PNG: the image could not be coded");
    }
    png_set_write_fn(png, &out, pngAppend, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), depth, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Tiles are made on request: fast coding matters more than the last few
    // per cent of size.
    png_set_compression_level(png, 3);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int32_t y = 0; y < image.height; ++y) {
        // The same buffer serves every row, so fill must set all of its bytes or remains of the
        // previous row would be coded.
        fill(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::string encodePngGrey(const GreyImage &image) {
    std::vector<uint8_t> bytes;
    writeGreyPng(image, Destination::memory(bytes));
    return std::string(bytes.begin(), bytes.end());
}

std::string encodePngBitonal(const GreyImage &image) {
    const size_t w = static_cast<size_t>(image.width);
    // Rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes.
    return encodePng(image, 1, (w + 7) / 8, [&](int32_t y, uint8_t *row) {
        const uint8_t *src = image.pixels.data() + static_cast<size_t>(y) * w;
        // The loop only sets bits, so the black ones, and the padding, come from this clearing.
        std::memset(row, 0, (w + 7) / 8);
        for (size_t x = 0; x < w; ++x) {
            if (src[x] >= 128) {  // 1 is white in a grey PNG
                row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
            }
        }
    });
}

namespace {

// manager must stay the first member: jpegFail receives a pointer to it and casts that back to the
// whole struct.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. An error_exit handler must not
// return, hence the jump.
void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegFailure *>(info->err)->jump, 1);
}

}  // namespace

std::string encodeJpeg(const GreyImage &image, int quality, bool bitonal) {
    jpeg_compress_struct info{};
    JpegFailure failure{};
    // jpeg_std_error fills in the whole manager, so error_exit can only be replaced after it.
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFail;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> row(static_cast<size_t>(image.width));
    // Set before jpeg_create_compress, since that call can already report an error through the
    // handler.
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw Error(ErrorCode::kIo, "JPEG: the image could not be coded");
    }
    jpeg_create_compress(&info);
    // Starting from a null buffer, libjpeg allocates the output itself with malloc, and the caller
    // has to free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // Reads in_color_space, so the colour space must be set first; it also resets the quality, so
    // jpeg_set_quality must follow.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const size_t w = static_cast<size_t>(image.width);
    // jpeg_write_scanlines advances next_scanline, which serves as the row counter and ends the
    // loop.
    while (info.next_scanline < info.image_height) {
        const uint8_t *src = image.pixels.data() + static_cast<size_t>(info.next_scanline) * w;
        if (bitonal) {
            for (size_t x = 0; x < w; ++x) {
                row[x] = src[x] >= 128 ? 255 : 0;
            }
        } else {
            std::memcpy(row.data(), src, w);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes out what is still pending and settles buffer and size, so the copy into out must come
    // after it.
    jpeg_finish_compress(&info);
    std::string out(reinterpret_cast<const char *>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

}  // namespace calsg4::serve
