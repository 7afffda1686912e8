// The tiled load: files the save made, crafted variants of the block, the
// directory and the tile elements, hostile lengths, and the failures.
#include <gtest/gtest.h>

#include "cals/cals.h"
#include "filter/image.h"
#include "oda/oda.h"
#include "tests/oda/oda_fixture.h"

namespace odatest {
namespace {

using TiledLoadTest = OdaTest;

// What the codec was handed for a load.
void expectTiles(const testhost::CodecCall &call, int32_t dataOffset,
                 const std::vector<int32_t> &offsets, const std::vector<int32_t> &sizes) {
    // The offsets are relative to dataOffset, which is where the content of the tile sequence
    // starts in the file. Each one points past its element's tag and length bytes, so dataOffset
    // plus an offset is the file position of that tile's first coded byte.
    EXPECT_EQ(call.op, testhost::Op::LoadTiles);
    EXPECT_EQ(call.descriptor.format, FMT_RAW_G4);
    EXPECT_EQ(call.descriptor.dataOffset, dataOffset);
    EXPECT_EQ(call.tileWidth, 512);
    EXPECT_EQ(call.tileHeight, 512);
    EXPECT_EQ(call.tileCount, static_cast<int32_t>(offsets.size()));
    EXPECT_EQ(call.tileOffsets, offsets);
    EXPECT_EQ(call.tileSizes, sizes);
    EXPECT_TRUE(call.tileFlagsNull);
}

// A round trip: the save writes the file, its bytes are kept, and the load gets them back through
// readCalsHeader, so the descriptor and the layout come from the file and not from the test.
TEST_F(TiledLoadTest, FilesTheSaveMadeLoadBack) {
    struct Case {
        int32_t width, height;
        std::vector<int32_t> sizes;
    };
    // Each list needs one size per tile of the 512 x 512 grid, partial tiles counted whole: 2550 x
    // 3300 gives 5 columns and 7 rows, hence 35 sizes, and 1024 x 1 gives two tiles of one used
    // row.
    const Case cases[] = {
        {512, 512, {1000}}, {512, 512, {67}},  // a blank tile: far less than the 256-byte window
        {512, 512, {0}},    {1024, 1, {0, 0}}, {2550, 3300, std::vector<int32_t>(35, 300)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", first tile " +
                     std::to_string(c.sizes[0]));
        testhost::reset();
        bitmap.width = c.width;
        bitmap.height = c.height;
        Bytes file = saveWith(c.sizes);
        ASSERT_FALSE(file.empty());
        // The save made a codec call of its own. Without this second reset onlyCall() would find
        // two calls, and the allocation check at the end would cover the save as well.
        testhost::reset();

        // Through the text header reader, as an entry point does.
        HostFile in = openWith(kInName, file);
        ImageDescriptor descriptor{};
        // Starts at a value loadTiledCals refuses, so the check below proves that the header
        // reader really set the layout.
        CalsLayout layout = -1;
        ASSERT_EQ(readCalsHeader(in, &descriptor, &layout), FLT_OK);
        ASSERT_EQ(layout, CALS_LAYOUT_TILED);
        EXPECT_EQ(loadTiledCals(&load, &descriptor, in, layout), FLT_OK);
        closeAll();

        // Works out the expected offsets from the writer's element form, a tag, 0x84 and four
        // length bytes: 6 bytes before the data. r is the start of the current element. For sizes
        // {0, 0} the offsets are 6 and 12; for 35 tiles of 300 bytes they go up in steps of 306.
        int32_t n = static_cast<int32_t>(c.sizes.size());
        std::vector<int32_t> offsets;
        int32_t r = 0;
        for (int32_t s : c.sizes) {
            offsets.push_back(r + 6);
            r += 6 + s;
        }
        const testhost::CodecCall &call = onlyCall();
        // 2048 bytes of text header and 355 of block come to 2403; the directory adds a 6-byte
        // header and 3 bytes per tile, the sequence header 6 more. One tile gives 2418, 35 tiles
        // give 2520.
        expectTiles(call, 2415 + 3 * n, offsets, c.sizes);
        EXPECT_EQ(call.descriptor.width, c.width);
        EXPECT_EQ(call.descriptor.height, c.height);
        // The codec must get the caller's own request, load info and bitmap, compared by address,
        // and the parameters with the values the fixture put in the request.
        EXPECT_EQ(call.request, &load);
        EXPECT_EQ(call.loadInfo, loadInfo);
        EXPECT_EQ(call.bitmap, &target);
        EXPECT_EQ(call.paramA, 0x1111u);
        EXPECT_EQ(call.paramB, 0x2222u);
        EXPECT_EQ(call.bitmapParam, 0x3333u);
        EXPECT_EQ(testhost::liveAllocations(), 0);
    }
}

// Success, positive and negative codes alike come back as they are: once the codec has been
// called, its answer is the answer of the load, with no mapping to an FLT_ code.
TEST_F(TiledLoadTest, CodecResultIsPassedOnUnchanged) {
    Bytes file = saveWith({100});
    for (int codecResult : {1, 2, 0, -7, -100}) {
        testhost::reset();
        testhost::setCodecResult(testhost::Op::LoadTiles, codecResult);
        EXPECT_EQ(loadWithHeader(file, 512, 512), codecResult);
    }
}

TEST_F(TiledLoadTest, LayoutOtherThanTiledOrOdaOnlyIsRefused) {
    Bytes file = saveWith({100});
    testhost::reset();
    // One handle and one descriptor serve all three layouts, because a refused call must not touch
    // the file. The descriptor holds a valid size, so the layout is the only reason to refuse.
    HostFile in = openWith(kInName, file);
    ImageDescriptor descriptor{};
    descriptor.width = 512;
    descriptor.height = 512;
    for (CalsLayout layout : {CalsLayout{CALS_LAYOUT_UNTILED}, CalsLayout{3}, CalsLayout{-1}}) {
        EXPECT_EQ(loadTiledCals(&load, &descriptor, in, layout), FLT_E_BADARG);
    }
    // The layout is checked before anything else is done: no read and no allocation has happened
    // by the time the load answers.
    EXPECT_EQ(testhost::readCount(), 0);
    EXPECT_EQ(testhost::allocCount(), 0);
}

// A type 2 file of the full layout from the text header to the [9] header,
// then `tail`: the directory element, what follows it, and the tiles.
Bytes fullLayout(int32_t width, int32_t height, const Bytes &tail) {
    // The tail begins at file offset 2403, which is 2048 + 355. The expected offsets below build
    // on that number, so a change to either part moves them all.
    return cat({textHeader(width, height), blockUpToDirectory(width, height), tail});
}

// One file and its outcome. For a refused file the last three members stay 0 and empty and are not
// compared.
struct TailCase {
    const char *what;
    int32_t width, height;
    Bytes tail;
    int expected;
    int32_t dataOffset;  // relative to the end of the block up to the [9] header (file 2403)
    std::vector<int32_t> offsets, sizes;
};

TEST_F(TiledLoadTest, DirectoryAndTileElementForms) {
    // The element headers take 2, 3, 4 and 6 bytes here, so a load that assumed one header size
    // would get the later offsets wrong.
    const Bytes fourTiles =
        cat({tileElement(10, Form::Short, 0), tileElement(200, Form::Long1, 1),
             tileElement(300, Form::Long2, 2), tileElement(4096, Form::Long4, 3)});
    // Each entry is the start of the element plus its header. The first tile's data are bytes 2 to
    // 11, so the second element starts at 12 and its data at 15; those end at 215, the third's
    // start at 219 and end at 519, and the fourth's start at 525.
    const std::vector<int32_t> fourOffsets = {2, 12 + 3, 215 + 4, 519 + 6};
    const std::vector<int32_t> fourSizes = {10, 200, 300, 4096};
    const Bytes seq1 = element(0x30, tileElement(20), Form::Long4);
    // The width sets the tile count, 512 per tile, and the directory must agree: three tiles need
    // 9 content bytes, so a length of 10 is refused even with the tenth byte present. Longer
    // length forms are skipped without using their value, as the 127 bytes of 0xEE show. Zeros
    // before the sequence are passed over: running out of file among them is a read failure, while
    // 200 of them, or another tag, make a bad file. Both 0x30 and 0x24 open the tile sequence.
    const std::vector<TailCase> cases = {
        {"the writer's own forms",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4), seq1}),
         FLT_OK,
         6 + 3 + 6,
         {6},
         {20}},
        {"mixed tile element forms", 2048, 512,
         cat({element(0xA9, directory(4), Form::Long4), element(0x30, fourTiles, Form::Long4)}),
         FLT_OK, 6 + 12 + 6, fourOffsets, fourSizes},
        {"tile element in three length bytes",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4),
              element(0x30, tileElement(256, Form::Long3), Form::Long4)}),
         FLT_OK,
         6 + 3 + 6,
         {5},
         {256}},
        {"short directory 09 for three tiles",
         1536,
         512,
         cat({element(0xA9, directory(3)),
              element(0x30, cat({tileElement(1), tileElement(2), tileElement(3)}), Form::Long4)}),
         FLT_OK,
         2 + 9 + 6,
         {6, 13, 21},
         {1, 2, 3}},
        {"short directory 0A for three tiles",
         1536,
         512,
         cat({bytes({0xA9, 0x0A}), directory(3), zeros(1),
              element(0x30, cat({tileElement(1), tileElement(2), tileElement(3)}), Form::Long4)}),
         FLT_E_BADFILE,
         0,
         {},
         {}},
        {"indefinite directory, end markers, then the sequence",
         512,
         512,
         cat({bytes({0xA9, 0x80}), directory(1), zeros(2), zeros(4),
              element(0x30, tileElement(20), Form::Long4)}),
         FLT_OK,
         2 + 3 + 2 + 4 + 6,
         {6},
         {20}},
        {"indefinite directory without its end marker",
         512,
         512,
         cat({bytes({0xA9, 0x80}), directory(1), bytes({0x00, 0x01}),
              element(0x30, tileElement(20), Form::Long4)}),
         FLT_E_BADFILE,
         0,
         {},
         {}},
        {"directory with 127 length bytes",
         512,
         512,
         cat({bytes({0xA9, 0xFF}), Bytes(127, 0xEE), directory(1),
              element(0x30, tileElement(20), Form::Long4)}),
         FLT_OK,
         2 + 127 + 3 + 6,
         {6},
         {20}},
        {"short tile sequence",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4),
              element(0x30, tileElement(20, Form::Short))}),
         FLT_OK,
         6 + 3 + 2,
         {2},
         {20}},
        {"sequence tag 24",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4),
              element(0x24, tileElement(20), Form::Long1)}),
         FLT_OK,
         6 + 3 + 3,
         {6},
         {20}},
        {"something else after the directory",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4),
              element(0x31, tileElement(20), Form::Long4)}),
         FLT_E_BADFILE,
         0,
         {},
         {}},
        {"only zeros after the directory",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4), zeros(200)}),
         FLT_E_BADFILE,
         0,
         {},
         {}},
        {"file ends in the zeros after the directory",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4), zeros(40)}),
         FLT_E_READ,
         0,
         {},
         {}},
        {"file ends in one byte that is no sequence tag",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4), bytes({0x55})}),
         FLT_E_BADFILE,
         0,
         {},
         {}},
        {"file ends in one zero byte after the directory",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4), zeros(1)}),
         FLT_E_READ,
         0,
         {},
         {}},
        {"file ends right after the sequence tag",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4), zeros(3), bytes({0x30})}),
         FLT_E_READ,
         0,
         {},
         {}},
        {"tile that is no octet string",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4),
              element(0x30, element(0x05, Bytes(20, 1)), Form::Long4)}),
         FLT_E_BADFILE,
         0,
         {},
         {}},
        {"tile element of indefinite length",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4),
              element(0x30, tileElement(20, Form::Indefinite), Form::Long4)}),
         FLT_E_BADFILE,
         0,
         {},
         {}},
        {"tile element with five length bytes",
         512,
         512,
         cat({element(0xA9, directory(1), Form::Long4),
              element(0x30, cat({bytes({0x04, 0x85, 0, 0, 0, 0, 20}), Bytes(20, 1)}),
                      Form::Long4)}),
         FLT_E_BADFILE,
         0,
         {},
         {}},
    };
    for (const TailCase &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::reset();
        EXPECT_EQ(loadWithHeader(fullLayout(c.width, c.height, c.tail), c.width, c.height),
                  c.expected);
        if (c.expected == FLT_OK) {
            // The case's offset counts from the end of the block, so the 2403 bytes before it are
            // added. For the first case that is 2403 + 15 = 2418.
            expectTiles(onlyCall(), 2403 + c.dataOffset, c.offsets, c.sizes);
        } else {
            // A refusal has to come before the codec is called, since the codec would act on
            // whatever offsets it is given.
            EXPECT_TRUE(testhost::codecCalls().empty());
        }
        // Checked for both outcomes: a tile element refused late in the walk must not leave the
        // load's memory behind.
        EXPECT_EQ(testhost::liveAllocations(), 0);
    }
}

