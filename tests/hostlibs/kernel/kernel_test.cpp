// Tests of the kernel services over POSIX: flag and permission translation,
// transfers that loop to the count, 32-bit positions, memory, and handles
// used from several threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel.h"

namespace {

namespace fs = std::filesystem;

// Each test drives the host file and memory calls against real files and checks results, positions
// and bytes on disk. The fixture gives every file test a fresh temporary directory, so tests share
// no files and removal of that directory cleans up after them. A typical test puts bytes in place
// with putFile, opens them through hostFileOpen, works on the handle, closes it and then compares
// the file through fileBytes, which bypasses the kernel calls. Tests with a second thread join it
// before they read what it left behind.
class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated copy of
        // the pattern rather than the string itself.
        std::string pattern = (fs::temp_directory_path() / "calsg4-kernel-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name.data();
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string &leaf) const { return (dir_ / leaf).string(); }

    void putFile(const std::string &leaf, const std::string &bytes) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement, and
        // a hostFileOpen that follows sees all the bytes. An existing file is replaced.
        std::ofstream(path(leaf), std::ios::binary) << bytes;
    }

    std::string fileBytes(const std::string &leaf) const {
        std::string bytes(static_cast<size_t>(fs::file_size(path(leaf))), '\0');
        std::ifstream in(path(leaf), std::ios::binary);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

    fs::path dir_;
};

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
  public:
    // umask returns the previous mask while setting the new one, which is the only way it is read
    // here. The mask belongs to the whole process, so no other thread should be creating files
    // while one of these objects lives.
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    // A copy would put the old mask back a second time, possibly after another mask had been set.
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

  private:
    mode_t old_;
};

mode_t modeOf(const std::string &name) {
    struct stat info {};
    EXPECT_EQ(stat(name.c_str(), &info), 0);
    // Drops the file type bits of st_mode, so that the result compares directly with values such
    // as 0644.
    return info.st_mode & 07777;
}

TEST_F(KernelTest, CreatedFileIsReadableAndWritableLessTheUmask) {
    // The expected mode is the translated permission with the mask bits cleared: write permission
    // gives 0666, and 0666 less 022 is 0644. Read permission alone gives 0444, from which 022
    // takes nothing.
    struct Case {
        mode_t mask;
        int32_t permission;
        mode_t expected;
    };
    const Case cases[] = {
        {022, HOST_PERMISSION_WRITE, 0644},
        {077, HOST_PERMISSION_WRITE, 0600},
        {0, HOST_PERMISSION_WRITE, 0666},
        {022, HOST_PERMISSION_WRITE | HOST_PERMISSION_READ, 0644},
        {022, HOST_PERMISSION_READ, 0444},
    };
    int n = 0;
    for (const Case &c : cases) {
        ScopedUmask mask(c.mask);
        // A new name for each case, because the mode is applied only when the open creates the
        // file.
        std::string name = path("created" + std::to_string(n++));
        HostFile file = hostFileOpen(name.c_str(), 0x102, c.permission);
        ASSERT_GE(file, 0);
        // This holds for the 0444 case too: the mode of a newly created file governs later opens,
        // not the handle that created it.
        EXPECT_EQ(hostFileWrite(file, "abc", 3), 3);
        hostFileClose(file);
        EXPECT_EQ(modeOf(name), c.expected) << "umask " << std::oct << c.mask;
    }
}

TEST_F(KernelTest, CreateKeepsAnExistingFileAndTruncateEmptiesIt) {
    putFile("old", "0123456789");
    HostFile file = hostFileOpen(path("old").c_str(), 0x102, 0x80);
    ASSERT_GE(file, 0);
    EXPECT_EQ(hostFileWrite(file, "ab", 2), 2);
    hostFileClose(file);
    EXPECT_EQ(fileBytes("old"), "ab23456789");

    // 0x302 adds 0x200 to the flags used above. That bit empties the file, so two written bytes
    // are all that remain instead of overwriting the first two of ten.
    file = hostFileOpen(path("old").c_str(), 0x302, 0x80);
    ASSERT_GE(file, 0);
    EXPECT_EQ(hostFileWrite(file, "xy", 2), 2);
    hostFileClose(file);
    EXPECT_EQ(fileBytes("old"), "xy");
}

