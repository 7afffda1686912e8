// formats.h - the image files calsg4 reads and writes itself: PBM (P1 and
// P4), PNG (libpng) and TIFF (libtiff). Every reader sizes its bitmap from
// the file's width and height in 64-bit arithmetic and refuses sizes over the
// pixel limit before allocating; every failure is a Error in words.
#ifndef CALSG4_LIB_FORMATS_H
#define CALSG4_LIB_FORMATS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/bitmap.h"

namespace calsg4 {

struct FormatReadOptions {
    uint64_t maxPixels = kDefaultMaxPixels;
    int threshold = -1;  // 0..255 for grey or colour PNG; -1 refuses them
};

// What a file's first bytes say it is.
enum class FileKind { kPbm, kPng, kTiff, kPdf, kOther };
FileKind sniffFile(const std::string &path);

// PBM: dpi is 0 (the format has none) and perspective 1.
Image readPbm(const std::string &path, const FormatReadOptions &options);
void writePbm(const Image &bitmap, const std::string &path);  // binary P4

// PNG: 1-bit grey directly; anything else only with a threshold (a pixel
// whose grey level, 0 black to 255 white, is below it becomes black).
// Resolution from pHYs in pixels per metre.
Image readPng(const std::string &path, const FormatReadOptions &options);
void writePng(const Image &bitmap, const std::string &path);  // 1-bit grey, pHYs

// TIFF: the first image, bilevel (1 sample of 1 bit), any compression
// libtiff decodes, strips or tiles; the Orientation tag gives the
// perspective. Written as Group 4 with resolution and Orientation.
// The document fields travel in ImageDescription as "key: value" lines.
// Pages: `page` from 1; 0 refuses a file of several pages.
Image readTiff(const std::string &path, const FormatReadOptions &options, int32_t page = 1);
int32_t tiffPageCount(const std::string &path);
// Every page; the pixel limit bounds them together.
std::vector<Image> readTiffPages(const std::string &path, const FormatReadOptions &options);
void writeTiff(const Image &bitmap, const std::string &path);
// One page per image, each with its resolution, Orientation, fields and
// PageNumber.
void writeTiffPages(std::span<const Image *const> images, const std::string &path);

// Clears the bits after the last pixel of every row.
void clearPadding(Image &bitmap);

}  // namespace calsg4

#endif  // CALSG4_LIB_FORMATS_H