TEST_F(TiledLoadTest, HostileTileLengthsAreRefusedNeverHandedOn) {
    // Both directories are correct for their image widths, so the walk gets as far as the tile
    // elements, where the false lengths are.
    const Bytes dir1 = element(0xA9, directory(1), Form::Long4);
    const Bytes dir2 = element(0xA9, directory(2), Form::Long4);
    // The sequence header keeps a length that fits its real content, always in 6 bytes. That fixes
    // the position of the first tile element and leaves the tile's own length as the false value.
    auto seq = [](const Bytes &tiles) { return element(0x30, tiles, Form::Long4); };
    struct Hostile {
        const char *what;
        int32_t width;
        Bytes tail;
        int expected;
    };
    // A tile whose end does not fit a signed 32-bit position is a bad file; one that fits but lies
    // past the end of the file is a read failure. With one tile the data start at 2403 + 9 + 6 + 6
    // = 2424. A length of 0x7FFFF688 is 2147481224, which ends at 2147483648 and is refused as
    // bad; one less ends at 2147483647 and fails as a read. For an earlier tile the failure shows
    // when the next element's header is looked for beyond the file.
    const Hostile cases[] = {
        {"size above INT32_MAX", 512,
         cat({dir1, seq(cat({bytes({0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xF0}), Bytes(20, 1)}))}),
         FLT_E_BADFILE},
        {"tile end beyond INT32_MAX", 512,
         cat({dir1, seq(cat({bytes({0x04, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}), Bytes(20, 1)}))}),
         FLT_E_BADFILE},
        // The tile's data start at file offset 2424: these end exactly at
        // 2^31, one past the last 32-bit position, and exactly at it.
        {"tile ending exactly at 2^31", 512,
         cat({dir1, seq(cat({bytes({0x04, 0x84, 0x7F, 0xFF, 0xF6, 0x88}), Bytes(20, 1)}))}),
         FLT_E_BADFILE},
        {"tile ending at INT32_MAX, beyond the file", 512,
         cat({dir1, seq(cat({bytes({0x04, 0x84, 0x7F, 0xFF, 0xF6, 0x87}), Bytes(20, 1)}))}),
         FLT_E_READ},
        {"first of two tiles almost 2 GiB long", 1024,
         cat({dir2, seq(cat({bytes({0x04, 0x84, 0x7F, 0xFF, 0xF0, 0x00}), Bytes(20, 1)}))}),
         FLT_E_READ},
        {"last tile runs past the end of the file", 512,
         cat({dir1, seq(cat({bytes({0x04, 0x84, 0x00, 0x10, 0x00, 0x00}), Bytes(20, 1)}))}),
         FLT_E_READ},
        {"last tile one byte short", 512,
         cat({dir1, seq(cat({bytes({0x04, 0x81, 21}), Bytes(20, 1)}))}), FLT_E_READ},
        {"earlier tile runs past the end of the file", 1024,
         cat({dir2, seq(cat({bytes({0x04, 0x82, 0x10, 0x00}), Bytes(20, 1)}))}), FLT_E_READ},
        {"fewer tiles than the grid", 1024, cat({dir2, seq(tileElement(20))}), FLT_E_READ},
        {"length bytes cut off by the end of the file", 512,
         cat({dir1, bytes({0x30, 0x80, 0x04, 0x84, 0x00})}), FLT_E_READ},
    };
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::reset();
        EXPECT_EQ(loadWithHeader(fullLayout(c.width, 512, c.tail), c.width, 512), c.expected);
        // The return code alone is not enough: the codec must not have seen these lengths at all.
        EXPECT_TRUE(testhost::codecCalls().empty());
    }
}

