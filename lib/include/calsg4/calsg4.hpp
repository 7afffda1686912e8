// calsg4.hpp - read, write and look at bitonal CALS and tiled Group 4 images,
// and PBM, PNG, TIFF and PDF, from C++.
//
//   calsg4::Image drawing = calsg4::read(calsg4::Source::path("drawing.cal"));
//   calsg4::write(calsg4::Destination::path("drawing.png"), calsg4::upright(std::move(drawing)));
//
// The CALS and tiled G4 kinds go through the filter library, loaded once at
// run time (from CALSG4_FILTER when set, else from beside this library, else
// from where it is installed). Every failure is a calsg4::Error.
#ifndef CALSG4_CALSG4_HPP
#define CALSG4_CALSG4_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#if defined(_WIN32)
#define CALSG4_API
#else
#define CALSG4_API __attribute__((visibility("default")))
#endif

namespace calsg4 {

// What went wrong, in kinds a caller can act on.
enum class ErrorCode : int {
    kIo = 1,           // a file could not be opened, read, written or replaced
    kFormat = 2,       // not an image calsg4 reads, or a damaged one
    kTooLarge = 3,     // over a size limit (pixels, bytes)
    kArgument = 4,     // a request that cannot be met: an option, kind or image that does not fit
    kUnsupported = 5,  // a valid file using something calsg4 does not handle
    kFilter = 6,       // the filter library cannot be found or loaded
};

// Every failure: the kind, the message in words, and where the filter or the
// codec gave one, its result code (negative; 0 when there is none).
class CALSG4_API Error : public std::runtime_error {
  public:
    explicit Error(const std::string &message, ErrorCode code = ErrorCode::kFormat,
                   int resultCode = 0)
        : std::runtime_error(message), code_(code), resultCode_(resultCode) {}
    Error(ErrorCode code, const std::string &message, int resultCode = 0)
        : Error(message, code, resultCode) {}
    ErrorCode code() const noexcept { return code_; }
    int resultCode() const noexcept { return resultCode_; }

  private:
    ErrorCode code_;
    int resultCode_;
};

// The default pixel limit: 2^32 pixels (512 MiB of bitmap).
inline constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 32;
// The resolution written when nothing says otherwise.
inline constexpr int32_t kDefaultDpi = 200;

// Releases pixel storage (std::free, or the kernel's release for storage
// the codec handed over).
struct PixelRelease {
    void (*release)(void *) = nullptr;
    void operator()(uint8_t *p) const {
        if (p != nullptr && release != nullptr) {
            release(p);
        }
    }
};
using PixelStorage = std::unique_ptr<uint8_t, PixelRelease>;

// A document's fields, as a CALS header holds them in records 1 to 6 and 11
// ("srcdocid: D123"). An empty field is one the file does not give; a CALS
// header written without it says "NONE" ("UNCLASS" for doccls). Other kinds
// carry them in their own places (TIFF, PNG and PBM text, PDF metadata).
struct DocumentFields {
    std::string srcdocid;  // source document id
    std::string dstdocid;  // destination document id
    std::string txtfilid;  // text file id
    std::string figid;     // figure id
    std::string srcgph;    // source graphics id
    std::string doccls;    // security classification
    std::string notes;

    // The keys in header order.
    static constexpr std::array<std::string_view, 7> keys = {
        "srcdocid", "dstdocid", "txtfilid", "figid", "srcgph", "doccls", "notes"};
    // What a CALS header says for a field that is not given.
    static std::string_view defaultValue(std::string_view key) {
        return key == "doccls" ? "UNCLASS" : "NONE";
    }

    // The field a key names ("docls" too names doccls); nullptr for any other.
    std::string *find(std::string_view key) {
        std::string *all[] = {&srcdocid, &dstdocid, &txtfilid, &figid, &srcgph, &doccls, &notes};
        if (key == "docls") {
            return &doccls;
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) {
                return all[i];
            }
        }
        return nullptr;
    }
    const std::string *find(std::string_view key) const {
        return const_cast<DocumentFields *>(this)->find(key);
    }
    // True when the field holds something other than nothing, "NONE" or its
    // default (other writers say "doccls: NONE" too).
    bool given(std::string_view key) const {
        const std::string *value = find(key);
        return value != nullptr && !value->empty() && *value != "NONE" &&
               *value != defaultValue(key);
    }
    // True when no field is given.
    bool none() const {
        for (std::string_view key : keys) {
            if (given(key)) {
                return false;
            }
        }
        return true;
    }
    bool operator==(const DocumentFields &) const = default;
};

