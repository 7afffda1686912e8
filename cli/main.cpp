// calsg4: inspect CALS and tiled Group 4 files and convert them to and from
// PBM, PNG and TIFF, through the filter library loaded at run time.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "cli/commands.h"

#ifndef CALSG4_VERSION
#define CALSG4_VERSION "0"
#endif

namespace {

constexpr const char *kUsage =
    "Usage:\n"
    "  calsg4 info [--json] FILE...\n"
    "  calsg4 convert IN OUT [options]\n"
    "  calsg4 convert IN... OUT.pdf [options]   (one page per input)\n"
    "  calsg4 convert --to KIND --out-dir DIR [options] FILE...\n"
    "  calsg4 --help | --version\n"
    "\n"
    "info prints, for each CALS or tiled G4 file, its kind (format id and name),\n"
    "width, height, resolution, perspective and uncompressed size.\n"
    "  --json               one JSON object per line: file, format_id, format, width,\n"
    "                       height, dpi, view_perspective, image_size (error on failure)\n"
    "\n"
    "convert reads CALS type 1 and 2 and tiled G4 files (through the filter), PBM\n"
    "(P1, P4), PNG (1-bit grey or two-colour; others with --threshold) and bilevel\n"
    "TIFF (any compression libtiff reads) and one-page PDF of a Group 4 image,\n"
    "and writes the kind --to names or,\n"
    "without --to, the kind OUT's extension names (.cal/.cals, .g4, .pbm, .png,\n"
    ".tif/.tiff).\n"
    "  --to KIND            cals        CALS type 1, one Group 4 stream (format 50)\n"
    "                       cals-tiled  CALS type 2, 512 x 512 tiles (format 130)\n"
    "                       g4-tiled    tiled G4 with a binary header (format 129)\n"
    "                       pbm         binary PBM (P4)\n"
    "                       png         1-bit grey PNG\n"
    "                       tiff        Group 4 TIFF with resolution and Orientation\n"
    "                       pdf         PDF, a Group 4 image a page, upright\n"
    "  --pdfa               PDF output as PDF/A-2b\n"
    "  --dpi N              resolution to record (default: the input's, else 200)\n"
    "  --perspective N      how the input's stored rows are oriented, 1 to 8,\n"
    "                       instead of what the input says (see below)\n"
    "  --keep-orientation   write PBM and PNG pixels as stored instead of upright\n"
    "  --threshold N        read grey or colour PNG: grey levels (0 black to 255\n"
    "                       white) below N become black\n"
    "  --max-pixels N       refuse images of more than N pixels (default 4294967296)\n"
    "  --out-dir DIR        convert every FILE into DIR, named by FILE's stem and\n"
    "                       .cal (cals, cals-tiled), .g4, .pbm, .png or .tif, on\n"
    "                       all cores; keeps going past a bad file; a progress\n"
    "                       line when stderr is a terminal\n"
    "  --jobs N             with --out-dir: convert N files at a time (default: cores)\n"
    "\n"
    "Perspectives are CALS orientation pairs (pel path counter-clockwise from east,\n"
    "line progression counter-clockwise from the pel path): 1 = 0,270 (upright),\n"
    "2 = 180,90, 3 = 180,270, 4 = 0,90, 5 = 90,90, 6 = 270,270, 7 = 270,90,\n"
    "8 = 90,270. PBM and PNG carry no orientation, so they are written upright;\n"
    "TIFF records it in its Orientation tag, the CALS kinds in their header. The\n"
    "tiled G4 kind records none, so it is written upright.\n"
    "\n"
    "Group 4 data go from CALS type 1, one-strip Group 4 TIFF and PDF into CALS\n"
    "type 1, TIFF and PDF as they are, without being decoded and coded again.\n"
    "\n"
    "A file whose coded data are empty is read as a blank page with a warning.\n"
    "Output is written to a temporary file next to OUT and renamed over it only\n"
    "once complete. The filter library is taken from CALSG4_FILTER when set, else\n"
    "from next to the program or where it is installed.\n"
    "\n"
    "Exit status: 0 when everything succeeded, 1 when any file failed, 2 for a\n"
    "usage error.\n";

int usageError(const std::string &message) {
    std::fprintf(stderr, "calsg4: %s\nTry 'calsg4 --help'.\n", message.c_str());
    return 2;
}

bool parseNumber(const std::string &text, long long low, long long high, long long &out) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace calsg4;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    for (const std::string &a : args) {
        if (a == "--") {
            break;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("calsg4 %s\n", CALSG4_VERSION);
            return 0;
        }
    }
    prepareProcess();

