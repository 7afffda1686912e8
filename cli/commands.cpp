// commands.cpp - the calsg4 commands on the library: info, convert, and
// the batch conversion of many files.
#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

namespace calsg4 {
namespace {

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
std::string baseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void printError(const std::string &file, const std::string &message) {
    std::fprintf(stderr, "calsg4: %s: %s\n", file.c_str(), message.c_str());
}

// A refusal of a CALS text header that --lenient-header would read says so.
std::string withHint(const std::string &message, bool lenient) {
    // The match is on the wording of the message, so the hint disappears without any error if that
    // wording changes. A run that is already lenient gets no hint, since the option has nothing
    // more to offer it.
    if (!lenient && message.find("the header does not follow the format") != std::string::npos) {
        return message + " (--lenient-header reads it through a normalised copy)";
    }
    return message;
}

}  // namespace

namespace {

// The name "-" stands for standard input here and for standard output in destinationOf; a file
// really called "-" has to be given as "./-".
Source sourceOf(const std::string &in) {
    return in == "-" ? Source::descriptor(STDIN_FILENO) : Source::path(in);
}

// Shared by convertFile and runConvertPages. The full-size preview fills its own options instead,
// because writePreview has by then turned keepOrientation into a change of the image's
// perspective.
WriteOptions writeOptionsOf(const ConvertOptions &options, Kind kind, const WarningSink &warn) {
    WriteOptions wo;
    wo.kind = kind;
    wo.keepOrientation = options.keepOrientation;
    wo.maxPixels = options.maxPixels;
    wo.pdfa = options.pdfa;
    wo.warn = warn;
    return wo;
}

// The kinds that take Group 4 data as they are.
bool passesThrough(Kind kind) {
    return kind == Kind::kCals || kind == Kind::kTiff || kind == Kind::kPdf;
}

// The pages of one input, the one --page names or all of them, with what
// the options say instead of the input. For a kind that takes Group 4 data
// as they are, an input that holds its image as one stream is not decoded.
std::vector<Page> inputPages(const std::string &in, Kind kind, const ConvertOptions &options,
                             const WarningSink &warn) {
    ReadOptions ro;
    ro.maxPixels = options.maxPixels;
    ro.threshold = options.threshold;
    ro.threads = options.codecThreads;
    ro.page = options.page;
    ro.lenientHeader = options.lenientHeader;
    ro.warn = warn;
    std::vector<Page> pages;
    std::optional<CodedImage> coded;
    if (passesThrough(kind) && in != "-") {  // standard input can be read once only
        // An empty result means the image cannot be taken over as coded data; the input is then
        // opened a second time below and read as pixels. That second opening is what standard
        // input could not give.
        coded = readCoded(sourceOf(in), ro);
    }
    if (coded) {
        pages.emplace_back(std::move(*coded));
    } else if (options.page != 0) {
        pages.emplace_back(read(sourceOf(in), ro));
    } else {
        for (Image &image : readPages(sourceOf(in), ro)) {
            pages.emplace_back(std::move(image));
        }
    }
    for (Page &page : pages) {
        // The overrides are applied after reading, to each page and in the same way for coded and
        // decoded pages, so the writers see the option values as if the input had held them.
        std::visit(
            [&](auto &b) {
                if (options.perspective) {
                    b.perspective = *options.perspective;
                }
                if (options.dpi) {
                    // One --dpi value replaces both axes, so an input with different horizontal
                    // and vertical resolutions becomes square.
                    b.xDpi = *options.dpi;
                    b.yDpi = *options.dpi;
                }
                for (const auto &[key, value] : options.set) {
                    // A key that the document fields do not know gives a null pointer and is
                    // passed over without a message.
                    if (std::string *field = b.fields.find(key)) {
                        *field = value;
                    }
                }
            },
            page);
    }
    return pages;
}

// The name of page `page` of a split: "name-001.cal" for "name.cal".
std::string pageFileName(const std::string &out, size_t page) {
    const size_t slash = out.rfind('/');
    size_t dot = out.rfind('.');
    // A dot in front of the last slash belongs to a folder, not to an extension: "v1.2/name" has
    // no extension, so the number goes to the end and gives "v1.2/name-001".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        dot = out.size();
    }
    // Room for the hyphen, the twenty digits of the largest 64-bit count and the NUL. The width of
    // three is a minimum, so page 1000 gives "-1000".
    char number[24];
    std::snprintf(number, sizeof number, "-%03zu", page);
    return out.substr(0, dot) + number + out.substr(dot);
}

Destination destinationOf(const std::string &out) {
    return out == "-" ? Destination::descriptor(STDOUT_FILENO) : Destination::path(out);
}

// The reduction --fit or --scale asks for: the factor, at most 1 (a
// drawing that fits already is not enlarged).
double previewScale(const Region &page, const ConvertOptions &options) {
    // An explicit scale wins over a box and is not limited to 1 here; writePreview treats a factor
    // of 1 or more as full size. Without a scale, options.fit is dereferenced, so callers must
    // have checked that one of the two is set.
    if (options.scale) {
        return *options.scale;
    }
    // The smaller ratio keeps the proportions inside the box: a page of 1000 x 500 in a box of 300
    // x 300 has the ratios 0.3 and 0.6, so it is reduced by 0.3 to 300 x 150.
    return std::min({1.0, static_cast<double>(options.fit->first) / static_cast<double>(page.width),
                     static_cast<double>(options.fit->second) / static_cast<double>(page.height)});
}

// Takes the image by value because the perspective may be changed for the drawing. The result is a
// PNG on both paths: 1-bit at full size, grey when reduced. An Error from the drawing or the
// writing is rethrown as an OutputError that names the output.
Converted writePreview(Image image, const std::string &out, const ConvertOptions &options,
                       const WarningSink &warn) {
    if (options.keepOrientation) {
        image.perspective = 1;  // drawn as stored
    }
    // Measured after the perspective is settled, since the scale and the reported size both come
    // from this region.
    const Region page = pageRegion(image);
    const double s = previewScale(page, options);
    try {
        if (s >= 1.0) {
            WriteOptions wo;
            wo.kind = Kind::kPng;
            wo.maxPixels = options.maxPixels;
            wo.warn = warn;
            write(destinationOf(out), image, wo);  // the 1-bit PNG, upright
            return {Kind::kPng, static_cast<int32_t>(page.width),
                    static_cast<int32_t>(page.height)};
        }
        // Each side rounded, at least 1, and within the box.
        auto side = [&](int64_t length, std::optional<int32_t> box) {
            // The lower bound matters for long thin pages: 10000 x 4 in a box of 100 x 100 has the
            // factor 0.01, and the height of 0.04 would round to 0 without it.
            auto n =
                static_cast<int32_t>(std::max(1L, std::lround(static_cast<double>(length) * s)));
            return box ? std::min(n, *box) : n;
        };
        const int32_t w =
            side(page.width, options.fit ? std::optional(options.fit->first) : std::nullopt);
        const int32_t h =
            side(page.height, options.fit ? std::optional(options.fit->second) : std::nullopt);
        // Drawn upright from the pixels as stored: a turned drawing is not
        // turned (nor copied) first.
        GreyImage grey = renderGreyUpright(image, page, w, h);
        // The resolution shrinks with the pixels so that the printed size stays about the same:
        // 200 dpi at a factor of 0.3 becomes 60.
        const int32_t dpi = image.xDpi > 0 ? static_cast<int32_t>(std::lround(image.xDpi * s)) : 0;
        // A known resolution that rounds down to 0 is raised to 1, which keeps it distinct from
        // the 0 passed for an image without a resolution.
        writeGreyPng(grey, destinationOf(out), std::max(dpi, image.xDpi > 0 ? 1 : 0));
        return {Kind::kPng, w, h};
    } catch (const Error &e) {
        throw OutputError(e, out);
    }
}

}  // namespace

