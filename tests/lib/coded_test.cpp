// Group 4 data through the API: readCoded hands back a file's single
// stream only when it decodes to the file's size, and the writers take it
// as it is into CALS, TIFF and PDF and decode it for the other kinds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "calsg4/calsg4.hpp"
#include "cli/test_images.h"

namespace calsg4 {
namespace {

namespace fs = std::filesystem;
using testing::drawingBitmap;

WriteOptions kindOptions(Kind kind) {
    WriteOptions o;
    o.kind = kind;
    return o;
}

class CodedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("calsg4-coded-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(CodedTest, OnlySingleStreamsThatDecodeComeBack) {
    Image src = drawingBitmap(75, 41, 2);
    src.perspective = 7;
    src.xDpi = src.yDpi = 300;
    std::vector<uint8_t> cal, tiled, png;
    write(Destination::memory(cal), src, kindOptions(Kind::kCals));
    write(Destination::memory(tiled), src, kindOptions(Kind::kCalsTiled));
    write(Destination::memory(png), src, kindOptions(Kind::kPng));

    std::optional<CodedImage> coded = readCoded(Source::memory(cal));
    ASSERT_TRUE(coded);
    // The text header takes 16 records of 128 bytes, 2048 in all; what follows is the Group 4
    // stream, which must come back byte for byte.
    EXPECT_EQ(coded->data, std::vector<uint8_t>(cal.begin() + 2048, cal.end()));
    EXPECT_EQ(coded->perspective, 7);
    EXPECT_EQ(coded->xDpi, 300);
    // Decoding the handed-back stream must give the same pixels as an ordinary read of the file it
    // came from.
    EXPECT_TRUE(samePixels(decode(*coded), read(Source::memory(cal))));
    // Neither file offers one Group 4 stream for the whole image: the first is cut into tiles, and
    // PNG data is compressed with deflate.
    EXPECT_FALSE(readCoded(Source::memory(tiled)));
    EXPECT_FALSE(readCoded(Source::memory(png)));

    // A stream cut short, or with a byte that codes nothing, is not handed back.
    std::vector<uint8_t> cut(cal.begin(), cal.end() - 4);
    EXPECT_FALSE(readCoded(Source::memory(cut)));
    CodedImage bad = *coded;
    // The length stays the same but the bits are now zeros, which start no Group 4 code, so decode
    // has to throw rather than return a blank image.
    bad.data.assign(bad.data.size(), 0);
    EXPECT_THROW(decode(bad), Error);
}

TEST_F(CodedTest, WritersTakeTheDataOrDecodeThem) {
    Image src = drawingBitmap(64, 30, 4);
    src.perspective = 3;
    std::vector<uint8_t> cal, again, pbm, direct;
    write(Destination::memory(cal), src, kindOptions(Kind::kCals));
    const CodedImage coded = *readCoded(Source::memory(cal));
    write(Destination::memory(again), coded, kindOptions(Kind::kCals));
    // Equality covers the header too, so the perspective of 3 has to travel with the coded data,
    // not just the stream.
    EXPECT_EQ(again, cal);
    write(Destination::memory(pbm), coded, kindOptions(Kind::kPbm));
    write(Destination::memory(direct), src, kindOptions(Kind::kPbm));
    // PBM cannot hold Group 4 data, so the coded image is decoded on the way; the result must
    // match the one written straight from the pixels.
    EXPECT_EQ(pbm, direct);

    std::vector<Page> two;
    // One page stays coded and the other is given as pixels, so the PDF below mixes both forms in
    // one document.
    two.emplace_back(coded);
    two.emplace_back(decode(coded));
    try {
        // The contents of pbm were compared above and no longer matter, so it can serve as the
        // target of a write that must be refused.
        writePages(Destination::memory(pbm), two, kindOptions(Kind::kPbm));
        ADD_FAILURE() << "two pages written as one PBM";
    } catch (const Error &e) {
        EXPECT_EQ(e.code(), ErrorCode::kArgument);
    }
    std::vector<uint8_t> pdf;
    writePages(Destination::memory(pdf), two, kindOptions(Kind::kPdf));
    EXPECT_EQ(infoPages(Source::memory(pdf)).size(), 2u);
    CodedImage turned = coded;
    turned.perspective = 9;
    // Data that could be passed through undecoded still have their perspective checked: 9 is
    // refused here just as it is for an image given as pixels.
    EXPECT_THROW(write(Destination::memory(pdf), turned, kindOptions(Kind::kPdf)), Error);
}

}  // namespace
}  // namespace calsg4
