// Untiled CALS files against the codec double: what the save and load hand
// the codec, the perspective bookkeeping around it, and how its results
// come back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cals/cals.h"
#include "filter/image.h"
#include "tests/cals/cals_fixture.h"

namespace {

using calstest::CalsTest;
using calstest::recordText;
using testhost::Bytes;
using testhost::Op;

// Saves and loads untiled files with a codec double that records each call instead of compressing
// anything. A save writes the text header and then calls the codec with the perspective set to 1
// for the length of that call. A load takes the descriptor from readCalsHeader, adapts it to the
// raw stream and passes it to the codec. The load tests therefore first make a file with
// readSaved, which also leaves the descriptor and the open file in the state the loader expects.
class UntiledTest : public CalsTest {
  protected:
    // This override replaces the fixture's SetUp, so that one has to be called first for the host
    // reset and the save request.
    void SetUp() override {
        CalsTest::SetUp();
        // A fill pattern that makes any stray write into the host's record visible.
        loadInfo.assign(0x80, 0xAB);
        loadRequest.fileName = "in.cal";
        loadRequest.bitmap = &target;
        loadRequest.loadParamA = 0x11111111u;
        loadRequest.loadParamB = 0x22222222u;
        loadRequest.loadInfo = loadInfo.data();
        // Differs from the perspectives the tests save with, so it is clear whether a value came
        // from the target bitmap or from the file.
        target.viewPerspective = 5;
        target.bitmapParam = 0x33333333u;
    }

    // A type 1 file as the save writes it (header, then the placeholder
    // stream), with the header read as fltLoad would read it.
    int readSaved(HostFile *file, ImageDescriptor *descriptor) {
        // The output has to be copied before the reset. The reset also drops the save's codec
        // call, so the load tests find only their own call in the list.
        EXPECT_EQ(saveUntiledCals(&saveRequest, createOutput()), 1);
        Bytes bytes = output();
        testhost::reset();
        handles.clear();
        *file = openWith("in.cal", bytes);
        CalsLayout layout = -1;
        EXPECT_EQ(readCalsHeader(*file, descriptor, &layout), FLT_OK);
        EXPECT_EQ(layout, CALS_LAYOUT_UNTILED);
        return layout;
    }

    int32_t loadInfoPerspective() const {
        int32_t value = 0;
        // The field lies at a byte offset in a plain buffer, so it is copied out rather than read
        // through a cast pointer, which might be misaligned.
        std::memcpy(&value, loadInfo.data() + FLT_LOAD_INFO_VIEW_PERSPECTIVE, sizeof value);
        return value;
    }