TEST_F(TiledLoadTest, LastTileExactlyAtTheEndOfTheFileLoads) {
    Bytes tail = cat({element(0xA9, directory(1), Form::Long4),
                      element(0x30, tileElement(20, Form::Long1), Form::Long4)});
    // The accepted side of the limit that the tile one byte short fails. The data start at 2403 +
    // 9 + 6 + 3 = 2421 and end at 2441, which is the file's size, so a tile's end may equal the
    // size but not exceed it.
    EXPECT_EQ(loadWithHeader(fullLayout(512, 512, tail), 512, 512), FLT_OK);
}

// A type 2 file whose block is given whole: first element, [2] elements and
// whatever follows.
Bytes customBlock(const Bytes &block) {
    // The block's first element lands at file offset 2048. The text header states 512 x 512, one
    // tile, whatever the block contains.
    return cat({textHeader(512, 512), block});
}

// [3] of the full layout with one tile: the writer's bytes from block
// offset 293 to the end.
Bytes lastElementOfOneTile() {
    // Block offsets 293 to 354 are 62 bytes, from the tag of [3] to just before the directory.
    // Cutting there lets a test put other elements in front of an otherwise complete [3].
    Bytes block = blockUpToDirectory(512, 512);
    return cat({Bytes(block.begin() + 293, block.end()), element(0xA9, directory(1), Form::Long4),
                element(0x30, tileElement(20), Form::Long4)});
}

