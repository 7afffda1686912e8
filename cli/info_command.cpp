// info_command.cpp - `calsg4 info [--json] FILE...`.
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"

namespace calsg4::cli {

// Registers the info subcommand on the parser and leaves the describing to runInfo. Calling this
// only declares the options; the callback runs later, inside app.parse, once the files and flags
// have been stored in the shared state.
void addInfoCommand(CLI::App &app) {
    struct State {
        std::vector<std::string> files;
        bool json = false;
        bool lenientHeader = false;
    };
    // The parser refers to this state after the function has returned; the callback's copy of the
    // pointer keeps it alive.
    auto state = std::make_shared<State>();
    CLI::App *info = app.add_subcommand(
        "info",
        "print, for each CALS, tiled G4 or TIFF file (each page of a TIFF), its kind\n"
        "(format id and name), width, height, resolution, perspective, uncompressed\n"
        "size and document fields");
    info->add_option("FILE", state->files, "the files to describe")->type_name("");
    info->add_flag("--json", state->json,
                   "one JSON object per line (per page): file, page and pages\n"
                   "(of a multi-page file), format_id, format, width, height,\n"
                   "dpi (the resolution used; y_dpi when it differs),\n"
                   "header_dpi and header_density (what a CALS or tiled G4\n"
                   "header says), view_perspective, image_size, fields\n"
                   "(error on failure)");
    info->add_flag("--lenient-header", state->lenientHeader, kLenientHeaderHelp);
    info->callback([state] {
        if (state->files.empty()) {
            usageError("info needs at least one FILE");
        }
        // A callback returns nothing, so a nonzero status has to leave through exitWith; on 0 main
        // returns 0.
        if (int status = runInfo(state->files, state->json, state->lenientHeader); status != 0) {
            exitWith(status);
        }
    });
}

}  // namespace calsg4::cli
