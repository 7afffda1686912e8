// calsg4: inspect CALS and tiled Group 4 files and convert them to and from
// PBM, PNG and TIFF, through the filter library loaded at run time. The
// subcommands register themselves (cli/cli.h); this file parses and turns
// what happened into the exit status.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "cli/cli.h"

#ifndef CALSG4_VERSION
// Declares the command line, lets the subcommands add themselves to one parser, and answers some
// cases by hand before parsing: no arguments, --version, and a first word that is no command. The
// chosen command runs inside app.parse, so the catch clauses turn both parse errors and exceptions
// from the command into the exit status. The -q and -v callbacks set one shared level that
// verbosity() hands out.
#define CALSG4_VERSION "0"
#endif

namespace calsg4::cli {
namespace {
Verbosity programVerbosity = Verbosity::kNormal;
}  // namespace

Verbosity verbosity() {
    return programVerbosity;
}

CLI::Option *addNumber(CLI::App &app, const std::string &name, const std::string &help,
                       long long low, long long high, const std::string &needs,
                       std::function<void(long long)> set) {
    // Runs during parsing, long after addNumber has returned, so it captures copies of the
    // strings, the limits and the setter.
    auto parse = [=](const std::string &text) {
        char *end = nullptr;
        errno = 0;
        // The longest long long, -9223372036854775808, has 20 characters, so longer text is
        // refused unread. For empty or overlong text end stays null, which is why those two tests
        // come before *end below. "12x" stops at the x and is refused; a value too large sets
        // errno.
        long long v = text.empty() || text.size() > 20 ? 0 : std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || text.size() > 20 || errno != 0 || *end != '\0' || v < low || v > high) {
            usageError(name + " needs " + needs);
        }
        set(v);
    };
    return app.add_option_function<std::string>(name, parse, help)->type_name("N");
}

}  // namespace calsg4::cli

namespace {

constexpr const char *kFooter =
    "The filter library is taken from CALSG4_FILTER when set, else from next to\n"
    "libcalsg4 or where it is installed.\n"
    "\n"
    "Exit status: 0 when everything succeeded, 1 when any file failed, 2 for a\n"
    "usage error.";

// Prints the message and returns the status; it does not end the program, so main must return its
// result.
int usageError(const std::string &message) {
    std::fprintf(stderr, "calsg4: %s\nTry 'calsg4 --help'.\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace calsg4;
    CLI::App app(
        "calsg4: inspect CALS and tiled Group 4 files and convert them to and from\n"
        "PBM, PNG and TIFF.",
        "calsg4");
    app.get_formatter()->column_width(26);
    // The full help ends with each subcommand's notes, then the program's.
    app.footer([&app] {
        std::string notes;
        for (const CLI::App *sub : std::as_const(app).get_subcommands(nullptr)) {
            if (!sub->get_footer().empty()) {
                notes += sub->get_footer() + "\n\n";
            }
        }
        return notes + kFooter;
    });
    app.require_subcommand(1);
    // Lets program options follow the command, as in "info -q FILE". Subcommands copy this setting
    // when created, so it must precede the add calls.
    app.fallthrough();
    app.set_help_flag("-h,--help", "print this help and exit");
    bool version = false;  // answered before parsing
    app.add_flag("--version", version, "print the version and exit");

    app.add_flag_callback(
        "-q,--quiet", [] { cli::programVerbosity = cli::Verbosity::kQuiet; },
        "print errors only: no warnings, no progress line");
    app.add_flag_callback(
        "-v,--verbose", [] { cli::programVerbosity = cli::Verbosity::kVerbose; },
        "also print a line for each file converted");

    cli::addInfoCommand(app);
    cli::addConvertCommand(app);
    cli::addServeCommand(app);
    cli::addViewCommand(app);

    if (argc < 2) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stderr);
        return 2;
    }
    // Looked for before parsing because require_subcommand(1) would refuse a lone --version. The
    // scan stops at "--", so a file of that name can still be given after it.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("calsg4 %s\n", CALSG4_VERSION);
            return 0;
        }
    }
    if (argv[1][0] != '-') {
        std::string names;
        bool known = false;
        for (const CLI::App *sub : std::as_const(app).get_subcommands(nullptr)) {
            names += (names.empty() ? "" : ", ") + sub->get_name();
            known = known || sub->get_name() == argv[1];
        }
        if (!known) {
            return usageError("unknown command '" + std::string(argv[1]) + "' (the commands are " +
                              names + ")");
        }
    }
    prepareProcess();
    try {
        // The handlers below go from derived to base: CallForHelp, RuntimeError and ExtrasError
        // are all ParseErrors and would be swallowed by that clause if it came first.
        app.parse(argc, argv);
        return 0;
    } catch (const CLI::CallForHelp &) {
        // The help of the subcommand named, or of every one.
        std::vector<CLI::App *> named = app.get_subcommands();
        std::fputs(named.empty() ? app.help("", CLI::AppFormatMode::All).c_str()
                                 : named.front()->help().c_str(),
                   stdout);
        return 0;
    } catch (const CLI::RuntimeError &e) {
        // Prints nothing, so whoever throws this must already have reported the reason.
        return e.get_exit_code();
    } catch (const CLI::ExtrasError &e) {
        // "The following argument(s) were not expected: --frob"
        std::string what = e.what();
        size_t colon = what.find(": ");
        return usageError(colon == std::string::npos
                              ? what
                              : "unknown option or argument '" + what.substr(colon + 2) + "'");
    } catch (const CLI::ParseError &e) {
        return usageError(e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "calsg4: %s\n", e.what());
        return 1;
    }
}
