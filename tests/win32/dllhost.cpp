// dllhost.cpp - a host that loads the filter the way an imaging program
// does: the kernel services, the fax codec and the filter as libraries
// loaded at run time, in that order (each one's imports are then already in
// the process), the filter's entry points and the kernel services found by
// ordinal on Windows (GetProcAddress with MAKEINTRESOURCEA) and by name on
// POSIX. The records are filled as filter.h lays them out, which on the
// 32-bit Windows build is the host's own layout (its static assertions hold
// under this compiler too).
//
// One source for both platforms, so that the Windows build under Wine and the
// Linux build run the same checks and print outputs that can be compared.
//
//   dllhost KERNEL FAX FILTER roundtrip DIR   saves the table of images in
//       every kind into DIR, then identifies and loads each file back
//       (and once more after the libraries were unloaded and loaded again)
//   dllhost KERNEL FAX FILTER verify DIR      identifies and loads the files
//       another build saved into DIR
//   dllhost KERNEL FAX FILTER concurrent DIR  the same from several threads
//       at once
//   dllhost KERNEL FAX FILTER codes LIST      one line per file named in LIST
//       (one name a line): what fltInfo and fltLoad answer and find
//   dllhost KERNEL FAX FILTER files DIR       file semantics: a save over a
//       longer file, a file opened elsewhere, a non-ASCII name, names that are
//       no file, positions past 2 GiB
//
// File names go to the filter as UTF-8 on every platform. Exit status: 0 when
// every check passed, 1 when one failed, 2 when the libraries cannot be used.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "filter/filter.h"
#include "hostlibs/fax/fax.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::atomic<int> failures{0};

// One line per failed check, written whole (checks also run on threads).
__attribute__((format(printf, 1, 2))) void fail(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::printf("FAIL: %s\n", line);
    ++failures;
}

