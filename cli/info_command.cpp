// info_command.cpp - `calsg4 info [--json] FILE...`.
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/commands.h"

namespace calsg4::cli {

void addInfoCommand(CLI::App &app) {
    struct State {
        std::vector<std::string> files;
        bool json = false;
    };
    auto state = std::make_shared<State>();
    CLI::App *info = app.add_subcommand(
        "info",
        "print, for each CALS or tiled G4 file, its kind (format id and name), width,\n"
        "height, resolution, perspective and uncompressed size");
    info->add_option("FILE", state->files, "the files to describe")->type_name("");
    info->add_flag("--json", state->json,
                   "one JSON object per line: file, format_id, format, width,\n"
                   "height, dpi, view_perspective, image_size (error on failure)");
    info->callback([state] {
        if (state->files.empty()) {
            usageError("info needs at least one FILE");
        }
        if (int status = runInfo(state->files, state->json); status != 0) {
            exitWith(status);
        }
    });
}

}  // namespace calsg4::cli
