// fuzz_support.cpp - the scratch file and the check of fuzz_support.h.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

void fail(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

ScratchFile &ScratchFile::instance() {
    // Built on the first call and kept until exit, so its descriptor must already be open before a
    // lowestFreeDescriptor baseline is taken.
    static ScratchFile file;
    return file;
}

ScratchFile::ScratchFile() {
#if defined(__linux__)
    fd_ = memfd_create("calsg4-fuzz", MFD_CLOEXEC);
    // A failed memfd_create is not fatal; control falls through to the temporary file.
    if (fd_ >= 0) {
        name_ = "/proc/self/fd/" + std::to_string(fd_);
        return;
    }
#endif
    const char *dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/calsg4-fuzz-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, terminated buffer, from
    // which the final name is then read.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    fd_ = mkstemp(buffer.data());
    if (fd_ < 0)
        fail(__FILE__, __LINE__, "cannot create the scratch file");
    name_ = buffer.data();
    // Tells the destructor to unlink; a memfd has no directory entry to remove.
    temporary_ = true;
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0)
        close(fd_);
    if (temporary_)
        unlink(name_.c_str());
}

void ScratchFile::set(const uint8_t *data, size_t size) {
    // Without this, a 10-byte input after a 100-byte one would keep 90 stale bytes.
    clear();
    size_t done = 0;
    while (done < size) {
        // A short write just moves the offset on; zero counts as failure, or the loop might never
        // end.
        ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            fail(__FILE__, __LINE__, "cannot write the scratch file");
        done += static_cast<size_t>(n);
    }
}

void ScratchFile::clear() {
    if (ftruncate(fd_, 0) != 0)
        fail(__FILE__, __LINE__, "cannot truncate the scratch file");
}

std::vector<uint8_t> ScratchFile::contents() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        fail(__FILE__, __LINE__, "cannot stat the scratch file");
    // The size is taken once, and an empty file gives an empty vector without any read.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0)
            fail(__FILE__, __LINE__, "cannot read the scratch file");
        done += static_cast<size_t>(n);
    }
    return bytes;
}

int lowestFreeDescriptor() {
    // dup and open both return the lowest free number, so open can stand in when descriptor 0 is
    // closed. The probe is closed at once, leaving the number free again; -1 means both failed.
    int fd = dup(0);
    if (fd < 0)
        fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
    return fd;
}

}  // namespace fuzz
