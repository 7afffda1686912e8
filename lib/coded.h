// coded.h - images as their Group 4 data: the single stream of an untiled
// CALS file or a one-strip Group 4 TIFF, checked, and written into those
// kinds as it is, without decoding and coding it again.
#ifndef CALSG4_LIB_CODED_H
#define CALSG4_LIB_CODED_H

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calsg4/calsg4.hpp"

namespace calsg4 {

// True when the data decode with calsg4's codec (the one the filter uses)
// to exactly width x height pixels; nothing is written anywhere.
bool decodesToSize(const CodedImage &coded);

// The stored rows coded as one stream, with the image's size, resolution
// and perspective.
CodedImage encodeImage(const Image &image);

// Every page as Group 4 data: coded data as they are, images checked and
// coded into `coded` (which must outlive the pointers).
std::vector<const CodedImage *> codedPages(std::span<const Page> pages,
                                           std::vector<CodedImage> &coded);

// The Group 4 data of the file at `path` when it holds one stream that
// passes the check (an untiled CALS file, a one-strip Group 4 TIFF of black
// on white, a PDF page of one Group 4 image); nullopt otherwise.
std::optional<CodedImage> readCodedPath(const std::string &path, const ReadOptions &options);

// An untiled CALS file of the data: the header the filter writes for an
// image of this size, resolution and perspective, then the data. Checked
// by reading the header back through the filter.
void writeCodedCals(const CodedImage &coded, const std::string &path);

// Writes Group 4 data of any kind into `path`: as they are for CALS type
// 1, TIFF and PDF, decoded first for the others.
void writeCodedPath(const CodedImage &coded, Kind kind, const std::string &path,
                    const WriteOptions &options);

// TIFF (tiff_io.cpp): the strip of a one-page, one-strip, black-on-white
// Group 4 TIFF, unchecked; nullopt for any other TIFF. And a Group 4 TIFF
// of a page per image, each page's one strip its data.
std::optional<CodedImage> readTiffStrip(const std::string &path, uint64_t maxBytes);
void writeTiffStrips(std::span<const CodedImage *const> pages, const std::string &path);

}  // namespace calsg4

#endif  // CALSG4_LIB_CODED_H
