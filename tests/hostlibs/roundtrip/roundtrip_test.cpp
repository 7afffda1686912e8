// The filter on the real host: every kind saved through fltSave, identified
// through fltInfo and loaded through fltLoad, with the kernel services over
// POSIX and our own Group 4 codec. The pixels must come back as they were.
//
// Format 129 stores the width rounded up to a multiple of 8 (its header
// counts bytes per row), so its images come back that wide, the added
// columns white; and it always records perspective 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "host/kernel.h"
#include "hostlibs/fax/fax.h"
#include "tests/hostlibs/fax/test_images.h"

namespace {

using testimages::allWhite;
using testimages::Content;
using testimages::fileBytes;
using testimages::Image;
using testimages::makeImage;
using testimages::samePixels;

struct Kind {
    int32_t formatId;
    const char *name;
};

const Kind kKinds[] = {
    {FMT_CALS, FLT_NAME_CALS},
    {FMT_G4_TILED_IMAGE, FLT_NAME_G4_TILED_IMAGE},
    {FMT_CALS_TILED, FLT_NAME_CALS_TILED},
};

// What the filter reports and loads for a saved image.
struct Loaded {
    int infoResult = 0;
    FileInfoRecord info{};
    int loadResult = 0;
    HostBitmap bitmap{};
    FaxLoadInfo loadInfo{};
    Loaded() = default;
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
    ~Loaded() { hostMemFree(bitmap.pixels); }
};

int save(const std::string &name, HostBitmap *bitmap, int32_t formatId) {
    FilterSaveRequest request{};
    request.fileName = name.c_str();
    request.bitmap = bitmap;
    request.bitsPerPixel = 1;
    request.formatId = formatId;
    return fltSave(&request);
}

void infoAndLoad(const std::string &name, Loaded *loaded, int threads = 1) {
    HostFile file = hostFileOpen(name.c_str(), 0, 0x100);
    ASSERT_GE(file, 0);
    FilterInfoRequest infoRequest{};
    infoRequest.file = file;
    infoRequest.fileInfo = &loaded->info;
    loaded->infoResult = fltInfo(&infoRequest);
    hostFileClose(file);

    FilterLoadRequest request{};
    request.fileName = name.c_str();
    request.bitmap = &loaded->bitmap;
    loaded->loadInfo.threads = threads;
    request.loadInfo = &loaded->loadInfo;
    loaded->loadResult = fltLoad(&request);
}

// Checks what came back against what was saved.
void expectSameImage(const Image &image, const Loaded &loaded, int32_t formatId,
                     ViewPerspective perspective) {
    const int32_t width = image.bitmap.width, height = image.bitmap.height;
    const int32_t storedWidth = formatId == FMT_G4_TILED_IMAGE ? (width + 7) / 8 * 8 : width;
    ASSERT_EQ(loaded.infoResult, FLT_OK);
    EXPECT_EQ(loaded.info.formatId, formatId);
    EXPECT_EQ(loaded.info.width, storedWidth);
    EXPECT_EQ(loaded.info.height, height);
    EXPECT_EQ(loaded.info.bitsPerPixel, 1);
    EXPECT_EQ(loaded.info.xResolution, image.bitmap.resolution);
    EXPECT_EQ(loaded.info.viewPerspective, perspective);

    ASSERT_EQ(loaded.loadResult, FLT_OK);
    ASSERT_NE(loaded.bitmap.pixels, nullptr);
    EXPECT_EQ(loaded.bitmap.width, storedWidth);
    EXPECT_EQ(loaded.bitmap.height, height);
    EXPECT_EQ(loaded.bitmap.rowStride, testimages::strideOf(storedWidth));
    EXPECT_EQ(loaded.bitmap.resolution, image.bitmap.resolution);
    EXPECT_EQ(loaded.bitmap.viewPerspective, perspective);
    EXPECT_EQ(loaded.loadInfo.rowsDecoded, height);
    EXPECT_EQ(loaded.loadInfo.failedTile, -1);
    EXPECT_TRUE(samePixels(image.pixels.data(), image.bitmap.rowStride, loaded.bitmap.pixels,
                           loaded.bitmap.rowStride, width, height));
    // Columns past the image's own width, and the row padding, are white.
    EXPECT_TRUE(allWhite(loaded.bitmap.pixels, loaded.bitmap.rowStride, width, 0,
                         loaded.bitmap.rowStride * 8 - width, height));
}

// ---- Sizes and content --------------------------------------------------------

struct RoundTrip {
    int32_t formatId;
    int32_t width;
    int32_t height;
    Content content;
};

void PrintTo(const RoundTrip &c, std::ostream *out) {
    *out << "format " << c.formatId << " " << c.width << " x " << c.height << " "
         << testimages::contentName(c.content);
}

std::vector<RoundTrip> roundTrips() {
    struct Size {
        int32_t width, height;
    };
    const Size sizes[] = {{1, 1}, {7, 3}, {511, 513}, {512, 512}, {513, 1}, {2550, 3300}};
    const Content contents[] = {Content::kBlank, Content::kBlack, Content::kText, Content::kNoise};
    std::vector<RoundTrip> out;
    for (const Kind &kind : kKinds) {
        for (const Size &size : sizes) {
            for (Content content : contents) {
                out.push_back({kind.formatId, size.width, size.height, content});
            }
        }
        // Wider than 65535 pixels: the CALS kinds only (the format 129 header
        // counts at most 8191 bytes a row).
        if (kind.formatId != FMT_G4_TILED_IMAGE) {
            for (Content content : contents) {
                out.push_back({kind.formatId, 70001, 5, content});
            }
        }
    }
    return out;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {
  protected:
    testimages::TempDir dir_;
};

TEST_P(RoundTripTest, PixelsComeBackIdentical) {
    const RoundTrip &c = GetParam();
    Image image = makeImage(c.width, c.height, c.content, 50, static_cast<uint32_t>(c.width));
    std::string name = dir_.file("image");
    ASSERT_EQ(save(name, &image.bitmap, c.formatId), FLT_OK);
    Loaded loaded;
    infoAndLoad(name, &loaded);
    expectSameImage(image, loaded, c.formatId, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTripTest, ::testing::ValuesIn(roundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip> &param) {
                             const RoundTrip &c = param.param;
                             return "f" + std::to_string(c.formatId) + "_" +
                                    std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                                    testimages::contentName(c.content);
                         });

// ---- Perspectives -------------------------------------------------------------

TEST(RoundTripPerspective, EveryPerspectiveComesBackWithTheSamePixels) {
    testimages::TempDir dir;
    Image image = makeImage(600, 40, Content::kText);
    for (const Kind &kind : kKinds) {
        for (ViewPerspective perspective = 1; perspective <= 8; ++perspective) {
            SCOPED_TRACE(testing::Message() << kind.name << " perspective " << perspective);
            image.bitmap.viewPerspective = perspective;
            std::string name = dir.file("p");
            ASSERT_EQ(save(name, &image.bitmap, kind.formatId), FLT_OK);
            // The save leaves the bitmap's perspective as it was.
            EXPECT_EQ(image.bitmap.viewPerspective, perspective);
            Loaded loaded;
            infoAndLoad(name, &loaded);
            // The CALS kinds record the perspective; format 129 files
            // always carry the marker of perspective 1.
            ViewPerspective expected = kind.formatId == FMT_G4_TILED_IMAGE ? 1 : perspective;
            expectSameImage(image, loaded, kind.formatId, expected);
        }
    }
}

// ---- The uncompressed tile form of format 129 --------------------------------

TEST(RoundTripG4Tiled, NoiseTilesAreStoredUncompressedAndLoadBackIdentical) {
    testimages::TempDir dir;
    // 1100 x 600 noise: 3 x 2 tiles, the right and bottom ones short.
    Image image = makeImage(1100, 600, Content::kNoise, 50, 11);
    std::string name = dir.file("noise");
    ASSERT_EQ(save(name, &image.bitmap, FMT_G4_TILED_IMAGE), FLT_OK);
    std::vector<uint8_t> bytes = fileBytes(name);
    ASSERT_GE(bytes.size(), 128u + 4 * 6);
    int flagged = 0;
    for (int i = 0; i < 6; ++i) {
        uint8_t flag = bytes[128 + 4 * i + 1];
        int count = bytes[128 + 4 * i + 2] | (bytes[128 + 4 * i + 3] << 8);
        EXPECT_TRUE(flag == 0 || flag == 0x80) << i;
        if (flag == 0x80) {
            ++flagged;
            EXPECT_EQ(count, 32768) << i;
        }
    }
    // Full tiles of 50 % noise code to more than 65535 bytes.
    EXPECT_GE(flagged, 2);
    for (int threads : {1, 4}) {
        Loaded loaded;
        infoAndLoad(name, &loaded, threads);
        expectSameImage(image, loaded, FMT_G4_TILED_IMAGE, 1);
    }
}

// ---- Small tiled CALS files ---------------------------------------------------

TEST(RoundTripTiledCals, AWhiteTileCodedInFewBytesLoadsBack) {
    testimages::TempDir dir;
    Image image = makeImage(512, 512, Content::kBlank);
    std::string name = dir.file("white");
    ASSERT_EQ(save(name, &image.bitmap, FMT_CALS_TILED), FLT_OK);
    // The tile codes to a few dozen bytes: the file ends soon after the
    // tile directory.
    EXPECT_LT(fileBytes(name).size(), 2424u + 173u);
    Loaded loaded;
    infoAndLoad(name, &loaded);
    expectSameImage(image, loaded, FMT_CALS_TILED, 1);
}

// ---- Saving over a longer file ------------------------------------------------

TEST(RoundTripOverwrite, ASaveOverALongerFileLeavesNoTail) {
    testimages::TempDir dir;
    std::string name = dir.file("over");
    Image big = makeImage(2000, 2000, Content::kNoise, 30, 5);
    Image small = makeImage(300, 200, Content::kText);
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(save(name, &big.bitmap, kind.formatId), FLT_OK);
        size_t bigSize = fileBytes(name).size();
        ASSERT_EQ(save(name, &small.bitmap, kind.formatId), FLT_OK);
        EXPECT_LT(fileBytes(name).size(), bigSize);
        Loaded loaded;
        infoAndLoad(name, &loaded);
        expectSameImage(small, loaded, kind.formatId, 1);
    }
}

// ---- Files cut short ----------------------------------------------------------

TEST(RoundTripCut, AFileCutShortLoadsWhatItHoldsOrFailsWithACode) {
    testimages::TempDir dir;
    Image image = makeImage(1100, 1100, Content::kText);
    for (const Kind &kind : kKinds) {
        std::string name = dir.file("whole");
        ASSERT_EQ(save(name, &image.bitmap, kind.formatId), FLT_OK);
        const std::vector<uint8_t> whole = fileBytes(name);
        for (size_t keep : {whole.size() - 1, whole.size() * 3 / 4, whole.size() / 2}) {
            SCOPED_TRACE(testing::Message()
                         << kind.name << ", " << keep << " of " << whole.size() << " bytes");
            std::string cutName = dir.file("cut");
            HostFile file = hostFileOpen(cutName.c_str(), 0x302, 0x80);
            ASSERT_EQ(hostFileWrite(file, whole.data(), static_cast<int32_t>(keep)),
                      static_cast<int32_t>(keep));
            hostFileClose(file);
            Loaded loaded;
            infoAndLoad(cutName, &loaded);
            EXPECT_EQ(loaded.infoResult, FLT_OK);  // the headers are all there
            if (loaded.loadResult == FLT_OK) {
                expectSameImage(image, loaded, kind.formatId, 1);
                continue;
            }
            EXPECT_LT(loaded.loadResult, 0);
            if (loaded.bitmap.pixels != nullptr) {
                // The rows decoded before the damage are right.
                EXPECT_LT(loaded.loadInfo.rowsDecoded, 1100);
                EXPECT_TRUE(samePixels(image.pixels.data(), image.bitmap.rowStride,
                                       loaded.bitmap.pixels, loaded.bitmap.rowStride, 1100,
                                       loaded.loadInfo.rowsDecoded));
            }
        }
    }
}

}  // namespace