// Settles the output kind, reads the pages through inputPages, then either draws a preview or
// writes the pages. Failures that concern the output are thrown as OutputError and the others as
// they come, so that callers can print the name of the file at fault. The returned size is that of
// the first page, also when several were written.
Converted convertFile(const std::string &in, const std::string &out, const ConvertOptions &options,
                      const WarningSink &warn, bool splitPages) {
    // --to wins over the extension. With neither, the call fails before the input is opened;
    // output to "-" has no extension to go by and so needs --to.
    std::optional<Kind> kind = options.to ? options.to : kindFromExtension(out);
    if (!kind) {
        throw OutputError(Error(ErrorCode::kArgument,
                                "cannot tell the output kind from the name; give --to with "
                                "one of: " +
                                    kindChoices()),
                          out);
    }
    prepareKind(*kind);
    std::vector<Page> pages = inputPages(in, *kind, options, warn);
    if (options.fit || options.scale) {
        // A preview is a single picture, so several pages are refused here rather than the first
        // being picked silently.
        if (pages.size() > 1) {
            throw Error(ErrorCode::kArgument,
                        std::to_string(pages.size()) + " pages: give --page N (1 to " +
                            std::to_string(pages.size()) + ") for the preview of one of them");
        }
        // For a kind that takes Group 4 data the page may still be coded; scaling works on pixels,
        // so it is decoded first, under the same pixel limit.
        if (const CodedImage *coded = std::get_if<CodedImage>(&pages.front())) {
            return writePreview(decode(*coded, options.maxPixels), out, options, warn);
        }
        return writePreview(std::move(std::get<Image>(pages.front())), out, options, warn);
    }
    // An input with one page keeps the plain output name even when splitting was asked for;
    // numbers appear from two pages on.
    const bool split = splitPages && pages.size() > 1;
    // Checked before anything is written, so an output file that already exists is left alone when
    // the pages do not fit the kind.
    if (pages.size() > 1 && !split && !holdsPages(*kind)) {
        throw Error(ErrorCode::kArgument,
                    std::to_string(pages.size()) + " pages, and a " + kindName(*kind) +
                        " file holds one: give --page N (1 to " + std::to_string(pages.size()) +
                        ") for one of them, --out-dir DIR to write each page to a file of its "
                        "own, or write a TIFF or PDF");
    }
    const WriteOptions wo = writeOptionsOf(options, *kind, warn);
    // Follows the file being written, so that an error in the middle of a split names that page's
    // file. Files of earlier pages stay on disk.
    std::string current = out;
    try {
        if (split) {
            for (size_t i = 0; i < pages.size(); ++i) {
                current = pageFileName(out, i + 1);
                // Each page goes out as a span of one, so the writer makes a file of its own for
                // it. The number in the name counts from 1 while the index counts from 0.
                writePages(Destination::path(current), std::span<const Page>(&pages[i], 1), wo);
            }
        } else {
            writePages(destinationOf(out), pages, wo);
        }
    } catch (const Error &e) {
        throw OutputError(e, current);
    }
    Converted c{*kind, 0, 0};
    std::visit(
        [&](const auto &p) {
            c.width = p.width;
            c.height = p.height;
        },
        pages.front());
    return c;
}

