// kernel.cpp - the host's kernel services over POSIX.
//
// Files: handles are small integers (1, 2, ...) indexing a table of POSIX
// descriptors. The table is guarded by a mutex for open, close and look-up;
// the transfers themselves run outside the lock, so threads working on
// different handles never wait for one another. Each call holds its
// descriptor for as long as it runs: a handle closed meanwhile on another
// thread keeps its descriptor until that call ends, so the descriptor's
// number cannot be given to another file while a call still uses it. Open flags and permissions
// follow the host's C runtime convention and are translated here, never
// passed to open(2) as they stand. Positions are 32-bit: no seek, read or
// write goes past INT32_MAX.
//
// Memory: the C library's allocator, with a valid pointer for zero bytes
// and an overflow check on the zeroed allocation's multiplication.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "host/kernel.h"

namespace {

constexpr int32_t kKnownFlags = HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE;
constexpr int32_t kKnownPermissions = HOST_PERMISSION_WRITE | HOST_PERMISSION_READ;
constexpr int64_t kMaxPosition = INT32_MAX;

// An open descriptor, closed when the last call using it lets it go.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(fd_); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

using DescriptorRef = std::shared_ptr<Descriptor>;

// Handle h is slot h - 1; a free slot holds null.
class HandleTable {
  public:
    // Takes over fd (closing it on failure).
    HostFile add(int fd) {
        DescriptorRef descriptor;
        try {
            descriptor = std::make_shared<Descriptor>(fd);
        } catch (const std::bad_alloc &) {
            close(fd);
            return -1;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i] == nullptr) {
                slots_[i] = std::move(descriptor);
                return static_cast<HostFile>(i + 1);
            }
        }
        if (slots_.size() >= static_cast<size_t>(INT32_MAX - 1)) {
            return -1;
        }
        try {
            slots_.push_back(std::move(descriptor));
        } catch (const std::bad_alloc &) {
            return -1;
        }
        return static_cast<HostFile>(slots_.size());
    }

    // The descriptor behind a handle, or null.
    DescriptorRef find(HostFile file) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file < 1 || static_cast<size_t>(file) > slots_.size()) {
            return nullptr;
        }
        return slots_[static_cast<size_t>(file) - 1];
    }

    // Frees the handle's slot and returns its descriptor, or null.
    DescriptorRef remove(HostFile file) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file < 1 || static_cast<size_t>(file) > slots_.size()) {
            return nullptr;
        }
        return std::move(slots_[static_cast<size_t>(file) - 1]);
    }

  private:
    std::mutex mutex_;
    std::vector<DescriptorRef> slots_;
};

HandleTable &handles() {
    static HandleTable table;
    return table;
}

// How many of `count` bytes may be moved from the descriptor's current
// position without passing INT32_MAX. Descriptors without a position
// (pipes) have no limit.
int32_t allowedCount(int fd, int32_t count) {
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) {
        return count;
    }
    int64_t room = kMaxPosition - static_cast<int64_t>(position);
    if (room <= 0) {
        return 0;
    }
    return room < count ? static_cast<int32_t>(room) : count;
}

// Moves up to `count` bytes with `step` (read or write), looping until the
// count, the end of the file or an error. -1 for an unknown handle.
template <typename Byte, typename Step>
int32_t transfer(HostFile file, Byte *buffer, int32_t count, Step step) {
    DescriptorRef descriptor = handles().find(file);
    if (descriptor == nullptr) {
        return -1;
    }
    int fd = descriptor->fd();
    if (count <= 0 || buffer == nullptr) {
        return 0;
    }
    int32_t wanted = allowedCount(fd, count);
    int32_t done = 0;
    while (done < wanted) {
        ssize_t moved = step(fd, buffer + done, static_cast<size_t>(wanted - done));
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            break;
        }
        done += static_cast<int32_t>(moved);
    }
    return done;
}

}  // namespace

extern "C" {

HOST_KERNEL_API HostFile hostFileOpen(const char *name, int32_t flags, int32_t permission) {
    if (name == nullptr || name[0] == '\0') {
        return -1;
    }
    if ((flags & ~kKnownFlags) != 0 || (permission & ~kKnownPermissions) != 0) {
        return -1;
    }
    bool readWrite = (flags & HOST_OPEN_READ_WRITE) != 0;
    if ((flags & HOST_OPEN_TRUNCATE) != 0 && !readWrite) {
        // Truncating a file opened for reading only has no defined meaning.
        return -1;
    }
    int posixFlags = (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if ((flags & HOST_OPEN_CREATE) != 0) {
        posixFlags |= O_CREAT;
    }
    if ((flags & HOST_OPEN_TRUNCATE) != 0) {
        posixFlags |= O_TRUNC;
    }
    // A created file is always readable; "writable" adds write permission.
    // The umask filters both, as for any file the user creates.
    mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
    if ((permission & HOST_PERMISSION_WRITE) != 0) {
        mode |= S_IWUSR | S_IWGRP | S_IWOTH;
    }
    int fd;
    do {
        fd = open(name, posixFlags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return -1;
    }
    return handles().add(fd);
}

HOST_KERNEL_API int32_t hostFileRead(HostFile file, void *buffer, int32_t count) {
    return transfer(file, static_cast<uint8_t *>(buffer), count,
                    [](int fd, uint8_t *at, size_t n) { return read(fd, at, n); });
}

HOST_KERNEL_API int32_t hostFileWrite(HostFile file, const void *buffer, int32_t count) {
    return transfer(file, static_cast<const uint8_t *>(buffer), count,
                    [](int fd, const uint8_t *at, size_t n) { return write(fd, at, n); });
}

HOST_KERNEL_API int32_t hostFileSeek(HostFile file, int32_t offset, int32_t origin) {
    DescriptorRef descriptor = handles().find(file);
    if (descriptor == nullptr) {
        return -1;
    }
    int fd = descriptor->fd();
    int64_t base;
    switch (origin) {
        case HOST_SEEK_SET:
            base = 0;
            break;
        case HOST_SEEK_CUR: {
            off_t position = lseek(fd, 0, SEEK_CUR);
            if (position < 0) {
                return -1;
            }
            base = position;
            break;
        }
        case HOST_SEEK_END: {
            struct stat info;
            if (fstat(fd, &info) != 0) {
                return -1;
            }
            base = info.st_size;
            break;
        }
        default:
            return -1;
    }
    int64_t target = base + offset;
    if (target < 0 || target > kMaxPosition) {
        return -1;
    }
    off_t reached = lseek(fd, static_cast<off_t>(target), SEEK_SET);
    if (reached != static_cast<off_t>(target)) {
        return -1;
    }
    return static_cast<int32_t>(target);
}

HOST_KERNEL_API void hostFileClose(HostFile file) {
    // The descriptor closes here, or when the last call still using it ends.
    handles().remove(file);
}

HOST_KERNEL_API void *hostMemAlloc(size_t count) {
    return std::malloc(count == 0 ? 1 : count);
}

HOST_KERNEL_API void *hostMemAllocZeroed(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    if (count == 0 || size == 0) {
        return std::calloc(1, 1);
    }
    return std::calloc(count, size);
}

HOST_KERNEL_API void hostMemFree(void *pointer) {
    std::free(pointer);
}

}  // extern "C"