    // The load request holds a raw pointer into this buffer. Resizing it after SetUp could leave
    // that pointer dangling.
    std::vector<uint8_t> loadInfo;
    FilterLoadRequest loadRequest{};
    HostBitmap target{};
};

TEST_F(UntiledTest, SaveWritesTheHeaderThenLetsTheCodecEncodeBehindIt) {
    bitmap.resolution = 300;
    bitmap.viewPerspective = 3;
    // Sets how many bytes the double writes as image data, which gives the file size of 2048 + 40
    // below.
    testhost::setImageBytes(40);
    HostFile file = createOutput();
    ASSERT_EQ(saveUntiledCals(&saveRequest, file), 1);
    // The caller's bitmap must show its own perspective again after the save.
    EXPECT_EQ(bitmap.viewPerspective, 3);

    ASSERT_EQ(testhost::codecCalls().size(), 1u);
    const testhost::CodecCall &call = testhost::codecCalls()[0];
    EXPECT_EQ(call.op, Op::SaveImage);
    EXPECT_EQ(call.file, file);
    // The codec writes at the current position, so the complete header must be in the file before
    // it is called.
    EXPECT_EQ(call.filePosition, kCalsHeaderSize);
    // The orientation is already stated in record 8, here as 180,270 for perspective 3. The codec
    // sees 1 while it encodes, although the bitmap holds 3 before and after.
    EXPECT_EQ(call.viewPerspectiveDuring, 1);
    EXPECT_EQ(call.request, &saveRequest);
    EXPECT_EQ(call.bitmap, &bitmap);
    EXPECT_EQ(call.bitsPerPixel, 1);
    EXPECT_EQ(call.formatId, FMT_CALS);
    EXPECT_EQ(call.paramA, saveRequest.saveParamA);
    EXPECT_EQ(call.paramB, saveRequest.saveParamB);
    EXPECT_EQ(call.paramC, saveRequest.saveParamC);
    EXPECT_EQ(call.trailing, (std::vector<int32_t>{0, 0, 0, 0}));

    Bytes bytes = output();
    ASSERT_EQ(bytes.size(), 2048u + 40u);
    EXPECT_EQ(recordText(bytes, 7), "rtype: 1");
    EXPECT_EQ(recordText(bytes, 8), "rorient: 180,270");
    EXPECT_EQ(recordText(bytes, 9), "rpelcnt: 001728,002200");
    EXPECT_EQ(recordText(bytes, 10), "rdensty: 0300");
    for (int32_t k = 0; k < 40; ++k) {
        ASSERT_EQ(bytes[static_cast<size_t>(2048 + k)], testhost::placeholderByte(0, k));
    }
}

TEST_F(UntiledTest, SavePassesTheCodecResultOnAndRestoresThePerspective) {
    // Save hands back the codec's number unchanged, 2 included, whereas load turns positive
    // answers into FLT_OK. The perspective must be restored for failures as well as for successes.
    for (int codecResult : {0, 2, -5, 1}) {
        testhost::reset();
        handles.clear();
        testhost::setCodecResult(Op::SaveImage, codecResult);
        bitmap.viewPerspective = 7;
        EXPECT_EQ(saveUntiledCals(&saveRequest, createOutput()), codecResult);
        EXPECT_EQ(bitmap.viewPerspective, 7);
        ASSERT_EQ(testhost::codecCalls().size(), 1u);
        EXPECT_EQ(testhost::codecCalls()[0].viewPerspectiveDuring, 1);
    }
}

TEST_F(UntiledTest, HeaderFailureKeepsTheCodecAwayAndTheBitmapUntouched) {
    struct Case {
        const char *name;
        int32_t perspective;
        int failingWrite;  // 0: none
        int result;
        size_t fileSize;
    };
    // The sizes show how far the header got: seven records of 128 bytes are 896, and two are 256.
    // In none of these cases may the perspective already have been switched to 1.
    const Case cases[] = {
        {"perspective 0", 0, 0, FLT_E_BADARG, 896},
        {"perspective 9", 9, 0, FLT_E_BADARG, 896},
        {"record 3 write", 2, 3, FLT_E_WRITE, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::reset();
        handles.clear();
        if (c.failingWrite != 0) {
            testhost::failWrite(c.failingWrite);
        }
        bitmap.viewPerspective = c.perspective;
        EXPECT_EQ(saveUntiledCals(&saveRequest, createOutput()), c.result);
        EXPECT_TRUE(testhost::codecCalls().empty());
        EXPECT_EQ(bitmap.viewPerspective, c.perspective);
        EXPECT_EQ(output().size(), c.fileSize);
    }

    // A size the header cannot describe: nothing is written at all.
    testhost::reset();
    handles.clear();
    bitmap.viewPerspective = 1;
    bitmap.width = 0;
    EXPECT_EQ(saveUntiledCals(&saveRequest, createOutput()), FLT_E_BADARG);
    EXPECT_TRUE(testhost::codecCalls().empty());
    EXPECT_TRUE(output().empty());
}

TEST_F(UntiledTest, LoadHandsTheCodecTheStreamAt2048) {
    bitmap.resolution = 300;
    bitmap.viewPerspective = 3;
    HostFile file = -1;
    ImageDescriptor descriptor{};
    readSaved(&file, &descriptor);

    ASSERT_EQ(loadUntiledCals(&loadRequest, &descriptor, file), FLT_OK);
    ASSERT_EQ(testhost::codecCalls().size(), 1u);
    const testhost::CodecCall &call = testhost::codecCalls()[0];
    EXPECT_EQ(call.op, Op::LoadImage);
    EXPECT_EQ(call.file, file);
    EXPECT_EQ(call.request, &loadRequest);
    EXPECT_EQ(call.bitmap, &target);
    EXPECT_EQ(call.loadInfo, loadInfo.data());
    EXPECT_EQ(call.paramA, loadRequest.loadParamA);
    EXPECT_EQ(call.paramB, loadRequest.loadParamB);
    EXPECT_EQ(call.bitmapParam, target.bitmapParam);
    // The file is not repositioned: it stands after the eleventh record.
    EXPECT_EQ(call.filePosition, 1408);

    ASSERT_TRUE(call.hasDescriptor);
    // What the reader delivered, with two changes made by the loader: the format is now raw G4
    // instead of CALS, and the data offset is 2048 instead of 0. It starts zeroed because the
    // whole structure is compared byte by byte.
    ImageDescriptor expected{};
    expected.format = FMT_RAW_G4;
    expected.width = 1728;
    expected.height = 2200;
    expected.bitsPerPixel = 1;
    expected.xResolution = 300;
    expected.yResolution = 300;
    // The codec has to find the stream through this offset, since the file position is still 640
    // bytes short of it.
    expected.dataOffset = kCalsHeaderSize;
    expected.orientationFlags = ORIENT_PEL180_LINE270;
    EXPECT_EQ(std::memcmp(&call.descriptor, &expected, sizeof expected), 0);
    EXPECT_EQ(perspectiveFromOrientation(call.descriptor.orientationFlags), 3);

    // The host's record holds the target bitmap's perspective (5), not the
    // file's (3), and nothing else of it is touched.
    EXPECT_EQ(call.loadInfoViewPerspective, 5);
    EXPECT_EQ(loadInfoPerspective(), 5);
    for (size_t k = 0; k < loadInfo.size(); ++k) {
        if (k < FLT_LOAD_INFO_VIEW_PERSPECTIVE || k >= FLT_LOAD_INFO_VIEW_PERSPECTIVE + 4) {
            ASSERT_EQ(loadInfo[k], 0xAB) << "loadInfo byte " << k;
        }
    }
    EXPECT_EQ(target.viewPerspective, 5);
}

TEST_F(UntiledTest, LoadTurnsCodecSuccessIntoOkAndPassesFailuresOn) {
    // Pairs of codec answer and expected load result. Any positive answer here becomes FLT_OK,
    // while zero and negative ones come back as they are.
    const int cases[][2] = {{1, FLT_OK}, {2, FLT_OK}, {0, 0}, {-5, -5}, {-9, -9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "codec answers " << c[0]);
        testhost::reset();
        handles.clear();
        HostFile file = -1;
        ImageDescriptor descriptor{};
        readSaved(&file, &descriptor);
        // Set after readSaved, which resets the host on its way.
        testhost::setCodecResult(Op::LoadImage, c[0]);
        EXPECT_EQ(loadUntiledCals(&loadRequest, &descriptor, file), c[1]);
        // The copied perspective stays in the host's record after a failure too.
        EXPECT_EQ(loadInfoPerspective(), 5);
    }
}

TEST_F(UntiledTest, LoadWithoutLoadInfoStillDecodes) {
    HostFile file = -1;
    ImageDescriptor descriptor{};
    readSaved(&file, &descriptor);
    // The host's record is optional. Without it there is nowhere to copy the perspective to, and
    // the decode must go ahead with the same descriptor.
    loadRequest.loadInfo = nullptr;
    EXPECT_EQ(loadUntiledCals(&loadRequest, &descriptor, file), FLT_OK);
    ASSERT_EQ(testhost::codecCalls().size(), 1u);
    EXPECT_EQ(testhost::codecCalls()[0].loadInfo, nullptr);
    EXPECT_EQ(testhost::codecCalls()[0].descriptor.dataOffset, kCalsHeaderSize);
}

}  // namespace
