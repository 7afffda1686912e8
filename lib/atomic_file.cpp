#include "lib/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/bitmap.h"

namespace calsg4 {
namespace {

// The file creation mask, once a program has recorded it (reading the mask
// means setting it, which is safe only before threads start); -1 until then.
std::atomic<int> gUmask{-1};

// The mask as the kernel reports it (Linux 4.7 and later), for hosts that
// never recorded it: a library user, a Python process. 022 when unknown.
mode_t currentUmask() {
    const int recorded = gUmask.load();
    if (recorded >= 0) {
        return static_cast<mode_t>(recorded);
    }
    std::FILE *f = std::fopen("/proc/self/status", "re");
    if (f == nullptr) {
        return 022;
    }
    char line[256];
    unsigned value = 022;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            break;
        }
    }
    std::fclose(f);
    return static_cast<mode_t>(value & 0777);
}

// The temporary files in the making, for the signal handler to remove when
// the program is interrupted. Each slot holds a path owned by a live
// AtomicOutput; unlink is safe to call from a signal handler.
constexpr size_t kSlots = 1024;
std::array<std::atomic<const char *>, kSlots> gTemporaries{};

size_t registerTemporary(const char *path) {
    for (size_t i = 0; i < kSlots; ++i) {
        const char *expected = nullptr;
        if (gTemporaries[i].compare_exchange_strong(expected, path)) {
            return i;
        }
    }
    return kSlots;  // more files in flight than slots: not cleaned on a signal
}

void releaseTemporary(size_t slot) {
    if (slot < kSlots) {
        gTemporaries[slot].store(nullptr);
    }
}

extern "C" void removeTemporariesAndDie(int sig) {
    for (auto &slot : gTemporaries) {
        const char *p = slot.load();
        if (p != nullptr) {
            ::unlink(p);
        }
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void installInterruptCleanup() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) {
            continue;  // keep a signal the caller chose to ignore ignored
        }
        struct sigaction sa {};
        sa.sa_handler = removeTemporariesAndDie;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

void recordUmask() {
    mode_t m = ::umask(022);
    ::umask(m);
    gUmask = static_cast<int>(m);
}

namespace {

std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a save to `path` replaces: `path` itself, or, when it is a
// symbolic link, the file the chain of links ends at (which need not exist
// yet: a dangling link's target is created).
std::string finalTarget(const std::string &path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return at;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
            throw Error(ErrorCode::kIo, "cannot read the symbolic link " + at + ": " +
                                            std::strerror(n < 0 ? errno : ENAMETOOLONG));
        }
        std::string target(buf.data(), static_cast<size_t>(n));
        if (target.empty()) {
            throw Error(ErrorCode::kIo, "the symbolic link " + at + " is empty");
        }
        std::string folder = folderOf(at);
        at = target[0] == '/' ? target : (folder == "/" ? "" : folder) + "/" + target;
    }
    throw Error(ErrorCode::kIo,
                std::string("the output is a loop of symbolic links: ") + std::strerror(ELOOP));
}

std::string says(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

void ignoreFileSizeSignal() {
    // Beyond the file size limit (ulimit -f) a write then fails with EFBIG,
    // as on a full disk, instead of the signal ending the program with the
    // temporary file left behind.
    ::signal(SIGXFSZ, SIG_IGN);
}

AtomicOutput::AtomicOutput(const std::string &destination)
    : destination_(finalTarget(destination)) {
    const std::string dir = folderOf(destination_);
    const std::string base = destination_.substr(destination_.rfind('/') + 1);
    if (base.empty() || base == "." || base == "..") {
        throw Error(ErrorCode::kIo, "the output name is a folder, not a file");
    }
    // The temporary's name must fit wherever the destination's does: only the
    // start of a long name is kept in it.
    std::string pattern = (dir == "/" ? "" : dir) + "/." + base.substr(0, 100) + ".calsg4-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw Error(ErrorCode::kIo, "cannot create a file in " + dir + ": " + std::strerror(errno));
    }
    temp_ = buf.data();
    slot_ = registerTemporary(temp_.c_str());
}

AtomicOutput::~AtomicOutput() {
    if (!committed_) {
        ::unlink(temp_.c_str());
    }
    releaseTemporary(slot_);
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void AtomicOutput::commit() {
    struct stat st {};
    mode_t mode = 0666 & ~currentUmask();
    if (::stat(destination_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw Error(ErrorCode::kIo, "the output is a folder");
        }
        if (!S_ISREG(st.st_mode)) {
            // A device, pipe or socket is never replaced by a file.
            throw Error(ErrorCode::kIo,
                        "the output is not a regular file (a device, pipe or socket)");
        }
        // The owner and group of the file replaced, where this process may
        // give them (root may; an owner may give a group it belongs to);
        // otherwise the new file is the process's, as any file it creates.
        bool groupKept = ::fchown(fd_, st.st_uid, st.st_gid) == 0 ||
                         ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) == 0;
        // Its permissions, but never set-user-ID or set-group-ID on content
        // that another program wrote.
        mode = st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
        if (!groupKept) {
            // The file's group is now the process's: give it no more than
            // everyone else had, not what the old group had.
            mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | ((mode & S_IRWXO) << 3);
        }
    }
    if (::fchmod(fd_, mode) != 0) {
        throw Error(ErrorCode::kIo, says("cannot set the output's permissions"));
    }
    // On disk before it takes the destination's name, so that a power cut
    // leaves the old file or the new one, never an empty one.
    if (::fsync(fd_) != 0) {
        throw Error(ErrorCode::kIo, says("cannot write the output to disk"));
    }
    if (::rename(temp_.c_str(), destination_.c_str()) != 0) {
        throw Error(ErrorCode::kIo, says("cannot put the output in place"));
    }
    committed_ = true;
    // And the rename itself on disk. Some file systems cannot flush a
    // folder (EINVAL); the file is in place all the same.
    int dir = ::open(folderOf(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        int rc = ::fsync(dir);
        int err = errno;
        ::close(dir);
        if (rc != 0 && err != EINVAL && err != EROFS) {
            errno = err;
            throw Error(ErrorCode::kIo, says("cannot write the output's folder to disk"));
        }
    }
}

}  // namespace calsg4
