// regression_test.cpp - replays the inputs of one harness's fixtures.txt and
// compares the result code of each with the one the file names.
//
// fixtures.txt: one fixture a line, "<file> <expected result code>", then
// optionally "# what it once did"; blank lines and lines starting with '#'
// are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

struct Fixture {
    std::string file;
    int expected = 0;
};

// How GoogleTest names a fixture in its output (by default it would print
// the record's bytes, padding included).
void PrintTo(const Fixture &fixture, std::ostream *os) {
    *os << fixture.file << " " << fixture.expected;
}

std::vector<Fixture> readManifest() {
    std::vector<Fixture> fixtures;
    std::ifstream in(std::string(CALSG4_REGRESSION_DIR) + "/fixtures.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Fixture fixture;
        if (fields >> fixture.file >> fixture.expected)
            fixtures.push_back(fixture);
    }
    return fixtures;
}

class Regression : public testing::TestWithParam<Fixture> {};

TEST_P(Regression, GivesItsResultCode) {
    const Fixture &fixture = GetParam();
    std::ifstream in(std::string(CALSG4_REGRESSION_DIR) + "/" + fixture.file, std::ios::binary);
    ASSERT_TRUE(in) << fixture.file;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exactly the input's size, as the fuzzer hands it over.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    EXPECT_EQ(fuzz::runInput(exact.get(), bytes.size()), fixture.expected) << fixture.file;
}

std::string fixtureName(const testing::TestParamInfo<Fixture> &info) {
    std::string name;
    for (char c : info.param.file)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Regression, testing::ValuesIn(readManifest()), fixtureName);
// A harness whose fixtures file lists none yet.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Regression);

}  // namespace
