// Every result code of the filter and the codec is named in words, and the
// atomic save leaves nothing half-written.
#include "lib/errors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "filter/filter.h"
#include "hostlibs/fax/fax.h"
#include "lib/atomic_file.h"
#include "lib/bitmap.h"

namespace calsg4 {
namespace {

namespace fs = std::filesystem;

// The first test expects one distinct message fewer than this array has entries, so 20 codes must
// give 19 messages. A code listed twice, or a new one that borrows another's words, breaks that
// count.
constexpr int kEveryCode[] = {
    FLT_E_NOMEM,        FLT_E_WRITE,     FLT_E_READ,    FLT_E_NONAME,    FLT_E_BADFILE,
    FLT_E_OPEN,         FLT_E_BADARG,    FLT_E_CREATE,  FLT_E_FORMATID,  FLT_E_BPP,
    FAX_E_NOMEM,        FAX_E_WRITE,     FAX_E_READ,    FAX_E_TRUNCATED, FAX_E_BADCODE,
    FAX_E_UNCOMPRESSED, FAX_E_TOO_LARGE, FAX_E_BADSIZE, FAX_E_BADTILES,  FAX_E_BADBITMAP,
};

TEST(ResultNames, EveryCodeHasItsOwnWords) {
    std::set<std::string> seen;
    for (int code : kEveryCode) {
        SCOPED_TRACE(code);
        std::string m = describeResult(code, {});
        EXPECT_EQ(m.find("no part of calsg4 defines"), std::string::npos) << m;
        // The fallback for an undefined code prints the number itself, as in "(-99)", so a message
        // holding the code's digits counts as unnamed.
        EXPECT_EQ(m.find(std::to_string(code)), std::string::npos) << m;
        EXPECT_GT(m.size(), 10u);
        seen.insert(m);
    }
    // The two short-write codes share their words; every other code differs.
    EXPECT_EQ(seen.size(), std::size(kEveryCode) - 1);
}

TEST(ResultNames, MessagesUseWhatTheHostKnows) {
    ResultContext c;
    c.width = 1700;
    c.height = 2200;
    c.rowsDecoded = 1184;
    EXPECT_EQ(describeResult(FAX_E_TRUNCATED, c),
              "truncated: the Group 4 data ends at row 1184 of 2200");
    // The context is otherwise unchanged, so the tile number alone switches the wording from where
    // the data end to how many rows are complete.
    c.failedTile = 12;
    EXPECT_EQ(describeResult(FAX_E_TRUNCATED, c),
              "truncated: the Group 4 data of tile 12 end early (1184 of 2200 rows complete)");

    ResultContext big;
    big.width = 999999;
    big.height = 999999;
    // 999999 x 999999 is 999998000001 pixels, far over the limit of 2^32, and more than a 32-bit
    // product could hold.
    big.maxPixels = kDefaultMaxPixels;
    EXPECT_EQ(describeResult(FAX_E_TOO_LARGE, big),
              "image too large: 999999 x 999999 is over the pixel limit of 4294967296 pixels");

    ResultContext identify;
    identify.operation = ResultContext::Operation::kIdentify;
    EXPECT_EQ(describeResult(FLT_E_BADFILE, identify), "not a CALS or tiled G4 file");
    ResultContext open;
    // The words after the colon are the system's own text for ENOENT, so this expectation depends
    // on the platform's wording.
    open.openErrno = ENOENT;
    EXPECT_EQ(describeResult(FLT_E_OPEN, open), "cannot open: No such file or directory");
}

TEST(ResultNames, UnknownCodesAreNamedAsSuch) {
    EXPECT_EQ(describeResult(-99, {}), "failed with a result code no part of calsg4 defines (-99)");
    EXPECT_NE(describeResult(2, {}).find("not success"), std::string::npos);
}

class AtomicOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        recordUmask();
        // The process id keeps parallel runs apart, but tests within one process share this name.
        // TearDown must therefore empty it, or the entry counts below would include an earlier
        // test's files.
        dir_ = fs::temp_directory_path() / ("calsg4-atomic-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    size_t entries() const {
        // A default-constructed directory iterator is the end, so the distance is the number of
        // entries, and a temporary file left behind shows up as one too many.
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    fs::path dir_;
};

TEST_F(AtomicOutputTest, CommitReplacesAndFailureLeavesTheOldFile) {
    const std::string out = (dir_ / "out.pbm").string();
    std::ofstream(out) << "old";
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so the last
    // check can tell kept permissions from fresh ones.
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
        AtomicOutput a(out);
        std::ofstream(a.temporaryPath()) << "half";
        // A rename replaces a file atomically only within one file system, hence the temporary
        // file must sit beside its target.
        EXPECT_EQ(fs::path(a.temporaryPath()).parent_path(), dir_);
        // No commit: as when the writer throws.
    }
    EXPECT_EQ(entries(), 1u);
    std::ifstream in(out);
    std::string s;
    in >> s;
    EXPECT_EQ(s, "old");
    {
        AtomicOutput a(out);
        std::ofstream(a.temporaryPath()) << "new";
        a.commit();
    }
    std::ifstream in2(out);
    in2 >> s;
    EXPECT_EQ(s, "new");
    EXPECT_EQ(entries(), 1u);
    // The replacement keeps the permissions of the file it replaced.
    EXPECT_EQ(fs::status(out).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(AtomicOutputTest, NameOfTheLongestLengthIsSaved) {
    // 251 letters and ".pbm" make 255 bytes, the usual limit for one file name. A temporary name
    // formed by lengthening this one could not be created.
    const std::string out = (dir_ / (std::string(251, 'n') + ".pbm")).string();
    {
        AtomicOutput a(out);
        std::ofstream(a.temporaryPath()) << "new";
        a.commit();
    }
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicOutputTest, PipeIsNotReplaced) {
    const std::string out = (dir_ / "pipe").string();
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    {
        AtomicOutput a(out);
        std::ofstream(a.temporaryPath()) << "new";
        // The refusal comes at commit, after the temporary file was filled. The single entry
        // counted afterwards is the pipe, so the temporary file must be gone by then.
        EXPECT_THROW(a.commit(), Error);
    }
    EXPECT_TRUE(fs::is_fifo(out));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicOutputTest, MissingFolderIsNamed) {
    try {
        AtomicOutput a((dir_ / "nowhere" / "x.pbm").string());
        FAIL() << "created a file in a missing folder";
    } catch (const Error &e) {
        EXPECT_NE(std::string(e.what()).find("cannot create a file in"), std::string::npos);
    }
}

}  // namespace
}  // namespace calsg4
