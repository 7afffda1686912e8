// The host's look at CALS text headers: what it leaves alone, the words for
// headers the filter refuses, and the density as the header words it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/cals_text_header.h"

namespace calsg4 {
namespace {

// A file of these records (filled out with spaces to 128 bytes, sixteen in
// all) and a few bytes of data.
std::vector<uint8_t> file(const std::vector<std::string> &records) {
    std::string s;
    for (size_t i = 0; i < 16; ++i) {
        std::string r = i < records.size() ? records[i] : "";
        r.resize(128, ' ');
        s += r;
    }
    s += "DATA";
    return {s.begin(), s.end()};
}

const std::vector<std::string> kWritten = {
    "srcdocid: NONE",         "dstdocid: NONE",  "txtfilid: NONE", "figid: NONE",
    "srcgph: NONE",           "doccls: UNCLASS", "rtype: 1",       "rorient: 000,270",
    "rpelcnt: 001728,002200", "rdensty: 0300",   "notes: NONE"};

TEST(CalsTextHeader, WhatIsLeftAloneAndWhatIsNamed) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *words;  // explainCalsHeader; "" for nothing to say
        bool normalised;    // normaliseCalsHeader gives a copy
    };
    std::vector<std::string> unknown = kWritten;
    unknown[2] = "tsxtfilid: NONE";
    std::vector<std::string> noSize = kWritten;
    noSize[8] = "notes: NONE";
    std::vector<std::string> crInIgnored = kWritten;
    crInIgnored[0] = "srcdocid: NONE\r\n";
    std::vector<uint8_t> headerless = file(kWritten);
    headerless[0] = 0xA0;
    const Case cases[] = {
        {"as our writer writes it", file(kWritten), "", false},
        {"no text header", headerless, "", false},
        {"not CALS at all", file({"hello world"}), "", false},
        {"a keyword no header holds", file(unknown),
         "record 3's keyword \"tsxtfilid\" is not one a CALS header holds: \"tsxtfilid: NONE\"",
         true},
        {"no size to fill in", file(noSize), "", false},
        // The filter does not look past an ignored keyword: the CR there is
        // no reason it refuses; normalising still clears it.
        {"CR after an ignored value", file(crInIgnored), "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(explainCalsHeader(c.bytes), c.words);
        std::optional<std::vector<uint8_t>> copy = normaliseCalsHeader(c.bytes);
        ASSERT_EQ(copy.has_value(), c.normalised);
        if (copy) {
            EXPECT_EQ(*copy, file(kWritten)) << "the header our writer writes, the data kept";
        }
    }
}

TEST(CalsTextHeader, DensityTextIsTheLastDensityRecordAsWritten) {
    std::vector<std::string> records = kWritten;
    EXPECT_EQ(densityText(file(records)), "0300");
    records[10] = "rdensity: [0400]";  // the second form, in record 11, wins
    EXPECT_EQ(densityText(file(records)), "[0400]");
    records[9] = "rdensty: -200";
    records[10] = "notes: NONE";
    EXPECT_EQ(densityText(file(records)), "-200");
    records[9] = "notes: NONE";
    EXPECT_EQ(densityText(file(records)), "");
}

}  // namespace
}  // namespace calsg4
