// convert.h - reading any kind into an Image and writing one in any kind,
// on files named by path (the library's sources and destinations end here).
#ifndef CALSG4_LIB_CONVERT_H
#define CALSG4_LIB_CONVERT_H

#include <functional>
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

// The sources and destinations as files by name: `reader` gets a name the
// source's bytes open under; `writer` gets the name of a new file (the
// temporary of an atomic save, or a memory file) that becomes the
// destination once it returns.
void withSourcePath(const Source &source, const ReadOptions &options,
                    const std::function<void(const std::string &)> &reader);
void withDestinationPath(const Destination &destination,
                         const std::function<void(const std::string &)> &writer);
// The kind the options or the destination's name give (Error for neither).
Kind destinationKind(const Destination &destination, const WriteOptions &options);

// Warns when the CALS file just written at `path` records another density
// than `dpi` (its kinds hold a few densities only).
void warnRecordedDensity(const std::string &path, Kind kind, int32_t dpi, const WarningSink &warn);

// Every page of the file at `path`; see readPages, infoPages.
std::vector<Image> readPagesPath(const std::string &path, const ReadOptions &options);
std::vector<Info> infoPagesPath(const std::string &path, const ReadOptions &options);

// Writes several images as the pages of one file of `kind` (which holds pages).
void writePagesPath(std::span<const Image> images, Kind kind, const std::string &path,
                    const WriteOptions &options);

// The document fields of a CALS file's text header, and the perspective
// of a header without a valid "rorient" (upright, with a warning).
void takeHeaderText(const std::string &path, int formatId, DocumentFields &fields,
                    int32_t &perspective, const WarningSink &warn);

// Warns of a second density the kind cannot hold; refuses (or, for the
// tiled G4 kind, warns of) fields it cannot carry.
void checkPageFor(Kind kind, int32_t xDpi, int32_t yDpi, const DocumentFields &fields,
                  const WriteOptions &options);

// Error when the image cannot be written (no pixels, perspective outside 1..8).
void checkWritable(const Image &image);

// Writes finished bytes to a destination: a path is replaced atomically, a
// byte vector replaced, a descriptor written to.
void writeBytes(const Destination &destination, const std::vector<uint8_t> &bytes);

}  // namespace calsg4

#endif  // CALSG4_LIB_CONVERT_H
