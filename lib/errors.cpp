/*
 * Turns a result code of the filter or the codec into an Error: resultError joins an ErrorCode
 * from one switch with a message from another and keeps the number itself. The switches are
 * independent, so a new code needs a look at both; one left out is described by its number and
 * classed as kFormat. The context shapes the words only, never the ErrorCode.
 */
#include "lib/errors.h"

#include <cstring>

#include "filter/filter.h"
#include "hostlibs/fax/fax.h"
#include "lib/bitmap.h"

namespace calsg4 {
namespace {

// Zero decoded rows is a real answer and gives " at row 0 of 100"; only a negative count or an
// unknown height leaves the part out. The leading space lets callers append it directly.
std::string rowsPart(const ResultContext &c) {
    if (c.rowsDecoded < 0 || c.height <= 0) {
        return "";
    }
    return " at row " + std::to_string(c.rowsDecoded) + " of " + std::to_string(c.height);
}

// Tile 0 is valid, so only a negative number means that no tile is known.
std::string tilePart(const ResultContext &c) {
    return c.failedTile >= 0 ? " in tile " + std::to_string(c.failedTile) : "";
}

}  // namespace

std::string describeResult(int code, const ResultContext &c) {
    using Op = ResultContext::Operation;
    switch (code) {
        case FLT_OK:
            return "success";
        case FLT_E_NOMEM:
            return "out of memory";
        case FLT_E_WRITE:
        case FAX_E_WRITE: {
            // An empty text means there is no system reason to quote, and the message falls back
            // to a short write.
            std::string system = writeErrorText(c.openErrno);
            return system.empty() ? "cannot write: a write came up short (is the disk full?)"
                                  : "cannot write: " + system;
        }
        case FLT_E_READ:
            // The same code reads differently by operation: while identifying, a file too short
            // for a header is simply not of these kinds; otherwise it counts as cut off.
            if (c.operation == Op::kIdentify) {
                return "not a CALS or tiled G4 file (no complete header)";
            }
            return "truncated: the file ends inside its header, descriptors or tile table";
        case FLT_E_NONAME:
            return "no file name given";
        case FLT_E_BADFILE:
            if (c.operation == Op::kLoad) {
                return "damaged: the header or tile descriptors do not follow the format";
            }
            return "not a CALS or tiled G4 file";
        case FLT_E_OPEN:
            // The reason is added only for a nonzero errno, as strerror(0) would append a text
            // that reports no error.
            return std::string("cannot open") +
                   (c.openErrno != 0 ? std::string(": ") + std::strerror(c.openErrno) : "");
        case FLT_E_BADARG:
            return "cannot be written in this kind: the image's perspective or layout is "
                   "outside what the kind describes";
        case FLT_E_CREATE:
            return std::string("cannot create the file") +
                   (c.openErrno != 0 ? std::string(": ") + std::strerror(c.openErrno) : "");
        case FLT_E_FORMATID:
            return "not a kind the filter writes (the format id must be 50, 129 or 130)";
        case FLT_E_BPP:
            return "only 1-bit images can be written";
        case FAX_E_NOMEM:
            return "out of memory while coding the Group 4 data";
        case FAX_E_READ:
            return "truncated: the Group 4 data lie outside the file" + tilePart(c);
        case FAX_E_TRUNCATED:
            // With a tile known, the row count follows in parentheses or is left out. Without one
            // the sentence ends in " at row 40 of 100", or in " before the last row" when the
            // count is unknown.
            if (c.failedTile >= 0) {
                return "truncated: the Group 4 data of tile " + std::to_string(c.failedTile) +
                       " end early" +
                       (c.rowsDecoded >= 0 && c.height > 0
                            ? " (" + std::to_string(c.rowsDecoded) + " of " +
                                  std::to_string(c.height) + " rows complete)"
                            : std::string());
            }
            return "truncated: the Group 4 data ends" +
                   (rowsPart(c).empty() ? std::string(" before the last row") : rowsPart(c));
        case FAX_E_BADCODE:
            return "damaged: the Group 4 data hold a code that cannot occur" + tilePart(c) +
                   rowsPart(c);
        case FAX_E_UNCOMPRESSED:
            return "unsupported: the Group 4 data use the uncompressed extension" + tilePart(c);
        case FAX_E_TOO_LARGE:
            // Both sides must be positive before the casts, since a negative value would turn into
            // a huge unsigned one. A limit of 0 means none was recorded, so the default is named.
            if (c.width > 0 && c.height > 0) {
                return tooLargeMessage(static_cast<uint64_t>(c.width),
                                       static_cast<uint64_t>(c.height),
                                       c.maxPixels != 0 ? c.maxPixels : kDefaultMaxPixels);
            }
            return "image too large: it is over the pixel limit";
        case FAX_E_BADSIZE:
            return "damaged: the header gives a width or height below 1";
        case FAX_E_BADTILES:
            return "damaged: the tile table does not describe the image";
        case FAX_E_BADBITMAP:
            return "the bitmap to save has no usable pixels";
        default:
            break;
    }
    // Catches positive answers other than success; 0 and undefined negative codes go on to the
    // last message.
    if (code > 1) {
        return "the filter answered " + std::to_string(code) + ", which is not success (only 1 is)";
    }
    return "failed with a result code no part of calsg4 defines (" + std::to_string(code) + ")";
}

}  // namespace calsg4

namespace calsg4 {

// Meant for failures only, as FLT_OK would land in the default too. The read codes are
// deliberately absent from kIo: they are described as truncated data, so they fall to kFormat.
// Running out of memory shares kTooLarge with the pixel limit.
ErrorCode errorCodeOfResult(int code) {
    switch (code) {
        case FLT_E_WRITE:
        case FAX_E_WRITE:
        case FLT_E_OPEN:
        case FLT_E_CREATE:
            return ErrorCode::kIo;
        case FLT_E_NOMEM:
        case FAX_E_NOMEM:
        case FAX_E_TOO_LARGE:
            return ErrorCode::kTooLarge;
        // These concern what the caller asked to be written or named, not the content of a file.
        case FLT_E_BADARG:
        case FLT_E_FORMATID:
        case FLT_E_BPP:
        case FLT_E_NONAME:
        case FAX_E_BADBITMAP:
            return ErrorCode::kArgument;
        case FAX_E_UNCOMPRESSED:
            return ErrorCode::kUnsupported;
        default:
            return ErrorCode::kFormat;
    }
}

Error resultError(int code, const ResultContext &context) {
    return Error(errorCodeOfResult(code), describeResult(code, context), code);
}

}  // namespace calsg4
