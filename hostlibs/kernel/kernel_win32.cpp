// kernel_win32.cpp - the host's kernel services over the Win32 API, for the
// Windows build of the host libraries (the POSIX services are kernel.cpp).
//
// The same contract as the POSIX services: handles are small integers (1,
// 2, ...) indexing a table of Win32 file handles, guarded by a slim
// reader/writer lock for open, close and look-up, with the transfers outside
// the lock; each call holds its Win32 handle until it ends, so a handle
// closed meanwhile on another thread is not closed (and its value not given
// to another file) while that call still uses it; open flags and permissions follow the host's C
// runtime convention and are translated here; positions are 32-bit, so no seek, read or write goes
// past INT32_MAX. Memory comes from the process heap, with a valid pointer for zero bytes and an
// overflow check on the zeroed allocation's multiplication.
//
// File names are UTF-8, as on POSIX, whatever the process's ANSI code page:
// they are converted to UTF-16 and opened with CreateFileW, so that every
// name Windows can hold is reachable and a host hands the same bytes on
// every platform. A name that is not valid UTF-8 opens nothing (-1) rather
// than a file of some other name.
//
// Truncation empties the file that was opened (as O_TRUNC does) instead of
// replacing it: the file keeps its attributes, and a hidden or system file
// can be saved over, which CREATE_ALWAYS refuses.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "host/kernel.h"

namespace {

constexpr int32_t kKnownFlags = HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE;
constexpr int32_t kKnownPermissions = HOST_PERMISSION_WRITE | HOST_PERMISSION_READ;
constexpr int64_t kMaxPosition = INT32_MAX;
constexpr int32_t kMaxHandles = 4096;

// An open Win32 file, closed when the last call using it lets it go.
class Win32File {
  public:
    explicit Win32File(HANDLE handle) : handle_(handle) {}
    ~Win32File() { CloseHandle(handle_); }
    Win32File(const Win32File &) = delete;
    Win32File &operator=(const Win32File &) = delete;
    HANDLE handle() const { return handle_; }

  private:
    HANDLE handle_;
};

using FileRef = std::shared_ptr<Win32File>;

// Handle h is slot h - 1; a free slot holds null. The table is a fixed
// array: a host with more files open at once gets -1.
class HandleTable {
  public:
    // Takes over the Win32 handle (closing it on failure).
    HostFile add(HANDLE handle) {
        FileRef opened;
        try {
            opened = std::make_shared<Win32File>(handle);
        } catch (const std::bad_alloc &) {
            CloseHandle(handle);
            return -1;
        }
        AcquireSRWLockExclusive(&lock_);
        HostFile file = -1;
        for (int32_t i = 0; i < kMaxHandles; ++i) {
            if (slots_[i] == nullptr) {
                slots_[i] = std::move(opened);
                file = i + 1;
                break;
            }
        }
        ReleaseSRWLockExclusive(&lock_);
        return file;  // on -1, `opened` closes the handle
    }

    FileRef find(HostFile file) {
        if (file < 1 || file > kMaxHandles)
            return nullptr;
        AcquireSRWLockExclusive(&lock_);
        FileRef found = slots_[file - 1];
        ReleaseSRWLockExclusive(&lock_);
        return found;
    }

    // Frees the handle's slot and returns its file.
    FileRef remove(HostFile file) {
        if (file < 1 || file > kMaxHandles)
            return nullptr;
        AcquireSRWLockExclusive(&lock_);
        FileRef found = std::move(slots_[file - 1]);
        ReleaseSRWLockExclusive(&lock_);
        return found;
    }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    FileRef slots_[kMaxHandles];
};

HandleTable &handles() {
    static HandleTable table;
    return table;
}

int64_t currentPosition(HANDLE handle) {
    LARGE_INTEGER zero{}, position{};
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT))
        return -1;
    return position.QuadPart;
}

// How many of `count` bytes may be moved from the current position without
// passing INT32_MAX.
int32_t allowedCount(HANDLE handle, int32_t count) {
    int64_t position = currentPosition(handle);
    if (position < 0)
        return count;
    int64_t room = kMaxPosition - position;
    if (room <= 0)
        return 0;
    return room < count ? static_cast<int32_t>(room) : count;
}

