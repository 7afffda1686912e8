// formats.h - the image files calsg4 reads and writes itself: PBM (P1 and
// P4), PNG (libpng) and TIFF (libtiff). Every reader sizes its bitmap from
// the file's width and height in 64-bit arithmetic and refuses sizes over the
// pixel limit before allocating; every failure is a CliError in words.
#ifndef CALSG4_CLI_FORMATS_H
#define CALSG4_CLI_FORMATS_H

#include <cstdint>
#include <string>

#include "cli/bitmap.h"

namespace calsg4 {

struct ReadOptions {
    uint64_t maxPixels = kDefaultMaxPixels;
    int threshold = -1;  // 0..255 for grey or colour PNG; -1 refuses them
};

// What a file's first bytes say it is.
enum class FileKind { kPbm, kPng, kTiff, kOther };
FileKind sniffFile(const std::string &path);

// PBM: dpi is 0 (the format has none) and perspective 1.
Bitmap readPbm(const std::string &path, const ReadOptions &options);
void writePbm(const Bitmap &bitmap, const std::string &path);  // binary P4

// PNG: 1-bit grey directly; anything else only with a threshold (a pixel
// whose grey level, 0 black to 255 white, is below it becomes black).
// Resolution from pHYs in pixels per metre.
Bitmap readPng(const std::string &path, const ReadOptions &options);
void writePng(const Bitmap &bitmap, const std::string &path);  // 1-bit grey, pHYs

// TIFF: the first image, bilevel (1 sample of 1 bit), any compression
// libtiff decodes, strips or tiles; the Orientation tag gives the
// perspective. Written as Group 4 with resolution and Orientation.
Bitmap readTiff(const std::string &path, const ReadOptions &options);
void writeTiff(const Bitmap &bitmap, const std::string &path);

// Clears the bits after the last pixel of every row.
void clearPadding(Bitmap &bitmap);

}  // namespace calsg4

#endif  // CALSG4_CLI_FORMATS_H
