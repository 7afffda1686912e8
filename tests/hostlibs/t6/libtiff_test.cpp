// Exactness of the Group 4 coder against libtiff's: for every image of a
// table of sizes and contents, our streams decode with libtiff to the same
// pixels, libtiff's streams decode with ours to the same pixels, and the
// two encoders write the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/t6/imagegen.h"
#include "bench/t6/tiffmem.h"
#include "hostlibs/t6/t6.h"

namespace {

using imagegen::Bitmap;

const Bitmap &textSource() {
    static const Bitmap page = imagegen::textPage(2480, 3508);
    return page;
}

// The contents, each named and made at any size.
struct Content {
    const char *name;
    Bitmap (*make)(int32_t w, int32_t h);
};

constexpr Content kContents[] = {
    {"blank", imagegen::blank},
    {"black", imagegen::black},
    {"text",
     [](int32_t w, int32_t h) { return imagegen::tiledCrop(textSource(), w, h, 250, 280); }},
    {"noise5", [](int32_t w,
                  int32_t h) { return imagegen::noise(w, h, 50, uint64_t(w) * 31 + uint64_t(h)); }},
    {"noise50",
     [](int32_t w, int32_t h) {
         return imagegen::noise(w, h, 500, uint64_t(w) * 17 + uint64_t(h));
     }},
    {"halftone", [](int32_t w, int32_t h) { return imagegen::halftone(w, h, 0); }},
    {"checker", imagegen::checkerboard},
    {"stripes", [](int32_t w, int32_t h) { return imagegen::verticalStripes(w, h, 6); }},
};

struct Size {
    int32_t w, h;
};

// 8201 x 8300: a bitmap of more than 8 MiB, whose rows the decoder stores
// past the caches, with rows that start at every offset in a cache line.
constexpr Size kSizes[] = {{1, 1},   {7, 3},       {511, 513}, {512, 512},
                           {513, 1}, {2550, 3300}, {70000, 3}, {8201, 8300}};

struct Case {
    Size size;
    const Content *content;
};

std::vector<Case> allCases() {
    std::vector<Case> v;
    for (Size s : kSizes)
        for (const Content &c : kContents)
            v.push_back({s, &c});
    return v;
}

class AgainstLibtiff : public ::testing::TestWithParam<Case> {
  protected:
    static void SetUpTestSuite() { tiffmem::quiet(); }
};

TEST_P(AgainstLibtiff, BothWaysSamePixelsAndBytes) {
    const Case k = GetParam();
    const Bitmap img = k.content->make(k.size.w, k.size.h);

    std::vector<uint8_t> ours;
    t6::encode(img.bits.data(), img.stride, img.width, img.height, ours);
    ASSERT_FALSE(ours.empty());

    // Our stream through libtiff's decoder.
    std::vector<uint8_t> viaLibtiff;
    ASSERT_TRUE(tiffmem::decode(ours, uint32_t(img.width), uint32_t(img.height), viaLibtiff));
    EXPECT_TRUE(viaLibtiff == img.bits) << "libtiff decodes our stream to other pixels";

    // libtiff's stream through our decoder.
    const std::vector<uint8_t> theirs =
        tiffmem::encode(img.bits.data(), uint32_t(img.width), uint32_t(img.height));
    ASSERT_FALSE(theirs.empty());
    std::vector<uint8_t> viaOurs(img.bits.size(), 0xA5);
    const t6::DecodeResult r =
        t6::decode(theirs.data(), theirs.size(), viaOurs.data(), img.stride, img.width, img.height);
    EXPECT_EQ(r.status, t6::Status::kOk);
    EXPECT_EQ(r.rowsDecoded, img.height);
    EXPECT_EQ(r.bytesUsed, theirs.size());
    EXPECT_TRUE(viaOurs == img.bits) << "we decode libtiff's stream to other pixels";

    // The two encoders choose the same modes and runs, end with EOFB and
    // pad with zero bits alike.
    EXPECT_TRUE(ours == theirs) << "ours " << ours.size() << " bytes, libtiff's " << theirs.size();
}

INSTANTIATE_TEST_SUITE_P(Images, AgainstLibtiff, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case> &p) {
                             return std::to_string(p.param.size.w) + "x" +
                                    std::to_string(p.param.size.h) + "_" + p.param.content->name;
                         });