// Moves up to `count` bytes with `step` (ReadFile or WriteFile), looping
// until the count, the end of the file or an error. -1 for an unknown handle.
template <typename Byte, typename Step>
int32_t transfer(HostFile file, Byte *buffer, int32_t count, Step step) {
    FileRef opened = handles().find(file);
    if (opened == nullptr)
        return -1;
    HANDLE handle = opened->handle();
    if (count <= 0 || buffer == nullptr)
        return 0;
    int32_t wanted = allowedCount(handle, count);
    int32_t done = 0;
    while (done < wanted) {
        DWORD moved = 0;
        if (!step(handle, buffer + done, static_cast<DWORD>(wanted - done), &moved) || moved == 0) {
            break;
        }
        done += static_cast<int32_t>(moved);
    }
    return done;
}

// The UTF-16 form of a UTF-8 name; false when it is not valid UTF-8 (or
// memory runs out).
bool wideName(const char *name, std::wstring *out) {
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (units <= 0)
        return false;
    try {
        out->assign(static_cast<size_t>(units), L'\0');
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out->data(), units) != units)
        return false;
    out->pop_back();  // the terminating NUL, which c_str() supplies
    return true;
}

}  // namespace

extern "C" {

HOST_KERNEL_API HostFile hostFileOpen(const char *name, int32_t flags, int32_t permission) {
    if (name == nullptr || name[0] == '\0')
        return -1;
    if ((flags & ~kKnownFlags) != 0 || (permission & ~kKnownPermissions) != 0)
        return -1;
    const bool readWrite = (flags & HOST_OPEN_READ_WRITE) != 0;
    const bool create = (flags & HOST_OPEN_CREATE) != 0;
    const bool truncate = (flags & HOST_OPEN_TRUNCATE) != 0;
    if (truncate && !readWrite)
        return -1;

    std::wstring wide;
    if (!wideName(name, &wide))
        return -1;

    DWORD access = GENERIC_READ | (readWrite ? GENERIC_WRITE : 0);
    DWORD disposition = create ? OPEN_ALWAYS : OPEN_EXISTING;
    // A created file without "writable" is read-only, as with the C runtime.
    DWORD attributes =
        (permission & HOST_PERMISSION_WRITE) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    HANDLE handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    // Only disk files; the position is 0 here, so SetEndOfFile empties it.
    if (GetFileType(handle) != FILE_TYPE_DISK || (truncate && !SetEndOfFile(handle))) {
        CloseHandle(handle);
        return -1;
    }
    return handles().add(handle);
}

HOST_KERNEL_API int32_t hostFileRead(HostFile file, void *buffer, int32_t count) {
    return transfer(file, static_cast<uint8_t *>(buffer), count,
                    [](HANDLE h, uint8_t *at, DWORD n, DWORD *moved) {
                        return ReadFile(h, at, n, moved, nullptr) != 0;
                    });
}

HOST_KERNEL_API int32_t hostFileWrite(HostFile file, const void *buffer, int32_t count) {
    return transfer(file, static_cast<const uint8_t *>(buffer), count,
                    [](HANDLE h, const uint8_t *at, DWORD n, DWORD *moved) {
                        return WriteFile(h, at, n, moved, nullptr) != 0;
                    });
}

HOST_KERNEL_API int32_t hostFileSeek(HostFile file, int32_t offset, int32_t origin) {
    FileRef opened = handles().find(file);
    if (opened == nullptr)
        return -1;
    HANDLE handle = opened->handle();
    int64_t base;
    switch (origin) {
        case HOST_SEEK_SET:
            base = 0;
            break;
        case HOST_SEEK_CUR:
            base = currentPosition(handle);
            if (base < 0)
                return -1;
            break;
        case HOST_SEEK_END: {
            LARGE_INTEGER size{};
            if (!GetFileSizeEx(handle, &size))
                return -1;
            base = size.QuadPart;
            break;
        }
        default:
            return -1;
    }
    int64_t target = base + offset;
    if (target < 0 || target > kMaxPosition)
        return -1;
    LARGE_INTEGER to{};
    to.QuadPart = target;
    if (!SetFilePointerEx(handle, to, nullptr, FILE_BEGIN))
        return -1;
    return static_cast<int32_t>(target);
}

HOST_KERNEL_API void hostFileClose(HostFile file) {
    // The file closes here, or when the last call still using it ends.
    handles().remove(file);
}

HOST_KERNEL_API void *hostMemAlloc(size_t count) {
    return HeapAlloc(GetProcessHeap(), 0, count == 0 ? 1 : count);
}

HOST_KERNEL_API void *hostMemAllocZeroed(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    size_t bytes = count * size;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes == 0 ? 1 : bytes);
}

HOST_KERNEL_API void hostMemFree(void *pointer) {
    if (pointer != nullptr)
        HeapFree(GetProcessHeap(), 0, pointer);
}

}  // extern "C"
