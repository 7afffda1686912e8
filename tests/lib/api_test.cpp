// The library's API: every kind through every source and destination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "calsg4/calsg4.hpp"
#include "cli/test_images.h"

namespace calsg4 {
namespace {

namespace fs = std::filesystem;
using testing::drawingBitmap;

// Fixture that gives a test a directory of its own under the system's temporary directory, made
// before the test body and removed with its contents afterwards.
class ApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name together keep tests run at the same time in separate
        // processes out of one another's directory.
        dir_ = fs::temp_directory_path() /
               ("calsg4-api-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty vector, so a
// missing output shows up as a failed comparison, not as an exception here.
std::vector<uint8_t> fileBytes(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST_F(ApiTest, EveryKindThroughMemoryPathAndDescriptor) {
    Image src = drawingBitmap(704, 530, 3);
    src.xDpi = src.yDpi = 300;
    for (Kind kind :
         {Kind::kCals, Kind::kCalsTiled, Kind::kG4Tiled, Kind::kPbm, Kind::kPng, Kind::kTiff}) {
        SCOPED_TRACE(kindName(kind));
        WriteOptions wo;
        wo.kind = kind;
        std::vector<uint8_t> bytes;
        write(Destination::memory(bytes), src, wo);
        ASSERT_FALSE(bytes.empty());

        // The same bytes through a named file.
        const std::string file = path(std::string("a") + kindExtension(kind));
        write(Destination::path(file), src, wo);
        // Holds only if writing the same image twice gives identical bytes, so output must not
        // vary with the time or the destination.
        EXPECT_EQ(fileBytes(file), bytes);

        Image fromMemory = read(Source::memory(bytes));
        Image fromPath = read(Source::path(file));
        EXPECT_TRUE(samePixels(fromMemory, src));
        EXPECT_TRUE(samePixels(fromPath, src));
        // PBM has no field for a density, so the 300 dpi set above cannot come back from it.
        if (kind != Kind::kPbm) {
            EXPECT_EQ(fromMemory.xDpi, 300);
        }

        // A pipe: read once, from the descriptor's position to its end.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // A pipe holds a limited amount, so writing everything before reading could block for
        // good. The feeder runs beside the read, and its close of the write end gives the reader
        // its end of input.
        std::thread feeder([&] {
            size_t done = 0;
            while (done < bytes.size()) {
                // A write to a pipe may take fewer bytes than offered; the loop goes on from the
                // count already taken.
                ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<size_t>(n);
            }
            ::close(fds[1]);
        });
        Image fromPipe = read(Source::descriptor(fds[0]));
        // Joined before the read end is closed: a write to a pipe with no reader raises SIGPIPE,
        // which by default ends the process.
        feeder.join();
        ::close(fds[0]);
        EXPECT_TRUE(samePixels(fromPipe, src));

        Info fi = info(Source::memory(bytes));
        EXPECT_EQ(fi.kind == Kind::kCalsTiled || fi.kind == kind, true);
        EXPECT_EQ(fi.width, 704);
        EXPECT_EQ(fi.height, 530);
    }
}

TEST_F(ApiTest, DescriptorDestinationAndUprightRead) {
    Image src = drawingBitmap(40, 24, 5);
    src.perspective = 8;
    WriteOptions wo;
    // A descriptor carries no file name whose extension could tell the kind, so it is set here.
    wo.kind = Kind::kCals;
    const std::string file = path("out.cal");
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    write(Destination::descriptor(fd), src, wo);
    ::close(fd);
    // Without the upright option the pixels come back as stored and the perspective is kept beside
    // them.
    Image stored = read(Source::path(file));
    EXPECT_EQ(stored.perspective, 8);
    EXPECT_TRUE(samePixels(stored, src));
    ReadOptions ro;
    ro.upright = true;
    Image page = read(Source::path(file), ro);
    EXPECT_EQ(page.perspective, 1);
    // Perspective 8 lies on its side, so turning it upright swaps the sides: 40 x 24 becomes 24
    // wide.
    EXPECT_EQ(page.width, 24);
    EXPECT_TRUE(samePixels(page, upright(std::move(stored))));
}

TEST_F(ApiTest, FailuresCarryTheirKind) {
    // Serves two cases: read without a limit it is a format error, but with a limit of 100 its
    // 3000 bytes must be reported as too large instead.
    const std::vector<uint8_t> junk(3000, 'x');
    struct Case {
        const char *what;
        std::function<void()> call;
        ErrorCode code;
    };
    Image src = drawingBitmap(8, 8, 1);
    std::vector<uint8_t> out;
    const Case cases[] = {
        {"not an image", [&] { read(Source::memory(junk)); }, ErrorCode::kFormat},
        {"missing file", [&] { read(Source::path(path("none.cal"))); }, ErrorCode::kIo},
        {"no kind", [&] { write(Destination::memory(out), src); }, ErrorCode::kArgument},
        {"over the input limit",
         [&] {
             ReadOptions ro;
             ro.maxInputBytes = 100;
             read(Source::memory(junk), ro);
         },
         ErrorCode::kTooLarge},
        {"empty image",
         [&] {
             WriteOptions wo;
             wo.kind = Kind::kPng;
             write(Destination::memory(out), Image{}, wo);
         },
         ErrorCode::kArgument},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            // Reached only when the call returns normally. An exception of a type other than Error
            // is not caught below and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const Error &e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
            EXPECT_STRNE(e.what(), "");
        }
    }
}

TEST_F(ApiTest, ARefusedWriteLeavesTheOldFile) {
    const std::string file = path("keep.png");
    { std::ofstream(file) << "old content"; }
    Image src = drawingBitmap(8, 8, 1);
    src.perspective = 9;  // not a perspective
    EXPECT_THROW(write(Destination::path(file), src), Error);
    // 11 is the length of "old content": a file truncated before the image was refused would have
    // size 0.
    EXPECT_EQ(fileBytes(file).size(), 11u);
}

TEST_F(ApiTest, ANewFileFollowsTheProcessUmaskWithoutPrepareProcess) {
    // A library user (a Python process, say) never records the mask.
    const mode_t old = ::umask(077);
    Image src = drawingBitmap(8, 8, 1);
    // No options are given: the kind has to come from the .png name.
    write(Destination::path(path("new.png")), src);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path("new.png").c_str(), &st), 0);
    // A file asked for with mode 0666 under mask 077 ends up as 0600. The mask belongs to the
    // whole process, so it is put back before the checks.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace calsg4
