/*
 * Finds and loads the filter library at run time, then passes image files and bitmaps through its
 * three C entry points, turning failures into Error messages. The host is built once per process
 * on first use, and its library path and entry points are then shared by later calls. A load first
 * runs the info step, so size and orientation are checked before the codec is asked for pixels,
 * and the bitmap that comes back is compared with what the info step said. When the info step
 * refuses a file, its first bytes are read again to explain the refusal in terms of the text
 * header. A save passes the caller's pixels across without copying them.
 */
#include "lib/filter_host.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/kernel.h"
#include "hostlibs/fax/fax.h"
#include "lib/cals_text_header.h"
#include "lib/errors.h"

#ifndef CALSG4_INSTALL_FULL_LIBDIR
// These defaults apply only when the build defines none. They must stay string literals, because
// the constructor joins them to its paths by literal concatenation.
#define CALSG4_INSTALL_FULL_LIBDIR "/usr/local/lib"
#endif
#ifndef CALSG4_INSTALL_RELATIVE_LIBDIR
// Taken from the program's folder: a program in /opt/x/bin looks in /opt/x/bin/../lib.
#define CALSG4_INSTALL_RELATIVE_LIBDIR "../lib"
#endif
#ifndef CALSG4_FILTER_SONAME
#define CALSG4_FILTER_SONAME "libcalsg4filter.so.0"
#endif