namespace {

// One line of JSON. Bytes of a file name that are not UTF-8 become U+FFFD,
// so that every line is valid JSON.
void printJson(const nlohmann::ordered_json &j) {
    // An indent of -1 keeps the object on one line, which lets a reader of several results take
    // them line by line.
    std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", line.c_str());
}

}  // namespace

namespace {

// The fields the file gives, in header order.
nlohmann::ordered_json fieldsJson(const DocumentFields &fields) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // The order comes from the key list, and ordered_json preserves it. A field that is absent or
    // empty is left out, so an input without any gives an empty object.
    for (std::string_view key : DocumentFields::keys) {
        const std::string *value = fields.find(key);
        if (value != nullptr && !value->empty()) {
            j[std::string(key)] = *value;
        }
    }
    return j;
}

std::string fieldsText(const DocumentFields &fields) {
    std::string o;
    for (std::string_view key : DocumentFields::keys) {
        const std::string *value = fields.find(key);
        if (value != nullptr && !value->empty()) {
            std::string label = std::string(key) + ":";
            // Pads the label to the 14 columns that printInfo uses for "kind:" and its other
            // labels, so the values line up. Taking the larger size keeps resize from cutting a
            // longer label.
            label.resize(std::max<size_t>(label.size(), 14), ' ');
            o += "  " + label + *value + "\n";
        }
    }
    return o;
}