TEST_F(KernelTest, ReadOnlyOpenReadsAndRefusesWrites) {
    putFile("data", "hello");
    HostFile file = hostFileOpen(path("data").c_str(), 0, 0x100);
    ASSERT_GE(file, 0);
    // A write refused by the open mode returns 0, whereas an unknown handle gives -1. The position
    // stays at 0, so the read below still gets the whole word.
    EXPECT_EQ(hostFileWrite(file, "x", 1), 0);
    char buffer[8] = {};
    EXPECT_EQ(hostFileRead(file, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    hostFileClose(file);
    EXPECT_EQ(fileBytes("data"), "hello");
}

TEST_F(KernelTest, RefusedOpens) {
    putFile("data", "hello");
    std::string existing = path("data");
    struct Case {
        const char *name;
        int32_t flags;
        int32_t permission;
    };
    // The table keeps bare pointers into these strings, so they must outlive it.
    std::string missing = path("missing");
    std::string dir = dir_.string();
    const Case cases[] = {
        {nullptr, 0, 0x100},
        {"", 0x102, 0x80},
        {existing.c_str(), 0x0001, 0x100},          // write-only bit of the convention
        {existing.c_str(), 0x0008, 0x100},          // append
        {existing.c_str(), 0x0400, 0x100},          // exclusive create
        {existing.c_str(), 0x8000, 0x100},          // binary mode flag
        {existing.c_str(), 0x0002 | 0x4000, 0x80},  // text mode flag
        {existing.c_str(), 0x0200, 0x100},          // truncate without read/write
        {existing.c_str(), 0x0002, 0x01},           // unknown permission bit
        {missing.c_str(), 0, 0x100},                // no such file, no create
        {dir.c_str(), 0, 0x100},                    // a directory
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hostFileOpen(c.name, c.flags, c.permission), -1)
            << (c.name ? c.name : "(null)") << " flags " << std::hex << c.flags;
    }
    // A refusal must come before any effect on disk: the row with 0x0200 alone would otherwise
    // have emptied this file.
    EXPECT_EQ(fileBytes("data"), "hello");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(KernelTest, ReadsComeUpShortAtTheEndOfTheFile) {
    putFile("data", "0123456789");
    HostFile file = hostFileOpen(path("data").c_str(), 0, 0x100);
    ASSERT_GE(file, 0);
    char buffer[32] = {};
    EXPECT_EQ(hostFileRead(file, buffer, 4), 4);
    EXPECT_EQ(hostFileRead(file, buffer, 32), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(hostFileRead(file, buffer, 32), 0);
    EXPECT_EQ(hostFileRead(file, buffer, 0), 0);
    // A negative count on a good handle transfers nothing and returns 0, not -1.
    EXPECT_EQ(hostFileRead(file, buffer, -1), 0);
    hostFileClose(file);
}

TEST_F(KernelTest, SeeksFromEachOriginAndRefusesPositionsOutsideThirtyTwoBits) {
    putFile("data", "0123456789");
    HostFile file = hostFileOpen(path("data").c_str(), 0x2, 0x100);
    ASSERT_GE(file, 0);
    EXPECT_EQ(hostFileSeek(file, 3, HOST_SEEK_SET), 3);
    EXPECT_EQ(hostFileSeek(file, 2, HOST_SEEK_CUR), 5);
    EXPECT_EQ(hostFileSeek(file, -4, HOST_SEEK_CUR), 1);
    EXPECT_EQ(hostFileSeek(file, 0, HOST_SEEK_END), 10);
    EXPECT_EQ(hostFileSeek(file, -3, HOST_SEEK_END), 7);
    char c = 0;
    EXPECT_EQ(hostFileRead(file, &c, 1), 1);
    EXPECT_EQ(c, '7');

    // Refusals leave the position where it was.
    EXPECT_EQ(hostFileSeek(file, -1, HOST_SEEK_SET), -1);
    // The one-byte read moved the position from 7 to 8, so going back 9 would land on -1.
    EXPECT_EQ(hostFileSeek(file, -9, HOST_SEEK_CUR), -1);
    // Origins 3 and -1 lie outside the accepted values, even though an offset of 0 would be
    // harmless.
    EXPECT_EQ(hostFileSeek(file, 0, 3), -1);
    EXPECT_EQ(hostFileSeek(file, 0, -1), -1);
    EXPECT_EQ(hostFileSeek(file, 0, HOST_SEEK_CUR), 8);

    // A position past the end of the ten-byte file is allowed. INT32_MAX is the highest one, so
    // one step further, or INT32_MAX counted from the end at 10, is refused.
    EXPECT_EQ(hostFileSeek(file, INT32_MAX, HOST_SEEK_SET), INT32_MAX);
    EXPECT_EQ(hostFileSeek(file, 1, HOST_SEEK_CUR), -1);
    EXPECT_EQ(hostFileSeek(file, INT32_MAX, HOST_SEEK_END), -1);
    EXPECT_EQ(hostFileSeek(file, 0, HOST_SEEK_CUR), INT32_MAX);
    // Nothing can be written or read at the last position.
    EXPECT_EQ(hostFileWrite(file, "x", 1), 0);
    EXPECT_EQ(hostFileRead(file, &c, 1), 0);
    hostFileClose(file);
}

TEST_F(KernelTest, AWriteThatWouldPassThePositionLimitComesUpShort) {
    HostFile file = hostFileOpen(path("big").c_str(), 0x302, 0x80);
    ASSERT_GE(file, 0);
    ASSERT_EQ(hostFileSeek(file, INT32_MAX - 3, HOST_SEEK_SET), INT32_MAX - 3);
    // Starting at INT32_MAX - 3 leaves room for three bytes, so "012" is written and the other
    // seven are dropped. The file then ends exactly at INT32_MAX, the last end a seek can still
    // report.
    EXPECT_EQ(hostFileWrite(file, "0123456789", 10), 3);
    EXPECT_EQ(hostFileSeek(file, 0, HOST_SEEK_CUR), INT32_MAX);
    EXPECT_EQ(hostFileSeek(file, 0, HOST_SEEK_END), INT32_MAX);
    ASSERT_EQ(hostFileSeek(file, -3, HOST_SEEK_END), INT32_MAX - 3);
    char buffer[10] = {};
    EXPECT_EQ(hostFileRead(file, buffer, 10), 3);
    EXPECT_EQ(std::string(buffer, 3), "012");
    hostFileClose(file);
}

TEST_F(KernelTest, AFileOfMoreThanTwoGibibytesOpensAndItsFirstBytesAreReachable) {
    putFile("huge", "head");
    // The shift is done in off_t because 3 << 30 is 3221225472, which does not fit in a 32-bit
    // int.
    ASSERT_EQ(truncate(path("huge").c_str(), off_t{3} << 30), 0);  // sparse
    HostFile file = hostFileOpen(path("huge").c_str(), 0, 0x100);
    ASSERT_GE(file, 0);
    EXPECT_EQ(hostFileSeek(file, 0, HOST_SEEK_END), -1);  // the end lies past INT32_MAX
    char buffer[8] = {};
    // The refused seek to the end must have left the position at 0, or these would not be the
    // first bytes.
    EXPECT_EQ(hostFileRead(file, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "head");
    ASSERT_EQ(hostFileSeek(file, INT32_MAX - 2, HOST_SEEK_SET), INT32_MAX - 2);
    // The file goes on well past this point, but only two positions remain below the limit, so the
    // read stops there and not at the end of the file.
    EXPECT_EQ(hostFileRead(file, buffer, 8), 2);
    hostFileClose(file);
}

TEST_F(KernelTest, TransfersLoopUntilTheCount) {
    // A pipe delivers its bytes in pieces; one read must gather them all.
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    constexpr int kPieces = 16;
    constexpr int kPiece = 4096;
    std::thread writer([&] {
        HostFile out = hostFileOpen(fifo.c_str(), 0x2, 0x80);
        ASSERT_GE(out, 0);
        std::vector<uint8_t> piece(kPiece);
        for (int i = 0; i < kPieces; ++i) {
            std::memset(piece.data(), i, piece.size());
            ASSERT_EQ(hostFileWrite(out, piece.data(), kPiece), kPiece);
            // The pause spreads the pieces out, so that the reader is likely to find the pipe
            // holding less than it asked for.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        hostFileClose(out);
    });
    HostFile in = hostFileOpen(fifo.c_str(), 0, 0x100);
    ASSERT_GE(in, 0);
    // The extra 100 bytes ask for more than is ever sent. The read therefore ends only when the
    // writer closes the pipe, and returns 65536 of the 65636 requested.
    std::vector<uint8_t> all(kPieces * kPiece + 100);
    EXPECT_EQ(hostFileRead(in, all.data(), static_cast<int32_t>(all.size())), kPieces * kPiece);
    writer.join();
    hostFileClose(in);
    // The first and last byte of each piece show that the pieces were joined in order with no gap
    // or overlap.
    for (int i = 0; i < kPieces; ++i) {
        EXPECT_EQ(all[static_cast<size_t>(i) * kPiece], i);
        EXPECT_EQ(all[static_cast<size_t>(i) * kPiece + kPiece - 1], i);
    }
}

TEST_F(KernelTest, UnknownAndClosedHandlesAreRefused) {
    putFile("data", "abc");
    HostFile file = hostFileOpen(path("data").c_str(), 0, 0x100);
    ASSERT_GE(file, 0);
    hostFileClose(file);
    char c;
    for (HostFile h : {file, HostFile{-1}, HostFile{0}, HostFile{12345}, HostFile{INT32_MAX}}) {
        EXPECT_EQ(hostFileRead(h, &c, 1), -1) << h;
        EXPECT_EQ(hostFileWrite(h, &c, 1), -1) << h;
        EXPECT_EQ(hostFileSeek(h, 0, HOST_SEEK_SET), -1) << h;
        hostFileClose(h);  // does nothing
    }
    // A freed handle is given out again.
    HostFile again = hostFileOpen(path("data").c_str(), 0, 0x100);
    // A handle value is therefore not unique over time: an old copy kept after the close would now
    // refer to the new open.
    EXPECT_EQ(again, file);
    hostFileClose(again);
}

// The number of the system call the thread `tid` of this process is in,
// or -1 while it runs outside one or when the system does not tell (a
// thread asking about itself sees the read that asks).
long blockedSyscall(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    in >> number;
    return number;
}

TEST_F(KernelTest, AHandleClosedWhileAnotherThreadReadsOnItNeverReachesAnotherFile) {
    // A read of 8 bytes from a pipe blocks after the first 4; the handle is
    // closed meanwhile and another file opened. The read must go on with
    // the pipe, never with the other file, whatever number it got.
    if (blockedSyscall(static_cast<pid_t>(syscall(SYS_gettid))) == -1) {
        GTEST_SKIP() << "no /proc/self/task/<tid>/syscall to tell when the reader blocks";
    }
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for both reading and writing does not wait for a peer on Linux. It also
    // provides the writer that the read-only open below would otherwise wait for on this same
    // thread.
    int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    HostFile pipe = hostFileOpen(fifo.c_str(), 0, 0x100);
    ASSERT_GE(pipe, 0);
    putFile("other", "ABCDEFGH");

    std::atomic<pid_t> readerId{0};
    char got[8] = {};
    int32_t count = -2;  // written by the reader only, read after the join
    std::thread reader([&] {
        readerId = static_cast<pid_t>(syscall(SYS_gettid));
        count = hostFileRead(pipe, got, 8);
    });
    // Zero means that the reader has not yet published its thread id.
    while (readerId == 0 || blockedSyscall(readerId) != SYS_read) {
        std::this_thread::yield();
    }
    hostFileClose(pipe);
    // Opened after the close so that it can receive whatever number the close released, which is
    // the case under test.
    HostFile other = hostFileOpen(path("other").c_str(), 0, 0x100);
    ASSERT_GE(other, 0);
    // Four bytes, then the end of the pipe.
    ASSERT_EQ(write(writer, "pipe", 4), 4);
    // This is the last writing end. While it stayed open, the reader would keep waiting for the
    // other four bytes and the join would never return.
    close(writer);
    reader.join();
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(got, 4), "pipe");
    char back[8] = {};
    // All eight bytes from the start show that the pipe read did not move this file's position.
    EXPECT_EQ(hostFileRead(other, back, 8), 8);
    EXPECT_EQ(std::string(back, 8), "ABCDEFGH");
    hostFileClose(other);
}

TEST(KernelMemory, AllocationsAndRelease) {
    // A size of zero still gives a pointer, so null can be taken to mean failure.
    void *empty = hostMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    hostMemFree(empty);
    void *emptyZeroed = hostMemAllocZeroed(0, 8);
    EXPECT_NE(emptyZeroed, nullptr);
    hostMemFree(emptyZeroed);
    hostMemFree(nullptr);

    auto *zeroed = static_cast<uint8_t *>(hostMemAllocZeroed(1000, 33));
    ASSERT_NE(zeroed, nullptr);
    for (size_t i = 0; i < 33000; ++i) {
        ASSERT_EQ(zeroed[i], 0) << i;
    }
    hostMemFree(zeroed);

    // Each product overflows size_t. Here and in the last case it wraps to 0, which would pass for
    // an empty request and succeed; SIZE_MAX times itself wraps to 1.
    EXPECT_EQ(hostMemAllocZeroed(SIZE_MAX / 2 + 1, 2), nullptr);
    EXPECT_EQ(hostMemAllocZeroed(SIZE_MAX, SIZE_MAX), nullptr);
    EXPECT_EQ(hostMemAllocZeroed((SIZE_MAX >> 31) + 1, size_t{1} << 31), nullptr);
}

TEST_F(KernelTest, ThreadsWorkOnDifferentHandlesAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    constexpr int32_t kBlock = 64 * 1024;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            std::string name = path("thread" + std::to_string(t));
            std::vector<uint8_t> block(kBlock), back(kBlock);
            for (int round = 0; round < kRounds; ++round) {
                HostFile file = hostFileOpen(name.c_str(), 0x302, 0x80);
                if (file < 0) {
                    ++failures;
                    return;
                }
                for (int32_t i = 0; i < kBlock; ++i) {
                    // The last two terms give each thread and round its own offset: round stays
                    // below 31 and the sum reaches at most 7 * 31 + 19 = 236, so no two wrap to
                    // the same byte. Data from another thread or an earlier round would not match.
                    block[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + t * 31 + round);
                }
                // The order matters, since && stops at the first failure: two blocks are written,
                // the second is read back from 65536, and the position must then be 131072.
                bool ok = hostFileWrite(file, block.data(), kBlock) == kBlock &&
                          hostFileWrite(file, block.data(), kBlock) == kBlock &&
                          hostFileSeek(file, kBlock, HOST_SEEK_SET) == kBlock &&
                          hostFileRead(file, back.data(), kBlock) == kBlock && back == block &&
                          hostFileSeek(file, 0, HOST_SEEK_CUR) == 2 * kBlock;
                hostFileClose(file);
                if (!ok) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Workers only count failures, and the check waits until all of them are joined.
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