// Edge tiles: a padded encode of a window equals the encode of the window
// copied into a white tile, and a clipped decode gives back the window; on
// sparse and on dense content (whose rows are assembled another way).
TEST(Tiles, PaddedEncodeAndClippedDecodeMatchAnExplicitWhiteTile) {
    const Bitmap images[] = {imagegen::tiledCrop(textSource(), 700, 600, 250, 280),
                             imagegen::halftone(700, 600, 0), imagegen::noise(700, 600, 500)};
    struct Window {
        int32_t x, y, w, h;
    };
    const Window windows[] = {
        {0, 0, 512, 512}, {512, 0, 188, 512}, {0, 512, 512, 88}, {512, 512, 188, 88}};
    t6::Encoder enc;
    t6::Decoder dec;
    for (const Bitmap &img : images)
        for (const Window &win : windows) {
            SCOPED_TRACE(std::to_string(&img - images) + ": " + std::to_string(win.x) + "," +
                         std::to_string(win.y));
            Bitmap tile(512, 512);
            for (int32_t y = 0; y < win.h; ++y)
                for (int32_t x = 0; x < win.w; ++x)
                    if (img.get(win.x + x, win.y + y))
                        tile.set(x, y);
            const uint8_t *origin = img.row(win.y) + win.x / 8;

            std::vector<uint8_t> padded;
            enc.encodePadded(origin, img.stride, win.w, win.h, 512, 512, padded);
            std::vector<uint8_t> explicitTile;
            t6::encode(tile.bits.data(), tile.stride, 512, 512, explicitTile);
            EXPECT_TRUE(padded == explicitTile);

            // Decode into a copy of the image cleared in the window only.
            Bitmap back = img;
            for (int32_t y = 0; y < win.h; ++y)
                for (int32_t x = 0; x < win.w; ++x)
                    back.row(win.y + y)[(win.x + x) / 8] &= uint8_t(~(0x80 >> ((win.x + x) & 7)));
            const t6::DecodeResult r =
                dec.decodeClipped(padded.data(), padded.size(), back.row(win.y) + win.x / 8,
                                  back.stride, 512, 512, win.w, win.h);
            EXPECT_EQ(r.status, t6::Status::kOk);
            EXPECT_EQ(r.rowsDecoded, 512);
            EXPECT_TRUE(back.bits == img.bits);
        }
}

// A window of a stream whose content goes on past it (an image cut, not a
// padded tile), dense rows included: the elements beyond the window are
// left out. Each decoder is fresh, so its row of words is only as long as
// the window (an element past the window reaching the words shows in ASan).
TEST(Tiles, ClippedDecodeOfContentPastTheWindow) {
    const Bitmap images[] = {imagegen::halftone(512, 48, 0), imagegen::noise(512, 48, 500)};
    for (const Bitmap &img : images) {
        std::vector<uint8_t> coded;
        t6::encode(img.bits.data(), img.stride, img.width, img.height, coded);
        for (int32_t w : {1, 64, 65, 188}) {
            SCOPED_TRACE(std::to_string(&img - images) + ": " + std::to_string(w));
            Bitmap kept(w, img.height);
            const t6::DecodeResult r =
                t6::decodeClipped(coded.data(), coded.size(), kept.bits.data(), kept.stride,
                                  img.width, img.height, w, img.height);
            EXPECT_EQ(r.status, t6::Status::kOk);
            Bitmap want(w, img.height);
            for (int32_t y = 0; y < img.height; ++y)
                for (int32_t x = 0; x < w; ++x)
                    if (img.get(x, y))
                        want.set(x, y);
            EXPECT_TRUE(kept.bits == want.bits);
        }
    }
}

// A black window whose right edge falls on, before and after a 64-pixel
// word boundary: the black run ends where the white padding starts.
TEST(Tiles, PaddedWindowEdgesAroundWordBoundaries) {
    const Bitmap img = imagegen::black(300, 20);
    for (int32_t w : {1, 63, 64, 65, 128, 191, 192, 255, 256}) {
        SCOPED_TRACE(w);
        Bitmap tile(512, 32);
        tile.rect(0, 0, w, 20);
        std::vector<uint8_t> padded, explicitTile;
        t6::encodePadded(img.bits.data(), img.stride, w, 20, 512, 32, padded);
        t6::encode(tile.bits.data(), tile.stride, 512, 32, explicitTile);
        EXPECT_TRUE(padded == explicitTile);
    }
}

// A white window: no pixels needed.
TEST(Tiles, WhiteTileFromNoPixels) {
    std::vector<uint8_t> a, b;
    t6::encodePadded(nullptr, 0, 0, 0, 512, 512, a);
    const Bitmap white(512, 512);
    t6::encode(white.bits.data(), white.stride, 512, 512, b);
    EXPECT_TRUE(a == b);
}