namespace calsg4 {
namespace {

// The folder this library was loaded from (the filter is installed beside it).
std::string libraryFolder() {
    Dl_info dl{};
    // The address of this very function tells dladdr which loaded object holds it. A name without
    // a slash gives "", and the constructor then leaves out the candidates beside the library.
    if (::dladdr(reinterpret_cast<void *>(&libraryFolder), &dl) == 0 || dl.dli_fname == nullptr) {
        return "";
    }
    std::string self(dl.dli_fname);
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? "" : self.substr(0, slash);
}

std::string programFolder() {
    std::vector<char> buf(PATH_MAX + 1);
    // readlink adds no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), PATH_MAX);
    if (n <= 0) {
        return ".";
    }
    std::string exe(buf.data(), static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

void *openLibrary(const std::string &path, std::string &why) {
    // RTLD_NOW makes unresolved symbols fail here, with a reason, and not in the middle of a later
    // call. RTLD_LOCAL keeps the library's names out of the global scope, so they are reached
    // through the handle.
    void *h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char *e = ::dlerror();
        why = e != nullptr ? e : "unknown error";
    }
    return h;
}

// When the filter refuses a file whose CALS header names its size, the size
// is usually why (the filter describes no image over 2 GiB uncompressed):
// say so in the host's own words. Empty when the header says nothing useful.
std::string explainRefusedSize(const std::vector<uint8_t> &head, uint64_t maxPixels) {
    std::string text(head.begin(), head.end());
    size_t at = text.find("rpelcnt:");
    if (at == std::string::npos) {
        return "";
    }
    long long w = -1, h = -1;
    // The 8 skips "rpelcnt:" itself. Blanks around the numbers and the comma are accepted; unless
    // both numbers parse, there is nothing to explain.
    if (std::sscanf(text.c_str() + at + 8, " %lld , %lld", &w, &h) != 2) {
        return "";
    }
    if (w < 1 || h < 1) {
        return "damaged: the CALS header gives the size " + std::to_string(w) + " x " +
               std::to_string(h);
    }
    // The cap on each side comes first so that the product cannot overflow: at most 10^9 x 10^9 =
    // 10^18, which fits in 64 bits.
    if (w > 1000000000LL || h > 1000000000LL ||
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > maxPixels) {
        return tooLargeMessage(static_cast<uint64_t>(w), static_cast<uint64_t>(h), maxPixels);
    }
    // Padding can push a narrow image over this limit while its pixel count is small: 1 x
    // 1000000000 is only 10^9 pixels, but at 4 bytes a row it takes 4000000000 bytes, over
    // 2147483647.
    if (paddedStride(w) * h > INT32_MAX) {
        return "image too large: " + std::to_string(w) + " x " + std::to_string(h) +
               " is over the 2 GiB an uncompressed image of these kinds may take";
    }
    return "";
}

// The first `n` bytes of the file (fewer when it is shorter).
std::vector<uint8_t> fileHead(const std::string &file, size_t n) {
    std::vector<uint8_t> head(n);
    std::FILE *f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) {
        return {};
    }
    // Cut to the bytes actually read, so that the zeros the vector was filled with are not taken
    // for file content.
    head.resize(std::fread(head.data(), 1, n, f));
    std::fclose(f);
    return head;
}

// "4 and 9", "0, 1, 2, 3, 4, 5, 6 and 7 and 3 more"
std::string tileList(const FilterLoaded &loaded) {
    std::string s;
    const size_t named = loaded.emptyTileList.size();
    for (size_t i = 0; i < named; ++i) {
        // The first entry is tested before the last, so a single tile gets no "and".
        s += (i == 0           ? ""
              : i + 1 == named ? " and "
                               : ", ") +
             std::to_string(loaded.emptyTileList[i]);
    }
    // The count can exceed the list, which load() fills only up to a fixed length; the difference
    // is reported as a number.
    if (loaded.emptyTiles > static_cast<int32_t>(named)) {
        s += " and " + std::to_string(loaded.emptyTiles - static_cast<int32_t>(named)) + " more";
    }
    return s;
}

// The kernel's hostMemFree, for the storage the codec hands over.
void releaseHostPixels(void *p) {
    hostMemFree(p);
}

}  // namespace

std::string describeLoadNotes(const FilterLoaded &loaded) {
    if (loaded.emptyTiles <= 0) {
        return "";  // bytes after the data alone are padding, and harmless
    }
    const bool one = loaded.emptyTiles == 1;
    std::string s = "warning: " + std::to_string(loaded.emptyTiles) + " of " +
                    std::to_string(loaded.tileCount) + (one ? " tiles holds" : " tiles hold") +
                    " no coded data and " + (one ? "was" : "were") + " read as white (" +
                    (one ? "tile " : "tiles ") + tileList(loaded) +
                    ", counted from 0 row by row from the top left)";
    if (loaded.trailingBytes > 0) {
        s += "; " + std::to_string(loaded.trailingBytes) +
             " bytes follow the coded data that no tile accounts for: the tile table may "
             "have lost their data";
    }
    return s;
}

FilterHost &FilterHost::get() {
    static std::once_flag once;
    static FilterHost *host = nullptr;
    static std::string failure;
    // An Error is caught inside the lambda, so the call counts as done: loading is not tried
    // again, and later calls throw the same stored message. The host is never deleted, so the
    // library stays loaded until the process ends.
    std::call_once(once, [] {
        try {
            host = new FilterHost();
        } catch (const Error &e) {
            failure = e.what();
        }
    });
    if (host == nullptr) {
        throw Error(ErrorCode::kFilter, failure);
    }
    return *host;
}

FilterHost::FilterHost() {
    std::vector<std::string> candidates;
    const char *env = std::getenv("CALSG4_FILTER");
    const bool fromEnv = env != nullptr && env[0] != '\0';  // set but empty counts as unset
    if (fromEnv) {
        candidates.emplace_back(env);
    } else {
        std::string lib = libraryFolder();
        if (!lib.empty()) {
            candidates.push_back(lib + "/libcalsg4filter.so");
            candidates.push_back(lib + "/" CALSG4_FILTER_SONAME);
        }
        std::string here = programFolder();
        candidates.push_back(here + "/libcalsg4filter.so");
        candidates.push_back(here + "/" CALSG4_FILTER_SONAME);
        candidates.push_back(here + "/" CALSG4_INSTALL_RELATIVE_LIBDIR "/" CALSG4_FILTER_SONAME);
        candidates.push_back(CALSG4_INSTALL_FULL_LIBDIR "/" CALSG4_FILTER_SONAME);
    }
    std::string tried;
    for (const std::string &c : candidates) {
        // A path from the environment goes straight to dlopen, whose own reason is then reported.
        // The other candidates are skipped when absent, but the first that exists decides: if it
        // fails to load, that is an Error and no later one is tried.
        if (!fromEnv && ::access(c.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + c;
            continue;
        }
        std::string why;
        handle_ = openLibrary(c, why);
        if (handle_ == nullptr) {
            throw Error(ErrorCode::kFilter, "cannot load the filter library " + c + ": " + why);
        }
        path_ = c;
        break;
    }
    if (handle_ == nullptr) {
        throw Error(ErrorCode::kFilter, "cannot find the filter library (looked for " + tried +
                                            "; set CALSG4_FILTER to its path)");
    }
    // dlsym gives untyped addresses, so nothing checks these signatures; they must match the ones
    // the filter is built with.
    info_ = reinterpret_cast<int (*)(FilterInfoRequest *)>(::dlsym(handle_, "fltInfo"));
    load_ = reinterpret_cast<int (*)(FilterLoadRequest *)>(::dlsym(handle_, "fltLoad"));
    save_ = reinterpret_cast<int (*)(FilterSaveRequest *)>(::dlsym(handle_, "fltSave"));
    if (info_ == nullptr || load_ == nullptr || save_ == nullptr) {
        throw Error(ErrorCode::kFilter,
                    "the library " + path_ +
                        " is not a calsg4 filter: it lacks fltInfo, fltLoad or fltSave");
    }
}

FilterFileInfo FilterHost::info(const std::string &file, uint64_t maxPixels) const {
    // Cleared so that a value left by an earlier call is not reported as the reason this open
    // failed.
    errno = 0;
    HostFile fh = hostFileOpen(file.c_str(), HOST_OPEN_READ_ONLY, HOST_PERMISSION_READ);
    if (fh < 0) {
        ResultContext c;
        c.operation = ResultContext::Operation::kIdentify;
        c.openErrno = errno;
        // The kernel refuses a folder after opening it, with errno clear.
        struct stat st {};
        if (c.openErrno == 0 && ::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            c.openErrno = EISDIR;
        }
        throw resultError(FLT_E_OPEN, c);
    }
    FileInfoRecord rec{};
    FilterInfoRequest req{};
    req.file = fh;
    req.fileInfo = &rec;
    int rc = info_(&req);
    // Closed before the result is examined, so none of the throws below leaves the file open.
    hostFileClose(fh);
    if (rc != FLT_OK) {
        const std::vector<uint8_t> head = fileHead(file, kCalsHeaderSize);
        if (rc == FLT_E_BADFILE) {
            std::string why = explainRefusedSize(head, maxPixels);
            if (!why.empty()) {
                // The error code follows from the wording: a message that begins with "image too
                // large" becomes kTooLarge, any other kFormat. Rewording the messages of
                // explainRefusedSize can therefore change the code callers see.
                throw Error(why.rfind("image too large", 0) == 0 ? ErrorCode::kTooLarge
                                                                 : ErrorCode::kFormat,
                            why, rc);
            }
        }
        if (rc == FLT_E_BADFILE || rc == FLT_E_READ) {
            std::string why = explainCalsHeader(head);
            if (!why.empty()) {
                throw Error(ErrorCode::kFormat, std::string(kHeaderRefused) + why, rc);
            }
        }
        ResultContext c;
        c.operation = ResultContext::Operation::kIdentify;
        throw resultError(rc, c);
    }
    FilterFileInfo out;
    out.formatId = rec.formatId;
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    out.formatName.assign(rec.formatName, strnlen(rec.formatName, sizeof rec.formatName));
    out.width = rec.width;
    out.height = rec.height;
    out.dpi = rec.xResolution;
    if (rec.formatId != FMT_G4_TILED_IMAGE) {
        out.densityText = densityText(fileHead(file, kCalsHeaderSize));
    }
    out.perspective = rec.viewPerspective;
    out.imageSize = paddedStride(rec.width) * int64_t{rec.height};
    return out;
}

FilterLoaded FilterHost::load(const std::string &file, const FilterLoadSettings &settings) const {
    FilterFileInfo fi = info(file, settings.maxPixels);
    checkDimensions(fi.width, fi.height, settings.maxPixels);
    if (fi.perspective < 1 || fi.perspective > 8) {
        throw Error("damaged: the file gives perspective " + std::to_string(fi.perspective));
    }

    HostBitmap hb{};
    hb.viewPerspective = fi.perspective;
    FaxLoadInfo li{};
    // Tiles count from 0, so -1 stands for no tile.
    li.failedTile = -1;
    li.threads = settings.threads;
    li.maxPixels = settings.maxPixels;
    li.recordSize = sizeof li;  // the empty tiles too
    FilterLoadRequest req{};
    req.fileName = file.c_str();
    req.bitmap = &hb;
    req.loadInfo = &li;
    errno = 0;
    int rc = load_(&req);
    // Kept at once, before the calls below can change errno.
    int openErrno = errno;

    FilterLoaded out;
    // Whatever the result, the storage the codec allocated is ours to free.
    out.bitmap.pixels = PixelStorage(hb.pixels, PixelRelease{releaseHostPixels});
    if (rc != FLT_OK) {
        ResultContext c;
        c.operation = ResultContext::Operation::kLoad;
        c.width = fi.width;
        c.height = fi.height;
        c.rowsDecoded = li.rowsDecoded;
        c.failedTile = li.failedTile;
        c.maxPixels = settings.maxPixels;
        c.openErrno = openErrno;
        throw resultError(rc, c);
    }
    // A stride longer than the row needs is accepted, a shorter one is not, since reading a row
    // would then run into the next. The storage already belongs to `out`, so this throw frees it
    // too.
    if (hb.pixels == nullptr || hb.width != fi.width || hb.height != fi.height ||
        hb.rowStride < rowBytes(hb.width)) {
        throw Error("the codec handed back a bitmap that does not match the file (" +
                    std::to_string(hb.width) + " x " + std::to_string(hb.height) + ")");
    }
    out.bitmap.width = hb.width;
    out.bitmap.height = hb.height;
    out.bitmap.stride = hb.rowStride;
    // The resolution from the info step wins; the codec's is used only when that one is 0 or less.
    out.bitmap.xDpi = fi.dpi > 0 ? fi.dpi : hb.resolution;
    out.bitmap.yDpi = out.bitmap.xDpi;
    // The filter's answer to fltInfo is what the file says about its
    // orientation.
    out.bitmap.perspective = fi.perspective;
    out.noCodedData = (li.notes & FAX_NOTE_NO_DATA) != 0;
    out.formatId = fi.formatId;
    // When the whole page had no coded data, noCodedData alone says so and the tile fields stay at
    // zero.
    if ((li.notes & FAX_NOTE_EMPTY_TILES) != 0 && !out.noCodedData) {
        out.emptyTiles = li.emptyTiles;
        for (int32_t i = 0; i < li.emptyTiles && i < FAX_EMPTY_TILE_LIST; ++i) {
            out.emptyTileList.push_back(li.emptyTileList[i]);
        }
        // Tiles are 512 x 512 and part tiles count as whole ones: 1000 x 1300 gives 2 x 3 = 6. The
        // 64-bit sums keep the added 511 from overflowing on a side near the 32-bit limit.
        out.tileCount = static_cast<int32_t>(((int64_t{hb.width} + 511) / 512) *
                                             ((int64_t{hb.height} + 511) / 512));
    }
    out.trailingBytes = (li.notes & FAX_NOTE_BYTES_AFTER) != 0 ? li.trailingBytes : 0;
    return out;
}

void FilterHost::save(const Image &bitmap, int formatId, const std::string &file) const {
    // Checked before anything is handed over: the stride must equal the padded width exactly, so a
    // bitmap with longer rows is refused as well.
    if (bitmap.stride != paddedStride(bitmap.width)) {
        throw Error("internal: the bitmap's rows are not padded to 4 bytes");
    }
    HostBitmap hb{};
    hb.width = bitmap.width;
    hb.height = bitmap.height;
    hb.viewPerspective = bitmap.perspective;
    // One resolution goes across, taken from xDpi; an unknown one (0) is written as 200.
    hb.resolution = bitmap.xDpi > 0 ? bitmap.xDpi : kDefaultDpi;
    hb.rowStride = static_cast<int32_t>(bitmap.stride);
    // The cast is there because the record, which load() also uses, holds a plain pointer. The
    // image keeps ownership of the pixels.
    hb.pixels = const_cast<uint8_t *>(bitmap.pixels.get());
    FilterSaveRequest req{};
    req.fileName = file.c_str();
    req.bitmap = &hb;
    req.bitsPerPixel = 1;
    req.formatId = formatId;
    errno = 0;
    int rc = save_(&req);
    if (rc != FLT_OK) {
        ResultContext c;
        c.operation = ResultContext::Operation::kSave;
        c.width = bitmap.width;
        c.height = bitmap.height;
        c.openErrno = errno;
        throw resultError(rc, c);
    }
}

}  // namespace calsg4
