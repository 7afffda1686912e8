// cli.h - how the calsg4 subcommands plug into the program.
//
// Each subcommand lives in a file of its own and registers itself with one
// function taking the program's CLI::App: it adds a subcommand, its options
// and a callback that runs it. main.cpp calls every registration function
// once, in the order the commands appear in the help. A callback reports a
// failure by calling exitWith(status), and a usage error by calling
// usageError(message); everything else (help, --version, the exit status of
// parse errors) is main's.
#ifndef CALSG4_CLI_CLI_H
#define CALSG4_CLI_CLI_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace calsg4::cli {

void addInfoCommand(CLI::App &app);
void addConvertCommand(CLI::App &app);
void addServeCommand(CLI::App &app);
void addViewCommand(CLI::App &app);

// -q / --quiet and -v / --verbose of the program, set before any
// subcommand's callback runs.
enum class Verbosity { kQuiet, kNormal, kVerbose };
Verbosity verbosity();

// Ends the program with status 2 after "calsg4: MESSAGE" and a hint to try
// --help.
[[noreturn]] inline void usageError(const std::string &message) {
    throw CLI::ValidationError(message);
}

// Ends the program with this status (nothing is printed).
[[noreturn]] inline void exitWith(int status) {
    throw CLI::RuntimeError(status);
}

// The help of --lenient-header, which info and convert both take.
inline constexpr const char *kLenientHeaderHelp =
    "read a CALS text header the filter refuses but others\n"
    "take (CR LF line ends, upper-case keywords, records left\n"
    "out) through a normalised copy; the file is not changed";

// Adds an option taking a whole number from low to high; any other value is
// the usage error "NAME needs NEEDS".
CLI::Option *addNumber(CLI::App &app, const std::string &name, const std::string &help,
                       long long low, long long high, const std::string &needs,
                       std::function<void(long long)> set);

}  // namespace calsg4::cli

#endif  // CALSG4_CLI_CLI_H
