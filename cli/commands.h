// commands.h - the commands of calsg4: `info`, `convert` of one file and of
// many files into a folder.
#ifndef CALSG4_CLI_COMMANDS_H
#define CALSG4_CLI_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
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
    bool pdfa = false;
};

// One conversion; Error (without the file name) on failure.
void convertFile(const std::string &in, const std::string &out, const ConvertOptions &options,
                 const WarningSink &warn);

// Commands: exit status 0 on full success, 1 when anything failed. Messages
// go to stderr as "calsg4: FILE: what went wrong".
int runInfo(const std::vector<std::string> &files, bool json);
int runConvert(const std::string &in, const std::string &out, const ConvertOptions &options);
// Several inputs into one file of several pages (PDF).
int runConvertPages(const std::vector<std::string> &inputs, const std::string &out,
                    const ConvertOptions &options);
int runBatch(const std::vector<std::string> &files, const std::string &outDir,
             const ConvertOptions &options, int jobs);

std::string jsonString(const std::string &s);

}  // namespace calsg4

#endif  // CALSG4_CLI_COMMANDS_H
