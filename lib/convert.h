// convert.h - reading any kind into an Image and writing one in any kind,
// on files named by path (the library's sources and destinations end here).
#ifndef CALSG4_LIB_CONVERT_H
#define CALSG4_LIB_CONVERT_H

#include <span>
#include <string>
#include <vector>

#include "calsg4/calsg4.hpp"

namespace calsg4 {

// The filter's format id of a kind, 0 for the kinds calsg4 writes itself.
int formatIdOfKind(Kind kind);

// Reads PBM, PNG, TIFF or one of the filter's kinds from a file.
Image readPath(const std::string &path, const ReadOptions &options);

// What the file at `path` holds.
Info infoPath(const std::string &path, const ReadOptions &options);

// Writes the image in `kind` into the file `path` (which the caller has
// created, e.g. as the temporary of an atomic save), turned as the kind
// needs: upright for PBM and PNG unless keepOrientation, upright for the
// tiled G4 kind, which records no orientation.
void writePath(const Image &image, Kind kind, const std::string &path, const WriteOptions &options);

// Every page of the file at `path`; see readPages, infoPages.
std::vector<Image> readPagesPath(const std::string &path, const ReadOptions &options);
std::vector<Info> infoPagesPath(const std::string &path, const ReadOptions &options);

// Writes several images as the pages of one file of `kind` (which holds pages).
void writePagesPath(std::span<const Image> images, Kind kind, const std::string &path,
                    const WriteOptions &options);

// Error when the image cannot be written (no pixels, perspective outside 1..8).
void checkWritable(const Image &image);

// Writes finished bytes to a destination: a path is replaced atomically, a
// byte vector replaced, a descriptor written to.
void writeBytes(const Destination &destination, const std::vector<uint8_t> &bytes);

}  // namespace calsg4

#endif  // CALSG4_LIB_CONVERT_H