TEST_F(TiledLoadTest, ElementWalkUpToTheLastElement) {
    // The length form of this first element selects the route. 0xA0 0x81, a long form with one
    // length byte, leads through the [2] elements to the full [3]; the short form further down
    // leads to a SET and the sequence. This element takes 6 bytes in all.
    const Bytes longFirst = element(0xA0, bytes({0x81, 0x01, 0x31}), Form::Long1);
    // Takes 5 bytes, so five of them add the 25 seen in the expected offset below.
    const Bytes page = element(0xA2, bytes({0x02, 0x01, 0x00}));
    const Bytes last = lastElementOfOneTile();
    auto pages = [&](int count, const Bytes &one) {
        Bytes out;
        for (int i = 0; i < count; ++i) {
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    };
    // The short-first-element route: [3] holds a SET, skipped whole, and the
    // tile sequence right after it.
    const Bytes shortFirst = element(0xA0, bytes({0x81, 0x01, 0x31}));
    // 42 bytes with its header. The content is arbitrary, as the walk steps over it by its length.
    const Bytes set = element(0x31, Bytes(40, 0x11));
    const Bytes sequence = element(0x30, tileElement(20), Form::Long4);
    struct Walk {
        const char *what;
        Bytes block;
        int expected;
        int32_t dataOffset;  // file offset; 0 when refused
        int32_t firstTileOffset;
    };
    // The short first element is 5 bytes long, so on this route [3] starts at file offset 2053.
    const int32_t shortStart = 2048 + 5;
    // From the first byte of [3] to the first tile's header: the window up
    // to the [9] header, the directory element and the sequence header.
    const int32_t lastToData = 62 + 9 + 6;
    // Each expected offset adds up the elements before the tile data. No [2] gives 2048 + 6 + 77 =
    // 2131, and five give 2156. On the short route, [3] in the short form gives 2053 + 2 + 42 + 6
    // = 2103, and each longer form of its header moves the result by the extra length bytes. Up to
    // five [2] elements are accepted, in any definite form up to four length bytes. An empty [2]
    // is only 2 bytes long, so the walk has to go on from the element's end and not from the end
    // of what it read.
    const Walk cases[] = {
        {"no [2] at all", cat({longFirst, last}), FLT_OK, 2048 + 6 + lastToData, 6},
        {"five [2] then [3]", cat({longFirst, pages(5, page), last}), FLT_OK,
         2048 + 6 + 25 + lastToData, 6},
        {"a sixth [2]", cat({longFirst, pages(6, page), last}), FLT_E_BADFILE, 0, 0},
        {"[2] lengths in every definite form",
         cat({longFirst, element(0xA2, Bytes(3, 1), Form::Long1),
              element(0xA2, Bytes(3, 1), Form::Long2), element(0xA2, Bytes(3, 1), Form::Long3),
              element(0xA2, Bytes(300, 1), Form::Long4), last}),
         FLT_OK, 2048 + 6 + 6 + 7 + 8 + 306 + lastToData, 6},
        {"[2] ends inside the 8 bytes read", cat({longFirst, element(0xA2, {}), last}), FLT_OK,
         2048 + 6 + 2 + lastToData, 6},
        {"[2] of indefinite length", cat({longFirst, element(0xA2, page, Form::Indefinite), last}),
         FLT_E_BADFILE, 0, 0},
        {"[2] with five length bytes",
         cat({longFirst, bytes({0xA2, 0x85, 0, 0, 0, 0, 3}), Bytes(3, 1), last}), FLT_E_BADFILE, 0,
         0},
        {"[2] reaching beyond INT32_MAX",
         cat({longFirst, bytes({0xA2, 0x84, 0xF0, 0, 0, 0}), last}), FLT_E_BADFILE, 0, 0},
        {"an element that is neither [2] nor [3]",
         cat({longFirst, element(0xA4, Bytes(3, 1)), last}), FLT_E_BADFILE, 0, 0},
        {"first element in the two-byte long form",
         cat({element(0xA0, bytes({0x81, 0x01, 0x31}), Form::Long2), last}), FLT_E_BADFILE, 0, 0},
        {"short first, [3] short", cat({shortFirst, element(0xA3, cat({set, sequence}))}), FLT_OK,
         shortStart + 2 + 42 + 6, 6},
        {"short first, [3] in one length byte",
         cat({shortFirst, element(0xA3, cat({set, sequence}), Form::Long1)}), FLT_OK,
         shortStart + 3 + 42 + 6, 6},
        {"short first, [3] in two length bytes",
         cat({shortFirst, element(0xA3, cat({set, sequence}), Form::Long2)}), FLT_OK,
         shortStart + 4 + 42 + 6, 6},
        {"short first, [3] in three length bytes",
         cat({shortFirst, element(0xA3, cat({set, sequence}), Form::Long3)}), FLT_OK,
         shortStart + 5 + 42 + 6, 6},
        {"short first, [3] in four length bytes",
         cat({shortFirst, element(0xA3, cat({set, sequence}), Form::Long4)}), FLT_OK,
         shortStart + 6 + 42 + 6, 6},
        {"short first, SET in a long form",
         cat({shortFirst,
              element(0xA3, cat({element(0x31, Bytes(300, 0x11), Form::Long2), sequence}),
                      Form::Long2)}),
         FLT_OK, shortStart + 4 + 304 + 6, 6},
        {"short first, short sequence",
         cat({shortFirst, element(0xA3, cat({set, element(0x30, tileElement(20, Form::Short))}))}),
         FLT_OK, shortStart + 2 + 42 + 2, 2},
        {"short first, [3] of indefinite length",
         cat({shortFirst, element(0xA3, cat({set, sequence}), Form::Indefinite)}), FLT_E_BADFILE, 0,
         0},
        {"short first, no SET", cat({shortFirst, element(0xA3, cat({page, sequence}))}),
         FLT_E_BADFILE, 0, 0},
        {"short first, SET of indefinite length",
         cat({shortFirst,
              element(0xA3, cat({element(0x31, Bytes(4, 0x11), Form::Indefinite), sequence}))}),
         FLT_E_BADFILE, 0, 0},
        {"short first, no sequence after the SET",
         cat({shortFirst, element(0xA3, cat({set, element(0x31, tileElement(20))}))}),
         FLT_E_BADFILE, 0, 0},
    };
    for (const Walk &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::reset();
        EXPECT_EQ(loadWithHeader(customBlock(c.block), 512, 512), c.expected);
        if (c.expected == FLT_OK) {
            // Each accepted block holds one tile of 20 bytes; what differs is where it lies and
            // the size of its element header.
            expectTiles(onlyCall(), c.dataOffset, {c.firstTileOffset}, {20});
        } else {
            EXPECT_TRUE(testhost::codecCalls().empty());
        }
    }
}

// The short-first-element route is not the writer's, so no file of ours
// ends inside the tile sequence header: its 6 bytes must all be there.
TEST_F(TiledLoadTest, ShortReadOfTheSequenceHeaderIsAReadFailure) {
    // The sequence tag is at file offset 2055 and the file ends at 2059, so only 4 of the 6 header
    // bytes exist. The sequence header and the empty tile element fit in those 4, yet the load
    // still reports a read failure.
    const Bytes cut = bytes({0xA0, 0x00,              // first element, empty
                             0xA3, 0x81, 0x07,        // [3], 7 bytes
                             0x31, 0x00,              // an empty SET
                             0x30, 0x02, 0x04, 0x00}  // sequence of one empty tile
    );
    EXPECT_EQ(loadWithHeader(cat({textHeader(1, 1), cut}), 1, 1), FLT_E_READ);
    EXPECT_TRUE(testhost::codecCalls().empty());
    // The same bytes with the rest of the header's 6 present load.
    testhost::reset();
    EXPECT_EQ(loadWithHeader(cat({textHeader(1, 1), cut, zeros(2)}), 1, 1), FLT_OK);
    EXPECT_EQ(testhost::codecCalls().size(), 1u);
}

TEST_F(TiledLoadTest, ExactTileCountWellBeyondSixteenBits) {
    // 130561 x 130561: 256 x 256 = 65536 tiles, each an empty octet string.
    const int32_t side = 130561;
    // 130561 is 255 x 512 + 1, so the last column and the last row of tiles are one pixel wide and
    // high, and a count that rounded down would give 255 x 255.
    Bytes tiles;
    for (int i = 0; i < 65536; ++i) {
        tiles.insert(tiles.end(), {0x04, 0x00});
    }
    Bytes tail =
        cat({element(0xA9, directory(65536), Form::Long4), element(0x30, tiles, Form::Long4)});
    EXPECT_EQ(loadWithHeader(fullLayout(side, side, tail), side, side), FLT_OK);
    const testhost::CodecCall &call = onlyCall();
    EXPECT_EQ(call.tileCount, 65536);
    ASSERT_EQ(call.tileOffsets.size(), 65536u);
    // Each element is 2 bytes, so tile i has its data at 2i + 2, which is 131072 for the last one.
    // A count or an offset kept in 16 bits would wrap to 0.
    EXPECT_EQ(call.tileOffsets[65535], 65535 * 2 + 2);
    EXPECT_EQ(call.tileSizes[65535], 0);
}

TEST_F(TiledLoadTest, HugeGridInATinyFileFailsBeforeAllocating) {
    // 2147483647 x 1: about 4.2 million tiles in a file that holds one, on
    // both routes to the tile sequence: past the directory, and past the SET
    // of a block whose first element is short (no directory to prove the
    // file's length).
    const int32_t width = INT32_MAX;
    const Bytes sequence = element(0x30, tileElement(20), Form::Long4);
    const std::pair<const char *, Bytes> cases[] = {
        {"full layout",
         fullLayout(width, 1, cat({element(0xA9, directory(1), Form::Long4), sequence}))},
        {"short first element",
         customBlock(cat({element(0xA0, bytes({0x81, 0x01, 0x31})),
                          element(0xA3, cat({element(0x31, Bytes(40, 0x11)), sequence}))}))},
    };
    for (const auto &[what, file] : cases) {
        SCOPED_TRACE(what);
        testhost::reset();
        // The answer is a read failure and not FLT_E_NOMEM: the tile count is weighed against the
        // file's length before memory is asked for, so a small file cannot cause a large
        // allocation.
        EXPECT_EQ(loadWithHeader(file, width, 1), FLT_E_READ);
        EXPECT_EQ(testhost::allocCount(), 0);
    }
}

TEST_F(TiledLoadTest, SizesTheImageCheckRefusesAreNeverWalked) {
    Bytes file = saveWith({100});
    // An empty side, a negative side and a size too large. The file itself is a good one of 512 x
    // 512, so the refusal rests on the descriptor alone.
    const std::pair<int32_t, int32_t> cases[] = {{0, 512}, {512, -1}, {200000, 200000}};
    for (auto [width, height] : cases) {
        testhost::reset();
        EXPECT_EQ(loadWithHeader(file, width, height), FLT_E_BADFILE);
        // The size is judged before the first read, because the tile count that the walk depends
        // on is derived from it.
        EXPECT_EQ(testhost::readCount(), 0);
        EXPECT_EQ(testhost::allocCount(), 0);
    }
}

TEST_F(TiledLoadTest, EveryFailedReadAndAllocationIsReported) {
    // The height stays at the fixture's 512, so the image has two tiles, matching the two sizes
    // given to the save.
    bitmap.width = 1024;
    Bytes file = saveWith({30, 40});
    for (int layoutPass = 0; layoutPass < 2; ++layoutPass) {
        // Full layout from the text header, then the same block without it
        // from where the scan leaves the file.
        Bytes content = layoutPass == 0 ? file : Bytes(file.begin() + 2048, file.end());
        // Opens, loads and closes afresh each time, so that every run makes the same sequence of
        // reads and the nth read is the same one in each.
        auto runLoad = [&]() {
            HostFile in = openWith(kInName, content);
            ImageDescriptor descriptor{};
            CalsLayout layout = CALS_LAYOUT_TILED;
            descriptor.width = 1024;
            descriptor.height = 512;
            if (layoutPass == 1) {
                // scan() clears the descriptor and fills it from the block, so the size set above
                // serves the pass with the text header, and this pass depends on what the scan
                // finds.
                int scanned = scan(in, &descriptor, &layout);
                if (scanned != FLT_OK) {
                    closeAll();
                    return scanned;
                }
            }
            int result = loadTiledCals(&load, &descriptor, in, layout);
            closeAll();
            return result;
        };
        testhost::reset();
        // An undisturbed run comes first to count the reads and allocations; the loops below then
        // fail each of them in turn, one per run.
        ASSERT_EQ(runLoad(), FLT_OK);
        const int reads = testhost::readCount();
        const int allocs = testhost::allocCount();
        // Fixed at two so that the loop below is sure to cover a failure of the second allocation,
        // after the first has succeeded.
        ASSERT_EQ(allocs, 2);
        for (int nth = 1; nth <= reads; ++nth) {
            SCOPED_TRACE("layout pass " + std::to_string(layoutPass) + ", read " +
                         std::to_string(nth));
            // The reset must come before failRead: it sets the read count back to zero, and nth is
            // counted within one run.
            testhost::reset();
            testhost::failRead(nth);
            EXPECT_EQ(runLoad(), FLT_E_READ);
            EXPECT_TRUE(testhost::codecCalls().empty());
            // A read can fail after memory has been taken, so that error path has to release it
            // too.
            EXPECT_EQ(testhost::liveAllocations(), 0);
        }
        for (int nth = 1; nth <= allocs; ++nth) {
            testhost::reset();
            testhost::failAlloc(nth);
            EXPECT_EQ(runLoad(), FLT_E_NOMEM);
            EXPECT_TRUE(testhost::codecCalls().empty());
            // With nth at 2 the first allocation has been made already, and the load must free it
            // before it answers FLT_E_NOMEM.
            EXPECT_EQ(testhost::liveAllocations(), 0);
        }
    }
}

// Every single-byte change to the block, the directory and the tile headers
// of a small file, with and without the text header: the load answers OK,
// FLT_E_READ or FLT_E_BADFILE, and whatever it hands the codec lies in the
// file.
TEST_F(TiledLoadTest, SingleByteChangesNeverGetOutsideTheFile) {
    bitmap.width = 1024;
    // Two small tiles keep the file short, since the loops below load it again for each byte and
    // each value.
    Bytes saved = saveWith({5, 7});
    ASSERT_FALSE(saved.empty());
    for (int headerless = 0; headerless < 2; ++headerless) {
        const Bytes original = headerless ? Bytes(saved.begin() + 2048, saved.end()) : saved;
        // The load skips the text header, so changes there would test nothing here; with the
        // header in place they start at the block.
        const size_t from = headerless ? 0 : 2048;
        for (size_t at = from; at < original.size(); ++at) {
            // Values that mean something to the walk: 0x7F is the longest short length, 0x80 the
            // indefinite form, 0x81, 0x83 and 0x84 announce one, three and four length bytes, 0xA3
            // is the tag of [3] and 0x02 begins a directory entry.
            for (uint8_t value : {0x00, 0x02, 0x7F, 0x80, 0x81, 0x83, 0x84, 0xA3, 0xFF}) {
                Bytes content = original;
                content[at] = value;
                testhost::reset();
                HostFile in = openWith(kInName, content);
                ImageDescriptor descriptor{};
                CalsLayout layout = CALS_LAYOUT_TILED;
                descriptor.width = 1024;
                descriptor.height = 512;
                int result = FLT_OK;
                if (headerless) {
                    result = scan(in, &descriptor, &layout);
                }
                if (result == FLT_OK) {
                    result = loadTiledCals(&load, &descriptor, in, layout);
                }
                // Closed before the assertions, and in each round, so that thousands of handles do
                // not pile up until TearDown.
                closeAll();
                SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
                // Running out of memory is accepted as well: without the text header the size
                // comes from the block, so a changed byte can ask for a different number of tiles.
                ASSERT_TRUE(result == FLT_OK || result == FLT_E_READ || result == FLT_E_BADFILE ||
                            result == FLT_E_NOMEM)
                    << result;
                ASSERT_EQ(testhost::liveAllocations(), 0);
                // A refused file has made no codec call to look at. A changed byte can also leave
                // the file loadable, for example inside a tile's coded data.
                if (result != FLT_OK) {
                    continue;
                }
                const testhost::CodecCall &call = onlyCall();
                // The grid is taken from the descriptor handed to the codec and not from 1024 x
                // 512, because a changed size in a block without the text header is a different
                // image, and the tables must match that one.
                ASSERT_EQ(call.tileCount, static_cast<int32_t>(tileGridCount(
                                              call.descriptor.width, call.descriptor.height)));
                for (int32_t i = 0; i < call.tileCount; ++i) {
                    // Added in 64 bits, so that a sum beyond the 32-bit range shows up as too
                    // large instead of wrapping to a value that passes.
                    int64_t start = int64_t{call.descriptor.dataOffset} +
                                    call.tileOffsets[static_cast<size_t>(i)];
                    int64_t size = call.tileSizes[static_cast<size_t>(i)];
                    ASSERT_GE(size, 0);
                    ASSERT_GE(start, 0);
                    // The end may equal the file's size, as it does for a tile that closes the
                    // file.
                    ASSERT_LE(start + size, static_cast<int64_t>(content.size()));
                }
            }
        }
    }
}

}  // namespace
}  // namespace odatest
