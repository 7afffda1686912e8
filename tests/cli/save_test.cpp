// The atomic save as the files around OUT see it: symbolic links, owners,
// permission bits, hard links, flushing, and sizes a kind cannot hold.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/cli/run_program.h"
#include "tests/cli/test_images.h"

namespace calsg4::testing {
namespace {

class SaveTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        writePbm(noiseBitmap(40, 30, 3), path("in.pbm"));
    }
    // The temporary files of saves left anywhere in `folder`.
    static int temporaries(const fs::path &folder) {
        int n = 0;
        for (const auto &e : fs::directory_iterator(folder)) {
            n += e.path().filename().string().find(".calsg4-") != std::string::npos ? 1 : 0;
        }
        return n;
    }
    struct stat statOf(const std::string &p) const {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st;
    }
};

TEST_F(SaveTest, SymbolicLinkIsFollowedAndStaysALink) {
    fs::create_directories(path("real"));
    struct Case {
        const char *what;
        std::string link;     // the OUT given
        std::string target;   // what the link says
        std::string written;  // the file that must get the image
        bool exists;          // whether that file exists before
    };
    const Case cases[] = {
        {"relative target", "rel.pbm", "real/a.pbm", path("real/a.pbm"), true},
        {"absolute target", "abs.pbm", path("real/b.pbm"), path("real/b.pbm"), true},
        {"dangling link", "dangling.pbm", "real/new.pbm", path("real/new.pbm"), false},
        {"link to a link", "chain.pbm", "rel.pbm", path("real/a.pbm"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.exists && !fs::exists(c.written)) {
            std::ofstream(c.written) << "old";
        }
        fs::create_symlink(c.target, path(c.link));
        RunResult r = calsg4("convert " + quote(path("in.pbm")) + " " + quote(path(c.link)));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(path(c.link)));
        EXPECT_EQ(fs::read_symlink(path(c.link)).string(), c.target);
        EXPECT_TRUE(samePixels(readBack(c.written), readBack(path("in.pbm"))));
        EXPECT_EQ(temporaries(dir_), 0);
        EXPECT_EQ(temporaries(path("real")), 0);
    }
}

TEST_F(SaveTest, OwnerAndGroupAreKeptAndSetIdBitsDropped) {
    std::ofstream(path("out.pbm")) << "old";
    ASSERT_EQ(::chmod(path("out.pbm").c_str(), 06754), 0);
    const bool root = ::geteuid() == 0;
    const struct passwd *nobody = ::getpwnam("nobody");
    if (root) {
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown(path("out.pbm").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    RunResult r = calsg4("convert " + quote(path("in.pbm")) + " " + quote(path("out.pbm")));
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st = statOf(path("out.pbm"));
    EXPECT_EQ(st.st_mode & 07777, 0754u);
    if (root) {
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        EXPECT_EQ(st.st_gid, nobody->pw_gid);
    } else {
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    if (!root) {
        return;
    }
    // A user who may replace a file (the folder is theirs to write) but not
    // give its group: the new file is theirs, and their group gets no more
    // than everyone else had (r--), not the old group's rw-.
    std::ofstream(path("shared.pbm")) << "old";
    ASSERT_EQ(::chmod(path("shared.pbm").c_str(), 0664), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    r = shell("setpriv --reuid=nobody --regid=" + std::to_string(nobody->pw_gid) +
              " --clear-groups " + quote(programPath()) + " convert " + quote(path("in.pbm")) +
              " " + quote(path("shared.pbm")));
    ASSERT_EQ(r.status, 0) << r.err;
    st = statOf(path("shared.pbm"));
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nobody->pw_gid);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(SaveTest, HardLinkedOutputIsSplit) {
    std::ofstream(path("out.pbm")) << "old";
    fs::create_hard_link(path("out.pbm"), path("other.pbm"));
    RunResult r = calsg4("convert " + quote(path("in.pbm")) + " " + quote(path("out.pbm")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(samePixels(readBack(path("out.pbm")), readBack(path("in.pbm"))));
    EXPECT_EQ(slurp(path("other.pbm")), "old");
    EXPECT_EQ(statOf(path("out.pbm")).st_nlink, 1u);
}

// The new content reaches the disk before it takes OUT's name, and the
// rename before the program says it is done.
TEST_F(SaveTest, TemporaryIsFlushedBeforeTheRenameAndTheFolderAfter) {
    // (LeakSanitizer cannot work under ptrace: no leak check in this run.)
    RunResult r = shell(
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
        "strace -f -qq -e trace=fsync,rename,renameat,renameat2 -o " +
        quote(path("trace")) + " " + quote(programPath()) + " convert " + quote(path("in.pbm")) +
        " " + quote(path("out.cal")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string trace = slurp(path("trace"));
    size_t rename = trace.find("rename");
    ASSERT_NE(rename, std::string::npos) << trace;
    size_t before = trace.rfind("fsync(", rename);
    size_t after = trace.find("fsync(", rename);
    EXPECT_NE(before, std::string::npos) << trace;
    EXPECT_NE(after, std::string::npos) << trace;
    EXPECT_EQ(trace.find("= -1", after), std::string::npos) << trace;
}

// A full disk: a file system of 64 KiB (tmpfs, mounted where the test may)
// that the image does not fit. The message names OUT in the system's words,
// the old OUT stays, and no temporary file is left.
TEST_F(SaveTest, FullDiskFailsNamingTheOutput) {
    writePbm(noiseBitmap(1504, 1504, 7, 50), path("noise.pbm"));
    fs::create_directories(path("small"));
    if (shell("mount -t tmpfs -o size=64k calsg4-test " + quote(path("small"))).status != 0) {
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    }
    struct Unmount {
        std::string command;
        fs::path scratch;
        ~Unmount() { runShell(command, scratch); }
    } unmount{"umount " + quote(path("small")), dir_};
    std::ofstream(path("small/out.cal")) << "keep me";
    for (const char *kind : {"cals", "cals-tiled", "g4-tiled", "tiff", "png", "pbm"}) {
        SCOPED_TRACE(kind);
        RunResult r = calsg4("convert --to " + std::string(kind) + " " + quote(path("noise.pbm")) +
                             " " + quote(path("small/out.cal")));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("calsg4: " + path("small/out.cal") + ": cannot write", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
        EXPECT_EQ(slurp(path("small/out.cal")), "keep me");
        EXPECT_EQ(temporaries(path("small")), 0);
    }
}

TEST_F(SaveTest, TiledG4SaysWhichSideIsTooLarge) {
    struct Case {
        int32_t width, height;
        const char *words;  // "" when the save succeeds
    };
    const Case cases[] = {
        {65528, 1, ""},
        {65535, 1, "the width 65535 pads to 65536 pixels, over the 65528"},
        {65529, 1, "the width 65529 pads to 65536 pixels, over the 65528"},
        {8, 65535, ""},
        {8, 65536, "the height 65536 is over the 65535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        writePbm(noiseBitmap(c.width, c.height, 5, 1), path("wide.pbm"));
        std::ofstream(path("out.g4")) << "old";
        RunResult r = calsg4("convert --to g4-tiled " + quote(path("wide.pbm")) + " " +
                             quote(path("out.g4")));
        if (c.words[0] == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(path("out.g4") + ": cannot be written as g4-tiled: " + c.words),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(path("out.g4")), "old");
        EXPECT_EQ(temporaries(dir_), 0);
    }
}

}  // namespace
}  // namespace calsg4::testing