// Prints one page, numbered from 1, as a JSON object or as text. Several JSON keys depend on the
// input: "page" and "pages" appear from two pages on, "y_dpi" when it differs from "dpi", and the
// header values when formatId is not 0. Code that reads the output must allow for their absence.
void printInfo(const std::string &f, const Info &fi, int32_t page, bool json) {
    if (json) {
        nlohmann::ordered_json j = {{"file", f}};
        if (fi.pages > 1) {
            j["page"] = page;
            j["pages"] = fi.pages;
        }
        j["format_id"] = fi.formatId;
        j["format"] = fi.formatName;
        j["width"] = fi.width;
        j["height"] = fi.height;
        j["dpi"] = fi.xDpi;
        if (fi.yDpi != fi.xDpi) {
            j["y_dpi"] = fi.yDpi;
        }
        if (fi.formatId != 0) {
            j["header_dpi"] = fi.headerDpi;
            // Null tells a header without a density text apart from one whose text is given.
            j["header_density"] = fi.headerDensity.empty()
                                      ? nlohmann::ordered_json(nullptr)
                                      : nlohmann::ordered_json(fi.headerDensity);
        }
        j["view_perspective"] = fi.perspective;
        j["image_size"] = fi.imageSize;
        j["fields"] = fieldsJson(fi.fields);
        printJson(j);
        return;
    }
    // The range is tested before describePerspective is called; a value outside 1 to 8 is shown as
    // the bare number. The JSON form gives the number in either case.
    std::string perspective = fi.perspective >= 1 && fi.perspective <= 8
                                  ? describePerspective(fi.perspective)
                                  : std::to_string(fi.perspective) + " (unknown)";
    std::string title = f;
    if (fi.pages > 1) {
        title += " (page " + std::to_string(page) + " of " + std::to_string(fi.pages) + ")";
    }
    std::string kind = fi.formatName;
    if (fi.formatId != 0) {
        kind += " (format " + std::to_string(fi.formatId) + ")";
    }
    std::string resolution = std::to_string(fi.xDpi);
    if (fi.yDpi != fi.xDpi) {
        resolution += " x " + std::to_string(fi.yDpi);
    }
    resolution += " dpi";
    // Where the header says something that is no resolution, what it said.
    if (fi.formatId != 0 && fi.headerDpi != fi.xDpi) {
        // The header's own text is quoted when there is one, otherwise the number read from it.
        // With headerDpi -1, xDpi 200 and no text, the line says that the header gives -1 and that
        // 200 is used.
        std::string said = !fi.headerDensity.empty() ? "\"rdensty: " + fi.headerDensity + "\""
                                                     : std::to_string(fi.headerDpi);
        resolution += " (the header gives " + said + ", which is no resolution; " +
                      std::to_string(fi.xDpi) + " is used)";
    }
    std::printf(
        "%s\n  kind:         %s\n  size:         %d x %d pixels\n"
        "  resolution:   %s\n  perspective:  %s\n"
        "  uncompressed: %lld bytes (rows padded to 4 bytes)\n%s",
        title.c_str(), kind.c_str(), fi.width, fi.height, resolution.c_str(), perspective.c_str(),
        static_cast<long long>(fi.imageSize), fieldsText(fi.fields).c_str());
}

}  // namespace

// Each file has its own try block, so one that fails sets the status to 1 and the next is still
// examined. Warnings go to standard error and leave the status as it is.
int runInfo(const std::vector<std::string> &files, bool json, bool lenientHeader) {
    int status = 0;
    for (const std::string &f : files) {
        try {
            ReadOptions ro;
            ro.lenientHeader = lenientHeader;
            ro.warn = [&f](const std::string &w) { printError(f, w); };
            std::vector<Info> pages = infoPages(sourceOf(f), ro);
            // A formatId of 0 is accepted for TIFF and PDF; another kind of image, such as a PNG,
            // is readable but refused here with its format named.
            if (pages.front().formatId == 0 && pages.front().kind != Kind::kTiff &&
                pages.front().kind != Kind::kPdf) {
                throw Error(ErrorCode::kFormat, "not a CALS or tiled G4 file (it is a " +
                                                    pages.front().formatName + " image)");
            }
            for (size_t i = 0; i < pages.size(); ++i) {
                printInfo(f, pages[i], static_cast<int32_t>(i + 1), json);
            }
            // Standard output is buffered, so it is flushed per file to keep its text in order
            // with the messages on standard error when both go to the same place.
            std::fflush(stdout);
        } catch (const std::exception &e) {
            status = 1;
            const std::string message = withHint(e.what(), lenientHeader);
            if (json) {
                // With JSON the failure is reported twice: as an object on standard output, so
                // that each failed file has a line there, and as a message on standard error.
                printJson({{"file", f}, {"error", message}});
                std::fflush(stdout);
            }
            printError(f, message);
        }
    }
    return status;
}

