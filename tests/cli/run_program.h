// run_program.h - runs the built calsg4 (and the peer tools) from the tests
// and gives back the exit status and what it printed.
#ifndef CALSG4_TESTS_CLI_RUN_PROGRAM_H
#define CALSG4_TESTS_CLI_RUN_PROGRAM_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/bitmap.h"
#include "lib/formats.h"

namespace calsg4::testing {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command line with stdout and stderr captured in files.
inline RunResult runShell(const std::string &command, const fs::path &scratch) {
    const fs::path out = scratch / ".stdout", err = scratch / ".stderr";
    std::string line = "( " + command + " ) >'" + out.string() + "' 2>'" + err.string() + "'";
    int raw = std::system(line.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

inline std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

inline std::string jsonQuote(const std::string &s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
        }
        q += c;
    }
    return q + "\"";
}

// The program and filter under test, from the build.
inline std::string programPath() {
    return CALSG4_PROGRAM;
}
inline std::string filterPath() {
    return CALSG4_FILTER_LIBRARY;
}

// A temporary folder per test, removed afterwards; the filter is named by
// CALSG4_FILTER as the build made it.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("CALSG4_FILTER", filterPath().c_str(), 1);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char &c : name) {
            if (c == '/') {
                c = '-';
            }
        }
        dir_ = fs::temp_directory_path() / ("calsg4-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    RunResult calsg4(const std::string &args) const {
        return runShell(quote(programPath()) + " " + args, dir_);
    }
    RunResult shell(const std::string &command) const { return runShell(command, dir_); }

    static Image readBack(const std::string &file) { return readAny(file); }

    static Image readAny(const std::string &file) {
        switch (sniffFile(file)) {
            case FileKind::kPbm:
                return readPbm(file, {});
            case FileKind::kPng:
                return readPng(file, {});
            case FileKind::kTiff:
                return readTiff(file, {});
            case FileKind::kPdf:
            case FileKind::kOther:
                break;
        }
        throw Error(file + " is not PBM, PNG or TIFF");
    }

    fs::path dir_;
};

}  // namespace calsg4::testing

#endif  // CALSG4_TESTS_CLI_RUN_PROGRAM_H
