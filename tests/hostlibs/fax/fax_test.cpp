// Tests of the fax codec's four operations on real files made with the
// kernel services: tile numbering, gaps, offsets, padding, the uncompressed
// tile form, the load record, and hostile descriptors, tables and streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/codec.h"
#include "host/kernel.h"
#include "hostlibs/fax/fax.h"
#include "hostlibs/fax/tiles.h"
#include "hostlibs/t6/t6.h"
#include "tests/hostlibs/fax/test_images.h"

// The codec's allocations without zeroing come back filled with 0xA5 in
// this program (this definition takes the place of the kernel services'
// one, whose hostMemFree releases it), so that a load which leaves a byte
// of its bitmap unwritten shows it in every test that looks at the pixels.
extern "C" void *hostMemAlloc(size_t count) {
    // A count of 0 still asks for one byte, because malloc(0) may return null and the caller could
    // not tell that from a failed allocation.
    void *p = std::malloc(count == 0 ? 1 : count);
    if (p != nullptr) {
        // The fill covers the same length as the allocation, including the single byte given for a
        // count of 0.
        std::memset(p, 0xA5, count == 0 ? 1 : count);
    }
    return p;
}

namespace {

using testimages::allWhite;
using testimages::Content;
using testimages::fileBytes;
using testimages::Image;
using testimages::makeImage;
using testimages::samePixels;

using Bytes = std::vector<uint8_t>;

// Replaces the file with exactly these bytes. The ASSERT macros need a function that returns void,
// and they leave this function alone: after a failure here the calling test runs on with whatever
// file is there.
void writeWhole(const std::string &name, const Bytes &bytes) {
    HostFile file = hostFileOpen(name.c_str(), 0x302, 0x80);
    ASSERT_GE(file, 0);
    // The kernel service counts in 32 bits, so the size is narrowed for the call and the result is
    // compared in the same type. A short write fails here and not later as a puzzling decode
    // error.
    ASSERT_EQ(hostFileWrite(file, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    hostFileClose(file);
}

// Rounds both divisions up, so that a partial column or row still gets a tile: 1100 x 700 gives
// 1611 / 512 = 3 columns and 1211 / 512 = 2 rows, 6 tiles. Both sides must be positive.
int32_t tilesOf(int32_t width, int32_t height) {
    return ((width + 511) / 512) * ((height + 511) / 512);
}

// The result of a save of tiles: the file's bytes and what the codec
// reported.
struct SavedTiles {
    // 1 is success and the error codes are negative, so the initial 0 matches neither.
    int result = 0;
    Bytes file;
    int32_t start = 0;  // where the codec began writing
    int32_t end = 0;    // the file position it left
    // One entry for each tile. The offsets are positions in the whole file and point behind the
    // tile's gap; the sizes leave the gap out. Loading needs relative() first, unless the prefix
    // is 0.
    std::vector<int32_t> offsets, sizes;
    // 1 marks a tile stored as plain rows and 0 a coded one. The entries keep their 0xEE fill when
    // the save was not given the array.
    std::vector<uint8_t> flags;
};

// Writes `prefix` filler bytes, lets the codec append the tiles at the position reached, and reads
// the file back whole. The checks in here are EXPECT and not ASSERT because the function returns a
// value; a test has to look at `result` itself.
SavedTiles saveTiles(const std::string &name, HostBitmap *bitmap, int32_t gap, bool withFlags,
                     int32_t prefix = 100) {
    SavedTiles saved;
    int32_t count = tilesOf(bitmap->width, bitmap->height);
    // -1 is neither a position nor a size that a save could report, so an entry the codec skipped
    // fails the tests' comparisons.
    saved.offsets.assign(static_cast<size_t>(count), -1);
    saved.sizes.assign(static_cast<size_t>(count), -1);
    // 0xEE differs from both flag values, which lets a test tell "written as 0" from "not
    // written".
    saved.flags.assign(static_cast<size_t>(count), 0xEE);
    HostFile file = hostFileOpen(name.c_str(), 0x302, 0x80);
    EXPECT_GE(file, 0);
    // A start other than 0 separates positions in the file from positions within the tile data:
    // with the default prefix and a gap of 6 the first offset must be 106, not 6.
    Bytes head(static_cast<size_t>(prefix), 0xA5);
    EXPECT_EQ(hostFileWrite(file, head.data(), prefix), prefix);
    saved.start = prefix;
    // The layout points straight into the vectors of `saved`, and the codec fills them through it.
    // They must keep their size until the save has returned.
    TileLayout layout{512, 512, saved.offsets.data(), saved.sizes.data(), count};
    FilterSaveRequest request{};
    saved.result =
        faxSaveTiles(&request, file, bitmap, &layout, withFlags ? saved.flags.data() : nullptr, gap,
                     1, FMT_CALS_TILED, 0, 0, 0, 0, 0);
    // Asked before the close and without moving, so it is the position the codec itself left
    // behind.
    saved.end = hostFileSeek(file, 0, HOST_SEEK_CUR);
    hostFileClose(file);
    saved.file = fileBytes(name);
    return saved;
}

// A loaded bitmap; its pixels belong to the test and are released with
// hostMemFree, as a host does.
struct Loaded {
    // Holds 0 until a load has run, which is neither success (1) nor an error code (negative).
    int result = 0;
    HostBitmap bitmap{};
    FaxLoadInfo info{};
    Loaded() = default;
    // A copy would hold the same pixel pointer, and both destructors would release it.
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    // Runs after refused and failed loads too. A failed tile or a damaged stream still hands back
    // a bitmap, so the release must not depend on `result`.
    ~Loaded() { hostMemFree(bitmap.pixels); }
};

// The descriptor for an ordinary load; tests change single fields afterwards. Fields not named
// here are zero, orientationFlags among them. The same format value serves both tiled and single
// stream loads.
ImageDescriptor descriptorFor(int32_t width, int32_t height, int32_t dataOffset) {
    ImageDescriptor descriptor{};
    descriptor.format = FMT_RAW_G4;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.bitsPerPixel = 1;
    descriptor.xResolution = 300;
    descriptor.yResolution = 300;
    // For tiles this is the base that the table's offsets are added to; for a single stream it is
    // where the coded bytes begin.
    descriptor.dataOffset = dataOffset;
    return descriptor;
}

// Loads tiles with offsets relative to `dataOffset`.
void loadTiles(const std::string &name, ImageDescriptor descriptor, std::vector<int32_t> offsets,
               std::vector<int32_t> sizes, uint8_t *flags, Loaded *loaded, int threads = 1) {
    // The vectors and the descriptor come in by value because the codec takes pointers to data it
    // could change. The caller's tables stay as they were and can be used for a second load.
    HostFile file = hostFileOpen(name.c_str(), 0, 0x100);
    ASSERT_GE(file, 0);
    // The tile count is taken from `sizes`, so `offsets` must be at least as long. A test that
    // wants a wrong count shortens or lengthens both.
    TileLayout layout{512, 512, offsets.data(), sizes.data(), static_cast<int32_t>(sizes.size())};
    FilterLoadRequest request{};
    // Overwrites a thread count set by the caller; maxPixels, recordSize and any stale values put
    // into `info` are passed on as they are.
    loaded->info.threads = threads;
    // Drops the pointer without releasing it, so a Loaded serves for one load: pixels of an
    // earlier one would be lost here.
    loaded->bitmap.pixels = nullptr;
    loaded->result = faxLoadTiles(&request, file, &descriptor, &layout, &loaded->info,
                                  &loaded->bitmap, 0, 0, 0, flags);
    hostFileClose(file);
}

// Offsets relative to the start of the first tile's gap.
std::vector<int32_t> relative(const SavedTiles &saved) {
    // Undoes the start position. A tile saved at 106 behind a prefix of 100 becomes 6, and a
    // descriptor with dataOffset 100 leads back to 106. The gap stays part of the offset.
    std::vector<int32_t> out;
    for (int32_t offset : saved.offsets) {
        out.push_back(offset - saved.start);
    }
    return out;
}

// gtest constructs the fixture anew for each test, so no test can rely on a file that another one
// wrote.
class FaxTest : public ::testing::Test {
  protected:
    testimages::TempDir dir_;
};

// ---- Tiles: layout and numbering ------------------------------------------

TEST_F(FaxTest, SavedTilesFollowOneAnotherBehindZeroGapsAndLoadBack) {
    struct Case {
        int32_t width, height, gap;
    };
    // The sizes sit around the tile edge: one pixel in one tile, a second column one pixel wide
    // (513), a second row one line high (513), 3 x 2 tiles with short edges, and 1536 x 1024,
    // which is exactly 3 x 2 tiles with nothing to pad. The gaps of 0, 3 and 6 show that tiles are
    // not aligned to anything.
    const Case cases[] = {{1, 1, 6}, {513, 1, 0}, {511, 513, 6}, {1025, 600, 6}, {1536, 1024, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " gap " << c.gap);
        Image image = makeImage(c.width, c.height, Content::kText);
        SavedTiles saved = saveTiles(dir_.file("t"), &image.bitmap, c.gap, false);
        ASSERT_EQ(saved.result, 1);
        // Walks the file as it should be laid out: a gap, a tile, the next gap, and so on. It is
        // always the first byte not yet accounted for.
        int32_t position = saved.start;
        for (size_t i = 0; i < saved.sizes.size(); ++i) {
            for (int32_t g = 0; g < c.gap; ++g) {
                EXPECT_EQ(saved.file[static_cast<size_t>(position + g)], 0) << "tile " << i;
            }
            EXPECT_EQ(saved.offsets[i], position + c.gap) << "tile " << i;
            EXPECT_GT(saved.sizes[i], 0);
            // The next gap must begin at the byte right behind this tile's coded data; padding
            // between them would shift all the later offsets.
            position = saved.offsets[i] + saved.sizes[i];
        }
        // The codec leaves the position at the end of the last tile and the file ends there as
        // well, so no gap follows the last tile.
        EXPECT_EQ(saved.end, position);
        EXPECT_EQ(static_cast<int32_t>(saved.file.size()), position);
        EXPECT_EQ(saved.flags[0], 0xEE);  // no flags array was given

        Loaded loaded;
        loadTiles(dir_.file("t"), descriptorFor(c.width, c.height, saved.start), relative(saved),
                  saved.sizes, nullptr, &loaded);
        ASSERT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.bitmap.width, c.width);
        EXPECT_EQ(loaded.bitmap.height, c.height);
        EXPECT_EQ(loaded.bitmap.rowStride, testimages::strideOf(c.width));
        // On success the count of rows is that of the whole image and not of a single tile: 600
        // for the 1025 x 600 case with its two rows of tiles.
        EXPECT_EQ(loaded.info.rowsDecoded, c.height);
        EXPECT_EQ(loaded.info.failedTile, -1);
        EXPECT_EQ(loaded.info.notes, 0);
        // Compares the image's own columns; the padding of the loaded rows is checked apart from
        // them below.
        EXPECT_TRUE(samePixels(image.pixels.data(), image.bitmap.rowStride, loaded.bitmap.pixels,
                               loaded.bitmap.rowStride, c.width, c.height));
        // The padding of every row is white.
        EXPECT_TRUE(allWhite(loaded.bitmap.pixels, loaded.bitmap.rowStride, c.width, 0,
                             loaded.bitmap.rowStride * 8 - c.width, c.height));
    }
}

TEST_F(FaxTest, TileIsRowTimesColumnsPlusColumnAndEdgesArePaddedWhite) {
    // Noise in a 1100 x 700 image: 3 x 2 tiles, right and bottom edges short.
    const int32_t width = 1100, height = 700;
    // Noise has no repeating pattern, so a tile stored under the wrong number or shifted by a few
    // pixels cannot match by chance.
    Image image = makeImage(width, height, Content::kNoise, 10, 7);
    SavedTiles saved = saveTiles(dir_.file("t"), &image.bitmap, 0, false);
    ASSERT_EQ(saved.result, 1);
    ASSERT_EQ(saved.sizes.size(), 6u);
    // One full tile: 512 pixels are 64 bytes a row, for 512 rows.
    std::vector<uint8_t> tile(64 * 512);
    for (int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Each tile is a stream of its own for a full 512 x 512 tile.
        t6::DecodeResult decoded = t6::decode(
            saved.file.data() + saved.offsets[static_cast<size_t>(i)],
            static_cast<size_t>(saved.sizes[static_cast<size_t>(i)]), tile.data(), 64, 512, 512);
        ASSERT_EQ(decoded.status, t6::Status::kOk);
        int32_t x0 = (i % 3) * 512, y0 = (i / 3) * 512;
        // The part of the tile that lies within the image. Tile 5 is column 2, row 1: it starts at
        // 1024, 512 and keeps 1100 - 1024 = 76 columns and 700 - 512 = 188 rows. Tile 0 keeps all
        // 512 x 512.
        int32_t keepW = std::min(512, width - x0), keepH = std::min(512, height - y0);
        // Goes over the whole tile and not just the kept part, so the padding is compared too:
        // there `expected` is false, which is white. The tests on keepW and keepH come first and
        // stop pixelAt from reading outside the image.
        for (int32_t y = 0; y < 512; ++y) {
            for (int32_t x = 0; x < 512; ++x) {
                bool expected = x < keepW && y < keepH &&
                                testimages::pixelAt(image.pixels.data(), image.bitmap.rowStride,
                                                    x0 + x, y0 + y);
                // ASSERT ends the test at the first wrong pixel; one misplaced tile would
                // otherwise report up to 262144 failures.
                ASSERT_EQ(testimages::pixelAt(tile.data(), 64, x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST_F(FaxTest, SaveReadsTheBitmapOnlyAndIgnoresBitsPastTheWidth) {
    // 700 is not a multiple of 8: byte 87 of each row holds four pixels and four bits of padding.
    // The second tile keeps 188 columns and so ends in the middle of that byte as well.
    Image image = makeImage(700, 40, Content::kText);
    // Bits past the width and in the row padding are set: they are not
    // pixels and must not reach the file.
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 700; x < image.bitmap.rowStride * 8; ++x) {
            image.set(x, y, true);
        }
    }
    // Taken after the padding bits were set, since it is the state the save has to leave
    // untouched, padding included.
    Image before(image);
    SavedTiles saved = saveTiles(dir_.file("t"), &image.bitmap, 6, true);
    ASSERT_EQ(saved.result, 1);
    EXPECT_EQ(image.pixels, before.pixels);
    // Compares the fields laid out ahead of `pixels` and leaves out the pointer, which may differ
    // between two images with equal contents.
    EXPECT_EQ(std::memcmp(&image.bitmap, &before.bitmap, offsetof(HostBitmap, pixels)), 0);

    // The same bitmap once more through the single stream save, which has a width of 700 to
    // respect instead of the tile edge.
    HostFile file = hostFileOpen(dir_.file("s").c_str(), 0x302, 0x80);
    FilterSaveRequest request{};
    EXPECT_EQ(faxSaveImage(&request, file, &image.bitmap, 1, FMT_CALS, 0, 0, 0, 0, 0, 0, 0), 1);
    hostFileClose(file);
    EXPECT_EQ(image.pixels, before.pixels);
    Bytes stream = fileBytes(dir_.file("s"));
    // Filled with a value that is not white, so that pixels or padding the decoder leaves alone
    // fail the comparisons below.
    std::vector<uint8_t> back(static_cast<size_t>(image.bitmap.rowStride) * 40, 0xCC);
    t6::DecodeResult decoded =
        t6::decode(stream.data(), stream.size(), back.data(), image.bitmap.rowStride, 700, 40);
    ASSERT_EQ(decoded.status, t6::Status::kOk);
    // Made again from the same arguments as the reference, without the padding bits. This relies
    // on makeImage giving the same pixels each time.
    Image clean = makeImage(700, 40, Content::kText);
    EXPECT_TRUE(samePixels(clean.pixels.data(), clean.bitmap.rowStride, back.data(),
                           image.bitmap.rowStride, 700, 40));
    // Columns 700 to 703, the four bits that complete the last byte of 88. The source had them
    // set.
    EXPECT_TRUE(allWhite(back.data(), image.bitmap.rowStride, 700, 0, 4, 40));
}

// ---- The uncompressed tile form ---------------------------------------------

TEST_F(FaxTest, TilesTooLongForASixteenBitCountAreStoredUncompressedWhenFlagsAreGiven) {
    // Tile 0 is a one-pixel checkerboard (3 bits a pixel coded, over 65535
    // bytes); tile 1, at the right edge, is text; tile 2 is a short
    // checkerboard edge tile.
    const int32_t width = 1000, height = 600;
    Image image = makeImage(width, height, Content::kText);
    // Below row 512 the checkerboard stops at column 300, so tile 2 is only partly covered: 300 x
    // 88 pixels at 3 bits are about 9900 bytes, far below the limit, while tile 0 comes to 512 *
    // 512 * 3 / 8 = 98304.
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < 512; ++x) {
            if (y < 512 || x < 300) {
                image.set(x, y, (x + y) % 2 == 0);
            }
        }
    }
    SavedTiles plain = saveTiles(dir_.file("plain"), &image.bitmap, 0, false);
    ASSERT_EQ(plain.result, 1);
    // Without a flags array there is nowhere to mark a plain tile, so the codec keeps the coded
    // form however long it gets.
    EXPECT_GT(plain.sizes[0], 65535);

    SavedTiles flagged = saveTiles(dir_.file("flagged"), &image.bitmap, 0, true);
    ASSERT_EQ(flagged.result, 1);
    ASSERT_EQ(flagged.sizes.size(), 4u);
    // The choice is made tile by tile: a long tile 0 does not change how its neighbours are
    // stored.
    EXPECT_EQ(flagged.flags, (std::vector<uint8_t>{1, 0, 0, 0}));
    // 64 bytes a row for 512 rows.
    EXPECT_EQ(flagged.sizes[0], 32768);
    // A tile that stays coded has the same size whether or not flags were asked for.
    EXPECT_EQ(flagged.sizes[1], plain.sizes[1]);
    EXPECT_LE(flagged.sizes[2], 65535);  // 300 x 88 pixels of checkerboard fit
    // The stored tile is the bitmap's rows, 64 bytes each.
    const uint8_t *stored = flagged.file.data() + flagged.offsets[0];
    // Tile 0 starts at column 0 and lies wholly within the image, so the first 64 bytes of each
    // bitmap row can be compared directly. The two sides step differently: the tile by 64 and the
    // bitmap by its own stride.
    for (int32_t y = 0; y < 512; ++y) {
        ASSERT_EQ(
            std::memcmp(stored + y * 64,
                        image.pixels.data() + static_cast<size_t>(y) * image.bitmap.rowStride, 64),
            0)
            << "row " << y;
    }
    for (const SavedTiles *saved : {&plain, &flagged}) {
        Loaded loaded;
        // The flags must go with the file they were saved for: passing them for the plain file
        // would make the loader read tile 0's coded bytes as rows.
        loadTiles(saved == &plain ? dir_.file("plain") : dir_.file("flagged"),
                  descriptorFor(width, height, saved->start), relative(*saved), saved->sizes,
                  saved == &plain ? nullptr : flagged.flags.data(), &loaded);
        ASSERT_EQ(loaded.result, 1);
        EXPECT_TRUE(samePixels(image.pixels.data(), image.bitmap.rowStride, loaded.bitmap.pixels,
                               loaded.bitmap.rowStride, width, height));
    }
}

TEST_F(FaxTest, AnUncompressedEdgeTileKeepsItsPaddingWhite) {
    // A 1000 x 1000 checkerboard: the edge tiles too code to more than
    // 65535 bytes.
    const int32_t side = 1000;
    // Even the corner tile is over the limit: 488 * 488 * 3 / 8 = 89304 bytes. So all four tiles
    // take the plain form, each with a different mix of padding.
    Image image = makeImage(side, side, Content::kChecker);
    SavedTiles saved = saveTiles(dir_.file("t"), &image.bitmap, 0, true);
    ASSERT_EQ(saved.result, 1);
    EXPECT_EQ(saved.flags, (std::vector<uint8_t>{1, 1, 1, 1}));
    // Tile 3 keeps 488 x 488 pixels: bytes 61 onwards of each row, and rows
    // 488 onwards, are white.
    const uint8_t *stored = saved.file.data() + saved.offsets[3];
    // Columns 488 to 511 of every row, which are the last three of its 64 bytes.
    EXPECT_TRUE(allWhite(stored, 64, 488, 0, 24, 512));
    // Rows 488 to 511 over their full width.
    EXPECT_TRUE(allWhite(stored, 64, 0, 488, 512, 24));
    Loaded loaded;
    loadTiles(dir_.file("t"), descriptorFor(side, side, saved.start), relative(saved), saved.sizes,
              saved.flags.data(), &loaded);
    ASSERT_EQ(loaded.result, 1);
    EXPECT_TRUE(samePixels(image.pixels.data(), image.bitmap.rowStride, loaded.bitmap.pixels,
                           loaded.bitmap.rowStride, side, side));
    // A stored row is 64 bytes although only 61 of them lie within the image, so the loader must
    // cut it at the width and leave the bitmap's own row padding white.
    EXPECT_TRUE(allWhite(loaded.bitmap.pixels, loaded.bitmap.rowStride, side, 0,
                         loaded.bitmap.rowStride * 8 - side, side));
}

// ---- Threads ------------------------------------------------------------------

TEST_F(FaxTest, SeveralThreadsDecodeTheSameAsOne) {
    // 5 x 4 tiles, enough to keep four threads busy, with a last column of 52 pixels and a last
    // row of 64 lines.
    const int32_t width = 2100, height = 1600;
    Image image = makeImage(width, height, Content::kNoise, 5, 3);
    SavedTiles saved = saveTiles(dir_.file("t"), &image.bitmap, 6, false);
    ASSERT_EQ(saved.result, 1);
    // Damage tile 5 (no code word starts with seven zero bits but the
    // extensions) so that the failure report is compared as well.
    std::fill_n(saved.file.begin() + saved.offsets[5] + 10, 16, 0);
    // The damage keeps the length of the file, so the tables in `saved` still fit it.
    writeWhole(dir_.file("t"), saved.file);
    Loaded one, many, chosen;
    ImageDescriptor descriptor = descriptorFor(width, height, saved.start);
    loadTiles(dir_.file("t"), descriptor, relative(saved), saved.sizes, nullptr, &one, 1);
    loadTiles(dir_.file("t"), descriptor, relative(saved), saved.sizes, nullptr, &many, 4);
    // A thread count of 0 is accepted as well and must give the same picture and the same report
    // as one thread.
    loadTiles(dir_.file("t"), descriptor, relative(saved), saved.sizes, nullptr, &chosen, 0);
    // Which code the damage gives depends on how the bits happen to fall, so any negative one will
    // do; the loads below must then agree on it.
    ASSERT_LT(one.result, 0);
    EXPECT_EQ(one.info.failedTile, 5);
    for (const Loaded *other : {&many, &chosen}) {
        EXPECT_EQ(other->result, one.result);
        EXPECT_EQ(other->info.failedTile, one.info.failedTile);
        EXPECT_EQ(other->info.rowsDecoded, one.info.rowsDecoded);
        // Compares the full stride of every row, so the rows decoded in the damaged tile before
        // the failure and the white after them must agree too. The order in which threads finish
        // must not show.
        EXPECT_EQ(std::memcmp(other->bitmap.pixels, one.bitmap.pixels,
                              static_cast<size_t>(one.bitmap.rowStride) * height),
                  0);
    }
}

// ---- Single stream ------------------------------------------------------------

// Writes `prefix` bytes and then the coding of `image` as one stream.
int32_t saveStream(const std::string &name, Image &image, int32_t prefix) {
    // The stream begins at position `prefix`, which is what the test has to pass as dataOffset
    // when it loads the file.
    HostFile file = hostFileOpen(name.c_str(), 0x302, 0x80);
    Bytes head(static_cast<size_t>(prefix), 0x20);
    hostFileWrite(file, head.data(), prefix);
    FilterSaveRequest request{};
    int result = faxSaveImage(&request, file, &image.bitmap, 1, FMT_CALS, 0, 0, 0, 0, 0, 0, 0);
    hostFileClose(file);
    return result;
}

// The result is both returned and kept in `loaded`. The report goes to `info`, which may be null;
// loaded->info stays unused unless the caller passes its address.
int loadStream(const std::string &name, const ImageDescriptor &descriptor, Loaded *loaded,
               FaxLoadInfo *info) {
    HostFile file = hostFileOpen(name.c_str(), 0, 0x100);
    hostFileSeek(file, 7, HOST_SEEK_SET);  // the position on entry does not matter
    FilterLoadRequest request{};
    // The codec wants a pointer it may write through, while the caller's descriptor is const.
    ImageDescriptor copy = descriptor;
    loaded->result = faxLoadImage(&request, file, &copy, info, &loaded->bitmap, 0, 0, 0);
    hostFileClose(file);
    return loaded->result;
}

TEST_F(FaxTest, OneStreamLoadsWithResolutionAndPerspectiveFromTheDescriptor) {
    Image image = makeImage(1728, 300, Content::kText);
    ASSERT_EQ(saveStream(dir_.file("s"), image, 2048), 1);
    struct Case {
        int32_t resolution;
        int32_t flags;
        int32_t expectedResolution;
        ViewPerspective expectedPerspective;
    };
    // A resolution of 0 or below becomes 200, others are kept. Flag bits each select a
    // perspective, and where two are set the lower one wins in these cases: 0x021 gives the 1 of
    // 0x001, not the 8 of 0x020, and 0x600 gives the 2 of 0x200. With none of the known bits set
    // the result is 4, as for 0 and for 0x84A, whose bits the other rows do not use alone.
    const Case cases[] = {
        {300, 0x001, 300, 1}, {0, 0x010, 200, 6},   {-1, 0x080, 200, 3},  {400, 0x020, 400, 8},
        {200, 0x100, 200, 5}, {200, 0x200, 200, 2}, {200, 0x400, 200, 7}, {200, 0, 200, 4},
        {200, 0x021, 200, 1}, {200, 0x030, 200, 6}, {200, 0x120, 200, 8}, {200, 0x600, 200, 2},
        {200, 0x84A, 200, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags);
        ImageDescriptor descriptor = descriptorFor(1728, 300, 2048);
        descriptor.xResolution = c.resolution;
        descriptor.yResolution = 0;  // never used, never a divisor
        descriptor.orientationFlags = c.flags;
        Loaded loaded;
        FaxLoadInfo info{};
        // A stale value, to show that a successful load resets the field to -1 instead of leaving
        // it.
        info.failedTile = 77;
        ASSERT_EQ(loadStream(dir_.file("s"), descriptor, &loaded, &info), 1);
        EXPECT_EQ(loaded.bitmap.resolution, c.expectedResolution);
        EXPECT_EQ(loaded.bitmap.viewPerspective, c.expectedPerspective);
        EXPECT_EQ(info.rowsDecoded, 300);
        EXPECT_EQ(info.failedTile, -1);
        EXPECT_TRUE(samePixels(image.pixels.data(), image.bitmap.rowStride, loaded.bitmap.pixels,
                               loaded.bitmap.rowStride, 1728, 300));
    }
}

TEST_F(FaxTest, AStreamOfNoBytesIsAWhitePage) {
    // The file ends exactly where the descriptor says the data begin, which leaves a stream of
    // length 0.
    writeWhole(dir_.file("empty"), Bytes(2048, 0x20));
    Loaded loaded;
    FaxLoadInfo info{};
    ASSERT_EQ(loadStream(dir_.file("empty"), descriptorFor(100, 50, 2048), &loaded, &info), 1);
    EXPECT_EQ(info.notes, FAX_NOTE_NO_DATA);
    EXPECT_EQ(info.rowsDecoded, 50);
    // 128 columns for a width of 100: the row padding is checked along with the pixels.
    EXPECT_TRUE(allWhite(loaded.bitmap.pixels, loaded.bitmap.rowStride, 0, 0, 128, 50));
    // Past the end of the file is not "no bytes": the data lie outside it.
    Loaded outside;
    // One byte further on is an error and no longer an empty stream. The null `info` shows that
    // the report is optional.
    EXPECT_EQ(loadStream(dir_.file("empty"), descriptorFor(100, 50, 2049), &outside, nullptr),
              FAX_E_READ);
}

TEST_F(FaxTest, SizesAndLimitsAreCheckedBeforeAnyAllocation) {
    writeWhole(dir_.file("f"), Bytes(4096, 0));
    struct Case {
        int32_t width, height;
        uint64_t maxPixels;
        int expected;
    };
    // A maxPixels of 0 stands for the default limit. 65536 x 65537 is 2^32 + 65536, which would
    // shrink to 65536 in 32 bits and pass, so the product has to be formed in 64. 100 x 100
    // against 9999 is one pixel too many.
    const Case cases[] = {
        {0, 10, 0, FAX_E_BADSIZE},
        {10, 0, 0, FAX_E_BADSIZE},
        {-5, 10, 0, FAX_E_BADSIZE},
        {10, INT32_MIN, 0, FAX_E_BADSIZE},
        {100, 100, 9999, FAX_E_TOO_LARGE},
        {65536, 65537, 0, FAX_E_TOO_LARGE},  // just over the default 2^32
        {INT32_MAX, INT32_MAX, 0, FAX_E_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // Both loads must make the same checks with the same codes.
        for (bool tiled : {false, true}) {
            Loaded loaded;
            uint8_t stale = 0;
            // The address is that of a local variable: the codec must not release it, and must not
            // leave it in place either, or ~Loaded would.
            loaded.bitmap.pixels = &stale;  // whatever the host left there is dropped
            loaded.bitmap.width = 3;
            loaded.info.maxPixels = c.maxPixels;
            ImageDescriptor descriptor = descriptorFor(c.width, c.height, 0);
            HostFile file = hostFileOpen(dir_.file("f").c_str(), 0, 0x100);
            FilterLoadRequest request{};
            // Four zero entries stand in for both tables. Four tiles are too few for the largest
            // images here, yet the expected code is the one for the size: the limit comes before
            // the tile count.
            std::vector<int32_t> table(4, 0);
            TileLayout layout{512, 512, table.data(), table.data(), 4};
            // Called directly and not through loadTiles, which would clear the stale pointer
            // before the codec saw it.
            int result = tiled ? faxLoadTiles(&request, file, &descriptor, &layout, &loaded.info,
                                              &loaded.bitmap, 0, 0, 0, nullptr)
                               : faxLoadImage(&request, file, &descriptor, &loaded.info,
                                              &loaded.bitmap, 0, 0, 0);
            hostFileClose(file);
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(loaded.bitmap.pixels, nullptr);
            // A refused load clears the pixel pointer but leaves the other bitmap fields as the
            // host had them.
            EXPECT_EQ(loaded.bitmap.width, 3);
        }
    }
    // At the limit the image loads (white: the file holds no coded data).
    Loaded atLimit;
    // 100 x 100 is exactly 10000, so the limit itself is still allowed.
    atLimit.info.maxPixels = 10000;
    EXPECT_EQ(loadStream(dir_.file("f"), descriptorFor(100, 100, 4096), &atLimit, &atLimit.info),
              1);
    EXPECT_EQ(atLimit.bitmap.width, 100);
}

// Every row costs at least one bit, so B bytes code at most 8B rows: a
// taller claim is refused before the bitmap is allocated.
TEST_F(FaxTest, AStreamTooShortForItsRowsIsRefusedBeforeTheBitmap) {
    Bytes twoKilobytes(2048, 0x20);
    // The resize appends 2048 bytes of 0x55 and leaves the first 2048 as they are, so the data
    // from offset 2048 can code at most 16384 rows.
    twoKilobytes.resize(4096, 0x55);
    writeWhole(dir_.file("claim"), twoKilobytes);
    Bytes tenOnes(10, 0xFF);  // 80 V0 codes: 80 white rows over the white line above
    writeWhole(dir_.file("ones"), tenOnes);
    struct Case {
        const char *file;
        int32_t width, height, dataOffset;
        int expected;
    };
    // 65535 x 65535 is just below 2^32 and passes the pixel limit, so the row rule has to refuse
    // it. The other pairs sit on the boundary: 16385 rows against 16384 bits, then 81 and 80 rows
    // against the 80 bits of ten bytes.
    const Case cases[] = {
        {"claim", 65535, 65535, 2048, FAX_E_TRUNCATED},
        {"claim", 100, 2048 * 8 + 1, 2048, FAX_E_TRUNCATED},
        {"ones", 100, 81, 0, FAX_E_TRUNCATED},
        {"ones", 100, 80, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.width << " x " << c.height);
        Loaded loaded;
        FaxLoadInfo info{};
        // A stale count that a refusal must set back to 0.
        info.rowsDecoded = 7;
        EXPECT_EQ(loadStream(dir_.file(c.file), descriptorFor(c.width, c.height, c.dataOffset),
                             &loaded, &info),
                  c.expected);
        if (c.expected == 1) {
            // The accepted case codes each row in one bit, so the rule must not ask for more than
            // a bit a row.
            ASSERT_NE(loaded.bitmap.pixels, nullptr);
            EXPECT_EQ(info.rowsDecoded, c.height);
            EXPECT_TRUE(
                allWhite(loaded.bitmap.pixels, loaded.bitmap.rowStride, 0, 0, c.width, c.height));
        } else {
            EXPECT_EQ(loaded.bitmap.pixels, nullptr);
            EXPECT_EQ(info.rowsDecoded, 0);
        }
    }
}

TEST_F(FaxTest, AFileLongerThanThirtyTwoBitPositionsStillLoadsWhatTheyReach) {
    Image image = makeImage(300, 200, Content::kText);
    // The stream stays near the start of the file and only the length grows. 3 << 30 is
    // 3221225472, beyond the 2147483647 of a signed 32-bit position, so a length held in 32 bits
    // would turn negative and the load would fail.
    ASSERT_EQ(saveStream(dir_.file("big"), image, 100), 1);
    // Sparse: 3 GiB of zeros after the stream.
    ASSERT_EQ(truncate(dir_.file("big").c_str(), off_t{3} << 30), 0);
    Loaded loaded;
    FaxLoadInfo info{};
    ASSERT_EQ(loadStream(dir_.file("big"), descriptorFor(300, 200, 100), &loaded, &info), 1);
    EXPECT_TRUE(samePixels(image.pixels.data(), image.bitmap.rowStride, loaded.bitmap.pixels,
                           loaded.bitmap.rowStride, 300, 200));
}

// ---- Hostile streams ----------------------------------------------------------

TEST_F(FaxTest, DamagedStreamsGiveACodeAndOnlyDecodedRows) {
    Image image = makeImage(300, 200, Content::kText);
    Bytes valid;
    // Coded in memory without a prefix, so the streams below are loaded with a dataOffset of 0.
    t6::encode(image.pixels.data(), image.bitmap.rowStride, 300, 200, valid);
    struct Case {
        const char *name;
        Bytes stream;
        int expected;
    };
    Bytes cut(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(valid.size() / 2));
    // Codes followed by zeros: enough bytes to code the 200 rows.
    Bytes eofbFirst = {0x00, 0x10, 0x01};
    // 200 rows need at least 200 bits, which is 25 bytes. Anything shorter would be refused before
    // the bitmap is allocated, and the decoder would never see the code under test.
    eofbFirst.resize(25, 0);
    Bytes uncompressed = {0x03, 0xC0, 0x00};
    uncompressed.resize(25, 0);
    Bytes garbage(500);
    for (size_t i = 0; i < garbage.size(); ++i) {
        // A fixed pattern that runs through all byte values, since 37 is odd, and is the same in
        // every run.
        garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    const Case cases[] = {
        {"cut in half", cut, FAX_E_TRUNCATED},
        {"zero bytes only", Bytes(64, 0), FAX_E_BADCODE},
        {"end of block first", eofbFirst, FAX_E_TRUNCATED},
        {"uncompressed extension", uncompressed, FAX_E_UNCOMPRESSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeWhole(dir_.file("s"), c.stream);
        Loaded loaded;
        FaxLoadInfo info{};
        int result = loadStream(dir_.file("s"), descriptorFor(300, 200, 0), &loaded, &info);
        EXPECT_LT(result, 0);
        if (c.expected == FAX_E_UNCOMPRESSED) {
            EXPECT_EQ(result, c.expected);
        }
        // A stream that fails while decoding still hands back its bitmap, unlike the refusals that
        // come before the allocation.
        ASSERT_NE(loaded.bitmap.pixels, nullptr);
        ASSERT_LT(info.rowsDecoded, 200);
        // From the first row not decoded to the end, over the full stride: a half-finished row
        // must not be left behind.
        EXPECT_TRUE(allWhite(loaded.bitmap.pixels, loaded.bitmap.rowStride, 0, info.rowsDecoded,
                             loaded.bitmap.rowStride * 8, 200 - info.rowsDecoded));
        // The rows that are counted must be right, since a host may show them after an error.
        EXPECT_TRUE(samePixels(image.pixels.data(), image.bitmap.rowStride, loaded.bitmap.pixels,
                               loaded.bitmap.rowStride, 300, info.rowsDecoded));
    }
    // Garbage and random damage: a code, never a crash (the sanitizer build
    // watches the bounds).
    uint32_t state = 99;
    // Round 0 starts from the garbage and the other rounds from a new copy of the valid stream, so
    // damage does not pile up. Each round changes 1 to 4 bytes.
    for (int round = 0; round < 200; ++round) {
        Bytes damaged = round == 0 ? garbage : valid;
        for (int k = 0; k < 1 + round % 4; ++k) {
            // A simple generator with a fixed seed that wraps in unsigned arithmetic: a failing
            // round fails again on the next run.
            state = state * 1664525u + 1013904223u;
            // The mask is 1 to 255 and never 0, so each step really changes its byte.
            damaged[(state >> 8) % damaged.size()] ^= static_cast<uint8_t>(1 + (state >> 24) % 255);
        }
        writeWhole(dir_.file("s"), damaged);
        Loaded loaded;
        int result = loadStream(dir_.file("s"), descriptorFor(300, 200, 0), &loaded, nullptr);
        // Damage may leave a stream that still decodes, to other pixels, so 1 is as good as an
        // error code. What is ruled out is a value outside the range of codes.
        EXPECT_TRUE(result == 1 || (result <= FAX_E_NOMEM && result >= FAX_E_BADBITMAP));
    }
}

// A tile that fails writes the rows it decoded and nothing after them: the
// codec's bitmap is white already, and a large one is not touched further.
TEST_F(FaxTest, AFailingTileLeavesTheRowsItDidNotReach) {
    Image image = makeImage(512, 512, Content::kText);
    std::vector<uint8_t> coded;
    t6::encode(image.pixels.data(), image.bitmap.rowStride, 512, 512, coded);
    // Half the bytes of a full tile: the decoder gets some rows out before the data run out.
    coded.resize(coded.size() / 2);
    // Ten whole rows where a plain tile should have 512.
    const std::vector<uint8_t> rawRows(10 * fax::kTileRowBytes, 0xFF);
    // `data` is a reference and not a copy, so `coded` and `rawRows` must stay unchanged while the
    // cases run.
    struct Case {
        const char *what;
        const std::vector<uint8_t> &data;
        bool uncompressed;
    } cases[] = {{"coded, cut in half", coded, false}, {"uncompressed, 10 rows", rawRows, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Not white on purpose: had the buffer been white, a decoder that wrote white over the
        // remaining rows could not be noticed.
        std::vector<uint8_t> pixels(64 * 512, 0x5A);
        t6::Decoder decoder;
        // Calls the tile decoder itself and not faxLoadTiles, because there the codec provides the
        // bitmap and the test could not choose its fill.
        fax::TileOutcome outcome =
            fax::decodeTile(decoder, c.data.data(), c.data.size(), c.uncompressed, pixels.data(),
                            64, fax::TilePlace{0, 0, 512, 512});
        EXPECT_EQ(outcome.result, FAX_E_TRUNCATED);
        // At least one row has to be decoded, or the check below would say nothing about where
        // writing stops.
        ASSERT_GT(outcome.rowsDecoded, 0);
        ASSERT_LT(outcome.rowsDecoded, 512);
        EXPECT_TRUE(std::all_of(pixels.begin() + 64 * outcome.rowsDecoded, pixels.end(),
                                [](uint8_t b) { return b == 0x5A; }));
    }
}

// ---- Hostile tile tables ------------------------------------------------------

TEST_F(FaxTest, HostileTileTablesGiveACodeOrWhiteTilesAndSpoilOnlyTheirTiles) {
    // 2 x 2 tiles of 1024 x 1024 text; the file holds a 50-byte prefix.
    const int32_t side = 1024;
    Image image = makeImage(side, side, Content::kText);
    // The flags array is given so that the cases can alter it. The text codes well below the
    // 16-bit limit, hence the four zeros expected below.
    SavedTiles saved = saveTiles(dir_.file("good"), &image.bitmap, 0, true, 50);
    ASSERT_EQ(saved.result, 1);
    ASSERT_EQ(saved.flags, (std::vector<uint8_t>(4, 0)));
    const std::vector<int32_t> goodOffsets = relative(saved);
    // The length of the tile data behind the prefix. As a relative offset it points exactly at the
    // end of the file.
    const int32_t last = static_cast<int32_t>(saved.file.size()) - 50;
    Bytes damaged = saved.file;
    // Changes a copy, so that "good" and "damaged" differ in nothing but the first 16 bytes of
    // tile 0.
    std::fill_n(damaged.begin() + saved.offsets[0], 16, 0);
    writeWhole(dir_.file("damaged"), damaged);

    struct Case {
        const char *name;
        // Makes the one change that a case is about, on fresh copies of good tables. It is a plain
        // function pointer, so the lambdas cannot capture; what they need from outside comes in as
        // `last`.
        void (*mend)(std::vector<int32_t> &offsets, std::vector<int32_t> &sizes,
                     std::vector<uint8_t> &flags, ImageDescriptor &descriptor, int32_t last);
        // 1 is success and a FAX_E_ name is compared exactly; -1 stands for any negative code,
        // where the damage decides which.
        int expected;
        // The tile reported as failed. -1 along with an error means that the load was refused as a
        // whole and gave no bitmap; `whiteTiles` is then not looked at.
        int32_t failedTile;
        std::vector<int> whiteTiles;  // the others are as saved
        bool damaged = false;         // tile 0 starts with 16 zero bytes
    };
    // Offsets count from dataOffset 50. So -1 would reach byte 49, which is in the file but ahead
    // of the data, and is refused. INT32_MAX - 10 plus 50 goes past 32 bits, so the sum must be
    // formed in a wider type. A tile of size 0 is white and no error, while a negative size is
    // one.
    const Case cases[] = {
        {"as saved", [](auto &, auto &, auto &, auto &, int32_t) {}, 1, -1, {}},
        {"size 0", [](auto &, auto &s, auto &, auto &, int32_t) { s[1] = 0; }, 1, -1, {1}},
        {"negative size",
         [](auto &, auto &s, auto &, auto &, int32_t) { s[2] = -5; },
         FAX_E_BADTILES,
         2,
         {2}},
        {"negative offset",
         [](auto &o, auto &, auto &, auto &, int32_t) { o[1] = -1; },
         FAX_E_READ,
         1,
         {1}},
        {"offset past the file",
         [](auto &o, auto &, auto &, auto &, int32_t end) { o[3] = end; },
         FAX_E_READ,
         3,
         {3}},
        {"offset near INT32_MAX",
         [](auto &o, auto &, auto &, auto &, int32_t) { o[0] = INT32_MAX - 10; },
         FAX_E_READ,
         0,
         {0}},
        {"size INT32_MAX: read only what the file and the tile hold",
         [](auto &, auto &s, auto &, auto &, int32_t) { s[0] = INT32_MAX; },
         1,
         -1,
         {}},
        {"garbage in tile 0: tile 1 decodes as if alone",
         [](auto &, auto &, auto &, auto &, int32_t) {},
         -1,
         0,
         {},
         true},
        {"flagged but G4: read as uncompressed rows",
         [](auto &, auto &, auto &f, auto &, int32_t) { f[1] = 1; },
         FAX_E_TRUNCATED,
         1,
         {}},
        {"data offset negative",
         [](auto &, auto &, auto &, auto &d, int32_t) { d.dataOffset = -1; },
         FAX_E_READ,
         -1,
         {0, 1, 2, 3}},
        {"too few tiles",
         [](auto &o, auto &s, auto &, auto &, int32_t) {
             // Both tables shrink together, as the layout has one count for the two. Three tiles
             // cannot cover 2 x 2.
             o.pop_back();
             s.pop_back();
         },
         FAX_E_BADTILES,
         -1,
         {0, 1, 2, 3}},
        {"more tiles than the image: the extra is never read",
         [](auto &o, auto &s, auto &, auto &, int32_t) {
             // Values that would be refused in any tile within the image, so success shows that
             // the entry was not looked at.
             o.push_back(-99);
             s.push_back(-99);
         },
         1,
         -1,
         {}},
        {"y resolution 0",
         [](auto &, auto &, auto &, auto &d, int32_t) { d.yResolution = 0; },
         1,
         -1,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New copies for each case, so that one change does not carry over into the next.
        std::vector<int32_t> offsets = goodOffsets, sizes = saved.sizes;
        std::vector<uint8_t> flags(4, 0);
        ImageDescriptor descriptor = descriptorFor(side, side, 50);
        c.mend(offsets, sizes, flags, descriptor, last);
        // Cases that add or remove a tile leave `flags` at four entries; the codec must find one
        // for each tile in the layout.
        flags.resize(sizes.size(), 0);
        Loaded loaded;
        loadTiles(dir_.file(c.damaged ? "damaged" : "good"), descriptor, offsets, sizes,
                  flags.data(), &loaded);
        if (c.expected == -1) {
            EXPECT_LT(loaded.result, 0);
        } else {
            EXPECT_EQ(loaded.result, c.expected);
        }
        EXPECT_EQ(loaded.info.failedTile, c.failedTile);
        // An error that names no tile comes from a check made ahead of the allocation, so there
        // are no pixels to compare.
        if (c.expected != 1 && c.failedTile < 0) {
            EXPECT_EQ(loaded.bitmap.pixels, nullptr);  // refused before the allocation
            continue;
        }
        ASSERT_NE(loaded.bitmap.pixels, nullptr);
        // Sorts each tile into one of three kinds: expected white, expected as saved, or the
        // failed one. A failed tile that is not listed as white may hold some rows, so its
        // contents are left unchecked; its neighbours must not be affected.
        for (int tile = 0; tile < 4; ++tile) {
            int32_t x0 = (tile % 2) * 512, y0 = (tile / 2) * 512;
            bool white =
                std::find(c.whiteTiles.begin(), c.whiteTiles.end(), tile) != c.whiteTiles.end();
            if (white) {
                EXPECT_TRUE(
                    allWhite(loaded.bitmap.pixels, loaded.bitmap.rowStride, x0, y0, 512, 512))
                    << "tile " << tile;
            } else if (tile != c.failedTile) {
                // The byte where the tile's top left corner lies. For tile 3 that is 512 strides
                // down and 512 / 8 = 64 bytes across. x0 is a multiple of 8, so no bit shift is
                // needed, and one offset serves both bitmaps.
                size_t at = static_cast<size_t>(y0) * static_cast<size_t>(image.bitmap.rowStride) +
                            static_cast<size_t>(x0 / 8);
                EXPECT_TRUE(samePixels(image.pixels.data() + at, image.bitmap.rowStride,
                                       loaded.bitmap.pixels + at, loaded.bitmap.rowStride, 512,
                                       512))
                    << "tile " << tile;
            }
        }
    }
}

TEST_F(FaxTest, TilesCutShortByTheEndOfTheFile) {
    Image image = makeImage(1024, 512, Content::kNoise, 20, 5);
    // With a prefix of 0 the saved offsets are already relative to the data, and are passed to the
    // load without relative().
    SavedTiles saved = saveTiles(dir_.file("t"), &image.bitmap, 0, false, 0);
    ASSERT_EQ(saved.result, 1);
    // The end falls halfway through tile 1: tile 0 is complete, and the table still claims the
    // full size for tile 1.
    Bytes cut(saved.file.begin(), saved.file.begin() + saved.offsets[1] + saved.sizes[1] / 2);
    writeWhole(dir_.file("cut"), cut);
    Loaded loaded;
    loadTiles(dir_.file("cut"), descriptorFor(1024, 512, 0), saved.offsets, saved.sizes, nullptr,
              &loaded);
    EXPECT_EQ(loaded.result, FAX_E_TRUNCATED);
    EXPECT_EQ(loaded.info.failedTile, 1);
    // After a failure the count is that of the failed tile, here some of its 512 rows.
    EXPECT_GT(loaded.info.rowsDecoded, 0);
    EXPECT_LT(loaded.info.rowsDecoded, 512);
    EXPECT_TRUE(samePixels(image.pixels.data(), image.bitmap.rowStride, loaded.bitmap.pixels,
                           loaded.bitmap.rowStride, 512, 512));
    // Tile 1: the rows decoded are right, the rest is white.
    int32_t rows = loaded.info.rowsDecoded;
    // 64 bytes are the 512 pixels of tile 0, so both pointers start at the left edge of tile 1.
    EXPECT_TRUE(samePixels(image.pixels.data() + 64, image.bitmap.rowStride,
                           loaded.bitmap.pixels + 64, loaded.bitmap.rowStride, 512, rows));
    EXPECT_TRUE(
        allWhite(loaded.bitmap.pixels, loaded.bitmap.rowStride, 512, rows, 512, 512 - rows));
}

TEST_F(FaxTest, AnImageOfEmptyTilesIsWhiteAndNoted) {
    // Ten bytes with a dataOffset of 10: the tiles' data would begin exactly at the end of the
    // file.
    writeWhole(dir_.file("f"), Bytes(10, 0));
    Loaded loaded;
    // Tells the codec that the record is long enough for the later fields, such as emptyTiles and
    // trailingBytes.
    loaded.info.recordSize = sizeof(FaxLoadInfo);
    loadTiles(dir_.file("f"), descriptorFor(600, 600, 10), std::vector<int32_t>(4, 0),
              std::vector<int32_t>(4, 0), nullptr, &loaded);
    EXPECT_EQ(loaded.result, 1);
    EXPECT_EQ(loaded.info.notes, FAX_NOTE_NO_DATA | FAX_NOTE_EMPTY_TILES);
    EXPECT_EQ(loaded.info.emptyTiles, 4);
    EXPECT_EQ(loaded.info.trailingBytes, 0);
    // 608 columns for a width of 600 take in the row padding.
    EXPECT_TRUE(allWhite(loaded.bitmap.pixels, loaded.bitmap.rowStride, 0, 0, 608, 600));
}

// Tiles without coded data are counted and named; "no coded data" is only
// for a file that ends where its tiles' data would begin.
TEST_F(FaxTest, EmptyTilesAreCountedAndNamed) {
    Image image = makeImage(1536, 1024, Content::kText);  // 3 x 2 tiles
    SavedTiles saved = saveTiles(dir_.file("t"), &image.bitmap, 0, false, 0);
    ASSERT_EQ(saved.result, 1);
    const int32_t written = static_cast<int32_t>(saved.file.size());
    writeWhole(dir_.file("z"), Bytes(234, 0x55));
    writeWhole(dir_.file("zeros"), Bytes(234, 0));
    struct Case {
        const char *what;
        std::string file;
        int32_t width, height;
        std::vector<int32_t> offsets, sizes;
        int32_t notes, emptyTiles, trailingBytes;
        std::vector<int32_t> list;
    };
    // The bytes of tile 4 stay in the file, between tiles 3 and 5. Since tile 5 still ends the
    // file, they do not count as trailing.
    std::vector<int32_t> tile4Empty = saved.sizes;
    tile4Empty[4] = 0;
    // 40 tiles that all point at offset 0. Only the first gets a size and decodes tile 0 of the
    // saved file; the other 39 are empty.
    std::vector<int32_t> manyOffsets(40, 0), manySizes(40, 0);
    manySizes[0] = saved.sizes[0];
    // The cases with a count of 0 differ in what follows the tile's offset: 234 bytes of 0x55 are
    // reported as bytes after, while the end of the file, or nothing but zero bytes, gives "no
    // data" and a trailing count of 0. In the last case everything behind the one coded tile is
    // trailing.
    const Case cases[] = {
        {"every tile coded", dir_.file("t"), 1536, 1024, saved.offsets, saved.sizes, 0, 0, 0, {}},
        {"tile 4 empty, its bytes between others",
         dir_.file("t"),
         1536,
         1024,
         saved.offsets,
         tile4Empty,
         FAX_NOTE_EMPTY_TILES,
         1,
         0,
         {4}},
        {"one tile of count 0 with 234 bytes after it",
         dir_.file("z"),
         100,
         100,
         {0},
         {0},
         FAX_NOTE_EMPTY_TILES | FAX_NOTE_BYTES_AFTER,
         1,
         234,
         {0}},
        {"one tile of count 0 at the end of the file",
         dir_.file("z"),
         100,
         100,
         {234},
         {0},
         FAX_NOTE_NO_DATA | FAX_NOTE_EMPTY_TILES,
         1,
         0,
         {0}},
        {"one tile of count 0, then only zero bytes",
         dir_.file("zeros"),
         100,
         100,
         {0},
         {0},
         FAX_NOTE_NO_DATA | FAX_NOTE_EMPTY_TILES,
         1,
         0,
         {0}},
        {"39 of 40 tiles empty: the first 8 are named",
         dir_.file("t"),
         512 * 8,
         512 * 5,
         manyOffsets,
         manySizes,
         FAX_NOTE_EMPTY_TILES | FAX_NOTE_BYTES_AFTER,
         39,
         written - saved.sizes[0],
         {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Loaded loaded;
        loaded.info.recordSize = sizeof(FaxLoadInfo);
        // A stale count, which the first case needs to see overwritten with 0.
        loaded.info.emptyTiles = 77;
        loadTiles(c.file, descriptorFor(c.width, c.height, 0), c.offsets, c.sizes, nullptr,
                  &loaded);
        EXPECT_EQ(loaded.result, 1);
        EXPECT_EQ(loaded.info.notes, c.notes);
        EXPECT_EQ(loaded.info.emptyTiles, c.emptyTiles);
        EXPECT_EQ(loaded.info.trailingBytes, c.trailingBytes);
        std::vector<int32_t> list = c.list;
        // Entries of the record's list that name no tile hold -1. The case with 39 empty tiles
        // fills the list and still reports the full count.
        list.resize(FAX_EMPTY_TILE_LIST, -1);
        EXPECT_EQ(std::vector<int32_t>(std::begin(loaded.info.emptyTileList),
                                       std::end(loaded.info.emptyTileList)),
                  list);
    }
}

// A host whose record ends at 0x60 gets the notes, and nothing written
// beyond its record.
TEST_F(FaxTest, ARecordOfTheFirstSizeIsNotWrittenPastItsEnd) {
    writeWhole(dir_.file("z"), Bytes(234, 0x55));
    HostFile file = hostFileOpen(dir_.file("z").c_str(), 0, 0x100);
    ASSERT_GE(file, 0);
    // Raw bytes aligned like the record, so that the part beyond 0x60 can hold a pattern and be
    // checked byte by byte.
    alignas(FaxLoadInfo) uint8_t record[sizeof(FaxLoadInfo)];
    std::memset(record, 0, 0x60);
    // Stands for memory of the host that lies behind its shorter record; a write there would
    // change the pattern.
    std::memset(record + 0x60, 0xEE, sizeof record - 0x60);
    ImageDescriptor descriptor = descriptorFor(100, 100, 0);
    std::vector<int32_t> offsets = {0}, sizes = {0};
    TileLayout layout{512, 512, offsets.data(), sizes.data(), 1};
    FilterLoadRequest request{};
    HostBitmap bitmap{};
    EXPECT_EQ(faxLoadTiles(&request, file, &descriptor, &layout, record, &bitmap, 0, 0, 0, nullptr),
              1);
    hostFileClose(file);
    // This bitmap is not held by a Loaded, so its pixels have to be released by hand.
    hostMemFree(bitmap.pixels);
    int32_t notes = 0;
    // Copied out by offset because `record` is an array of bytes and not a FaxLoadInfo object.
    std::memcpy(&notes, record + offsetof(FaxLoadInfo, notes), sizeof notes);
    EXPECT_EQ(notes, FAX_NOTE_EMPTY_TILES | FAX_NOTE_BYTES_AFTER);
    for (size_t k = 0x60; k < sizeof record; ++k) {
        ASSERT_EQ(record[k], 0xEE) << k;
    }
}

// A single stream followed by bytes it does not use says how many; zero
// bytes alone are padding.
TEST_F(FaxTest, BytesAfterAStreamAreCounted) {
    Image image = makeImage(300, 40, Content::kText);
    ASSERT_EQ(saveStream(dir_.file("s"), image, 16), 1);
    const Bytes stream = fileBytes(dir_.file("s"));
    // 100 zero bytes pass as padding and leave no note, but 70000 of them are reported, so the
    // allowance for zeros has a bound somewhere between. Bytes of another value are counted at 100
    // already.
    struct Case {
        size_t count;
        uint8_t value;
        int32_t notes, trailingBytes;
    } cases[] = {{0, 0, 0, 0},
                 {100, 0, 0, 0},
                 {100, 0x55, FAX_NOTE_BYTES_AFTER, 100},
                 {70000, 0, FAX_NOTE_BYTES_AFTER, 70000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " of " << int(c.value));
        Bytes file = stream;
        // Grows a copy of the saved stream with `count` bytes of one value; a count of 0 leaves
        // the file exactly as it was saved.
        file.resize(file.size() + c.count, c.value);
        writeWhole(dir_.file("padded"), file);
        Loaded loaded;
        FaxLoadInfo info{};
        info.recordSize = sizeof(FaxLoadInfo);
        ASSERT_EQ(loadStream(dir_.file("padded"), descriptorFor(300, 40, 16), &loaded, &info), 1);
        EXPECT_EQ(info.notes, c.notes);
        EXPECT_EQ(info.trailingBytes, c.trailingBytes);
        // A single stream has no tiles, so this stays 0 whatever follows it.
        EXPECT_EQ(info.emptyTiles, 0);
    }
}

// ---- Save refusals ------------------------------------------------------------

TEST_F(FaxTest, SavesRefuseWhatTheyCannotCode) {
    Image image = makeImage(600, 10, Content::kText);
    // More entries than any case claims, so the arrays are long enough even for a tile count that
    // is one too high.
    std::vector<int32_t> sizes(8), offsets(8);
    struct Case {
        const char *name;
        int32_t width, height, stride, bitsPerPixel, tileCount, gap;
        bool nullPixels;
        int expected;
    };
    // 600 x 10 takes exactly 2 tiles, so both 1 and 3 are wrong: a save is strict here, while a
    // load accepts extra entries. A stride of 74 holds 592 pixels, fewer than the width. Each row
    // departs from a valid call in a single point.
    const Case cases[] = {
        {"null pixels", 600, 10, 76, 1, 2, 0, true, FAX_E_BADBITMAP},
        {"width 0", 0, 10, 76, 1, 2, 0, false, FAX_E_BADBITMAP},
        {"height -1", 600, -1, 76, 1, 2, 0, false, FAX_E_BADBITMAP},
        {"stride too small", 600, 10, 74, 1, 2, 0, false, FAX_E_BADBITMAP},
        {"8 bits per pixel", 600, 10, 76, 8, 2, 0, false, FAX_E_BADBITMAP},
        {"tile count short", 600, 10, 76, 1, 1, 0, false, FAX_E_BADTILES},
        {"tile count long", 600, 10, 76, 1, 3, 0, false, FAX_E_BADTILES},
        {"negative gap", 600, 10, 76, 1, 2, -1, false, FAX_E_BADTILES},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the description and not the pixels, so the changes below leave `image` intact for
        // the next case.
        HostBitmap bitmap = image.bitmap;
        bitmap.width = c.width;
        bitmap.height = c.height;
        bitmap.rowStride = c.stride;
        if (c.nullPixels) {
            bitmap.pixels = nullptr;
        }
        HostFile file = hostFileOpen(dir_.file("r").c_str(), 0x302, 0x80);
        TileLayout layout{512, 512, offsets.data(), sizes.data(), c.tileCount};
        FilterSaveRequest request{};
        EXPECT_EQ(faxSaveTiles(&request, file, &bitmap, &layout, nullptr, c.gap, c.bitsPerPixel,
                               FMT_G4_TILED_IMAGE, 0, 0, 0, 0, 0),
                  c.expected);
        // The single stream save takes no layout and no gap, so just the bitmap refusals apply to
        // it.
        if (c.expected == FAX_E_BADBITMAP) {
            EXPECT_EQ(faxSaveImage(&request, file, &bitmap, c.bitsPerPixel, FMT_CALS, 0, 0, 0, 0, 0,
                                   0, 0),
                      FAX_E_BADBITMAP);
        }
        // The refusal must come before the first write: the end of the file is still at 0 after
        // both calls.
        EXPECT_EQ(hostFileSeek(file, 0, HOST_SEEK_END), 0);  // nothing written
        hostFileClose(file);
    }
}

TEST_F(FaxTest, ShortWritesGiveTheWriteCode) {
    Image image = makeImage(600, 600, Content::kText);
    // The file has to exist before it can be opened for reading.
    writeWhole(dir_.file("ro"), Bytes(1, 0));
    HostFile file = hostFileOpen(dir_.file("ro").c_str(), 0, 0x100);  // writes come up short
    std::vector<int32_t> sizes(4), offsets(4);
    TileLayout layout{512, 512, offsets.data(), sizes.data(), 4};
    FilterSaveRequest request{};
    // The failure must come back as a code from both saves, tiled and single stream, and not be
    // lost because the coding itself went well.
    EXPECT_EQ(faxSaveTiles(&request, file, &image.bitmap, &layout, nullptr, 6, 1, FMT_CALS_TILED, 0,
                           0, 0, 0, 0),
              FAX_E_WRITE);
    EXPECT_EQ(faxSaveImage(&request, file, &image.bitmap, 1, FMT_CALS, 0, 0, 0, 0, 0, 0, 0),
              FAX_E_WRITE);
    hostFileClose(file);
}

}  // namespace
