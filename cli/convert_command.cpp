// convert_command.cpp - `calsg4 convert IN OUT` and
// `calsg4 convert --to KIND --out-dir DIR FILE...`.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"

namespace calsg4::cli {
namespace {

// Defines the convert subcommand on the CLI11 parser and chooses among one conversion, many inputs
// into one paged file, and a batch into a folder. Option handlers check each value by itself while
// parsing and store it in one shared state object. The subcommand's callback then checks rules
// that span several options, takes the output kind from --to or else from OUT's extension, and
// hands over to runConvert, runConvertPages or runBatch. Bad usage goes to usageError, and a
// nonzero status from a run goes to exitWith.
constexpr const char *kNotes =
    "convert reads CALS type 1 and 2 and tiled G4 files (through the filter), PBM\n"
    "(P1, P4), PNG (1-bit grey or two-colour; others with --threshold) and bilevel\n"
    "TIFF (any compression libtiff reads) and PDF pages of one Group 4 image, and\n"
    "writes the kind --to names or, without --to, the kind OUT's extension names\n"
    "(.cal/.cals, .g4, .pbm, .png, .tif/.tiff, .pdf). IN may be - for standard\n"
    "input, OUT - for standard output (with --to). Several INs and a TIFF or PDF\n"
    "OUT make one file of all their pages.\n"
    "\n"
    "Group 4 data go from CALS type 1, one-strip Group 4 TIFF and PDF into CALS\n"
    "type 1, TIFF and PDF as they are, without being decoded and coded again. A\n"
    "PDF page is as large as its image at its resolution, the image drawn\n"
    "upright; --pdfa makes PDF/A-2b.\n"
    "\n"
    "Perspectives are CALS orientation pairs (pel path counter-clockwise from east,\n"
    "line progression counter-clockwise from the pel path): 1 = 0,270 (upright),\n"
    "2 = 180,90, 3 = 180,270, 4 = 0,90, 5 = 90,90, 6 = 270,270, 7 = 270,90,\n"
    "8 = 90,270. PBM and PNG carry no orientation, so they are written upright;\n"
    "TIFF records it in its Orientation tag, the CALS kinds in their header. The\n"
    "tiled G4 kind records none, so it is written upright.\n"
    "\n"
    "The CALS header's document fields (srcdocid, dstdocid, txtfilid, figid,\n"
    "srcgph, doccls, notes) are carried to every kind that has a place for them:\n"
    "the CALS header, TIFF ImageDescription, PNG tEXt, PBM comments, PDF document\n"
    "information and XMP. An output\n"
    "that cannot carry a classification other than the default is refused.\n"
    "\n"
    "A file whose coded data are empty is read as a blank page with a warning.\n"
    "Output is written to a temporary file next to OUT and renamed over it only\n"
    "once complete.";

// --keep-orientation changes PBM and PNG output only: TIFF and the CALS
// kinds record how the rows lie, and the tiled G4 kind is always upright.
void warnOfKeptOrientation(const ConvertOptions &options, Kind kind, const std::string &out) {
    // Reads options.quiet, so the callback has to copy the verbosity into the options before it
    // calls this.
    if (options.keepOrientation && kind != Kind::kPbm && kind != Kind::kPng && !options.quiet) {
        std::fprintf(stderr,
                     "calsg4: %s: warning: --keep-orientation applies to PBM and PNG output "
                     "only; %s output %s\n",
                     out.c_str(), kindName(kind),
                     kind == Kind::kG4Tiled ? "is always upright"
                                            : "records the orientation and keeps the rows");
    }
}

// Previews are PNG.
void checkPreview(const ConvertOptions &options, Kind kind, const std::string &out) {
    // Tests whether the options are present, not their values, so --scale 1 counts as a preview as
    // well. The message can name just one option because the callback has already refused --fit
    // together with --scale.
    if ((options.fit || options.scale) && kind != Kind::kPng) {
        usageError(std::string(options.fit ? "--fit" : "--scale") +
                   " writes a PNG preview, but the output is " + kindName(kind) + " (" + out +
                   "); name it .png or give --to png");
    }
}

// Decides whether several inputs can share OUT. --to wins over the extension, and an extension
// that names no kind gives false, which sends the callback on to its usage error for too many
// files.
bool outputHoldsPages(const std::string &out, const ConvertOptions &options) {
    std::optional<Kind> kind = options.to ? options.to : kindFromExtension(out);
    return kind && holdsPages(*kind);
}

}  // namespace

// Registers options that write into a State on the heap; nothing is converted until the parser
// runs the callback set at the end. Checks that need one value sit in the option handlers, while
// those that depend on other options or on the number of files wait for the callback, since
// options may come in any order on the command line.
void addConvertCommand(CLI::App &app) {
    // An empty outDir means that this is not a batch, and jobs at 0 means that --jobs was not
    // given; runBatch receives that 0 as it is.
    struct State {
        std::vector<std::string> files;
        ConvertOptions options;
        std::string outDir;
        long long jobs = 0;
    };
    // The parser outlives this function, and so must the State. The final callback holds the only
    // lasting shared_ptr; the other handlers and the bound files list use plain references or
    // pointers into it, so dropping that capture would leave them dangling.
    auto state = std::make_shared<State>();
    // Handlers that capture o by reference refer to the ConvertOptions inside State, not to this
    // local name, so they stay valid after the function returns.
    ConvertOptions &o = state->options;
    CLI::App *convert = app.add_subcommand(
        "convert",
        "convert IN OUT [options]: convert IN to OUT\n"
        "convert IN... OUT.tif [options]: every page of every IN into one TIFF\n"
        "convert --to KIND --out-dir DIR [options] FILE...: every FILE into DIR");
    convert->footer(kNotes);
    // One list takes inputs and output alike. Which entry is OUT is settled in the callback: the
    // last one without --out-dir, none with it.
    convert->add_option("IN OUT | FILE", state->files, "the input and the output, or the inputs")
        ->type_name("");
    convert
        ->add_option_function<std::string>(
            "--to",
            [&o](const std::string &value) {
                o.to = kindFromName(value);
                if (!o.to) {
                    usageError("unknown kind '" + value + "'; the kinds are " + kindChoices());
                }
            },
            "cals        CALS type 1, one Group 4 stream (format 50)\n"
            "cals-tiled  CALS type 2, 512 x 512 tiles (format 130)\n"
            "g4-tiled    tiled G4 with a binary header (format 129)\n"
            "pbm         binary PBM (P4)\n"
            "png         1-bit grey PNG\n"
            "tiff        Group 4 TIFF with resolution and Orientation\n"
            "pdf         PDF, a Group 4 image a page, drawn upright")
        ->type_name("KIND");
    // Values up to 65535 fit an int32_t, so the cast loses nothing; a wider range would have to
    // stay within that type.
    addNumber(*convert, "--dpi", "resolution to record (default: the input's, else 200)", 1, 65535,
              "a resolution from 1 to 65535",
              [&o](long long n) { o.dpi = static_cast<int32_t>(n); });
    addNumber(*convert, "--perspective",
              "how the input's stored rows are oriented, 1 to 8,\n"
              "instead of what the input says (see below)",
              1, 8, "a number from 1 to 8",
              [&o](long long n) { o.perspective = static_cast<int32_t>(n); });
    convert->add_flag("--pdfa", o.pdfa, "write PDF as PDF/A-2b");
    convert->add_flag("--keep-orientation", o.keepOrientation,
                      "write PBM and PNG pixels as stored instead of upright");
    convert->add_flag("--lenient-header", o.lenientHeader, kLenientHeaderHelp);
    // 0 is a real threshold, under which no level turns black, so "not given" is the -1 default of
    // the field. With 128, level 127 becomes black and 128 does not.
    addNumber(*convert, "--threshold",
              "read grey or colour PNG: grey levels (0 black to 255\n"
              "white) below N become black",
              0, 255, "a grey level from 0 to 255",
              [&o](long long n) { o.threshold = static_cast<int>(n); });
    // The help text spells the default out, while the value in force is kDefaultMaxPixels; the two
    // have to be changed together.
    addNumber(*convert, "--max-pixels", "refuse images of more than N pixels (default 4294967296)",
              1, INT64_MAX, "a positive number of pixels",
              [&o](long long n) { o.maxPixels = static_cast<uint64_t>(n); });
    convert
        ->add_option_function<std::string>(
            "--out-dir",
            [s = state.get()](const std::string &value) {
                // The callback recognises a batch by a non-empty outDir, so an empty value let
                // through here would turn the command into a plain IN OUT conversion.
                if (value.empty()) {
                    usageError("--out-dir needs a folder");
                }
                s->outDir = value;
            },
            "convert every FILE into DIR, named by FILE's stem and\n"
            ".cal (cals, cals-tiled), .g4, .pbm, .png or .tif, on\n"
            "all cores; keeps going past a bad file; a progress\n"
            "line when stderr is a terminal")
        ->type_name("DIR");
    convert
        ->add_option_function<std::string>(
            "--fit",
            [&o](const std::string &value) {
                unsigned long w = 0, h = 0;
                char x = 0, rest = 0;
                // Exactly three items must match: "1024x768" gives 3, "1024x" gives 2, and
                // "1024x768p" gives 4 because the last %c catches the leftover. The width of 5
                // caps each side at 99999, so the casts below fit; "1024x100000" leaves a 0 over
                // and is refused. Signs and spaces are searched for separately because %lu accepts
                // them, and the -3 in "5x-3" would wrap to a huge number.
                if (std::sscanf(value.c_str(), "%5lu%c%5lu%c", &w, &x, &h, &rest) != 3 ||
                    (x != 'x' && x != 'X') || w < 1 || h < 1 || value[0] == '-' ||
                    value.find_first_of("+- ") != std::string::npos) {
                    usageError("--fit needs a box WIDTHxHEIGHT, e.g. 1024x1024 (1 to 99999 each)");
                }
                o.fit = {static_cast<int32_t>(w), static_cast<int32_t>(h)};
            },
            "a preview: 8-bit grey PNG, upright, reduced (never\n"
            "enlarged) to fit WxH with its aspect kept")
        ->type_name("WxH");
    convert
        ->add_option_function<std::string>(
            "--scale",
            [&o](const std::string &value) {
                char *end = nullptr;
                double f = std::strtod(value.c_str(), &end);
                // For an empty string strtod stops at the terminator, just as after a complete
                // number, hence the separate test. The range is written as a negated "inside" test
                // so that NaN, for which every comparison is false, is refused too.
                if (value.empty() || *end != '\0' || !(f > 0.0 && f <= 1.0)) {
                    usageError("--scale needs a factor above 0 and at most 1, e.g. 0.125");
                }
                o.scale = f;
            },
            "a preview: 8-bit grey PNG, upright, each side times F\n"
            "(0 < F <= 1; 1 writes the 1-bit PNG)")
        ->type_name("F");
    convert->add_flag("-r,--recursive", o.recursive,
                      "with --out-dir: FILEs may be folders; the files in them\n"
                      "that calsg4 reads (by extension) are converted into\n"
                      "the same tree under DIR, which is created");
    addNumber(*convert, "--jobs", "with --out-dir: convert N files at a time (default: cores)", 1,
              4096, "a number from 1 to 4096", [s = state.get()](long long n) { s->jobs = n; });
    addNumber(*convert, "--page",
              "of a multi-page TIFF, read page N only; without it a\n"
              "multi-page input goes whole into a TIFF, and page by\n"
              "page into --out-dir (NAME-001.cal, NAME-002.cal, ...)",
              1, INT32_MAX, "a page number from 1",
              [&o](long long n) { o.page = static_cast<int32_t>(n); });
    // TakeAll collects the values of repeated --set options into one vector. Without extra
    // arguments each --set takes a single value, so in "--set figid=3 IN OUT" the two file names
    // remain positional.
    convert
        ->add_option_function<std::vector<std::string>>(
            "--set",
            [&o](const std::vector<std::string> &values) {
                for (const std::string &value : values) {
                    // Splits at the first '=', so a value may contain more of them: "notes=a=b"
                    // sets notes to "a=b", and "notes=" sets it to an empty string.
                    const size_t sep = value.find('=');
                    DocumentFields known;
                    // The default-made DocumentFields serves only to look the key up. The test for
                    // a missing '=' comes first because substr(0, npos) is the whole string, and a
                    // bare "figid" would otherwise pass as a known key.
                    if (sep == std::string::npos || known.find(value.substr(0, sep)) == nullptr) {
                        usageError(
                            "--set needs KEY=VALUE, KEY one of srcdocid, dstdocid, "
                            "txtfilid, figid, srcgph, doccls, notes");
                    }
                    // Pairs are kept in command-line order, and a repeated key is appended, not
                    // merged.
                    o.set.emplace_back(value.substr(0, sep), value.substr(sep + 1));
                }
            },
            "set a document field (srcdocid, dstdocid, txtfilid,\n"
            "figid, srcgph, doccls, notes); may be repeated")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    // Runs once the options are parsed. The order of the branches matters: --out-dir first, then
    // more than two files with an OUT that holds pages, then wrong file counts, and last the plain
    // IN OUT pair.
    convert->callback([state, convert] {
        ConvertOptions &options = state->options;
        const std::vector<std::string> &files = state->files;
        options.quiet = verbosity() == Verbosity::kQuiet;
        options.verbose = verbosity() == Verbosity::kVerbose;
        if (state->outDir.empty()) {
            // Counts uses instead of comparing values, so an option given with its default value
            // is still noticed. Asking for a name that is not registered makes CLI11 throw, so
            // these strings must match the options above; -r is counted under --recursive.
            for (const char *batchOnly : {"--jobs", "--recursive"}) {
                if (convert->count(batchOnly) != 0) {
                    usageError(std::string(batchOnly) + " applies to --out-dir only");
                }
            }
        }
        if (convert->count("--fit") != 0 && convert->count("--scale") != 0) {
            usageError("give --fit or --scale, not both");
        }
        int status = 0;
        if (!state->outDir.empty()) {
            // A folder has no extension to take a kind from. The lines below dereference
            // options.to, so they depend on usageError not returning.
            if (!options.to) {
                usageError("--out-dir needs --to KIND (" + kindChoices() + ")");
            }
            if (files.empty()) {
                usageError("convert --out-dir needs at least one FILE");
            }
            // A batch has no single OUT to name, so the message is given the --to setting in its
            // place.
            checkPreview(options, *options.to, "--to " + std::string(kindName(*options.to)));
            warnOfKeptOrientation(options, *options.to, state->outDir);
            status = runBatch(files, state->outDir, options, static_cast<int>(state->jobs));
        } else if (files.size() > 2 && outputHoldsPages(files.back(), options)) {
            // Dereferencing the extension's kind is sound because outputHoldsPages has just found
            // a kind by the same rule.
            checkPreview(options, options.to ? *options.to : *kindFromExtension(files.back()),
                         files.back());
            // Everything but the last name is an input, at least two here. A single IN with a TIFF
            // OUT takes the runConvert branch instead.
            status = runConvertPages(std::vector<std::string>(files.begin(), files.end() - 1),
                                     files.back(), options);
        } else if (files.size() > 2) {
            usageError("convert takes one IN and one OUT, not " + std::to_string(files.size()) +
                       " files; to convert several, give --out-dir DIR and --to KIND");
        } else if (files.size() != 2) {
            usageError("convert needs IN and OUT (or --out-dir DIR and FILE...)");
        } else {
            const std::string &out = files[1];
            if (out == "-" && !options.to) {
                usageError("writing to standard output (-) needs --to KIND (" + kindChoices() +
                           ")");
            }
            // When neither --to nor the extension gives a kind, both checks are skipped and
            // runConvert receives the names as they are.
            if (std::optional<Kind> kind = options.to ? options.to : kindFromExtension(out)) {
                checkPreview(options, *kind, out);
                if (!options.fit && !options.scale) {
                    warnOfKeptOrientation(options, *kind, out);
                }
            }
            status = runConvert(files[0], out, options);
        }
        // On success the callback simply returns, and control goes back to the parser's caller.
        if (status != 0) {
            exitWith(status);
        }
    });
}

}  // namespace calsg4::cli
