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

std::atomic<mode_t> gUmask{022};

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
    gUmask = m;
}

AtomicOutput::AtomicOutput(std::string destination) : destination_(std::move(destination)) {
    std::string dir, base;
    size_t slash = destination_.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        base = destination_;
    } else {
        dir = slash == 0 ? "/" : destination_.substr(0, slash);
        base = destination_.substr(slash + 1);
    }
    if (base.empty()) {
        throw Error(ErrorCode::kIo, "the output name is a folder, not a file");
    }
    // The temporary's name must fit wherever the destination's does: only the
    // start of a long name is kept in it.
    std::string pattern = (dir == "/" ? "" : dir) + "/." + base.substr(0, 100) + ".calsg4-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) {
        throw Error(ErrorCode::kIo, "cannot create a file in " + dir + ": " + std::strerror(errno));
    }
    ::close(fd);
    temp_ = buf.data();
    slot_ = registerTemporary(temp_.c_str());
}

AtomicOutput::~AtomicOutput() {
    if (!committed_) {
        ::unlink(temp_.c_str());
    }
    releaseTemporary(slot_);
}

void AtomicOutput::commit() {
    struct stat st {};
    mode_t mode = 0666 & ~gUmask.load();
    if (::stat(destination_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw Error(ErrorCode::kIo, "the output is a folder");
        }
        if (!S_ISREG(st.st_mode)) {
            // A device, pipe or socket is never replaced by a file.
            throw Error(ErrorCode::kIo,
                        "the output is not a regular file (a device, pipe or socket)");
        }
        mode = st.st_mode & 07777;
    }
    if (::chmod(temp_.c_str(), mode) != 0) {
        throw Error(ErrorCode::kIo,
                    std::string("cannot set the output's permissions: ") + std::strerror(errno));
    }
    if (::rename(temp_.c_str(), destination_.c_str()) != 0) {
        throw Error(ErrorCode::kIo,
                    std::string("cannot put the output in place: ") + std::strerror(errno));
    }
    committed_ = true;
}

}  // namespace calsg4