    const std::string command = args[0];
    if (command != "info" && command != "convert") {
        return usageError("unknown command '" + command + "' (the commands are info and convert)");
    }
    std::vector<std::string> files;
    bool json = false;
    ConvertOptions options;
    std::string outDir;
    long long jobs = 0;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-' || a[1] != '-') {
            if (!optionsEnded && a.size() > 1 && a[0] == '-') {
                return usageError("unknown option '" + a + "'");
            }
            files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a.resize(eq);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) {
                return true;
            }
            if (i + 1 >= args.size()) {
                return false;
            }
            value = args[++i];
            return true;
        };
        long long n = 0;
        if (a == "--json" && command == "info") {
            json = true;
        } else if (command != "convert") {
            return usageError("unknown option '" + a + "' for info");
        } else if (a == "--keep-orientation") {
            options.keepOrientation = true;
        } else if (a == "--pdfa") {
            options.pdfa = true;
        } else if (a == "--to") {
            if (!takeValue()) {
                return usageError("--to needs a kind: " + kindChoices());
            }
            options.to = kindFromName(value);
            if (!options.to) {
                return usageError("unknown kind '" + value + "'; the kinds are " + kindChoices());
            }
        } else if (a == "--dpi") {
            if (!takeValue() || !parseNumber(value, 1, 65535, n)) {
                return usageError("--dpi needs a resolution from 1 to 65535");
            }
            options.dpi = static_cast<int32_t>(n);
        } else if (a == "--perspective") {
            if (!takeValue() || !parseNumber(value, 1, 8, n)) {
                return usageError("--perspective needs a number from 1 to 8");
            }
            options.perspective = static_cast<int32_t>(n);
        } else if (a == "--threshold") {
            if (!takeValue() || !parseNumber(value, 0, 255, n)) {
                return usageError("--threshold needs a grey level from 0 to 255");
            }
            options.threshold = static_cast<int>(n);
        } else if (a == "--max-pixels") {
            if (!takeValue() || !parseNumber(value, 1, INT64_MAX, n)) {
                return usageError("--max-pixels needs a positive number of pixels");
            }
            options.maxPixels = static_cast<uint64_t>(n);
        } else if (a == "--out-dir") {
            if (!takeValue() || value.empty()) {
                return usageError("--out-dir needs a folder");
            }
            outDir = value;
        } else if (a == "--jobs") {
            if (!takeValue() || !parseNumber(value, 1, 4096, n)) {
                return usageError("--jobs needs a number from 1 to 4096");
            }
            jobs = n;
        } else {
            return usageError("unknown option '" + a + "'");
        }
    }

    try {
        if (command == "info") {
            if (files.empty()) {
                return usageError("info needs at least one FILE");
            }
            return runInfo(files, json);
        }
        if (!outDir.empty()) {
            if (!options.to) {
                return usageError("--out-dir needs --to KIND (" + kindChoices() + ")");
            }
            if (files.empty()) {
                return usageError("convert --out-dir needs at least one FILE");
            }
            return runBatch(files, outDir, options, static_cast<int>(jobs));
        }
        if (files.size() > 2) {
            return runConvertPages({files.begin(), files.end() - 1}, files.back(), options);
        }
        if (files.size() != 2) {
            return usageError("convert needs IN and OUT (or --out-dir DIR and FILE...)");
        }
        return runConvert(files[0], files[1], options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "calsg4: %s\n", e.what());
        return 1;
    }
}
