// convert.h - the commands of calsg4: reading any input into a bitmap,
// writing a bitmap in any output kind, `info` and `convert`.
#ifndef CALSG4_CLI_CONVERT_H
#define CALSG4_CLI_CONVERT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/bitmap.h"

namespace calsg4 {

enum class OutputKind { kCals, kCalsTiled, kG4Tiled, kPbm, kPng, kTiff };

// "cals", "cals-tiled", "g4-tiled", "pbm", "png", "tiff".
std::optional<OutputKind> kindFromName(const std::string &name);
std::optional<OutputKind> kindFromExtension(const std::string &path);
const char *kindName(OutputKind kind);
const char *kindExtension(OutputKind kind);  // for --out-dir names
// "cals, cals-tiled, g4-tiled, pbm, png, tiff"
std::string kindChoices();

struct ConvertOptions {
    std::optional<OutputKind> to;
    std::optional<int32_t> dpi;
    std::optional<int32_t> perspective;
    bool keepOrientation = false;
    int threshold = -1;
    uint64_t maxPixels = kDefaultMaxPixels;
    int32_t codecThreads = 0;
};

// Warnings go through this (the batch progress line needs to know).
using WarningSink = std::function<void(const std::string &)>;

// Reads PBM, PNG, TIFF or one of the filter's kinds.
Bitmap readAny(const std::string &path, const ConvertOptions &options, const WarningSink &warn);

// Writes the bitmap in `kind` to `path` atomically, turning it as the kind
// needs (upright for PBM and PNG unless keepOrientation, upright for the
// tiled G4 kind, which records no orientation). Warns when the tiled G4 kind
// has to widen a row to whole bytes.
void writeAny(Bitmap bitmap, OutputKind kind, const std::string &path,
              const ConvertOptions &options, const WarningSink &warn);

// One conversion; CliError (without the file name) on failure.
void convertFile(const std::string &in, const std::string &out, const ConvertOptions &options,
                 const WarningSink &warn);

// Commands: exit status 0 on full success, 1 when anything failed. Messages
// go to stderr as "calsg4: FILE: what went wrong".
int runInfo(const std::vector<std::string> &files, bool json);
int runConvert(const std::string &in, const std::string &out, const ConvertOptions &options);
int runBatch(const std::vector<std::string> &files, const std::string &outDir,
             const ConvertOptions &options, int jobs);

std::string jsonString(const std::string &s);

}  // namespace calsg4

#endif  // CALSG4_CLI_CONVERT_H
