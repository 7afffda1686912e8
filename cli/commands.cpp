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
#include <variant>

namespace calsg4 {
namespace {

std::string baseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void printError(const std::string &file, const std::string &message) {
    std::fprintf(stderr, "calsg4: %s: %s\n", file.c_str(), message.c_str());
}

}  // namespace

namespace {

ReadOptions readOptionsOf(const ConvertOptions &options, const WarningSink &warn) {
    ReadOptions ro;
    ro.maxPixels = options.maxPixels;
    ro.threshold = options.threshold;
    ro.threads = options.codecThreads;
    ro.warn = warn;
    return ro;
}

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

// The input as a page, with what the options say in place of what it says.
Page readInput(const std::string &in, Kind kind, const ConvertOptions &options,
               const WarningSink &warn) {
    const ReadOptions ro = readOptionsOf(options, warn);
    Page page = passesThrough(kind) ? readPage(Source::path(in), ro) : read(Source::path(in), ro);
    std::visit(
        [&](auto &p) {
            if (options.perspective) {
                p.perspective = *options.perspective;
            }
            if (options.dpi) {
                p.xDpi = *options.dpi;
                p.yDpi = *options.dpi;
            }
        },
        page);
    return page;
}

}  // namespace

void convertFile(const std::string &in, const std::string &out, const ConvertOptions &options,
                 const WarningSink &warn) {
    std::optional<Kind> kind = options.to ? options.to : kindFromExtension(out);
    if (!kind) {
        throw Error(ErrorCode::kArgument, "cannot tell the output kind from the name " + out +
                                              "; give --to with one of: " + kindChoices());
    }
    std::vector<Page> pages;
    pages.push_back(readInput(in, *kind, options, warn));
    writePages(Destination::path(out), pages, writeOptionsOf(options, *kind, warn));
}

int runConvertPages(const std::vector<std::string> &inputs, const std::string &out,
                    const ConvertOptions &options) {
    std::optional<Kind> kind = options.to ? options.to : kindFromExtension(out);
    if (kind != Kind::kPdf) {
        printError(out, "several inputs make one file only as PDF (--to pdf or OUT.pdf)");
        return 1;
    }
    std::vector<Page> pages;
    for (const std::string &in : inputs) {
        try {
            pages.push_back(
                readInput(in, *kind, options, [&](const std::string &w) { printError(in, w); }));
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

int runInfo(const std::vector<std::string> &files, bool json) {
    int status = 0;
    for (const std::string &f : files) {
        try {
            Info fi = info(Source::path(f));
            if (fi.formatId == 0) {
                throw Error(ErrorCode::kFormat,
                            "not a CALS or tiled G4 file (it is a " + fi.formatName + " image)");
            }
            if (json) {
                std::printf(
                    "{\"file\":%s,\"format_id\":%d,\"format\":%s,\"width\":%d,\"height\":%d,"
                    "\"dpi\":%d,\"view_perspective\":%d,\"image_size\":%lld}\n",
                    jsonString(f).c_str(), fi.formatId, jsonString(fi.formatName).c_str(), fi.width,
                    fi.height, fi.xDpi, fi.perspective, static_cast<long long>(fi.imageSize));
            } else {
                std::string perspective = fi.perspective >= 1 && fi.perspective <= 8
                                              ? describePerspective(fi.perspective)
                                              : std::to_string(fi.perspective) + " (unknown)";
                std::printf(
                    "%s\n  kind:         %s (format %d)\n  size:         %d x %d pixels\n"
                    "  resolution:   %d dpi\n  perspective:  %s\n"
                    "  uncompressed: %lld bytes (rows padded to 4 bytes)\n",
                    f.c_str(), fi.formatName.c_str(), fi.formatId, fi.width, fi.height, fi.xDpi,
                    perspective.c_str(), static_cast<long long>(fi.imageSize));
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

namespace {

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
                    convertFile(files[i], outputs[i], perFile,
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
