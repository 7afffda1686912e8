// convert.h - reading any kind into an Image and writing one in any kind,
// on files named by path (the library's sources and destinations end here).
#ifndef CALSG4_LIB_CONVERT_H
#define CALSG4_LIB_CONVERT_H

#include <functional>
#include <string>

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

}  // namespace calsg4

#endif  // CALSG4_LIB_CONVERT_H
