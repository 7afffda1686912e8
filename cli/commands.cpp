// commands.cpp - the calsg4 commands on the library: info, convert, and
// the batch conversion of many files.
#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace calsg4 {
namespace {

std::string baseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void printError(const std::string &file, const std::string &message) {
    std::fprintf(stderr, "calsg4: %s: %s\n", file.c_str(), message.c_str());
}

// The fields the file gives, as a JSON object and as text lines.
std::string fieldsJson(const DocumentFields &fields) {
    std::string o;
    for (std::string_view key : DocumentFields::keys) {
        const std::string *value = fields.find(key);
        if (value != nullptr && !value->empty()) {
            o += (o.empty() ? "" : ",") + jsonString(std::string(key)) + ":" + jsonString(*value);
        }
    }
    return "{" + o + "}";
}

std::string fieldsText(const DocumentFields &fields) {
    std::string o;
    for (std::string_view key : DocumentFields::keys) {
        const std::string *value = fields.find(key);
        if (value != nullptr && !value->empty()) {
            std::string label = std::string(key) + ":";
            label.resize(std::max<size_t>(label.size(), 14), ' ');
            o += "  " + label + *value + "\n";
        }
    }
    return o;
}

}  // namespace

namespace {

ReadOptions readOptionsOf(const ConvertOptions &options, const WarningSink &warn) {
    ReadOptions ro;
    ro.maxPixels = options.maxPixels;
    ro.threshold = options.threshold;
    ro.threads = options.codecThreads;
    ro.page = options.page;
    ro.warn = warn;
    return ro;
}

WriteOptions writeOptionsOf(const ConvertOptions &options, Kind kind, const WarningSink &warn) {
    WriteOptions wo;
    wo.kind = kind;
    wo.keepOrientation = options.keepOrientation;
    wo.maxPixels = options.maxPixels;
    wo.warn = warn;
    return wo;
}

// What the options say instead of the input.
void applyOptions(Image &image, const ConvertOptions &options) {
    if (options.perspective) {
        image.perspective = *options.perspective;
    }
    if (options.dpi) {
        image.xDpi = *options.dpi;
        image.yDpi = *options.dpi;
    }
    for (const auto &[key, value] : options.set) {
        if (std::string *field = image.fields.find(key)) {
            *field = value;
        }
    }
}

std::optional<Kind> kindOfOutput(const std::string &out, const ConvertOptions &options) {
    return options.to ? options.to : kindFromExtension(out);
}

// The pages of one input: the one --page names, else all of them.
std::vector<Image> inputPages(const std::string &in, const ConvertOptions &options,
                              const WarningSink &warn) {
    const ReadOptions ro = readOptionsOf(options, warn);
    std::vector<Image> pages;
    if (options.page != 0) {
        pages.push_back(read(Source::path(in), ro));
    } else {
        pages = readPages(Source::path(in), ro);
    }
    for (Image &page : pages) {
        applyOptions(page, options);
    }
    return pages;
}

std::string pagesRefusal(size_t pages, Kind kind) {
    return std::to_string(pages) + " pages, and a " + kindName(kind) +
           " file holds one: give --page N (1 to " + std::to_string(pages) +
           ") for one of them, --out-dir DIR to write each page to a file of its own, or "
           "write a TIFF";
}

}  // namespace

void convertFile(const std::string &in, const std::string &out, const ConvertOptions &options,
                 const WarningSink &warn) {
    std::optional<Kind> kind = kindOfOutput(out, options);
    if (!kind) {
        throw Error(ErrorCode::kArgument, "cannot tell the output kind from the name " + out +
                                              "; give --to with one of: " + kindChoices());
    }
    std::vector<Image> pages = inputPages(in, options, warn);
    if (pages.size() > 1 && !holdsPages(*kind)) {
        throw Error(ErrorCode::kArgument, pagesRefusal(pages.size(), *kind));
    }
    writePages(Destination::path(out), pages, writeOptionsOf(options, *kind, warn));
}