namespace {

WarningSink warningsFor(const std::string &file, const ConvertOptions &options) {
    if (options.quiet) {
        return [](const std::string &) {};
    }
    // The name is captured by value because the returned function outlives this call and must not
    // depend on the caller's string.
    return [file](const std::string &w) { printError(file, w); };
}

std::string convertedLine(const std::string &in, const std::string &out, const Converted &c) {
    return "calsg4: " + in + " -> " + out + " (" + kindName(c.kind) + ", " +
           std::to_string(c.width) + " x " + std::to_string(c.height) + ")\n";
}

}  // namespace

int runConvert(const std::string &in, const std::string &out, const ConvertOptions &options) {
    try {
        Converted c = convertFile(in, out, options, warningsFor(in, options));
        if (options.verbose) {
            std::fputs(convertedLine(in, out, c).c_str(), stderr);
        }
        // Warnings do not change the result: a conversion that warned still returns 0.
        return 0;
    } catch (const OutputError &e) {
        // This handler has to stand before the general one, which would otherwise catch the same
        // exception and print the input's name. It adds no hint, since the hint is about reading a
        // header.
        printError(e.file(), e.what());
    } catch (const std::exception &e) {
        printError(in, withHint(e.what(), options.lenientHeader));
    }
    return 1;
}

// Joins the pages of all inputs, in the order given, into one output. Everything is read before
// writing begins, so an input that fails ends the run with the output untouched; in return, all
// pages are in memory at the same time.
int runConvertPages(const std::vector<std::string> &inputs, const std::string &out,
                    const ConvertOptions &options) {
    // Unlike convertFile, an unknown extension is not an error here: the kind falls back to TIFF
    // at each use below.
    const std::optional<Kind> kind = options.to ? options.to : kindFromExtension(out);
    if (kind) {
        prepareKind(*kind);
    }
    std::vector<Page> pages;
    for (const std::string &in : inputs) {
        try {
            for (Page &page :
                 inputPages(in, kind.value_or(Kind::kTiff), options, warningsFor(in, options))) {
                pages.push_back(std::move(page));
            }
        } catch (const std::exception &e) {
            printError(in, withHint(e.what(), options.lenientHeader));
            return 1;
        }
    }
    try {
        writePages(out == "-" ? Destination::descriptor(STDOUT_FILENO) : Destination::path(out),
                   pages,
                   writeOptionsOf(options, kind.value_or(Kind::kTiff), warningsFor(out, options)));
    } catch (const std::exception &e) {
        printError(out, e.what());
        return 1;
    }
    if (options.verbose) {
        std::fprintf(stderr, "calsg4: %zu inputs -> %s (%s, %zu pages)\n", inputs.size(),
                     out.c_str(), kindName(kind.value_or(Kind::kTiff)), pages.size());
    }
    return 0;
}

namespace {

// One line on a terminal, redrawn as files finish; nothing otherwise.
class Progress {
  public:
    // Without a terminal on standard error, or when not shown, the status line and the closing
    // summary are left out, but message and line still print. Quiet runs therefore still report
    // their failures.
    Progress(size_t total, bool show) : total_(total), tty_(show && ::isatty(STDERR_FILENO) == 1) {}

    // Called from several workers at once. The status line is erased, the message printed in its
    // place and the status drawn again below it, all under one lock so that the output of two
    // files cannot mix. The mutex is not recursive, so these public methods must not call one
    // another.
    void message(const std::string &file, const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        clear();
        printError(file, text);
        draw();
    }
    void line(const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        clear();
        std::fputs(text.c_str(), stderr);
        draw();
    }
    void finished(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts failed files too; end subtracts them. With 10 files done and 2 failed, the
        // summary reads "8 of 10 files converted, 2 failed".
        ++done_;
        if (!ok) {
            ++failed_;
        }
        draw();
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        clear();
        if (tty_) {
            std::fprintf(stderr, "calsg4: %zu of %zu files converted", done_ - failed_, total_);
            if (failed_ != 0) {
                std::fprintf(stderr, ", %zu failed", failed_);
            }
            std::fputs("\n", stderr);
        }
    }