// Checks report where they failed (`where`, a message) and go on.
#define CHECK_EQ(got, want, where)                                                                \
    do {                                                                                          \
        long long got_ = static_cast<long long>(got), want_ = static_cast<long long>(want);       \
        if (got_ != want_) {                                                                      \
            fail("%s: %s is %lld, expected %lld", std::string(where).c_str(), #got, got_, want_); \
        }                                                                                         \
    } while (0)

#define CHECK(cond, where)                                     \
    do {                                                       \
        if (!(cond)) {                                         \
            fail("%s: %s", std::string(where).c_str(), #cond); \
        }                                                      \
    } while (0)

// ---- The libraries -----------------------------------------------------------

using Symbol = void (*)();

#ifdef _WIN32
using Module = HMODULE;

Module openModule(const char *path) {
    return LoadLibraryA(path);
}

bool closeModule(Module module) {
    return FreeLibrary(module) != 0;
}

// By ordinal, as the filter's host finds them; the name is for messages.
Symbol findSymbol(Module module, int ordinal, const char *) {
    return reinterpret_cast<Symbol>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
}
#else
using Module = void *;

Module openModule(const char *path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

bool closeModule(Module module) {
    return dlclose(module) == 0;
}

Symbol findSymbol(Module module, int, const char *name) {
    return reinterpret_cast<Symbol>(dlsym(module, name));
}
#endif

// The host's view of the three libraries: the kernel services it uses
// itself (open a file for fltInfo, release decoded pixels) and the entry
// points.
struct Host {
    Module kernel, fax, filter;
    HostFile (*open)(const char *, int32_t, int32_t);
    void (*close)(HostFile);
    int32_t (*seek)(HostFile, int32_t, int32_t);
    int32_t (*read)(HostFile, void *, int32_t);
    int32_t (*write)(HostFile, const void *, int32_t);
    void (*memFree)(void *);
    int (*info)(FilterInfoRequest *);
    int (*load)(FilterLoadRequest *);
    int (*save)(FilterSaveRequest *);
};

template <typename Fn>
bool bind(Fn *slot, Module module, int ordinal, const char *name) {
    Symbol symbol = findSymbol(module, ordinal, name);
    if (symbol == nullptr) {
        std::printf("%s (ordinal %d) not found\n", name, ordinal);
        return false;
    }
    *slot = reinterpret_cast<Fn>(symbol);
    return true;
}

bool loadHost(const char *const paths[3], Host *host) {
    Module kernel = host->kernel = openModule(paths[0]);
    Module fax = host->fax = kernel != nullptr ? openModule(paths[1]) : nullptr;
    Module filter = host->filter = fax != nullptr ? openModule(paths[2]) : nullptr;
    if (filter == nullptr) {
#ifdef _WIN32
        std::printf("cannot load the libraries (error %lu)\n", GetLastError());
#else
        std::printf("cannot load the libraries: %s\n", dlerror());
#endif
        return false;
    }
    bool ok = bind(&host->close, kernel, 188, "hostFileClose") &&
              bind(&host->open, kernel, 189, "hostFileOpen") &&
              bind(&host->read, kernel, 190, "hostFileRead") &&
              bind(&host->seek, kernel, 191, "hostFileSeek") &&
              bind(&host->write, kernel, 192, "hostFileWrite") &&
              bind(&host->memFree, kernel, 283, "hostMemFree") &&
              bind(&host->info, filter, 100, "fltInfo") &&
              bind(&host->load, filter, 101, "fltLoad") &&
              bind(&host->save, filter, 102, "fltSave");
    if (!ok) {
        return false;
    }
#ifdef _WIN32
    // The names lead to the same functions as the ordinals, and DllMain is
    // ordinal 1.
    ok = GetProcAddress(filter, MAKEINTRESOURCEA(1)) != nullptr &&
         GetProcAddress(filter, "fltInfo") == GetProcAddress(filter, MAKEINTRESOURCEA(100)) &&
         GetProcAddress(filter, "fltLoad") == GetProcAddress(filter, MAKEINTRESOURCEA(101)) &&
         GetProcAddress(filter, "fltSave") == GetProcAddress(filter, MAKEINTRESOURCEA(102));
    if (!ok) {
        std::printf("the filter's names and ordinals disagree\n");
    }
#endif
    return ok;
}

// Unloads the libraries in the opposite order, as a host that is done with
// the filter does: each one's detach must go through.
bool unloadHost(Host *host) {
    bool ok = closeModule(host->filter);
    ok = closeModule(host->fax) && ok;
    ok = closeModule(host->kernel) && ok;
    *host = Host{};
    return ok;
}

// ---- Files, through the platform rather than the kernel services -------------

Bytes readFile(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &name, const Bytes &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

#ifdef _WIN32
std::wstring wide(const std::string &utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}
#endif

bool fileExists(const std::string &utf8) {
#ifdef _WIN32
    return GetFileAttributesW(wide(utf8).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat info;
    return stat(utf8.c_str(), &info) == 0;
#endif
}

void makeDir(const std::string &utf8) {
#ifdef _WIN32
    CreateDirectoryW(wide(utf8).c_str(), nullptr);
#else
    mkdir(utf8.c_str(), 0777);
#endif
}

void removeFile(const std::string &utf8) {
#ifdef _WIN32
    SetFileAttributesW(wide(utf8).c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide(utf8).c_str());
#else
    unlink(utf8.c_str());
#endif
}

// Makes the file `size` bytes long without writing them (sparse where the
// file system allows).
bool extendFile(const std::string &name, int64_t size) {
#ifdef _WIN32
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER to;
    to.QuadPart = size;
    bool ok = SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok;
#else
    return truncate(name.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

// The bytes at a 64-bit offset, read by the platform (-1 where none).
int byteAt(const std::string &name, int64_t offset) {
    uint8_t byte = 0;
#ifdef _WIN32
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return -1;
    }
    LARGE_INTEGER to;
    to.QuadPart = offset;
    DWORD got = 0;
    bool ok = SetFilePointerEx(h, to, nullptr, FILE_BEGIN) &&
              ReadFile(h, &byte, 1, &got, nullptr) && got == 1;
    CloseHandle(h);
#else
    int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    bool ok = pread(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
    close(fd);
#endif
    return ok ? byte : -1;
}

// ---- Images -------------------------------------------------------------------

struct Image {
    std::string name;
    int32_t width, height, resolution, perspective;
    int32_t stride;
    Bytes pixels;  // 1 = black, most significant bit first, padding bits clear

    bool black(int32_t x, int32_t y) const {
        return (pixels[static_cast<size_t>(y) * static_cast<size_t>(stride) +
                       static_cast<size_t>(x / 8)] >>
                (7 - x % 8)) &
               1;
    }
};

uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

template <typename Pattern>
Image makeImage(const char *name, int32_t width, int32_t height, int32_t resolution,
                int32_t perspective, Pattern pattern) {
    Image image{name, width, height, resolution, perspective, (width + 31) / 32 * 4, {}};
    image.pixels.assign(static_cast<size_t>(image.stride) * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (pattern(x, y)) {
                image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.stride) +
                             static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return image;
}

// A drawing on a letter page at 300 dpi: a frame, ruled lines, a diagonal,
// a ring and blocks of text-like strokes.
bool lineArt(int32_t x, int32_t y) {
    const int32_t w = 2550, h = 3300;
    if (x < 12 || x >= w - 12 || y < 12 || y >= h - 12) {
        return true;
    }
    if (y % 300 < 3 || x % 637 < 2) {
        return true;
    }
    int64_t dx = x - 1275, dy = y - 1650;
    int64_t r2 = dx * dx + dy * dy;
    if (r2 > 600 * 600 && r2 < 606 * 606) {
        return true;
    }
    if (std::abs(x * h - y * w) < 2 * w) {
        return true;
    }
    bool inText = y % 300 > 40 && y % 300 < 260 && x > 60 && x < 1200;
    return inText && (y % 20) < 12 &&
           (mix(static_cast<uint32_t>(x / 9 + 1000 * (y / 20))) & 3) != 0 && (x % 9) < 6;
}

// The table every kind is saved and loaded with, at resolutions the CALS
// density record can state. One name is not ASCII, so that the files
// another build wrote are found by the same UTF-8 name.
std::vector<Image> images() {
    std::vector<Image> table;
    table.push_back(makeImage("1x1", 1, 1, 200, 1, [](int32_t, int32_t) { return true; }));
    table.push_back(makeImage("7x3-\xc3\xbcn\xc3\xaf-\xe6\x97\xa5\xe6\x9c\xac", 7, 3, 300, 5,
                              [](int32_t x, int32_t y) { return (x * 3 + y) % 4 == 0; }));
    table.push_back(makeImage("513x1", 513, 1, 400, 8,
                              [](int32_t x, int32_t) { return (x / 7) % 3 == 0 || x == 512; }));
    table.push_back(makeImage("lineart-2550x3300", 2550, 3300, 300, 2, lineArt));
    table.push_back(makeImage("noise-1030x700", 1030, 700, 200, 6, [](int32_t x, int32_t y) {
        return (mix(static_cast<uint32_t>(y * 1030 + x)) & 1) != 0;
    }));
    table.push_back(
        makeImage("white-600x520", 600, 520, 240, 3, [](int32_t, int32_t) { return false; }));
    // Long rows and many tile columns, then many tile rows: what a row's or
    // a tile table's working memory costs shows here first (a Windows
    // thread's stack is 1 MiB).
    table.push_back(makeImage("wide-65000x3", 65000, 3, 600, 1,
                              [](int32_t x, int32_t y) { return ((x + y) / 5) % 3 == 0; }));
    table.push_back(makeImage("tall-9x40000", 9, 40000, 1200, 7, [](int32_t x, int32_t y) {
        return (mix(static_cast<uint32_t>(y / 3)) >> x & 1) != 0;
    }));
    return table;
}

struct Kind {
    int32_t formatId;
    const char *name;
};

const Kind kKinds[] = {{FMT_CALS, FLT_NAME_CALS},
                       {FMT_G4_TILED_IMAGE, FLT_NAME_G4_TILED_IMAGE},
                       {FMT_CALS_TILED, FLT_NAME_CALS_TILED}};

// The perspective a kind gives back: the CALS kinds keep it in their
// "rorient" angles; format 129 always records its upright marker.
int32_t perspectiveAfter(const Kind &kind, const Image &image) {
    return kind.formatId == FMT_G4_TILED_IMAGE ? 1 : image.perspective;
}

// The width a kind gives back: format 129 counts whole bytes per row, so
// the width reads back rounded up to a multiple of 8 (the extra columns
// white, within the same padded rows).
int32_t widthAfter(const Kind &kind, const Image &image) {
    return kind.formatId == FMT_G4_TILED_IMAGE ? (image.width + 7) / 8 * 8 : image.width;
}

std::string fileFor(const std::string &dir, const Image &image, const Kind &kind) {
    return dir + "/" + image.name + "." + std::to_string(kind.formatId);
}

// ---- The entry points, called as a host calls them --------------------------------

int saveImage(const Host &host, const std::string &name, const Image &image, int32_t formatId) {
    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.viewPerspective = image.perspective;
    bitmap.resolution = image.resolution;
    bitmap.rowStride = image.stride;
    Bytes pixels = image.pixels;
    bitmap.pixels = pixels.data();
    FilterSaveRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = name.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.formatId = formatId;
    int result = host.save(&request);
    CHECK_EQ(bitmap.viewPerspective, image.perspective, name + ": save restores the perspective");
    CHECK(pixels == image.pixels, name + ": save leaves the pixels alone");
    return result;
}

// What a load found: the bitmap's fields and a copy of its pixels.
struct Loaded {
    int result = 0;
    int32_t width = 0, height = 0, resolution = 0, perspective = 0, stride = 0;
    bool hasPixels = false;
    Bytes pixels;
    FaxLoadInfo info{};
};

Loaded loadFile(const Host &host, const std::string &name, uint64_t maxPixels = 0) {
    HostBitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    Loaded loaded;
    loaded.info.maxPixels = maxPixels;
    FilterLoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.fileName = name.c_str();
    request.bitmap = &bitmap;
    request.loadInfo = &loaded.info;
    loaded.result = host.load(&request);
    loaded.width = bitmap.width;
    loaded.height = bitmap.height;
    loaded.resolution = bitmap.resolution;
    loaded.perspective = bitmap.viewPerspective;
    loaded.stride = bitmap.rowStride;
    if (bitmap.pixels != nullptr) {
        loaded.hasPixels = true;
        if (loaded.result == FLT_OK) {
            loaded.pixels.assign(bitmap.pixels,
                                 bitmap.pixels + static_cast<size_t>(bitmap.rowStride) *
                                                     static_cast<size_t>(bitmap.height));
        }
        host.memFree(bitmap.pixels);
    }
    return loaded;
}

// fltInfo on a handle the host holds; the request's other bytes are the
// host's own.
int infoOn(const Host &host, HostFile file, FileInfoRecord *info) {
    FilterInfoRequest request;
    std::memset(&request, 0xCC, sizeof request);
    request.file = file;
    request.fileInfo = info;
    return host.info(&request);
}

// fltInfo on a handle the host opened, left in the middle of the file.
int infoOf(const Host &host, const std::string &name, FileInfoRecord *info) {
    HostFile file = host.open(name.c_str(), 0, 0x100);
    if (file < 0) {
        return FLT_E_OPEN;
    }
    host.seek(file, 5, 0);
    int result = infoOn(host, file, info);
    host.close(file);
    return result;
}

// The offsets fltInfo writes; every other byte keeps what the host put there.
bool namedInfoByte(size_t at) {
    return (at >= 0x04 && at < 0x08) || (at >= 0x18 && at < 0x24) || (at >= 0x28 && at < 0x48) ||
           (at >= 0x50 && at < 0x58);
}

// Identifies and loads one saved file and compares everything with the image.
void checkFile(const Host &host, const std::string &name, const Image &image, const Kind &kind) {
    FileInfoRecord info;
    std::memset(&info, 0xCC, sizeof info);
    int result = infoOf(host, name, &info);
    CHECK_EQ(result, FLT_OK, name + ": fltInfo");
    if (result == FLT_OK) {
        CHECK_EQ(info.formatId, kind.formatId, name);
        CHECK(std::strcmp(info.formatName, kind.name) == 0, name + ": format name");
        CHECK_EQ(info.width, widthAfter(kind, image), name);
        CHECK_EQ(info.height, image.height, name);
        CHECK_EQ(info.bitsPerPixel, 1, name);
        CHECK_EQ(info.imageSize, image.stride * image.height, name);
        CHECK_EQ(info.viewPerspective, perspectiveAfter(kind, image), name);
        CHECK_EQ(info.cleared44, 0, name);
        CHECK_EQ(info.xResolution, image.resolution, name);
        CHECK_EQ(info.yResolution, image.resolution, name);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&info);
        for (size_t at = 0; at < sizeof info; ++at) {
            if (!namedInfoByte(at) && bytes[at] != 0xCC) {
                fail("%s: fltInfo wrote the host's byte at 0x%02x", name.c_str(),
                     static_cast<unsigned>(at));
            }
        }
    }
    Loaded loaded = loadFile(host, name);
    CHECK_EQ(loaded.result, FLT_OK, name + ": fltLoad");
    if (loaded.result != FLT_OK) {
        return;
    }
    CHECK_EQ(loaded.width, widthAfter(kind, image), name + ": loaded");
    CHECK_EQ(loaded.height, image.height, name + ": loaded");
    CHECK_EQ(loaded.stride, image.stride, name + ": loaded");
    CHECK_EQ(loaded.resolution, image.resolution, name + ": loaded");
    CHECK_EQ(loaded.perspective, perspectiveAfter(kind, image), name + ": loaded");
    CHECK(loaded.pixels == image.pixels, name + ": loaded pixels");
}

void saveAndCheck(const Host &host, const std::string &name, const Image &image, const Kind &kind) {
    CHECK_EQ(saveImage(host, name, image, kind.formatId), FLT_OK, name + ": fltSave");
    checkFile(host, name, image, kind);
}

// The table in every kind; then the libraries are unloaded and loaded again,
// and work as before.
int roundTrip(Host *host, const char *const paths[3], const std::string &dir) {
    std::vector<Image> table = images();
    for (const Image &image : table) {
        for (const Kind &kind : kKinds) {
            saveAndCheck(*host, fileFor(dir, image, kind), image, kind);
        }
    }
    CHECK(unloadHost(host), "unloading the libraries");
    if (!loadHost(paths, host)) {
        fail("the libraries do not load a second time");
        return failures;
    }
    for (const Kind &kind : kKinds) {
        saveAndCheck(*host, dir + "/reloaded." + std::to_string(kind.formatId), table[2], kind);
    }
    return failures;
}

// Several threads save, identify and load at once, each its own files: the
// same results and the same bytes as one at a time.
int concurrent(const Host &host, const std::string &dir) {
    constexpr int kThreads = 4;
    const std::vector<Image> table = images();
    for (const Image &image : table) {
        for (const Kind &kind : kKinds) {
            CHECK_EQ(saveImage(host, fileFor(dir, image, kind), image, kind.formatId), FLT_OK,
                     "alone");
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&host, &dir, &table, t] {
            std::string own = dir + "/thread" + std::to_string(t);
            makeDir(own);
            for (int round = 0; round < 3; ++round) {
                for (const Image &image : table) {
                    for (const Kind &kind : kKinds) {
                        saveAndCheck(host, fileFor(own, image, kind), image, kind);
                    }
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        std::string own = dir + "/thread" + std::to_string(t);
        for (const Image &image : table) {
            for (const Kind &kind : kKinds) {
                CHECK(readFile(fileFor(own, image, kind)) == readFile(fileFor(dir, image, kind)),
                      fileFor(own, image, kind) + ": the bytes saved alone");
            }
        }
    }
    return failures;
}

int verify(const Host &host, const std::string &dir) {
    for (const Image &image : images()) {
        for (const Kind &kind : kKinds) {
            checkFile(host, fileFor(dir, image, kind), image, kind);
        }
    }
    return failures;
}

// FNV-1a over the decoded rows, to compare two builds' pixels in one line.
uint64_t digest(const Bytes &bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint8_t b : bytes) {
        h = (h ^ b) * 0x100000001b3ULL;
    }
    return h;
}

// The pixel limit the hostile files are loaded with, as in the fuzzers' loads
// (a claimed size beyond it is refused before anything is allocated).
constexpr uint64_t kCorpusMaxPixels = uint64_t{1} << 24;

int codes(const Host &host, const std::string &list) {
    std::ifstream in(list);
    std::string name;
    while (std::getline(in, name)) {
        if (name.empty()) {
            continue;
        }
        FileInfoRecord info;
        std::memset(&info, 0, sizeof info);
        int infoResult = infoOf(host, name, &info);
        std::printf("%s info %d", name.c_str(), infoResult);
        if (infoResult == FLT_OK) {
            std::printf(" %" PRId32 " %" PRId32 "x%" PRId32 " p%" PRId32 " r%" PRId32 " s%" PRId32,
                        info.formatId, info.width, info.height, info.viewPerspective,
                        info.xResolution, info.imageSize);
        }
        Loaded loaded = loadFile(host, name, kCorpusMaxPixels);
        std::printf(" load %d rows %" PRId32 " tile %" PRId32, loaded.result,
                    loaded.info.rowsDecoded, loaded.info.failedTile);
        if (loaded.result == FLT_OK) {
            std::printf(" %" PRId32 "x%" PRId32 " p%" PRId32 " r%" PRId32 " %016" PRIx64,
                        loaded.width, loaded.height, loaded.perspective, loaded.resolution,
                        digest(loaded.pixels));
        }
        std::printf("\n");
    }
    return failures;
}

// ---- File semantics ---------------------------------------------------------------

// A save over a longer file leaves nothing of it: the file is what a save
// into a new file gives, in every kind.
void saveOverLongerFile(const Host &host, const std::string &dir, const Image &image) {
    for (const Kind &kind : kKinds) {
        std::string fresh = dir + "/fresh." + std::to_string(kind.formatId);
        std::string longer = dir + "/longer." + std::to_string(kind.formatId);
        removeFile(fresh);
        CHECK_EQ(saveImage(host, fresh, image, kind.formatId), FLT_OK, fresh);
        Bytes expected = readFile(fresh);
        writeFile(longer, Bytes(expected.size() + 300000, 0xEE));
        CHECK_EQ(saveImage(host, longer, image, kind.formatId), FLT_OK, longer);
        Bytes got = readFile(longer);
        CHECK_EQ(got.size(), expected.size(), longer + ": size after the save");
        CHECK(got == expected, longer + ": bytes after the save");
    }
}

// The host holds the file open (as for fltInfo) while it is loaded and saved
// over by name: both go through, and the held handle sees the new content.
void heldByTheHost(const Host &host, const std::string &dir, const Image &image,
                   const Image &other) {
    std::string name = dir + "/held.cals";
    CHECK_EQ(saveImage(host, name, image, FMT_CALS), FLT_OK, name);
    HostFile held = host.open(name.c_str(), 0, 0x100);
    CHECK(held >= 0, name + ": the host's own open");
    CHECK_EQ(loadFile(host, name).result, FLT_OK, name + ": load while held");
    CHECK_EQ(saveImage(host, name, other, FMT_CALS), FLT_OK, name + ": save while held");
    FileInfoRecord info;
    std::memset(&info, 0, sizeof info);
    CHECK_EQ(infoOn(host, held, &info), FLT_OK, name + ": fltInfo on the held handle");
    CHECK_EQ(info.width, other.width, name + ": the held handle sees the new file");
    host.close(held);
}

#ifdef _WIN32
// Another program has the file open with the given access and sharing.
void openElsewhere(const Host &host, const std::string &dir, const Image &image,
                   const Image &other) {
    struct Case {
        const char *what;
        DWORD access, share;
        int load, save;
    };
    const Case cases[] = {
        {"exclusive", GENERIC_READ, 0, FLT_E_OPEN, FLT_E_CREATE},
        {"shared for reading", GENERIC_READ, FILE_SHARE_READ, FLT_OK, FLT_E_CREATE},
        {"shared for reading and writing", GENERIC_READ | GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, FLT_OK, FLT_OK},
    };
    std::string name = dir + "/elsewhere.cals";
    for (const Case &c : cases) {
        std::string what = name + " open elsewhere, " + c.what;
        CHECK_EQ(saveImage(host, name, image, FMT_CALS), FLT_OK, what + ": first save");
        Bytes before = readFile(name);
        HANDLE h = CreateFileW(wide(name).c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        CHECK(h != INVALID_HANDLE_VALUE, what + ": the other program's open");
        CHECK_EQ(loadFile(host, name).result, c.load, what + ": fltLoad");
        CHECK_EQ(saveImage(host, name, other, FMT_CALS), c.save, what + ": fltSave");
        CloseHandle(h);
        if (c.save != FLT_OK) {
            CHECK(readFile(name) == before, what + ": a refused save leaves the file alone");
        }
        CHECK_EQ(loadFile(host, name).result, FLT_OK, what + ": fltLoad once it is closed");
    }
}

// A hidden file is saved over like any other and stays hidden (the
// attributes are the file's, as its permissions are on POSIX).
void hiddenFile(const Host &host, const std::string &dir, const Image &image, const Image &other) {
    std::string hidden = dir + "/hidden.cals";
    CHECK_EQ(saveImage(host, hidden, image, FMT_CALS), FLT_OK, hidden);
    SetFileAttributesW(wide(hidden).c_str(), FILE_ATTRIBUTE_HIDDEN);
    CHECK_EQ(saveImage(host, hidden, other, FMT_CALS), FLT_OK, hidden + ": save over it");
    CHECK((GetFileAttributesW(wide(hidden).c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0,
          hidden + ": still hidden");
    Loaded loaded = loadFile(host, hidden);
    CHECK_EQ(loaded.result, FLT_OK, hidden);
    CHECK(loaded.pixels == other.pixels, hidden + ": the new image");
}
#else
// Another program has the file open: POSIX has no sharing modes, so loads
// and saves go through, and the other descriptor sees the saved file.
void openElsewhere(const Host &host, const std::string &dir, const Image &image,
                   const Image &other) {
    std::string name = dir + "/elsewhere.cals";
    CHECK_EQ(saveImage(host, name, image, FMT_CALS), FLT_OK, name);
    int fd = open(name.c_str(), O_RDWR);
    CHECK(fd >= 0, name + ": the other program's open");
    CHECK_EQ(loadFile(host, name).result, FLT_OK, name + ": fltLoad while open elsewhere");
    CHECK_EQ(saveImage(host, name, other, FMT_CALS), FLT_OK,
             name + ": fltSave while open elsewhere");
    Bytes seen(64);
    CHECK_EQ(pread(fd, seen.data(), seen.size(), 0), 64, name);
    CHECK(std::equal(seen.begin(), seen.end(), readFile(name).begin()), name + ": same file");
    close(fd);
}
#endif

// Names are UTF-8: a save under a non-ASCII name creates exactly that name
// (found by the platform's own wide or byte name), which loads back. On
// Windows a name that is not UTF-8 is refused rather than guessed at.
void nonAsciiName(const Host &host, const std::string &dir, const Image &image) {
    const std::string name = dir +
                             "/gr\xc3\xbc\xc3\x9f"
                             "e-\xe6\x97\xa5\xe6\x9c\xac-\xc5\xbe.cals";
    removeFile(name);
    CHECK_EQ(saveImage(host, name, image, FMT_CALS), FLT_OK, name + ": fltSave");
    CHECK(fileExists(name), name + ": created under its own name");
    FileInfoRecord info;
    std::memset(&info, 0, sizeof info);
    CHECK_EQ(infoOf(host, name, &info), FLT_OK, name + ": fltInfo");
    CHECK_EQ(loadFile(host, name).result, FLT_OK, name + ": fltLoad");
#ifdef _WIN32
    // Nothing else appeared in the folder (no name mangled through a code page).
    int count = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(dir + "/gr*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            ++count;
            CHECK(std::wstring(found.cFileName) == wide(name.substr(dir.size() + 1)),
                  dir + ": only the UTF-8 name");
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    CHECK_EQ(count, 1, dir + ": files named gr*");

    const std::string invalid = dir + "/bad-\xff\xfe.cals";
    CHECK_EQ(saveImage(host, invalid, image, FMT_CALS), FLT_E_CREATE, "a name that is not UTF-8");
    CHECK_EQ(loadFile(host, invalid).result, FLT_E_OPEN, "a name that is not UTF-8");
#endif
}

// A file of more than 2 GiB in a process whose positions are 32-bit: it is
// identified and loaded from its start; seeks and transfers reach exactly
// INT32_MAX and stop there, never wrapping round.
void pastTwoGiB(const Host &host, const std::string &dir, const Image &image) {
    const std::string name = dir + "/big.cals";
    const int64_t size = (int64_t{1} << 31) + 65536;
    CHECK_EQ(saveImage(host, name, image, FMT_CALS), FLT_OK, name);
    if (!extendFile(name, size)) {
        fail("%s: cannot make a file of %lld bytes", name.c_str(), static_cast<long long>(size));
        return;
    }
    FileInfoRecord info;
    std::memset(&info, 0, sizeof info);
    CHECK_EQ(infoOf(host, name, &info), FLT_OK, name + ": fltInfo");
    CHECK_EQ(info.width, image.width, name);
    Loaded loaded = loadFile(host, name);
    CHECK_EQ(loaded.result, FLT_OK, name + ": fltLoad");
    CHECK(loaded.pixels == image.pixels, name + ": pixels");

    const int32_t top = INT32_MAX;
    uint8_t buffer[16];
    HostFile file = host.open(name.c_str(), 0, 0x100);
    CHECK(file >= 0, name + ": open");
    CHECK_EQ(host.seek(file, top - 4, 0), top - 4, name + ": seek near the top");
    CHECK_EQ(host.read(file, buffer, 16), 4, name + ": a read stops at INT32_MAX");
    CHECK_EQ(host.seek(file, 0, 1), top, name + ": position after it");
    CHECK_EQ(host.read(file, buffer, 1), 0, name + ": nothing past INT32_MAX");
    CHECK_EQ(host.seek(file, 1, 1), -1, name + ": a seek past INT32_MAX");
    CHECK_EQ(host.seek(file, 0, 1), top, name + ": the refused seek left the position");
    CHECK_EQ(host.seek(file, 0, 2), -1, name + ": the end lies past INT32_MAX");
    CHECK_EQ(host.seek(file, -10, 1), top - 10, name + ": back from the top");
    CHECK_EQ(host.seek(file, 0, 0), 0, name + ": back to the start");
    CHECK_EQ(host.read(file, buffer, 16), 16, name + ": the start reads");
    host.close(file);

    HostFile writable = host.open(name.c_str(), 0x2, 0x80);
    CHECK(writable >= 0, name + ": open for writing");
    const uint8_t marks[8] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    CHECK_EQ(host.seek(writable, top - 2, 0), top - 2, name);
    CHECK_EQ(host.write(writable, marks, 8), 2, name + ": a write stops at INT32_MAX");
    host.close(writable);
    CHECK_EQ(byteAt(name, top - 1), 0x55, name + ": the last byte written");
    CHECK_EQ(byteAt(name, top), 0, name + ": nothing written past INT32_MAX");
    CHECK_EQ(byteAt(name, size - 1), 0, name + ": the end of the file");
    removeFile(name);
}

// Names that are no file: a folder, and on Windows the devices, which the
// kernel refuses (it opens disk files only); nothing is written to them.
void notFiles(const Host &host, const std::string &dir, const Image &image) {
    std::vector<std::string> names = {dir};
#ifdef _WIN32
    names.insert(names.end(), {"NUL", "CON", "COM1"});
#endif
    for (const std::string &name : names) {
        CHECK_EQ(saveImage(host, name, image, FMT_CALS), FLT_E_CREATE, name + ": fltSave");
        CHECK_EQ(loadFile(host, name).result, FLT_E_OPEN, name + ": fltLoad");
        CHECK_EQ(host.open(name.c_str(), 0, 0x100), -1, name + ": hostFileOpen");
    }
}

int files(const Host &host, const std::string &dir) {
    std::vector<Image> table = images();
    const Image &small = table[1];
    const Image &other = table[2];
    saveOverLongerFile(host, dir, table[4]);
    heldByTheHost(host, dir, small, other);
    openElsewhere(host, dir, small, other);
#ifdef _WIN32
    hiddenFile(host, dir, small, other);
#endif
    nonAsciiName(host, dir, small);
    notFiles(host, dir, small);
    pastTwoGiB(host, dir, small);
    return failures;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::printf(
            "usage: dllhost KERNEL FAX FILTER roundtrip|verify|concurrent|files DIR | codes "
            "LIST\n");
        return 2;
    }
    const char *const paths[3] = {argv[1], argv[2], argv[3]};
    Host host{};
    if (!loadHost(paths, &host)) {
        return 2;
    }
    std::string command = argv[4];
    std::string operand = argv[5];
    int failed;
    if (command == "roundtrip") {
        failed = roundTrip(&host, paths, operand);
    } else if (command == "concurrent") {
        failed = concurrent(host, operand);
    } else if (command == "verify") {
        failed = verify(host, operand);
    } else if (command == "codes") {
        failed = codes(host, operand);
    } else if (command == "files") {
        failed = files(host, operand);
    } else {
        std::printf("unknown command %s\n", command.c_str());
        return 2;
    }
    if (host.filter != nullptr && !unloadHost(&host)) {
        fail("unloading the libraries");
        failed = failures;
    }
    if (command != "codes") {
        std::printf("%s: %d failed\n", command.c_str(), failed);
    }
    return failed == 0 ? 0 : 1;
}
