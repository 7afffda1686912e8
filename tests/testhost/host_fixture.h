// host_fixture.h - a GoogleTest fixture over the test host: a reset host,
// a bitmap with a save request aimed at kFixtureFile, a target bitmap with a
// load request for the same file, and a check after every test that nothing
// was left open or allocated and that no handle or pointer was misused.
//
// Use HostTest as a plain fixture, or HostFixture<::testing::TestWithParam<T>>
// for a parameterised one.
#ifndef CALSG4_TESTS_TESTHOST_HOST_FIXTURE_H
#define CALSG4_TESTS_TESTHOST_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>

#include "filter/filter.h"
#include "host/kernel.h"
#include "tests/testhost/testhost.h"

namespace testhost {

inline constexpr const char *kFixtureFile = "image";

// Nothing open or allocated, nothing misused.
inline void expectClean() {
    EXPECT_EQ(openHandleCount(), 0);
    EXPECT_EQ(liveAllocations(), 0);
    EXPECT_EQ(invalidFrees(), 0);
    EXPECT_EQ(invalidHandleUses(), 0);
}

// The last codec call of an operation, or null.
inline const CodecCall *lastCall(Op op) {
    const auto &calls = codecCalls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->op == op) {
            return &*it;
        }
    }
    return nullptr;
}

template <class Base>
class HostFixture : public Base {
  protected:
    void SetUp() override {
        reset();
        bitmap.width = 1728;
        bitmap.height = 2200;
        bitmap.viewPerspective = 1;
        bitmap.resolution = 300;
        save.fileName = kFixtureFile;
        save.bitmap = &bitmap;
        save.bitsPerPixel = 1;
        save.formatId = FMT_CALS;
        save.saveParamA = 0xA0A0A0A0u;
        save.saveParamB = 0xB0B0B0B0u;
        save.saveParamC = 0xC0C0C0C0u;
        load.fileName = kFixtureFile;
        load.bitmap = &target;
        load.loadParamA = 0x1111u;
        load.loadParamB = 0x2222u;
        load.loadInfo = loadInfo;
        target.bitmapParam = 0x3333u;
        target.viewPerspective = 7;
    }

    void TearDown() override {
        expectClean();
        closeAllHandles();
        reset();
    }

    // fltInfo on a handle to the file, opened and positioned at `at` as a
    // host would, and closed again; fltInfo must leave it open.
    int runInfo(FileInfoRecord *out, int32_t at = 0) {
        HostFile file = openHandle(kFixtureFile);
        EXPECT_GE(file, 0);
        hostFileSeek(file, at, HOST_SEEK_SET);
        FilterInfoRequest request{};
        request.file = file;
        request.fileInfo = out;
        int result = fltInfo(&request);
        EXPECT_EQ(openHandleCount(), 1);
        closeHandle(file);
        return result;
    }

    HostBitmap bitmap{};
    HostBitmap target{};
    FilterSaveRequest save{};
    FilterLoadRequest load{};
    uint8_t loadInfo[0x60] = {};
};

using HostTest = HostFixture<::testing::Test>;

}  // namespace testhost

#endif  // CALSG4_TESTS_TESTHOST_HOST_FIXTURE_H
