// Files that begin with the ODA block: the element walk, the attribute
// element (also when it is larger than the window), the window scan for the
// size and the directory, and the load that continues from there.
#include <gtest/gtest.h>

#include "cals/cals.h"
#include "oda/oda.h"
#include "tests/oda/oda_fixture.h"

namespace odatest {
namespace {

// Runs the headerless scan over files built in memory and checks what it leaves behind: the result
// code, the descriptor, the layout and the file position a load would continue from.
// withAttributeElement changes one element inside an otherwise complete block, while windowFile
// builds just a first element, some [2] elements and the window, so that each rule can be tried
// alone. The table tests reset the test host before each row, so a row does not depend on the one
// before it. The last test enters through readCalsHeader and goes on to loadTiledCals, which works
// only if the scan stopped at the right byte.
class HeaderlessScanTest : public OdaTest {
  protected:
    // What one scan left behind. The position counts as much as the descriptor, because
    // loadTiledCals goes on reading from where the scan stopped.
    struct Outcome {
        int result;
        ImageDescriptor descriptor;
        CalsLayout layout;
        int32_t position;
    };

    Outcome scanBytes(const Bytes &content) {
        HostFile file = openWith(kInName, content);
        Outcome out{};
        // The scan has to set the layout even when it fails; starting from -1, which no test
        // expects, makes a missing assignment visible.
        out.layout = -1;
        out.result = scan(file, &out.descriptor, &out.layout);
        // Taken before closeAll, while the handle is still open.
        out.position = testhost::position(file);
        closeAll();
        return out;
    }
};

// The writer's block without the text header, for one 512 x 512 tile.
Bytes writersBlock(int32_t width = 512, int32_t height = 512) {
    // The directory element starts at offset 355, right after the block. One entry and one tile
    // are enough even when the size asks for more, because the scan stops in front of the
    // directory and does not compare it with the grid.
    return cat({blockUpToDirectory(width, height), element(0xA9, directory(1), Form::Long4),
                element(0x30, tileElement(20), Form::Long4)});
}

// The writer's block with a third [2] and an attribute element (the fourth
// [2]) between the second [2] and [3].
Bytes withAttributeElement(const Bytes &attribute) {
    // [3] starts at offset 293, after the first element and two [2] elements. The added [2] takes
    // five bytes (A2 03 02 01 00), so the attribute element starts at 298.
    Bytes block = writersBlock();
    return cat({Bytes(block.begin(), block.begin() + 293), element(0xA2, bytes({0x02, 0x01, 0x00})),
                attribute, Bytes(block.begin() + 293, block.end())});
}

// An attribute element in the short form: its first six content bytes come
// with the 8-byte header read and are not looked at.
Bytes attributes(const Bytes &scanned) {
    // Tag and length take two bytes, so six content bytes complete the eight. `scanned` therefore
    // starts exactly at the first unread byte.
    return element(0xA2, cat({zeros(6), scanned}));
}

// Places patterns at positions of an attribute element's unread content of
// `remaining` bytes, in the two-byte long form (four content bytes come with
// the header read).
Bytes largeAttributes(size_t remaining, std::initializer_list<std::pair<size_t, Bytes>> at) {
    // The filler 0x55 occurs in none of the patterns placed here, so only those can match.
    Bytes content(remaining, 0x55);
    for (const auto &[position, pattern] : at) {
        // The copy is not checked against the size: position plus pattern length must not exceed
        // `remaining`.
        std::copy(pattern.begin(), pattern.end(),
                  content.begin() + static_cast<std::ptrdiff_t>(position));
    }
    // A2 82 and two length bytes make four, and the four zeros fill up the header read. With
    // `remaining` 300 the length written is 304, or 01 30.
    return element(0xA2, cat({zeros(4), content}), Form::Long2);
}

// Without an attribute element the scan reports 200 and 0x020. yResolution and dataOffset keep
// their starting zeros, and the position is that of the directory's tag.
TEST_F(HeaderlessScanTest, TheWritersBlockScansToTheDirectory) {
    Outcome out = scanBytes(writersBlock(2550, 3300));
    ASSERT_EQ(out.result, FLT_OK);
    EXPECT_EQ(out.layout, CALS_LAYOUT_ODA_ONLY);
    EXPECT_EQ(out.descriptor.width, 2550);
    EXPECT_EQ(out.descriptor.height, 3300);
    EXPECT_EQ(out.descriptor.xResolution, 200);
    EXPECT_EQ(out.descriptor.yResolution, 0);
    EXPECT_EQ(out.descriptor.orientationFlags, 0x020);
    EXPECT_EQ(out.descriptor.format, FMT_CALS);
    EXPECT_EQ(out.descriptor.dataOffset, 0);
    EXPECT_EQ(out.position, 355);
}

// R in the case names is the element's whole size minus the eight bytes already read. It can be
// negative: A2 03 and three content bytes make five, so R is -3 and the walk has to step back to
// reach [3].
TEST_F(HeaderlessScanTest, AttributeElementSetsOrientationAndResolution) {
    struct Case {
        const char *what;
        Bytes attribute;
        int32_t flags, resolution;
    };
    // 0x020 and 200 stand until an A6 turns up in the unread content; after that the angles
    // decide, and with none the flags become 0. A resolution is A0 06 02 01 and a code, for
    // example 03 for 400 or 04 for 300. An unknown code is passed over and the first known one
    // wins, so codes 09, 02, 01 give 600. In the window's edge case 80 01 02 lies at 254 to 256,
    // across the end of the first 256 bytes, and still combines with the 81 pattern found earlier
    // at 100.
    const Case cases[] = {
        {"no presentation attributes", attributes(bytes({0x80, 0x01, 0x02, 0x81, 0x01, 0x01})),
         0x020, 200},
        {"90, 270", attributes(bytes({0xA6, 0x80, 0x01, 0x01, 0x81, 0x01, 0x03})), 0x020, 200},
        {"180, 90", attributes(bytes({0xA6, 0x80, 0x01, 0x02, 0x81, 0x01, 0x01})), 0x200, 200},
        {"A6 and no angles", attributes(bytes({0xA6, 0x00})), 0, 200},
        {"270 and progression not given", attributes(bytes({0xA6, 0x80, 0x01, 0x07})), 0x400, 200},
        {"400 dpi", attributes(bytes({0xA6, 0xA0, 0x06, 0x02, 0x01, 0x03})), 0, 400},
        {"code 9, then 600 dpi, then 1200 dpi",
         attributes(cat({bytes({0xA6, 0xA0, 0x06, 0x02, 0x01, 0x09, 0x00}),
                         bytes({0xA0, 0x06, 0x02, 0x01, 0x02, 0x00}),
                         bytes({0xA0, 0x06, 0x02, 0x01, 0x01})})),
         0, 600},
        {"resolution pattern cut by the element's end",
         attributes(bytes({0xA6, 0xA0, 0x06, 0x02, 0x01})), 0, 200},
        {"angle pattern cut by the element's end", attributes(bytes({0xA6, 0x80, 0x01})), 0, 200},
        {"content only in the bytes read with the header",
         element(0xA2, bytes({0xA6, 0x80, 0x01, 0x02})), 0x020, 200},
        {"element ends inside the 8 bytes read (R = -3)", element(0xA2, bytes({0xA6, 0x00, 0x00})),
         0x020, 200},
        {"three length bytes",
         element(0xA2, cat({zeros(3), bytes({0xA6, 0xA0, 0x06, 0x02, 0x01, 0x04})}), Form::Long3),
         0, 300},
        {"R = 300, pattern at 280..290",
         largeAttributes(300, {{280, bytes({0xA6})}, {286, bytes({0xA0, 0x06, 0x02, 0x01, 0x03})}}),
         0, 400},
        {"patterns across the window's edge",
         largeAttributes(600, {{5, bytes({0xA6})},
                               {100, bytes({0x81, 0x01, 0x01})},
                               {254, bytes({0x80, 0x01, 0x02})},
                               {300, bytes({0xA0, 0x06, 0x02, 0x01, 0x05})}}),
         0x200, 240},
        {"R = 5000, pattern in its last five bytes",
         largeAttributes(5000,
                         {{4990, bytes({0xA6})}, {4995, bytes({0xA0, 0x06, 0x02, 0x01, 0x04})}}),
         0, 300},
        {"R = 5000, pattern cut by its end",
         largeAttributes(5000, {{4990, bytes({0xA6})}, {4996, bytes({0xA0, 0x06, 0x02, 0x01})}}), 0,
         200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::reset();
        Bytes file = withAttributeElement(c.attribute);
        Outcome out = scanBytes(file);
        ASSERT_EQ(out.result, FLT_OK);
        EXPECT_EQ(out.descriptor.orientationFlags, c.flags);
        EXPECT_EQ(out.descriptor.xResolution, c.resolution);
        // The size comes from [3], so it also shows that the attribute element did not disturb the
        // later window scan.
        EXPECT_EQ(out.descriptor.width, 512);
        // The walk went on right after the attribute element, to [3].
        EXPECT_EQ(out.position, 293 + 5 + static_cast<int32_t>(c.attribute.size()) + 62);
    }
}

TEST_F(HeaderlessScanTest, AttributeElementFailures) {
    struct Case {
        const char *what;
        Bytes file;
        int expected;
    };
    // The attribute element runs from 298 to 5306, so a file cut at 2000 still has its full header
    // but lacks content. That is a read failure, while a length form the walk does not take is a
    // bad file.
    Bytes longOne = withAttributeElement(largeAttributes(5000, {}));
    const Case cases[] = {
        {"indefinite",
         withAttributeElement(element(0xA2, cat({zeros(6), bytes({0xA6})}), Form::Indefinite)),
         FLT_E_BADFILE},
        {"five length bytes",
         withAttributeElement(cat({bytes({0xA2, 0x85, 0, 0, 0, 0, 8}), zeros(8)})), FLT_E_BADFILE},
        {"cut short by the end of the file", Bytes(longOne.begin(), longOne.begin() + 2000),
         FLT_E_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::reset();
        EXPECT_EQ(scanBytes(c.file).result, c.expected);
    }
}

// A file of the first element (long form), `pages` [2] elements, then the
// window bytes given (padded with zeros to 256 unless `exact`).
Bytes windowFile(const Bytes &window, int pages = 0, bool exact = false) {
    // A0 81 03 81 01 31 is six bytes and each page five, so the window starts at 6 + 5 * pages.
    Bytes out = element(0xA0, bytes({0x81, 0x01, 0x31}), Form::Long1);
    for (int i = 0; i < pages; ++i) {
        Bytes page = element(0xA2, bytes({0x02, 0x01, 0x00}));
        out.insert(out.end(), page.begin(), page.end());
    }
    Bytes w = window;
    if (!exact) {
        // Filling up to 256 bytes lets the window read succeed in full, so the outcome depends on
        // the content and not on the end of the file.
        w.resize(256, 0);
    }
    out.insert(out.end(), w.begin(), w.end());
    return out;
}

TEST_F(HeaderlessScanTest, WindowScanForSizeAndDirectory) {
    // 09 F6 is 2550 and 0C E4 is 3300; the byte after each tag is the length of the number.
    const Bytes size2550x3300 = bytes({0x80, 0x02, 0x09, 0xF6, 0x81, 0x02, 0x0C, 0xE4});
    // Counts as the directory's only after an A8 or A6.
    const Bytes marker = bytes({0x80, 0x01, 0x00, 0x80, 0x01, 0x00});
    struct Case {
        const char *what;
        Bytes file;
        int expected;
        int32_t width, height;
        int32_t position;  // from the window's first byte
    };
    const int32_t w0 = 6;  // the window's first byte in windowFile without pages
    // The size is looked for after an A2, and the last one found holds. If the directory marker is
    // found, the file is left at the A9: with 00 00 after the marker that is 2 + 8 + 1 + 8 = 19
    // bytes into the window. If not, the position stays at the end of what was read, 256 or less
    // in a short file. A full window without a usable size is a bad file, but a short one is a
    // read failure. Rows that fail carry zeros that are not compared.
    const Case cases[] = {
        {"two-byte width and height", windowFile(cat({bytes({0xA3, 0x00, 0xA2}), size2550x3300})),
         FLT_OK, 2550, 3300, 256},
        {"two-byte width, four-byte height",
         windowFile(
             bytes({0xA3, 0xA2, 0x80, 0x02, 0x09, 0xF6, 0x81, 0x04, 0x00, 0x00, 0x0C, 0xE4})),
         FLT_OK, 2550, 3300, 256},
        {"four-byte width and height",
         windowFile(bytes(
             {0xA3, 0xA2, 0x80, 0x04, 0x00, 0x00, 0x09, 0xF6, 0x81, 0x04, 0x00, 0x00, 0x0C, 0xE4})),
         FLT_OK, 2550, 3300, 256},
        {"height tag missing", windowFile(bytes({0xA3, 0xA2, 0x80, 0x02, 0x09, 0xF6, 0x82})),
         FLT_E_BADFILE, 0, 0, 0},
        {"size before any [2]", windowFile(cat({bytes({0xA3}), size2550x3300, bytes({0xA2})})),
         FLT_E_BADFILE, 0, 0, 0},
        {"zero width",
         windowFile(bytes({0xA3, 0xA2, 0x80, 0x02, 0x00, 0x00, 0x81, 0x02, 0x0C, 0xE4})),
         FLT_E_BADFILE, 0, 0, 0},
        {"a later size replaces an earlier one",
         windowFile(cat({bytes({0xA3, 0xA2}), size2550x3300,
                         bytes({0x80, 0x02, 0x01, 0x00, 0x81, 0x02, 0x02, 0x00})})),
         FLT_OK, 256, 512, 256},
        {"directory marker followed by 00 00",
         windowFile(cat(
             {bytes({0xA3, 0xA2}), size2550x3300, bytes({0xA8}), marker, zeros(2), bytes({0xA9})})),
         FLT_OK, 2550, 3300, 2 + 8 + 1 + 8},
        {"directory marker followed by the [9] header",
         windowFile(
             cat({bytes({0xA3, 0xA2}), size2550x3300, bytes({0xA6}), marker, bytes({0xA9, 0x84})})),
         FLT_OK, 2550, 3300, 2 + 8 + 1 + 6},
        {"marker without A8 or A6 is not the directory's",
         windowFile(cat({bytes({0xA3, 0xA2}), size2550x3300, marker, bytes({0xA9, 0x84})})), FLT_OK,
         2550, 3300, 256},
        {"marker beyond position 183 is not looked for",
         windowFile(cat({bytes({0xA3, 0xA2, 0xA8}), size2550x3300, zeros(174), marker})), FLT_OK,
         2550, 3300, 256},
        {"window ends early, size inside it",
         windowFile(cat({bytes({0xA3, 0xA2}), size2550x3300, zeros(20)}), 0, true), FLT_OK, 2550,
         3300, 30},
        {"window ends early inside the size",
         windowFile(
             cat({bytes({0xA3, 0xA2}), Bytes(size2550x3300.begin(), size2550x3300.end() - 1)}), 0,
             true),
         FLT_E_READ, 0, 0, 0},
        {"window ends early without a size",
         windowFile(cat({bytes({0xA3, 0xA2}), zeros(20)}), 0, true), FLT_E_READ, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::reset();
        Outcome out = scanBytes(c.file);
        EXPECT_EQ(out.result, c.expected);
        EXPECT_EQ(out.layout, CALS_LAYOUT_ODA_ONLY);
        if (c.expected == FLT_OK) {
            EXPECT_EQ(out.descriptor.width, c.width);
            EXPECT_EQ(out.descriptor.height, c.height);
            EXPECT_EQ(out.position, w0 + c.position);
        }
    }
}

TEST_F(HeaderlessScanTest, ElementWalk) {
    // The second A2 is the one that counts: the search leaves out window position 0, as the row
    // with a single A2 shows.
    const Bytes window =
        cat({bytes({0xA2, 0xA2}), bytes({0x80, 0x02, 0x01, 0x00, 0x81, 0x02, 0x02, 0x00})});
    struct Case {
        const char *what;
        Bytes file;
        int expected;
    };
    // After five [2] elements the window is taken without asking for a [3] tag, so the first row
    // passes although its window starts with A2. In the last row the first element is padded to
    // eight bytes, which lets the fixture's own first read succeed and makes the scan's next read
    // the one that fails.
    const Case cases[] = {
        {"five [2], window right after the fifth", windowFile(window, 5), FLT_OK},
        {"A2 only at window position 0",
         windowFile(cat({bytes({0xA2}), bytes({0x80, 0x02, 0x01, 0x00, 0x81, 0x02, 0x02, 0x00})}),
                    5),
         FLT_E_BADFILE},
        {"an element that is neither [2] nor [3]",
         cat({element(0xA0, bytes({0x81, 0x01, 0x31}), Form::Long1), element(0xA5, zeros(10)),
              windowFile(window)}),
         FLT_E_BADFILE},
        {"first element in the short form",
         cat({element(0xA0, bytes({0x81, 0x01, 0x31})), zeros(300)}), FLT_E_BADFILE},
        {"first element of 256 bytes or more",
         cat({element(0xA0, zeros(300), Form::Long2), zeros(300)}), FLT_E_BADFILE},
        {"[2] reaching beyond INT32_MAX",
         cat({element(0xA0, bytes({0x81, 0x01, 0x31}), Form::Long1),
              bytes({0xA2, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}), windowFile(window)}),
         FLT_E_BADFILE},
        {"[2] header cut by the end of the file",
         cat({element(0xA0, bytes({0x81, 0x01, 0x31}), Form::Long1), bytes({0xA2, 0x03, 0x02})}),
         FLT_E_READ},
        {"nothing after the first element",
         element(0xA0, bytes({0x81, 0x01, 0x31, 0x00, 0x00}), Form::Long1), FLT_E_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testhost::reset();
        Outcome out = scanBytes(c.file);
        EXPECT_EQ(out.result, c.expected);
        EXPECT_EQ(out.layout, CALS_LAYOUT_ODA_ONLY);
        if (c.expected == FLT_OK) {
            EXPECT_EQ(out.descriptor.width, 256);
            EXPECT_EQ(out.descriptor.height, 512);
            // Six bytes of first element, five pages of five bytes and a full window without a
            // directory marker.
            EXPECT_EQ(out.position, 6 + 25 + 256);
        }
    }
}

TEST_F(HeaderlessScanTest, CalsReaderHandsOverAndTheLoadContinues) {
    for (int32_t n : {1, 2}) {
        SCOPED_TRACE(n);
        testhost::reset();
        bitmap.width = 512 * n;
        Bytes saved = saveWith(std::vector<int32_t>(static_cast<size_t>(n), 90));
        ASSERT_FALSE(saved.empty());
        testhost::reset();
        // Dropping the 2048-byte text header leaves a file that starts with the block.
        HostFile file = openWith(kInName, Bytes(saved.begin() + 2048, saved.end()));
        ImageDescriptor descriptor{};
        CalsLayout layout = -1;
        ASSERT_EQ(readCalsHeader(file, &descriptor, &layout), FLT_OK);
        EXPECT_EQ(layout, CALS_LAYOUT_ODA_ONLY);
        EXPECT_EQ(descriptor.width, 512 * n);
        EXPECT_EQ(descriptor.height, 512);
        EXPECT_EQ(testhost::position(file), 355);
        EXPECT_EQ(loadTiledCals(&load, &descriptor, file, layout), FLT_OK);
        closeAll();
        const testhost::CodecCall &call = onlyCall();
        // From 355 the directory element takes 6 + 3 * n bytes and the sequence header 6, which
        // gives 367 + 3 * n.
        EXPECT_EQ(call.descriptor.dataOffset, 367 + 3 * n);
        EXPECT_EQ(call.tileCount, n);
        EXPECT_EQ(call.tileOffsets[0], 6);
        // Each tile element is 96 bytes, a 6-byte header and 90 of data, so with two tiles the
        // second one's data starts at 102.
        EXPECT_EQ(call.tileOffsets.back(), 6 + (n - 1) * 96);
        EXPECT_EQ(call.descriptor.orientationFlags, 0x020);
        // The scan reported FMT_CALS; the load changes the format before it calls the codec.
        EXPECT_EQ(call.descriptor.format, FMT_RAW_G4);
    }
}

}  // namespace
}  // namespace odatest
