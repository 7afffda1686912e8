// What calsg4 says about the headers of CALS and tiled G4 files: the
// resolution a header gives and the one used, tiles without coded data, and
// the text headers other writers make, refused in words or read leniently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/cals_text_header.h"
#include "tests/cli/run_program.h"
#include "tests/cli/test_images.h"

namespace calsg4::testing {
namespace {

class HeadersTest : public ProgramTest {
  protected:
    // A CALS type 1 file our writer makes, as bytes.
    std::string goodCals() {
        writePbm(drawingBitmap(300, 200, 4), path("in.pbm"));
        RunResult r =
            calsg4("convert --to cals " + quote(path("in.pbm")) + " " + quote(path("good.cal")));
        EXPECT_EQ(r.status, 0) << r.err;
        return slurp(path("good.cal"));
    }
    // Record n (1 to 16) of a header, without the spaces that fill it out.
    static std::string record(const std::string &file, int n) {
        std::string r = file.substr(static_cast<size_t>(n - 1) * 128, 128);
        return r.substr(0, r.find_last_not_of(' ') + 1);
    }
    // The file with its sixteen records replaced by these texts (filled
    // out with spaces) and its data kept.
    static std::string withRecords(const std::string &file, const std::vector<std::string> &texts) {
        std::string out;
        for (size_t i = 0; i < 16; ++i) {
            std::string t = i < texts.size() ? texts[i] : "";
            t.resize(128, ' ');
            out += t;
        }
        return out + file.substr(2048);
    }
    std::string put(const std::string &name, const std::string &bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }
};

TEST_F(HeadersTest, InfoShowsTheResolutionUsedAndWhatTheHeaderSaid) {
    const std::string good = goodCals();
    struct Case {
        const char *density;  // the "rdensty" value in the file
        int used;
        int header;  // as the filter reads it
    };
    for (const Case &c : {Case{"2147483648", 200, -2147483647 - 1}, Case{"-200", 200, -1},
                          Case{"0000", 200, 0}, Case{"0300", 300, 300}}) {
        SCOPED_TRACE(c.density);
        std::vector<std::string> texts;
        for (int n = 1; n <= 11; ++n) {
            texts.push_back(n == 10 ? std::string("rdensty: ") + c.density : record(good, n));
        }
        const std::string file = put("d.cal", withRecords(good, texts));
        RunResult text = calsg4("info " + quote(file));
        ASSERT_EQ(text.status, 0) << text.err;
        const std::string line = "resolution:   " + std::to_string(c.used) + " dpi";
        if (c.used == c.header) {
            EXPECT_NE(text.out.find(line + "\n"), std::string::npos) << text.out;
        } else {
            EXPECT_NE(text.out.find(line + " (the header gives \"rdensty: " + c.density +
                                    "\", which is no resolution; " + std::to_string(c.used) +
                                    " is used)"),
                      std::string::npos)
                << text.out;
        }
        RunResult json = calsg4("info --json " + quote(file));
        EXPECT_NE(json.out.find("\"dpi\":" + std::to_string(c.used) +
                                ",\"header_dpi\":" + std::to_string(c.header) +
                                ",\"header_density\":\"" + c.density + "\""),
                  std::string::npos)
            << json.out;
        // And convert records the resolution info names.
        RunResult r = calsg4("convert " + quote(file) + " " + quote(path("d.tif")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readBack(path("d.tif")).xDpi, c.used);
    }
}

TEST_F(HeadersTest, TilesWithoutCodedDataAreNamed) {
    // 1600 x 1200 white: 4 x 3 tiles, each coded alike, so that the data
    // still decode when one entry of the table loses its byte count.
    Image white = allocateBitmap(1600, 1200, kDefaultMaxPixels);
    writePbm(white, path("white.pbm"));
    RunResult r =
        calsg4("convert --to g4-tiled " + quote(path("white.pbm")) + " " + quote(path("w.g4")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = slurp(path("w.g4"));
    const size_t entry5 = 128 + 5 * 4;  // the table follows the 128-byte header
    const int count =
        static_cast<uint8_t>(file[entry5 + 2]) | (static_cast<uint8_t>(file[entry5 + 3]) << 8);
    ASSERT_GT(count, 0);
    file[entry5 + 2] = 0;
    file[entry5 + 3] = 0;
    r = calsg4("convert " + quote(put("empty5.g4", file)) + " " + quote(path("out.pbm")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: 1 of 12 tiles holds no coded data and was read as white "
                         "(tile 5, counted from 0"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(std::to_string(count) +
                         " bytes follow the coded data that no tile accounts for"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("no coded data and was read as a blank"), std::string::npos) << r.err;
}

TEST_F(HeadersTest, HeadersOthersWriteAreRefusedInWordsAndReadLeniently) {
    const std::string good = goodCals();
    std::vector<std::string> crlf, upper;
    for (int n = 1; n <= 16; ++n) {
        std::string t = record(good, n);
        crlf.push_back(t.empty() ? t : t + "\r\n");
        std::string u = t;
        for (char &ch : u) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        upper.push_back(n >= 7 && n <= 10 ? u : t);
    }
    struct Case {
        const char *what;
        std::string bytes;
        std::string words;  // why the filter refuses it
    };
    const Case cases[] = {
        {"CR LF line ends", withRecords(good, crlf),
         "record 7 ends with a carriage return: \"rtype: 1\\r\\n\""},
        {"upper-case keywords", withRecords(good, upper),
         "record 7's keyword \"RTYPE\" is not in lower case"},
        {"only rtype, rpelcnt and rdensty",
         withRecords(good, {record(good, 7), record(good, 9), record(good, 10)}),
         "record 4 is blank, and no \"notes\" record comes before it: the header holds only "
         "rtype, rpelcnt, rdensty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = put("other.cal", c.bytes);
        RunResult info = calsg4("info " + quote(file));
        EXPECT_EQ(info.status, 1);
        EXPECT_NE(info.err.find(c.words), std::string::npos) << info.err;
        EXPECT_NE(info.err.find("--lenient-header"), std::string::npos) << info.err;

        RunResult lenient = calsg4("info --lenient-header " + quote(file));
        EXPECT_EQ(lenient.status, 0) << lenient.err;
        EXPECT_NE(lenient.out.find("size:         300 x 200 pixels"), std::string::npos)
            << lenient.out;
        EXPECT_NE(
            lenient.err.find("warning: the CALS header does not follow the format: " + c.words),
            std::string::npos)
            << lenient.err;

        RunResult r =
            calsg4("convert --lenient-header " + quote(file) + " " + quote(path("out.pbm")));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(samePixels(readBack(path("out.pbm")), readBack(path("in.pbm"))));
        EXPECT_EQ(slurp(file), c.bytes);  // the file itself is never changed

        // The copy the filter reads is the header our writer writes.
        const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        std::optional<std::vector<uint8_t>> copy = normaliseCalsHeader(bytes);
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(std::string(copy->begin(), copy->end()), good);
    }
    // A header the filter reads is handed over as it is, with no warning.
    RunResult r = calsg4("info --lenient-header " + quote(path("good.cal")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace calsg4::testing