// Streamed coding: the same bytes as coding into one vector, handed on in
// blocks while the rows are coded (the noise page codes to more than one
// blocks); a refusing receiver stops it at once.
TEST(Streams, BlocksJoinToTheWholeStreamAndARefusalStops) {
    const Bitmap img = imagegen::noise(4096, 4096, 80);
    std::vector<uint8_t> whole;
    t6::encode(img.bits.data(), img.stride, img.width, img.height, whole);
    ASSERT_GT(whole.size(), size_t{1} << 20);  // several blocks

    std::vector<uint8_t> joined;
    size_t blocks = 0;
    t6::Encoder encoder;
    EXPECT_TRUE(encoder.encodeStream(img.bits.data(), img.stride, img.width, img.height,
                                     [&](const uint8_t *data, size_t size) {
                                         ++blocks;
                                         joined.insert(joined.end(), data, data + size);
                                         return true;
                                     }));
    EXPECT_GE(blocks, 2u);
    EXPECT_TRUE(joined == whole);

    blocks = 0;
    EXPECT_FALSE(encoder.encodeStream(img.bits.data(), img.stride, img.width, img.height,
                                      [&](const uint8_t *, size_t) {
                                          ++blocks;
                                          return false;
                                      }));
    EXPECT_EQ(blocks, 1u);

    // A small page: one block, the whole stream.
    const Bitmap small = imagegen::noise(100, 50, 200);
    std::vector<uint8_t> smallWhole, smallJoined;
    t6::encode(small.bits.data(), small.stride, 100, 50, smallWhole);
    EXPECT_TRUE(encoder.encodeStream(small.bits.data(), small.stride, 100, 50,
                                     [&](const uint8_t *data, size_t size) {
                                         smallJoined.assign(data, data + size);
                                         return true;
                                     }));
    EXPECT_TRUE(smallJoined == smallWhole);
}

// Hands over a buffer in pieces of a fixed size (0: as much as there is
// room for).
class PieceSource final : public t6::ByteSource {
  public:
    PieceSource(const std::vector<uint8_t> &data, size_t piece) : data_(data), piece_(piece) {}
    size_t read(uint8_t *into, size_t room) override {
        size_t n = std::min(room, data_.size() - at_);
        if (piece_ != 0)
            n = std::min(n, piece_);
        std::memcpy(into, data_.data() + at_, n);
        at_ += n;
        return n;
    }

  private:
    const std::vector<uint8_t> &data_;
    size_t piece_;
    size_t at_ = 0;
};

// A stream read through the decoder's window in pieces decodes as the whole
// buffer does: the same status, rows, bytes used and pixels, for streams
// longer than the window (the noise page codes to about 2 MB), cut short,
// damaged, or followed by bytes beyond its end.
TEST(Streams, ReadInPiecesDecodesAsTheWholeBuffer) {
    const Bitmap noise = imagegen::noise(4096, 4096, 80);
    const Bitmap text = imagegen::textPage(1200, 900, 150);
    struct StreamCase {
        const char *what;
        const Bitmap &img;
        void (*change)(std::vector<uint8_t> &);
    } cases[] = {
        {"noise", noise, [](std::vector<uint8_t> &) {}},
        {"noise, cut short", noise, [](std::vector<uint8_t> &c) { c.resize(c.size() * 2 / 3); }},
        {"noise, damaged", noise, [](std::vector<uint8_t> &c) { c[c.size() / 2] ^= 0x5A; }},
        {"text, bytes after", text, [](std::vector<uint8_t> &c) { c.resize(c.size() + 100, 7); }},
    };
    for (const StreamCase &c : cases) {
        std::vector<uint8_t> coded;
        t6::encode(c.img.bits.data(), c.img.stride, c.img.width, c.img.height, coded);
        c.change(coded);
        std::vector<uint8_t> whole(c.img.bits.size(), 0x11);
        t6::Decoder decoder;
        const t6::DecodeResult expected =
            decoder.decodeClipped(coded.data(), coded.size(), whole.data(), c.img.stride,
                                  c.img.width, c.img.height, c.img.width, c.img.height);
        for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{9}, size_t{65535}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", pieces of " << piece);
            std::vector<uint8_t> pixels(c.img.bits.size(), 0x22);
            PieceSource source(coded, piece);
            const t6::DecodeResult got =
                decoder.decodeStream(source, coded.size(), pixels.data(), c.img.stride, c.img.width,
                                     c.img.height, c.img.width, c.img.height);
            EXPECT_EQ(got.status, expected.status);
            EXPECT_EQ(got.rowsDecoded, expected.rowsDecoded);
            EXPECT_EQ(got.bytesUsed, expected.bytesUsed);
            EXPECT_TRUE(pixels == whole);
        }
    }
}

}  // namespace
