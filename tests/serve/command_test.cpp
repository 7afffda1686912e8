// calsg4 serve and calsg4 view as a user runs them: the address printed,
// the pages answered, and the usage errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "tests/serve/serve_fixture.h"

namespace calsg4::testing {
namespace {

// Runs the program through the shell and returns its exit status, or -1 when there is no normal
// exit, a value that no expectation below uses. The arguments go into the command line as they
// are, so a caller must quote its paths.
int run(const std::string &arguments) {
    const std::string line = std::string("'" CALSG4_PROGRAM "' ") + arguments + " >/dev/null 2>&1";
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(ServeCommand, ViewPrintsTheAddressOfTheViewerAndStopsByItself) {
    TempDir dir;
    const fs::path file = dir.path() / "turned.cal";
    write(Destination::path(file.string()), storedAs(knownDrawing(), 8));
    const std::string line = std::string("'" CALSG4_PROGRAM "' view --no-open --exit-after 4 '") +
                             file.string() + "' 2>&1";
    std::FILE *out = ::popen(line.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char text[512] = {};
    // Blocks until the first line arrives, so the server must send it at once even into a pipe; a
    // line held back until exit would leave no server to ask.
    ASSERT_NE(std::fgets(text, sizeof text, out), nullptr);
    const std::string said = text;
    const std::string prefix = "calsg4: serving turned.cal at http://127.0.0.1:";
    ASSERT_EQ(said.rfind(prefix, 0), 0u) << said;
    // atoi stops at the first character that is not a digit, so "45123/view/turned.cal" gives
    // 45123.
    const int port = std::atoi(said.c_str() + prefix.size());
    EXPECT_NE(said.find("/view/turned.cal"), std::string::npos) << said;
    EXPECT_EQ(rawGet(port, "/view/turned.cal").status, 200);
    Response info = rawGet(port, "/iiif/turned.cal/info.json");
    EXPECT_EQ(info.status, 200);
    EXPECT_NE(info.body.find("\"width\": 1200"), std::string::npos) << info.body;
    EXPECT_EQ(rawGet(port, "/iiif/other.cal/info.json").status, 404);
    // Waits for the program to end by --exit-after; the requests above must fit into those 4
    // seconds.
    const int status = ::pclose(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ServeCommand, UsageErrorsAndMissingFilesAreRefused) {
    TempDir dir;
    const std::string d = "'" + dir.path().string() + "'";
    // Status 2 stands for a command line that cannot be used, 1 for a well-formed one whose file
    // or folder cannot be served.
    EXPECT_EQ(run("serve"), 2);
    EXPECT_EQ(run("serve " + d + " " + d), 2);
    EXPECT_EQ(run("serve " + d + " --listen nonsense"), 2);
    EXPECT_EQ(run("serve " + d + " --listen 127.0.0.1:99999"), 2);
    EXPECT_EQ(run("serve " + d + " --cache-mb lots"), 2);
    EXPECT_EQ(run("serve " + d + " --frobnicate"), 2);
    EXPECT_EQ(run("serve " + d + "/missing --exit-after 1"), 1);
    EXPECT_EQ(run("view"), 2);
    EXPECT_EQ(run("view --no-open " + d + "/missing.cal"), 1);
    EXPECT_EQ(run("view --no-open " + d), 1);
    EXPECT_EQ(run("serve " + d + " --exit-after 0.5 --listen 127.0.0.1:0"), 0);
}

}  // namespace
}  // namespace calsg4::testing