  private:
    // Expects the caller to hold the mutex, as draw does. The escape sequence returns to the first
    // column and erases to the end of the line; drawn_ avoids sending it when no status is
    // showing.
    void clear() {
        if (tty_ && drawn_) {
            std::fputs("\r\033[K", stderr);
            drawn_ = false;
        }
    }
    void draw() {
        if (!tty_) {
            return;
        }
        std::fprintf(stderr, "\r\033[K%zu of %zu files done", done_, total_);
        if (failed_ != 0) {
            std::fprintf(stderr, ", %zu failed", failed_);
        }
        // The status has no newline at its end, so it is flushed explicitly to appear at once.
        std::fflush(stderr);
        drawn_ = true;
    }

    std::mutex mutex_;
    size_t total_;
    size_t done_ = 0;
    size_t failed_ = 0;
    bool tty_;
    bool drawn_ = false;
};

// Compares device and inode rather than names, so a link or another spelling of the path is
// recognised as the same file. An output that does not exist yet makes stat fail and counts as
// different.
bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// One file of a batch: where it goes, or why it is refused.
struct BatchItem {
    std::string input;
    std::string output;
    // Empty means that the item is to be converted. For a folder that cannot be read the output
    // stays empty and this holds the reason.
    std::string refusal;
};

// NAME without its last extension, with the output kind's.
std::string outputName(const std::string &name, Kind kind) {
    std::string base = name;
    size_t dot = base.rfind('.');
    // A dot in first place starts a hidden file's name, not an extension, so ".plan" is kept
    // whole. Of "a.b.cal" just the last part goes, leaving "a.b".
    if (dot != std::string::npos && dot != 0) {
        base.resize(dot);
    }
    return base + kindExtension(kind);
}

bool sameFolder(const fs::path &path, const fs::path &folder) {
    std::error_code ec;
    // The error_code form does not throw; a folder that does not exist gives false, which means
    // not the same.
    return fs::equivalent(path, folder, ec);
}

// The files of a batch: each FILE into the out folder by its name; with
// `recursive`, the files of each folder FILE that calsg4 reads (by their
// extension) at the same place under the out folder as under FILE.
std::vector<BatchItem> batchItems(const std::vector<std::string> &files, const fs::path &outDir,
                                  const ConvertOptions &options) {
    std::vector<BatchItem> items;
    for (const std::string &f : files) {
        std::error_code ec;
        // The kind in options.to is dereferenced here and below, so it must be set before a batch
        // starts. A path that does not exist is no folder either and becomes an ordinary item,
        // whose conversion then reports the error.
        if (!options.recursive || !fs::is_directory(f, ec)) {
            items.push_back({f, (outDir / outputName(baseName(f), *options.to)).string(), {}});
            if (fs::is_directory(f, ec)) {
                items.back().refusal = "a folder (give --recursive to convert the files in it)";
            }
            continue;
        }
        std::vector<fs::path> found;
        fs::recursive_directory_iterator it(f, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            items.push_back({f, {}, "cannot read the folder: " + ec.message()});
            continue;
        }
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                items.push_back({f, {}, "cannot read the folder: " + ec.message()});
                break;
            }
            // When the output folder lies inside the input folder, going into it would take files
            // written by an earlier run as new inputs.
            if (it->is_directory(ec) && sameFolder(it->path(), outDir)) {
                it.disable_recursion_pending();  // the outputs of this batch
            } else if (it->is_regular_file(ec) && kindFromExtension(it->path().string())) {
                found.push_back(it->path());
            }
        }
        // The order of a directory walk is unspecified. Sorting makes the order repeatable, and
        // with it which of two inputs with the same output name is the one refused.
        std::sort(found.begin(), found.end());
        for (const fs::path &p : found) {
            // The path below the given folder is carried over: "in/a/plan.cal" from the folder
            // "in" is written to the subfolder "a" of the output folder.
            fs::path rel = p.lexically_relative(f);
            fs::path out =
                outDir / rel.parent_path() / outputName(rel.filename().string(), *options.to);
            items.push_back({p.string(), out.lexically_normal().string(), {}});
        }
    }
    // A name two inputs would share is refused for the later ones rather
    // than overwritten.
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < items.size(); ++i) {
        BatchItem &item = items[i];
        if (!item.refusal.empty()) {
            continue;
        }
        // The first input to claim a name keeps it, and the map remembers its index for the
        // message. Given as files, "a/plan.cal" and "b/plan.cal" want the same output name, so the
        // second is refused. Items refused earlier claim no name.
        auto [at, inserted] = seen.emplace(item.output, i);
        if (!inserted) {
            item.refusal = "its output " + item.output + " is already the output of " +
                           items[at->second].input;
        } else if (sameFile(item.input, item.output)) {
            item.refusal = "its output " + item.output + " would replace the input itself";
        }
    }
    return items;
}

}  // namespace

