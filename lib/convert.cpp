/*
 * Moves images between files and memory: a read asks sniffFile what the file is and picks the
 * reader from that, while a write goes by the kind the caller names. Kinds with a nonzero format
 * id pass through FilterHost, the others through calsg4's own readers and writers, and the table
 * kKinds ties each kind to its name, extension and id. For CALS files the text header is read
 * separately after the filter's load, and the document fields are patched into it after the
 * filter's save. Descriptions of PBM, PNG, TIFF and PDF files come from a full read of the page in
 * question.
 */
#include "lib/convert.h"

#include <algorithm>
#include <cctype>

#include "filter/filter.h"
#include "hostlibs/fax/fax.h"
#include "lib/bitmap.h"
#include "lib/fields.h"
#include "lib/filter_host.h"
#include "lib/formats.h"
#include "lib/orientation.h"
#include "lib/pdf.h"

namespace calsg4 {
namespace {

// One row per kind. The name is both what kindFromName matches and what messages show; formatName
// fills Info only for the kinds whose description does not come from the filter.
struct KindEntry {
    Kind kind;
    const char *name;
    const char *extension;
    const char *formatName;  // for the kinds the filter does not handle
    int formatId;            // 0 for the kinds calsg4 writes itself
};
constexpr KindEntry kKinds[] = {
    {Kind::kCals, "cals", ".cal", "CALS Raster", FMT_CALS},
    {Kind::kCalsTiled, "cals-tiled", ".cal", "CCITT G4,Tiled", FMT_CALS_TILED},
    {Kind::kG4Tiled, "g4-tiled", ".g4", "CCITT G4", FMT_G4_TILED_IMAGE},
    {Kind::kPbm, "pbm", ".pbm", "PBM", 0},
    {Kind::kPng, "png", ".png", "PNG", 0},
    {Kind::kTiff, "tiff", ".tif", "TIFF", 0},
    {Kind::kPdf, "pdf", ".pdf", "PDF", 0},
};

// A kind without a row gets the first one, cals, so the reference is always valid. A new Kind
// therefore needs its own row, or it would be named as CALS and saved with the CALS format id.
const KindEntry &entry(Kind k) {
    for (const KindEntry &e : kKinds) {
        if (e.kind == k) {
            return e;
        }
    }
    return kKinds[0];
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F become where char is signed.
std::string lower(std::string_view s) {
    std::string o(s);
    std::transform(o.begin(), o.end(), o.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return o;
}

// Id 0 is shared by several rows and so identifies none of them; it and ids outside the table come
// back as kCals.
Kind kindOfFormatId(int formatId) {
    for (const KindEntry &e : kKinds) {
        if (e.formatId == formatId && formatId != 0) {
            return e.kind;
        }
    }
    return Kind::kCals;
}

// The tiled G4 header gives a row's length in whole bytes and the height in
// 16 bits: rows of at most 8191 bytes (65528 pixels), 65535 rows. The filter
// refuses more as a layout it cannot describe; say which side is the cause.
void checkG4TiledSize(const Image &b) {
    constexpr int32_t kMaxWidth = 65528;
    constexpr int32_t kMaxHeight = 65535;
    if (b.width > kMaxWidth) {
        // Computed in 64 bits so that adding 7 to a width near the 32-bit maximum cannot overflow.
        // A width of 65529 pads to 65536 and the message gives both; 65528 is exactly 8191 bytes
        // and passes.
        const int64_t padded = (int64_t{b.width} + 7) / 8 * 8;
        throw Error(ErrorCode::kArgument,
                    "cannot be written as g4-tiled: the width " + std::to_string(b.width) +
                        (padded != b.width ? " pads to " + std::to_string(padded) : "") +
                        " pixels, over the " + std::to_string(kMaxWidth) +
                        " (8191 bytes) a row of the kind may hold");
    }
    if (b.height > kMaxHeight) {
        throw Error(ErrorCode::kArgument,
                    "cannot be written as g4-tiled: the height " + std::to_string(b.height) +
                        " is over the " + std::to_string(kMaxHeight) + " rows the kind may hold");
    }
}

// A negative threshold counts as not given and stays silent. Callers must already know that the
// file is not a PNG.
void warnThresholdUnused(const ReadOptions &options) {
    if (options.threshold >= 0 && options.warn) {
        options.warn(
            "warning: the threshold applies to grey or colour PNG only; this file is "
            "bitonal already");
    }
}

bool isCalsFormat(int formatId) {
    return formatId == FMT_CALS || formatId == FMT_CALS_TILED;
}

}  // namespace

// What the host reads itself from a CALS text header: the document fields,
// and whether the perspective the filter reports is the header's. A header
// without a valid "rorient" reaches the host as perspective 4; it is read as
// upright, the CALS default.
void takeHeaderText(const std::string &path, int formatId, DocumentFields &fields,
                    int32_t &perspective, const WarningSink &warn) {
    if (!isCalsFormat(formatId)) {
        return;
    }
    CalsHeaderText text = readCalsHeaderText(path);
    if (!text.present) {
        return;
    }
    fields = text.fields;
    // Both conditions are needed: 4 is also a real perspective, so a header whose rorient is a
    // valid pair keeps it, and only a 4 that stands for a missing or invalid pair becomes 1.
    if (perspective == 4 && !text.orientationGiven) {
        perspective = 1;
        if (warn) {
            warn("warning: no valid rorient: read as upright; give --perspective N if it is not");
        }
    }
}

// The match is exact and case-sensitive, unlike the one on extensions: "png" is found, "PNG" is
// not.
std::optional<Kind> kindFromName(std::string_view name) {
    for (const KindEntry &e : kKinds) {
        if (name == e.name) {
            return e.kind;
        }
    }
    return std::nullopt;
}

// Only the part after the last slash counts, so a dot in a directory name is no extension:
// "scans.v2/page" gives nullopt, "scans/page.TIFF" gives kTiff. The tiled CALS kind shares ".cal"
// with the untiled one and is never the answer here; it has to be asked for by name.
std::optional<Kind> kindFromExtension(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    std::string ext = lower(base.substr(dot));
    if (ext == ".cal" || ext == ".cals") {
        return Kind::kCals;
    }
    if (ext == ".pbm") {
        return Kind::kPbm;
    }
    if (ext == ".png") {
        return Kind::kPng;
    }
    if (ext == ".g4") {
        return Kind::kG4Tiled;
    }
    if (ext == ".tif" || ext == ".tiff") {
        return Kind::kTiff;
    }
    if (ext == ".pdf") {
        return Kind::kPdf;
    }
    return std::nullopt;
}

const char *kindName(Kind kind) {
    return entry(kind).name;
}
const char *kindExtension(Kind kind) {
    return entry(kind).extension;
}
int formatIdOfKind(Kind kind) {
    return entry(kind).formatId;
}

bool holdsPages(Kind kind) {
    return kind == Kind::kTiff || kind == Kind::kPdf;
}

// Lists the names in table order, "cals, cals-tiled, g4-tiled" and so on, so a new row shows up
// here by itself.
std::string kindChoices() {
    std::string s;
    for (const KindEntry &e : kKinds) {
        s += (s.empty() ? "" : ", ") + std::string(e.name);
    }
    return s;
}

Image readPath(const std::string &path, const ReadOptions &options) {
    FormatReadOptions ro;
    ro.maxPixels = options.maxPixels;
    ro.threshold = options.threshold;
    Image image;
    const FileKind sniffed = sniffFile(path);
    // Only the TIFF and PDF readers take a page number. Without this check a request for page 3 of
    // a PNG would quietly return its single image.
    if (options.page > 1 && sniffed != FileKind::kTiff && sniffed != FileKind::kPdf) {
        throw Error(ErrorCode::kArgument,
                    "there is no page " + std::to_string(options.page) + ": the file holds one");
    }
    if (sniffed != FileKind::kPng) {
        warnThresholdUnused(options);
    }
    switch (sniffed) {
        case FileKind::kPbm:
            image = readPbm(path, ro);
            break;
        case FileKind::kPng:
            image = readPng(path, ro);
            break;
        case FileKind::kTiff:
            image = readTiff(path, ro, options.page);
            break;
        case FileKind::kPdf:
            image = readPdf(path, options);
            break;
        // Whatever is none of the four sniffed kinds is left to the filter, with the caller's
        // pixel limit and thread count.
        case FileKind::kOther: {
            FilterLoadSettings settings;
            settings.maxPixels = options.maxPixels;
            settings.threads = options.threads;
            FilterLoaded loaded = FilterHost::get().load(path, settings);
            if (loaded.noCodedData && options.warn) {
                options.warn(
                    "warning: the file holds no coded data and was read as a blank (white) page");
            }
            if (std::string notes = describeLoadNotes(loaded); !notes.empty() && options.warn) {
                options.warn(notes);
            }
            image = std::move(loaded.bitmap);
            // Follows the move of the bitmap, because it writes the fields and the corrected
            // perspective straight into the image.
            takeHeaderText(path, loaded.formatId, image.fields, image.perspective, options.warn);
            break;
        }
    }
    // Has to come last: takeHeaderText may just have replaced perspective 4 by 1, and turning
    // before that would rotate a page that is meant to be read as upright.
    if (options.upright) {
        image = toUpright(std::move(image), options.maxPixels);
    }
    return image;
}

Info infoPath(const std::string &path, const ReadOptions &options) {
    FileKind sniffed = sniffFile(path);
    if (sniffed == FileKind::kOther) {
        FilterFileInfo fi = FilterHost::get().info(path, options.maxPixels);
        Info out;
        out.kind = kindOfFormatId(fi.formatId);
        out.formatId = fi.formatId;
        out.formatName = fi.formatName;
        out.width = fi.width;
        out.height = fi.height;
        // The resolution a read gives (the codec's 200 for a header value
        // that is none), and what the header said.
        out.xDpi = faxResolutionUsed(fi.dpi);
        // The filter reports one density, which serves for both axes.
        out.yDpi = out.xDpi;
        out.headerDpi = fi.dpi;
        out.headerDensity = fi.densityText;
        out.perspective = fi.perspective;
        out.imageSize = fi.imageSize;
        // The same correction as in readPath, so that a description and a read agree on the
        // perspective.
        takeHeaderText(path, fi.formatId, out.fields, out.perspective, options.warn);
        return out;
    }
    // The other kinds are described by reading them.
    ReadOptions plain = options;
    // The description must give the size and perspective as stored, so the image is not turned.
    // The read serves the description alone, hence its warnings are dropped.
    plain.upright = false;
    plain.warn = nullptr;
    const int32_t pages = sniffed == FileKind::kTiff  ? tiffPageCount(path)
                          : sniffed == FileKind::kPdf ? pdfPageCount(path)
                                                      : 1;
    // Page 0 is described as the first page.
    if (plain.page == 0) {
        plain.page = 1;
    }
    Image image = readPath(path, plain);
    Info out;
    // kOther has returned above, so what remains after the three tests can only be TIFF.
    out.kind = sniffed == FileKind::kPbm   ? Kind::kPbm
               : sniffed == FileKind::kPng ? Kind::kPng
               : sniffed == FileKind::kPdf ? Kind::kPdf
                                           : Kind::kTiff;
    out.formatName = entry(out.kind).formatName;
    out.width = image.width;
    out.height = image.height;
    out.xDpi = image.xDpi;
    out.yDpi = image.yDpi;
    out.perspective = image.perspective;
    // The size of the uncompressed rows at their padded stride, not of the file; multiplied in 64
    // bits because large images pass the 32-bit range.
    out.imageSize = paddedStride(image.width) * int64_t{image.height};
    out.fields = image.fields;
    out.pages = pages;
    return out;
}

// A TIFF of several pages is read in one call that bypasses readPath, so the threshold warning and
// the turning are repeated here. A PDF of several pages goes through readPath page by page, and
// everything else through it once.
std::vector<Image> readPagesPath(const std::string &path, const ReadOptions &options) {
    std::vector<Image> pages;
    if (sniffFile(path) == FileKind::kTiff && tiffPageCount(path) > 1) {
        warnThresholdUnused(options);
        FormatReadOptions ro;
        ro.maxPixels = options.maxPixels;
        pages = readTiffPages(path, ro);
        for (Image &page : pages) {
            if (options.upright) {
                page = toUpright(std::move(page), options.maxPixels);
            }
        }
    } else if (const int32_t count = sniffFile(path) == FileKind::kPdf ? pdfPageCount(path) : 1;
               count > 1) {
        ReadOptions one = options;
        for (one.page = 1; one.page <= count; ++one.page) {
            pages.push_back(readPath(path, one));
        }
    } else {
        ReadOptions one = options;
        // Clears a page number the caller may have set: every page is wanted, and a leftover page
        // above 1 would make readPath refuse a one-image file.
        one.page = 0;
        pages.push_back(readPath(path, one));
    }
    return pages;
}

// The first page is described first because its Info carries the page count that bounds the loop.
std::vector<Info> infoPagesPath(const std::string &path, const ReadOptions &options) {
    ReadOptions one = options;
    one.page = 1;
    std::vector<Info> out{infoPath(path, one)};
    for (int32_t page = 2; page <= out.front().pages; ++page) {
        one.page = page;
        out.push_back(infoPath(path, one));
    }
    return out;
}

void checkWritable(const Image &image) {
    // The stride may exceed the bytes a row needs but not fall short of them, or a writer would
    // run past the end of a row.
    if (image.pixels == nullptr || image.width < 1 || image.height < 1 ||
        image.stride < rowBytes(image.width)) {
        throw Error(ErrorCode::kArgument, "the image to write has no pixels");
    }
    if (image.perspective < 1 || image.perspective > 8) {
        throw Error(ErrorCode::kArgument,
                    "perspective " + std::to_string(image.perspective) + " is not 1 to 8");
    }
}

void writePagesPath(std::span<const Image> images, Kind kind, const std::string &path,
                    const WriteOptions &options) {
    // A single image fits any kind, so it takes the ordinary route with its turning and warnings.
    // Past this point the count is zero or at least two.
    if (images.size() == 1) {
        writePath(images.front(), kind, path, options);
        return;
    }
    if (!holdsPages(kind) || images.empty()) {
        throw Error(ErrorCode::kArgument, "the " + std::string(kindName(kind)) +
                                              " kind holds one image, not " +
                                              std::to_string(images.size()));
    }
    // Holds pointers into the caller's images, which are neither copied nor turned. All pages are
    // checked before a writer starts, so a bad third page fails before any output.
    std::vector<const Image *> pages;
    for (const Image &image : images) {
        checkWritable(image);
        checkFields(image.fields, false);
        pages.push_back(&image);
    }
    if (kind == Kind::kPdf) {
        writePdfImages(pages, path, options);
        return;
    }
    writeTiffPages(pages, path);
}

void checkPageFor(Kind kind, int32_t xDpi, int32_t yDpi, const DocumentFields &fields,
                  const WriteOptions &options) {
    const KindEntry &e = entry(kind);
    // Speaks up only when both densities are known and differ: 300 x 200 is written as 300. Kinds
    // with format id 0 are not concerned.
    if (e.formatId != 0 && xDpi > 0 && yDpi > 0 && xDpi != yDpi && options.warn) {
        options.warn("warning: the " + std::string(e.name) +
                     " kind holds one density: " + std::to_string(xDpi) + " x " +
                     std::to_string(yDpi) + " dpi is written as " + std::to_string(xDpi) + " dpi");
    }
    // Tiled G4 has no place for fields, so dropFields warns of them or refuses. For the others
    // checkFields applies, with the stricter record rules for the two CALS kinds.
    if (kind == Kind::kG4Tiled) {
        dropFields(fields, e.name, options.warn);
    } else {
        checkFields(fields, kind == Kind::kCals || kind == Kind::kCalsTiled);
    }
}

void writePath(const Image &image, Kind kind, const std::string &path,
               const WriteOptions &options) {
    const KindEntry &e = entry(kind);
    const bool turn = kind == Kind::kG4Tiled ||
                      ((kind == Kind::kPbm || kind == Kind::kPng) && !options.keepOrientation);
    // Turning makes a new image; otherwise the caller's is written as it is.
    Image turned;
    const Image *src = &image;
    // An image already at perspective 1 needs no copy. The turned one is declared outside this
    // block because src points to it until the end of the function.
    if (turn && image.perspective != 1) {
        turned = turnUpright(image, options.maxPixels);
        src = &turned;
    }
    const Image &b = *src;
    const int32_t dpi = b.xDpi > 0 ? b.xDpi : kDefaultDpi;
    // For example, a width of 1001 is stored as 1008, with seven white pixels added.
    if (kind == Kind::kG4Tiled && b.width % 8 != 0 && options.warn) {
        options.warn("warning: the tiled G4 kind holds whole bytes per row, so the width " +
                     std::to_string(b.width) + " is stored as " +
                     std::to_string((b.width + 7) / 8 * 8) + " with white pixels on the right");
    }
    // The checks use the turned image, since a quarter turn swaps width and height, and they run
    // before the switch so that a refusal comes before anything is written.
    checkPageFor(kind, b.xDpi, b.yDpi, b.fields, options);
    if (kind == Kind::kG4Tiled) {
        checkG4TiledSize(b);
    }
    switch (kind) {
        case Kind::kPbm:
            writePbm(b, path);
            break;
        case Kind::kPng:
            writePng(b, path);
            break;
        case Kind::kTiff:
            writeTiff(b, path);
            break;
        case Kind::kPdf:
            writePdfImage(b, path, options);
            break;
        default:
            FilterHost::get().save(b, e.formatId, path);
            // The fields overwrite records of the header the filter has just written, so this must
            // follow the save. Tiled G4 is left out because its fields were dropped above.
            if (kind != Kind::kG4Tiled) {
                writeCalsFields(path, b.fields);
            }
            warnRecordedDensity(path, kind, dpi, options.warn);
            break;
    }
}

void warnRecordedDensity(const std::string &path, Kind kind, int32_t dpi, const WarningSink &warn) {
    // The CALS kinds hold a few densities only: say when the one asked for
    // is not among them.
    try {
        // Asks the filter about the finished file, so the warning rests on what was really
        // recorded and not on a list of densities kept here.
        int32_t recorded = FilterHost::get().info(path).dpi;
        if (recorded != dpi && warn) {
            warn("warning: the " + std::string(entry(kind).name) + " kind records " +
                 std::to_string(recorded) + " dpi in place of " + std::to_string(dpi));
        }
    } catch (const Error &) {
        // Beyond what fltInfo describes: the save itself succeeded.
    }
}

}  // namespace calsg4