// A bitonal image: 1 bit per pixel, 1 = black, the most significant bit of
// each byte the leftmost pixel, rows padded to a multiple of 4 bytes. The
// perspective (1..8, a CALS orientation pair) says how the stored rows lie
// on the page; upright() turns them to perspective 1.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int64_t stride = 0;       // bytes from one row to the next
    int32_t xDpi = 0;         // horizontal resolution, dots per inch; 0 when unknown
    int32_t yDpi = 0;         // vertical resolution
    int32_t perspective = 1;  // 1..8
    PixelStorage pixels;
    DocumentFields fields;  // kept from the file read, carried to the file written

    uint8_t *row(int32_t y) { return pixels.get() + static_cast<ptrdiff_t>(y) * stride; }
    const uint8_t *row(int32_t y) const {
        return pixels.get() + static_cast<ptrdiff_t>(y) * stride;
    }
    bool pixel(int32_t x, int32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void setPixel(int32_t x, int32_t y) {
        row(y)[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
};

// A white image of the given size; Error when a side is below 1 or the
// pixel count is over maxPixels.
CALSG4_API Image makeImage(int64_t width, int64_t height, uint64_t maxPixels = kDefaultMaxPixels);

// The kinds calsg4 reads and writes.
enum class Kind { kCals, kCalsTiled, kG4Tiled, kPbm, kPng, kTiff, kPdf };

// "cals", "cals-tiled", "g4-tiled", "pbm", "png", "tiff", "pdf".
CALSG4_API std::optional<Kind> kindFromName(std::string_view name);
// .cal/.cals, .g4, .pbm, .png, .tif/.tiff, .pdf (any case).
CALSG4_API std::optional<Kind> kindFromExtension(std::string_view path);
CALSG4_API const char *kindName(Kind kind);
CALSG4_API const char *kindExtension(Kind kind);  // ".cal", ".g4", ...
CALSG4_API std::string kindChoices();             // "cals, cals-tiled, ..."
// True for the kinds that hold several pages (TIFF).
CALSG4_API bool holdsPages(Kind kind);

// Where an image comes from: a file by name, bytes in memory, or an open
// descriptor (read from its current position to its end; pipes work).
class CALSG4_API Source {
  public:
    static Source path(std::string path);
    // The bytes are not copied: they must outlive the call that reads them.
    static Source memory(std::span<const uint8_t> bytes);
    static Source descriptor(int fd);

    enum class Type { kPath, kMemory, kDescriptor };
    Type type() const { return type_; }
    const std::string &pathName() const { return path_; }
    std::span<const uint8_t> bytes() const { return bytes_; }
    int fd() const { return fd_; }
    // How to name this source in a message: the path, "(memory)" or "-".
    std::string displayName() const;

  private:
    Type type_ = Type::kPath;
    std::string path_;
    std::span<const uint8_t> bytes_;
    int fd_ = -1;
};

// Where an image goes: a file by name (replaced atomically, only once the
// whole image is written), a byte vector (replaced), or an open descriptor.
class CALSG4_API Destination {
  public:
    static Destination path(std::string path);
    static Destination memory(std::vector<uint8_t> &out);
    static Destination descriptor(int fd);

    enum class Type { kPath, kMemory, kDescriptor };
    Type type() const { return type_; }
    const std::string &pathName() const { return path_; }
    std::vector<uint8_t> *buffer() const { return buffer_; }
    int fd() const { return fd_; }
    std::string displayName() const;

  private:
    Type type_ = Type::kPath;
    std::string path_;
    std::vector<uint8_t> *buffer_ = nullptr;
    int fd_ = -1;
};

// Warnings in words (e.g. a density a kind cannot hold); ignored when empty.
using WarningSink = std::function<void(const std::string &)>;

struct ReadOptions {
    uint64_t maxPixels = kDefaultMaxPixels;
    // The most bytes read from memory or a descriptor (1 GiB by default):
    // a Group 4 file this long already codes far more than the pixel limit.
    uint64_t maxInputBytes = uint64_t{1} << 30;
    int threshold = -1;   // 0..255: grey or colour PNG below it is black; -1 refuses them
    int32_t threads = 0;  // codec tile threads; 0 lets the codec choose
    // The page of a multi-page file (TIFF, PDF) to read, from 1. 0: the file
    // must hold one page; read() refuses a multi-page file, naming its page
    // count, and info() describes its first page.
    int32_t page = 0;
    bool upright = false;  // turn the image to perspective 1 after reading
    // A CALS file whose text header the filter refuses, but other readers
    // take (line ends in its records, keywords in upper case, records left
    // out), is read from a copy in memory with the header normalised as the
    // filter's writer writes it (a warning says why); the file is not
    // changed. Off: such a file is refused, and the message names the record.
    bool lenientHeader = false;
    WarningSink warn;
};

struct WriteOptions {
    std::optional<Kind> kind;      // else from the destination's extension
    bool keepOrientation = false;  // PBM and PNG: the stored rows, not upright
    uint64_t maxPixels = kDefaultMaxPixels;
    bool pdfa = false;  // PDF: PDF/A-2b (XMP identification, sRGB output intent)
    WarningSink warn;
};

// What a file holds, from its header where the kind allows.
struct Info {
    Kind kind = Kind::kCals;
    int formatId = 0;        // 50, 129, 130 for the filter's kinds, else 0
    std::string formatName;  // "CALS Raster", "CCITT G4,Tiled", "CCITT G4", "PBM", "PNG", "TIFF"
    int32_t width = 0;
    int32_t height = 0;
    // The resolution read() gives the image: for the filter's kinds, the
    // header's when it is one, else 200 (a density of 0, a negative or
    // malformed one, or one past 2^31 is none).
    int32_t xDpi = 0;
    int32_t yDpi = 0;
    // The filter's kinds: the resolution as the header gives it, which may
    // be 0 or negative (a malformed "rdensty" number reads as -1), and a
    // text header's "rdensty" value as it stands ("0300", "-200"; empty for
    // a binary header or none).
    int32_t headerDpi = 0;
    std::string headerDensity;
    int32_t perspective = 1;
    int64_t imageSize = 0;  // bytes of the bitmap, rows padded to 4 bytes
    int32_t pages = 1;      // the pages the file holds (all above describe one of them)
    DocumentFields fields;
};

CALSG4_API Info info(const Source &source, const ReadOptions &options = {});
CALSG4_API Image read(const Source &source, const ReadOptions &options = {});
// Writes the image in the kind the options or the destination's name give,
// turned as the kind needs (PBM, PNG and the tiled G4 kind upright).
CALSG4_API void write(const Destination &destination, const Image &image,
                      const WriteOptions &options = {});

// Every page of a file, in order (one for the kinds that hold one image);
// options.page is not used, and maxPixels bounds the pages together.
CALSG4_API std::vector<Info> infoPages(const Source &source, const ReadOptions &options = {});
CALSG4_API std::vector<Image> readPages(const Source &source, const ReadOptions &options = {});
// Writes several images as the pages of one file, each with its own
// resolution, perspective and fields: TIFF (and PDF) only; Error for a kind
// that holds one image, unless exactly one is given.
CALSG4_API void writePages(const Destination &destination, std::span<const Image> images,
                           const WriteOptions &options = {});

// One image as Group 4 data: a single ITU-T T.6 stream (most significant
// bit first, no EOLs) of width x height pixels, the stored rows oriented as
// the perspective says.
struct CodedImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t xDpi = 0;
    int32_t yDpi = 0;
    int32_t perspective = 1;
    std::vector<uint8_t> data;
    DocumentFields fields;  // kept from the file read, carried to the file written
};

// The Group 4 data of a source that holds its image as one stream: an
// untiled CALS file, a Group 4 TIFF of one strip, a PDF page of one Group 4
// image. Only a stream that calsg4's codec decodes to the size the file
// declares, in the colours it shows, is handed back; nullopt for every other
// source, which read() decodes instead.
CALSG4_API std::optional<CodedImage> readCoded(const Source &source,
                                               const ReadOptions &options = {});
// The pixels of Group 4 data (Error when they do not decode to the size).
CALSG4_API Image decode(const CodedImage &coded, uint64_t maxPixels = kDefaultMaxPixels);

// A page to write: pixels, or Group 4 data, which CALS type 1, TIFF and PDF
// take as they are (the data are not decoded: they must code the size, as
// readCoded's do) and the other kinds decode first.
using Page = std::variant<Image, CodedImage>;
// A source as a page: its Group 4 data where readCoded gives them, else its
// pixels.
CALSG4_API Page readPage(const Source &source, const ReadOptions &options = {});
CALSG4_API void write(const Destination &destination, const CodedImage &coded,
                      const WriteOptions &options = {});
// Several pages into one file of a kind that holds pages (PDF, TIFF), one
// page each; the other kinds take exactly one.
CALSG4_API void writePages(const Destination &destination, std::span<const Page> pages,
                           const WriteOptions &options = {});

// The image turned to perspective 1 (its storage handed back untouched when
// it already is).
CALSG4_API Image upright(Image image, uint64_t maxPixels = kDefaultMaxPixels);
// True when both hold the same pixels, size and stride aside (padding ignored).
CALSG4_API bool samePixels(const Image &a, const Image &b);
// "8 (rotated: first row is the left column, bottom to top)"
CALSG4_API std::string describePerspective(int perspective);

// An 8-bit grey image, 0 black to 255 white, rows of `width` bytes.
struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// A rectangle in pixels of the image as stored.
struct Region {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// Scale to grey: each output pixel is the share of white in the box of the
// region it covers (boxes cut at fractional edges weigh those pixels by the
// part covered). The region must lie within the image; any output size from
// 1 x 1 up (larger than the region enlarges). A large reduction shares the
// work among up to `threads` threads (0: as many as help, at most 8; 1: the
// caller's thread only, e.g. in a server that renders tiles in parallel).
CALSG4_API GreyImage renderGrey(const Image &image, const Region &region, int32_t outWidth,
                                int32_t outHeight, int32_t threads = 0);
// The same for a region of the image as it lies on the page (turned to
// perspective 1), drawn upright, without turning the image itself: for
// tiles and previews of drawings stored turned.
// The whole page, {0, 0, width, height} of the image turned upright.
CALSG4_API Region pageRegion(const Image &image);
CALSG4_API GreyImage renderGreyUpright(const Image &image, const Region &uprightRegion,
                                       int32_t outWidth, int32_t outHeight, int32_t threads = 0);

// Writes an 8-bit grey PNG, recording `dpi` (dots per inch) in its pHYs
// chunk when above 0. A path is replaced atomically, as by write().
CALSG4_API void writeGreyPng(const GreyImage &image, const Destination &destination,
                             int32_t dpi = 0);

// The process's one pool of worker threads, which the codec's tile decoding
// also uses: run body(i) for every i in [0, count), on the calling thread and
// at most maxThreads - 1 idle pool threads (maxThreads < 1: as many as there
// are), so that work run here and the decoding inside it never take more
// threads than the process has processors. Calls may nest. The first
// exception thrown is rethrown once every call has ended.
CALSG4_API void parallelFor(size_t count, int maxThreads, const std::function<void(size_t)> &body);
// The threads the pool can run at once, the caller included.
CALSG4_API int poolThreads();

// Starts loading, on a thread of its own, what reading or writing `kind`
// needs beyond the filter (the PDF module, with qpdf), so that the load
// overlaps reading and checking the input; does nothing for the other kinds
// or when called again. Optional: a failure to load is told by the call
// that needs the module.
CALSG4_API void prepareKind(Kind kind);

// The library's version, "MAJOR.MINOR.PATCH".
CALSG4_API const char *version();

// For programs: records the file creation mask, makes SIGINT, SIGTERM,
// SIGHUP and SIGQUIT remove the temporary files of saves in progress, and
// ignores SIGXFSZ, so that a save beyond the file size limit (ulimit -f)
// fails like one to a full disk. Call once, before any thread starts.
CALSG4_API void prepareProcess();

}  // namespace calsg4

#endif  // CALSG4_CALSG4_HPP