// Plans the whole batch first, with name clashes and folders settled on one thread, then converts
// the items in parallel. A file that fails or is refused does not stop the others; it makes the
// final status 1.
int runBatch(const std::vector<std::string> &files, const std::string &outDir,
             const ConvertOptions &options, int jobs) {
    std::error_code ec;
    if (options.recursive) {
        fs::create_directories(outDir, ec);
    }
    if (!fs::is_directory(outDir, ec)) {
        printError(outDir, options.recursive
                               ? "cannot create the folder" + (ec ? ": " + ec.message() : "")
                               : "not a folder (--out-dir needs an existing folder, or "
                                 "--recursive to create it)");
        return 1;
    }
    std::vector<BatchItem> items = batchItems(files, outDir, options);
    // The folders of the mirrored tree, made before the workers start.
    for (BatchItem &item : items) {
        fs::path parent = fs::path(item.output).parent_path();
        // Refused items are skipped, so no folder is made for them. create_directories also
        // returns false when the folder already exists, so the error code decides whether this is
        // a failure.
        if (item.refusal.empty() && options.recursive && !fs::is_directory(parent, ec) &&
            !fs::create_directories(parent, ec) && ec) {
            item.refusal = "cannot create the folder " + parent.string() + ": " + ec.message();
        }
    }

    Progress progress(items.size(), !options.quiet);
    // Atomic because several workers may set it; it goes from false to true and is not reset.
    std::atomic<bool> anyFailed{false};
    // The files run on the process's pool, whose idle threads also help the
    // tiled loads inside them: never more threads than processors.
    const ConvertOptions &perFile = options;
    // Runs on several threads at once. It reads items without changing them and sends its messages
    // through progress, which does the locking. Standard exceptions are caught here for each file,
    // so a failed conversion does not end the batch.
    auto convertOne = [&](size_t i) {
        const BatchItem &item = items[i];
        bool ok = false;
        // A refused item is still passed to finished below, so the count of files done reaches the
        // total.
        if (!item.refusal.empty()) {
            progress.message(item.input, item.refusal);
        } else {
            try {
                Converted c = convertFile(
                    item.input, item.output, perFile,
                    [&](const std::string &w) {
                        // Quiet silences the warnings; the failures reported in the handlers below
                        // are printed regardless.
                        if (!options.quiet) {
                            progress.message(item.input, w);
                        }
                    },
                    true);
                // The final argument of the call above asks for a split, so an input with several
                // pages and no page chosen gives one numbered file per page.
                if (options.verbose) {
                    progress.line(convertedLine(item.input, item.output, c));
                }
                ok = true;
            } catch (const OutputError &e) {
                progress.message(e.file(), e.what());
            } catch (const std::exception &e) {
                progress.message(item.input, withHint(e.what(), options.lenientHeader));
            }
        }
        if (!ok) {
            anyFailed = true;
        }
        progress.finished(ok);
    };
    // A job count of 0 or less means the size of the pool. The function and the state it uses are
    // captured by reference and live in this frame, so the work must be complete before the
    // summary is printed.
    parallelFor(items.size(), jobs > 0 ? jobs : poolThreads(), convertOne);
    progress.end();
    return anyFailed ? 1 : 0;
}

}  // namespace calsg4
