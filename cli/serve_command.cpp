// serve_command.cpp - `calsg4 serve DIR` and `calsg4 view FILE...`: the IIIF
// image server and viewer page of serve/.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "serve/module.h"

namespace calsg4::cli {
namespace {

// Adds the serve and view subcommands, which share one set of server options and hand the work to
// a module loaded at run time. Parsing fills a ServeOptions held in each command's state; the
// command's callback then checks its arguments and calls serveFolder or viewFiles through the
// table that server() returns. The module is loaded when first needed, so commands that never call
// server() run without it. That first need can come during parsing, because --listen is parsed by
// the module itself.
constexpr const char *kNotes =
    "serve answers IIIF Image API 3.0 (level 2) requests for every image under DIR\n"
    "(CALS, tiled G4, TIFF, PNG, PBM), identified by its path under DIR with \"/\"\n"
    "as %2F: /iiif/{id}/info.json and /iiif/{id}/{region}/{size}/{rotation}/\n"
    "{quality}.{format}; / lists the files and /view/{id} shows one in a deep-zoom\n"
    "viewer. Coordinates are those of the upright image. Only files under DIR are\n"
    "served. view serves the FILEs named on a free loopback port, prints the\n"
    "address of the viewer and opens it in a browser where xdg-open and a desktop\n"
    "exist.";

// The server module, loaded on first use from CALSG4_SERVE_MODULE or from
// beside libcalsg4 (where both are built and installed); exit status 1
// with the reason when it cannot be.
const serve::ModuleTable &server() {
    // Set only after a load has passed every check, so later calls skip the search and the
    // environment variable is not read again.
    static const serve::ModuleTable *table = nullptr;
    if (table != nullptr) {
        return *table;
    }
    std::string path;
    Dl_info dl{};
    if (const char *env = std::getenv("CALSG4_SERVE_MODULE"); env != nullptr && *env) {
        path = env;
    } else if (::dladdr(reinterpret_cast<void *>(&calsg4::version), &dl) != 0 &&
               dl.dli_fname != nullptr) {
        path = dl.dli_fname;
        // For example, /opt/lib/libcalsg4.so gives /opt/lib/libcalsg4serve.so. A name without a
        // slash gives ./libcalsg4serve.so, since a bare name would make dlopen search the library
        // path instead.
        const size_t slash = path.rfind('/');
        path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
               "/libcalsg4serve.so";
    } else {
        path = "libcalsg4serve.so";
    }
    // RTLD_NOW makes unresolved symbols fail here, where the reason can be printed, and not at a
    // later call. The handle is not closed, because the table and the functions it points to
    // belong to the module.
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = const serve::ModuleTable *(*)();
    auto entry = handle != nullptr
                     ? reinterpret_cast<Entry>(::dlsym(handle, CALSG4_SERVE_MODULE_ENTRY))
                     : nullptr;
    const serve::ModuleTable *t = entry != nullptr ? entry() : nullptr;
    // The size is compared before any function pointer is used, so a module built with a table of
    // another size is refused. A missing entry point leaves t null and ends here too.
    if (t == nullptr || t->size != static_cast<int32_t>(sizeof(serve::ModuleTable))) {
        const char *why = handle == nullptr ? ::dlerror() : "not this calsg4's server module";
        std::fprintf(stderr, "calsg4: cannot load the server module %s: %s\n", path.c_str(),
                     why != nullptr ? why : "unknown error");
        // The lines after this dereference t, which may be null, so they rely on exitWith not
        // returning.
        exitWith(1);
    }
    table = t;
    return *table;
}

// The options both commands take.
void addServerOptions(CLI::App &command, serve::ServeOptions &o) {
    command
        .add_option_function<std::string>(
            "--listen",
            [&o](const std::string &text) {
                // The setters here write through a reference to o, so the caller's options must
                // outlive parsing; both callers keep them in their shared state.
                if (!server().parseListen(text, o)) {
                    usageError("--listen needs HOST:PORT, e.g. 127.0.0.1:8182");
                }
            },
            "where to listen (serve: 127.0.0.1:8182; view: 127.0.0.1:0,\n"
            "any free port)")
        ->type_name("HOST:PORT");
    // The value is widened to 64 bits before the shift from MiB to bytes: 512 becomes 536870912,
    // and the upper limit of 16777216 becomes 2 to the power 44, which still fits.
    addNumber(command, "--cache-mb",
              "decoded images and coded tiles kept, in MiB (default 512;\n"
              "an eighth of it for tiles)",
              0, 1 << 24, "a number of MiB from 0 to 16777216",
              [&o](long long n) { o.cacheBytes = static_cast<uint64_t>(n) << 20; });
    addNumber(command, "--threads",
              "connections served at once (default: twice the cores, at least 16)", 1, 1024,
              "a number from 1 to 1024", [&o](long long n) { o.threads = static_cast<int>(n); });
    addNumber(command, "--max-area", "the most pixels in one response (default 100000000)", 1,
              int64_t{1} << 40, "a positive number of pixels",
              [&o](long long n) { o.limits.maxArea = n; });
    // The upper limit is the largest value a long long holds, so at that end only strtoll's own
    // overflow check refuses a number.
    addNumber(command, "--max-pixels",
              "refuse (403) images of more than N pixels (default 4294967296)", 1, INT64_MAX,
              "a positive number of pixels",
              [&o](long long n) { o.maxPixels = static_cast<uint64_t>(n); });
    addNumber(command, "--timeout",
              "drop a client that sends or reads nothing for N seconds\n(default 10)", 1, 3600,
              "a number of seconds from 1 to 3600",
              [&o](long long n) { o.timeoutSeconds = static_cast<int>(n); });
    command
        .add_option("--base-url", o.baseUrl,
                    "the address clients reach the server at, named in\n"
                    "info.json (default: from the request's Host)")
        ->type_name("URL");
    command
        .add_option_function<std::string>(
            "--exit-after",
            [&o](const std::string &text) {
                char *end = nullptr;
                errno = 0;
                const double s = text.empty() ? 0 : std::strtod(text.c_str(), &end);
                // strtod also accepts "nan" and "inf". The range is written as a negated "inside"
                // test because every comparison with NaN is false, so NaN is refused; infinity
                // fails the upper limit. "5s" is refused at the s.
                if (text.empty() || errno != 0 || *end != '\0' || !(s >= 0.01 && s <= 1e9)) {
                    usageError("--exit-after needs a number of seconds");
                }
                o.exitAfterSeconds = s;
            },
            "stop after S seconds")
        ->type_name("S");
}

}  // namespace

void addServeCommand(CLI::App &app) {
    struct State {
        std::string dir;
        serve::ServeOptions options;
    };
    auto state = std::make_shared<State>();
    CLI::App *command = app.add_subcommand(
        "serve", "serve the images under DIR to IIIF viewers, with a viewer page of its own");
    command->add_option("DIR", state->dir, "the folder to serve")->type_name("");
    addServerOptions(*command, state->options);
    // Appears in this command's help and, through the footer built in main, in the full help,
    // which is why it describes view as well.
    command->footer(kNotes);
    command->callback([state] {
        if (state->dir.empty()) {
            usageError("serve needs the folder to serve");
        }
        // Reached only with a folder given, so a missing DIR is reported without loading the
        // module, unless --listen has already loaded it.
        if (int status = server().serveFolder(state->dir, state->options); status != 0) {
            exitWith(status);
        }
    });
}

void addViewCommand(CLI::App &app) {
    struct State {
        std::vector<std::string> files;
        serve::ServeOptions options;
        bool noOpen = false;
    };
    auto state = std::make_shared<State>();
    // Port 0 asks the system for a free port. It is set before the options are added, so it is in
    // place as a default when --listen is parsed.
    state->options.port = 0;
    CLI::App *command =
        app.add_subcommand("view", "show the files in a browser, through a server on loopback");
    command->add_option("FILE", state->files, "the files to show")->type_name("");
    addServerOptions(*command, state->options);
    command->add_flag("--no-open", state->noOpen, "print the address only");
    command->callback([state] {
        if (state->files.empty()) {
            usageError("view needs the files to show");
        }
        if (int status = server().viewFiles(state->files, state->options, !state->noOpen);
            status != 0) {
            exitWith(status);
        }
    });
}

}  // namespace calsg4::cli
