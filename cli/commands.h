// commands.h - the commands of calsg4: `info`, `convert` of one file and of
// many files into a folder.
#ifndef CALSG4_CLI_COMMANDS_H
#define CALSG4_CLI_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calsg4/calsg4.hpp"

namespace calsg4 {

struct ConvertOptions {
    std::optional<Kind> to;
    std::optional<int32_t> dpi;
    std::optional<int32_t> perspective;
    bool keepOrientation = false;
    int threshold = -1;
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t codecThreads = 0;
    // A preview: 8-bit grey PNG, upright, reduced to fit the box or by
    // the factor (1-bit PNG when that is 1).
    std::optional<std::pair<int32_t, int32_t>> fit;
    std::optional<double> scale;
    bool recursive = false;  // batch: folders among the inputs are walked
    bool quiet = false;      // no warnings, no progress line
    bool verbose = false;    // a line per file converted
    bool pdfa = false;       // PDF output as PDF/A-2b
    int32_t page = 0;        // of a multi-page input, from 1; 0 for all of them
    std::vector<std::pair<std::string, std::string>> set;  // document fields to set (--set)
    bool lenientHeader = false;  // read CALS text headers others write (ReadOptions)
};

// A failure that belongs to the output (the error names OUT, not IN).
class OutputError : public Error {
  public:
    OutputError(const Error &e, std::string file) : Error(e), file_(std::move(file)) {}
    const std::string &file() const { return file_; }

  private:
    std::string file_;
};

// What convertFile wrote.
struct Converted {
    Kind kind = Kind::kCals;
    int32_t width = 0;
    int32_t height = 0;
};

// One conversion; IN and OUT may be "-" for stdin and stdout. Error
// (without the file name) when reading fails, OutputError when writing does.
// A multi-page input goes whole into a kind that holds pages; with
// splitPages, each page into a file of its own (OUT's name with -001, -002,
// ... before the extension); otherwise it is refused.
Converted convertFile(const std::string &in, const std::string &out, const ConvertOptions &options,
                      const WarningSink &warn, bool splitPages = false);

// Commands: exit status 0 on full success, 1 when anything failed. Messages
// go to stderr as "calsg4: FILE: what went wrong".
int runInfo(const std::vector<std::string> &files, bool json, bool lenientHeader = false);
int runConvert(const std::string &in, const std::string &out, const ConvertOptions &options);
// Several inputs (every page of each) into one file of a kind that holds pages.
int runConvertPages(const std::vector<std::string> &inputs, const std::string &out,
                    const ConvertOptions &options);
int runBatch(const std::vector<std::string> &files, const std::string &outDir,
             const ConvertOptions &options, int jobs);

}  // namespace calsg4

#endif  // CALSG4_CLI_COMMANDS_H
