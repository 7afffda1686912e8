// cals_fixture.h - what the CALS header and untiled tests share: a bitmap
// and save request, a fresh in-memory file, and texts padded out to
// 128-byte records.
#ifndef CALSG4_TESTS_CALS_CALS_FIXTURE_H
#define CALSG4_TESTS_CALS_CALS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cals/cals.h"
#include "filter/filter.h"
#include "tests/testhost/testhost.h"

namespace calstest {

// One 128-byte record: the text, then spaces.
inline testhost::Bytes record(const std::string &text) {
    testhost::Bytes bytes(text.begin(), text.end());
    bytes.resize(kCalsRecordSize, ' ');
    return bytes;
}

// The records one after another.
inline testhost::Bytes records(const std::vector<std::string> &texts) {
    testhost::Bytes bytes;
    for (const std::string &text : texts) {
        testhost::Bytes one = record(text);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// The text of record n (1-based) in a file's bytes, trailing spaces cut.
inline std::string recordText(const testhost::Bytes &file, int n) {
    size_t start = static_cast<size_t>(n - 1) * kCalsRecordSize;
    if (file.size() < start + kCalsRecordSize) {
        return "<missing>";
    }
    std::string text(file.begin() + static_cast<std::ptrdiff_t>(start),
                     file.begin() + static_cast<std::ptrdiff_t>(start + kCalsRecordSize));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The eleven text records a type 1 header of 1728 x 2200 at 200 dpi,
// perspective 1, carries.
inline std::vector<std::string> standardTexts() {
    return {"srcdocid: NONE",         "dstdocid: NONE",  "txtfilid: NONE", "figid: NONE",
            "srcgph: NONE",           "doccls: UNCLASS", "rtype: 1",       "rorient: 000,270",
            "rpelcnt: 001728,002200", "rdensty: 0200",   "notes: NONE"};
}

// A test host reset before each test, with a bitmap and a save request
// aimed at it, and a check that nothing is left allocated or open.
class CalsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testhost::reset();
        bitmap.width = 1728;
        bitmap.height = 2200;
        bitmap.viewPerspective = 1;
        bitmap.resolution = 200;
        bitmap.bitmapParam = 0x0B0B0B0Bu;
        saveRequest.fileName = kOutName;
        saveRequest.bitmap = &bitmap;
        saveRequest.bitsPerPixel = 1;
        saveRequest.formatId = FMT_CALS;
        saveRequest.saveParamA = 0xA1A1A1A1u;
        saveRequest.saveParamB = 0xB2B2B2B2u;
        saveRequest.saveParamC = 0xC3C3C3C3u;
    }

    void TearDown() override {
        for (HostFile file : handles) {
            testhost::closeHandle(file);
        }
        EXPECT_EQ(testhost::liveAllocations(), 0);
        EXPECT_EQ(testhost::openHandleCount(), 0);
    }

    // An empty file opened for writing, closed at the end of the test.
    HostFile createOutput() { return openWith(kOutName, {}); }

    // A file holding the bytes, opened as a host would before reading it.
    HostFile openWith(const std::string &name, testhost::Bytes bytes) {
        testhost::putFile(name, std::move(bytes));
        HostFile file = testhost::openHandle(name);
        EXPECT_GE(file, 0);
        handles.push_back(file);
        return file;
    }

    testhost::Bytes output() const { return testhost::fileBytes(kOutName); }

    static constexpr const char *kOutName = "out.cal";
    HostBitmap bitmap{};
    FilterSaveRequest saveRequest{};
    std::vector<HostFile> handles;
};

}  // namespace calstest

#endif  // CALSG4_TESTS_CALS_CALS_FIXTURE_H
