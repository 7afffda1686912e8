// commands.cpp - the calsg4 commands on the library: info, convert, and
// the batch conversion of many files.
#include "cli/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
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

// The kinds that take Group 4 data as they are.
bool passesThrough(Kind kind) {
    return kind == Kind::kCals || kind == Kind::kTiff || kind == Kind::kPdf;
}

// The input as a page for a file of `kind` (its Group 4 data where they
// pass through), with what the options say in place of what it says.
Page readInput(const std::string &in, Kind kind, const ConvertOptions &options,
               const WarningSink &warn) {
    ReadOptions ro;
    ro.maxPixels = options.maxPixels;
    ro.threshold = options.threshold;
    ro.threads = options.codecThreads;
    ro.warn = warn;
    const Source source = in == "-" ? Source::descriptor(STDIN_FILENO) : Source::path(in);
    Page page = passesThrough(kind) ? readPage(source, ro) : Page(read(source, ro));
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

void writeOutput(const std::string &out, Kind kind, std::span<const Page> pages,
                 const ConvertOptions &options, const WarningSink &warn) {
    WriteOptions wo;
    wo.kind = kind;
    wo.keepOrientation = options.keepOrientation;
    wo.maxPixels = options.maxPixels;
    wo.pdfa = options.pdfa;
    wo.warn = warn;
    try {
        writePages(out == "-" ? Destination::descriptor(STDOUT_FILENO) : Destination::path(out),
                   pages, wo);
    } catch (const Error &e) {
        throw OutputError(e, out);
    }
}

std::optional<Kind> outputKind(const std::string &out, const ConvertOptions &options) {
    return options.to ? options.to : kindFromExtension(out);
}

}  // namespace

Converted convertFile(const std::string &in, const std::string &out, const ConvertOptions &options,
                      const WarningSink &warn) {
    std::optional<Kind> kind = outputKind(out, options);
    if (!kind) {
        throw OutputError(Error(ErrorCode::kArgument,
                                "cannot tell the output kind from the name; give --to with "
                                "one of: " +
                                    kindChoices()),
                          out);
    }
    std::vector<Page> pages;
    pages.push_back(readInput(in, *kind, options, warn));
    writeOutput(out, *kind, pages, options, warn);
    Converted c;
    c.kind = *kind;
    std::visit(
        [&](const auto &p) {
            c.width = p.width;
            c.height = p.height;
        },
        pages[0]);
    return c;
}

namespace {

// One line of JSON. Bytes of a file name that are not UTF-8 become U+FFFD,
// so that every line is valid JSON.
void printJson(const nlohmann::ordered_json &j) {
    std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", line.c_str());
}

}  // namespace

int runInfo(const std::vector<std::string> &files, bool json) {
    int status = 0;
    for (const std::string &f : files) {
        try {
            Info fi = info(f == "-" ? Source::descriptor(STDIN_FILENO) : Source::path(f));
            if (fi.formatId == 0) {
                throw Error(ErrorCode::kFormat,
                            "not a CALS or tiled G4 file (it is a " + fi.formatName + " image)");
            }
            if (json) {
                printJson({{"file", f},
                           {"format_id", fi.formatId},
                           {"format", fi.formatName},
                           {"width", fi.width},
                           {"height", fi.height},
                           {"dpi", fi.xDpi},
                           {"view_perspective", fi.perspective},
                           {"image_size", fi.imageSize}});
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
                printJson({{"file", f}, {"error", e.what()}});
                std::fflush(stdout);
            }
            printError(f, e.what());
        }
    }
    return status;
}

namespace {

WarningSink warningsFor(const std::string &file, const ConvertOptions &options) {
    if (options.quiet) {
        return [](const std::string &) {};
    }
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
        return 0;
    } catch (const OutputError &e) {
        printError(e.file(), e.what());
    } catch (const std::exception &e) {
        printError(in, e.what());
    }
    return 1;
}

int runConvertPages(const std::vector<std::string> &inputs, const std::string &out,
                    const ConvertOptions &options) {
    if (outputKind(out, options) != Kind::kPdf) {
        printError(out, "several inputs make one file only as PDF (--to pdf or OUT.pdf)");
        return 1;
    }
    std::vector<Page> pages;
    for (const std::string &in : inputs) {
        try {
            pages.push_back(readInput(in, Kind::kPdf, options, warningsFor(in, options)));
        } catch (const std::exception &e) {
            printError(in, e.what());
            return 1;
        }
    }
    try {
        writeOutput(out, Kind::kPdf, pages, options, warningsFor(out, options));
        if (options.verbose) {
            std::fprintf(stderr, "calsg4: %zu pages -> %s\n", pages.size(), out.c_str());
        }
        return 0;
    } catch (const std::exception &e) {
        printError(out, e.what());
        return 1;
    }
}

namespace {

// One line on a terminal, redrawn as files finish; nothing otherwise.
class Progress {
  public:
    Progress(size_t total, bool show) : total_(total), tty_(show && ::isatty(STDERR_FILENO) == 1) {}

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

namespace {

namespace fs = std::filesystem;

// One file of a batch: where it goes, or why it is refused.
struct BatchItem {
    std::string input;
    std::string output;
    std::string refusal;
};

// NAME without its last extension, with the output kind's.
std::string outputName(const std::string &name, Kind kind) {
    std::string base = name;
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) {
        base.resize(dot);
    }
    return base + kindExtension(kind);
}

bool sameFolder(const fs::path &path, const fs::path &folder) {
    std::error_code ec;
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
            if (it->is_directory(ec) && sameFolder(it->path(), outDir)) {
                it.disable_recursion_pending();  // the outputs of this batch
            } else if (it->is_regular_file(ec) && kindFromExtension(it->path().string())) {
                found.push_back(it->path());
            }
        }
        std::sort(found.begin(), found.end());
        for (const fs::path &p : found) {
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
        if (item.refusal.empty() && options.recursive && !fs::is_directory(parent, ec) &&
            !fs::create_directories(parent, ec) && ec) {
            item.refusal = "cannot create the folder " + parent.string() + ": " + ec.message();
        }
    }

    Progress progress(items.size(), !options.quiet);
    std::atomic<size_t> next{0};
    std::atomic<bool> anyFailed{false};
    ConvertOptions perFile = options;
    if (items.size() > 1) {
        perFile.codecThreads = 1;  // the files themselves keep every core busy
    }
    auto worker = [&] {
        for (size_t i = next++; i < items.size(); i = next++) {
            const BatchItem &item = items[i];
            bool ok = false;
            if (!item.refusal.empty()) {
                progress.message(item.input, item.refusal);
            } else {
                try {
                    Converted c =
                        convertFile(item.input, item.output, perFile, [&](const std::string &w) {
                            if (!options.quiet) {
                                progress.message(item.input, w);
                            }
                        });
                    if (options.verbose) {
                        progress.line(convertedLine(item.input, item.output, c));
                    }
                    ok = true;
                } catch (const OutputError &e) {
                    progress.message(e.file(), e.what());
                } catch (const std::exception &e) {
                    progress.message(item.input, e.what());
                }
            }
            if (!ok) {
                anyFailed = true;
            }
            progress.finished(ok);
        }
    };
    unsigned n = jobs > 0 ? static_cast<unsigned>(jobs) : std::thread::hardware_concurrency();
    n = std::max(1u, std::min<unsigned>(n, static_cast<unsigned>(items.size())));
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