std::string jsonString(const std::string &s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                o += "\\\"";
                break;
            case '\\':
                o += "\\\\";
                break;
            case '\n':
                o += "\\n";
                break;
            case '\r':
                o += "\\r";
                break;
            case '\t':
                o += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    o += buf;
                } else {
                    o += static_cast<char>(c);
                }
        }
    }
    return o + "\"";
}

namespace {

void printInfo(const std::string &f, const Info &fi, int32_t page, bool json) {
    const std::string pages = fi.pages > 1 ? ",\"page\":" + std::to_string(page) +
                                                 ",\"pages\":" + std::to_string(fi.pages)
                                           : "";
    if (json) {
        std::printf(
            "{\"file\":%s%s,\"format_id\":%d,\"format\":%s,\"width\":%d,\"height\":%d,"
            "\"dpi\":%d,%s\"view_perspective\":%d,\"image_size\":%lld,\"fields\":%s}\n",
            jsonString(f).c_str(), pages.c_str(), fi.formatId, jsonString(fi.formatName).c_str(),
            fi.width, fi.height, fi.xDpi,
            fi.yDpi != fi.xDpi ? ("\"y_dpi\":" + std::to_string(fi.yDpi) + ",").c_str() : "",
            fi.perspective, static_cast<long long>(fi.imageSize), fieldsJson(fi.fields).c_str());
        return;
    }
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
    std::printf(
        "%s\n  kind:         %s\n  size:         %d x %d pixels\n"
        "  resolution:   %s dpi\n  perspective:  %s\n"
        "  uncompressed: %lld bytes (rows padded to 4 bytes)\n%s",
        title.c_str(), kind.c_str(), fi.width, fi.height, resolution.c_str(), perspective.c_str(),
        static_cast<long long>(fi.imageSize), fieldsText(fi.fields).c_str());
}

}  // namespace

int runInfo(const std::vector<std::string> &files, bool json) {
    int status = 0;
    for (const std::string &f : files) {
        try {
            ReadOptions ro;
            ro.warn = [&](const std::string &w) { printError(f, w); };
            std::vector<Info> pages = infoPages(Source::path(f), ro);
            if (pages.front().formatId == 0 && pages.front().kind != Kind::kTiff) {
                throw Error(ErrorCode::kFormat, "not a CALS or tiled G4 file (it is a " +
                                                    pages.front().formatName + " image)");
            }
            for (size_t i = 0; i < pages.size(); ++i) {
                printInfo(f, pages[i], static_cast<int32_t>(i + 1), json);
            }
            std::fflush(stdout);
        } catch (const std::exception &e) {
            status = 1;
            if (json) {
                std::printf("{\"file\":%s,\"error\":%s}\n", jsonString(f).c_str(),
                            jsonString(e.what()).c_str());
                std::fflush(stdout);
            }
            printError(f, e.what());
        }
    }
    return status;
}

int runConvert(const std::string &in, const std::string &out, const ConvertOptions &options) {
    if (!options.to && !kindFromExtension(out)) {
        printError(out, "cannot tell the output kind from the name; give --to with one of: " +
                            kindChoices());
        return 1;
    }
    try {
        convertFile(in, out, options, [&](const std::string &w) { printError(in, w); });
        return 0;
    } catch (const std::exception &e) {
        printError(in, e.what());
        return 1;
    }
}

int runConvertPages(const std::vector<std::string> &inputs, const std::string &out,
                    const ConvertOptions &options) {
    std::optional<Kind> kind = kindOfOutput(out, options);
    if (!kind || !holdsPages(*kind)) {
        printError(out,
                   "several inputs make one file of a kind that holds pages (tiff); give "
                   "--to tiff, or --out-dir DIR for one file per input");
        return 1;
    }
    std::vector<Image> pages;
    for (const std::string &in : inputs) {
        try {
            for (Image &page :
                 inputPages(in, options, [&](const std::string &w) { printError(in, w); })) {
                pages.push_back(std::move(page));
            }
        } catch (const std::exception &e) {
            printError(in, e.what());
            return 1;
        }
    }
    try {
        writePages(
            Destination::path(out), pages,
            writeOptionsOf(options, *kind, [&](const std::string &w) { printError(out, w); }));
        return 0;
    } catch (const std::exception &e) {
        printError(out, e.what());
        return 1;
    }
}

namespace {

// The name of page `page` of a split: "name-001.cal" for "name.cal".
std::string pageFileName(const std::string &out, size_t page) {
    const size_t slash = out.rfind('/');
    size_t dot = out.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        dot = out.size();
    }
    char number[24];
    std::snprintf(number, sizeof number, "-%03zu", page);
    return out.substr(0, dot) + number + out.substr(dot);
}

// One input into the folder: its one page as `out`, or each of its pages
// as a file of its own.
void convertIntoFolder(const std::string &in, const std::string &out, const ConvertOptions &options,
                       const WarningSink &warn) {
    std::vector<Image> pages = inputPages(in, options, warn);
    const WriteOptions wo = writeOptionsOf(options, *options.to, warn);
    if (pages.size() == 1) {
        write(Destination::path(out), pages.front(), wo);
        return;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        write(Destination::path(pageFileName(out, i + 1)), pages[i], wo);
    }
}

// One line on a terminal, redrawn as files finish; nothing otherwise.
class Progress {
  public:
    explicit Progress(size_t total) : total_(total), tty_(::isatty(STDERR_FILENO) == 1) {}

    void message(const std::string &file, const std::string &text) {
        std::lock_guard<std::mutex> lock(mutex_);
        clear();
        printError(file, text);
        draw();
    }
    void finished(bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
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

bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

int runBatch(const std::vector<std::string> &files, const std::string &outDir,
             const ConvertOptions &options, int jobs) {
    struct stat st {};
    if (::stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        printError(outDir, "not a folder (--out-dir needs an existing folder)");
        return 1;
    }
    // Each input's output name; a name two inputs would share is refused
    // for the later ones rather than overwritten.
    std::vector<std::string> outputs(files.size());
    std::vector<std::string> refusal(files.size());
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string base = baseName(files[i]);
        size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot != 0) {
            base.resize(dot);
        }
        outputs[i] = outDir + (outDir.back() == '/' ? "" : "/") + base + kindExtension(*options.to);
        auto [it, inserted] = seen.emplace(outputs[i], i);
        if (!inserted) {
            refusal[i] =
                "its output " + outputs[i] + " is already the output of " + files[it->second];
        } else if (sameFile(files[i], outputs[i])) {
            refusal[i] = "its output " + outputs[i] + " would replace the input itself";
        }
    }

    Progress progress(files.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> anyFailed{false};
    ConvertOptions perFile = options;
    if (files.size() > 1) {
        perFile.codecThreads = 1;  // the files themselves keep every core busy
    }
    auto worker = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            bool ok = false;
            if (!refusal[i].empty()) {
                progress.message(files[i], refusal[i]);
            } else {
                try {
                    convertIntoFolder(files[i], outputs[i], perFile,
                                      [&](const std::string &w) { progress.message(files[i], w); });
                    ok = true;
                } catch (const std::exception &e) {
                    progress.message(files[i], e.what());
                }
            }
            if (!ok) {
                anyFailed = true;
            }
            progress.finished(ok);
        }
    };
    unsigned n = jobs > 0 ? static_cast<unsigned>(jobs) : std::thread::hardware_concurrency();
    n = std::max(1u, std::min<unsigned>(n, static_cast<unsigned>(files.size())));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; ++t) {
        threads.emplace_back(worker);
    }
    worker();
    for (std::thread &t : threads) {
        t.join();
    }
    progress.end();
    return anyFailed ? 1 : 0;
}

}  // namespace calsg4
