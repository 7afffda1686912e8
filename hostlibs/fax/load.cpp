// load.cpp - faxLoadImage and faxLoadTiles: Group 4 data from a file into a
// bitmap whose pixels the codec allocates and the host then owns.
//
// Every byte comes from a file that may be hostile. Before any large
// allocation the image's size is checked against the pixel limit; every
// read is bounded by the end of the file and by codedBound() (tiles.h), so
// no claimed length makes the codec read or hold more than the file has or
// the image can use; whatever is not decoded is white (an untiled bitmap is
// allocated zeroed; a tiled one is written once, each tile's place by the
// thread that decodes it, white where its data end); every tile is decoded
// on its own, so a damaged tile spoils only itself.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "host/codec.h"
#include "host/kernel.h"
#include "hostlibs/fax/fax.h"
#include "hostlibs/fax/pages.h"
#include "hostlibs/fax/pool.h"
#include "hostlibs/fax/tiles.h"

namespace {

using fax::kTileSide;

// Coded bytes in a group of tiles, handed to the threads at once. The
// threads read their own pieces of a group, so a tiled load holds the
// coded data of one piece per thread at a time (a group's bytes over
// kPiecesPerThread, at most).
constexpr size_t kBatchBytes = size_t{4} << 20;
constexpr size_t kBatchTiles = 4096;
constexpr int kMaxThreads = 16;
// What a tile decode thread should have to do to be worth waking: work
// counted as coded bytes, and as kTileWork for each tile besides (writing
// a tile's rows costs something even when it is all white). About 0.05 to
// 0.1 ms of decoding, several times what handing work to a waiting thread
// of the pool costs.
constexpr size_t kWorkPerThread = size_t{8} << 10;
constexpr size_t kTileWork = 1024;
// Pieces of work per thread: enough that threads finishing early take
// over the rest, few enough that each stays a run of neighbouring tiles.
constexpr size_t kPiecesPerThread = 4;

// What the host's load record asks for, and where the codec reports.
// `whole` is set when the record has the fields from 0x60 on.
struct LoadSettings {
    FaxLoadInfo *info;
    uint64_t maxPixels;
    int threads;
    bool whole;
};

LoadSettings readSettings(void *loadInfo) {
    LoadSettings settings{static_cast<FaxLoadInfo *>(loadInfo), FAX_DEFAULT_MAX_PIXELS, 0, false};
    FaxLoadInfo *info = settings.info;
    if (info != nullptr) {
        if (info->maxPixels != 0) {
            settings.maxPixels = info->maxPixels;
        }
        settings.threads = info->threads;
        info->rowsDecoded = 0;
        info->failedTile = -1;
        info->notes = 0;
        settings.whole = info->recordSize >= static_cast<int32_t>(sizeof(FaxLoadInfo));
        if (settings.whole) {
            info->emptyTiles = 0;
            info->trailingBytes = 0;
            std::fill(std::begin(info->emptyTileList), std::end(info->emptyTileList), -1);
        }
    }
    return settings;
}

int threadCount(int asked) {
    if (asked == 0) {
        return std::clamp(faxPoolThreads(), 1, kMaxThreads);
    }
    return std::clamp(asked, 1, kMaxThreads);
}

// Checks the descriptor's size against the limit. The bitmap's pixels are
// set to null first, so that what the host releases afterwards is always
// either null or the codec's own allocation.
int checkImage(const ImageDescriptor *descriptor, HostBitmap *bitmap,
               const LoadSettings &settings) {
    if (bitmap == nullptr) {
        return FAX_E_BADBITMAP;
    }
    bitmap->pixels = nullptr;
    if (descriptor == nullptr || descriptor->width < 1 || descriptor->height < 1) {
        return FAX_E_BADSIZE;
    }
    uint64_t pixels = uint64_t(descriptor->width) * uint64_t(descriptor->height);
    if (pixels > settings.maxPixels) {
        return FAX_E_TOO_LARGE;
    }
    return 1;
}

// What prepareBitmap leaves in the pixels: white, or whatever the
// allocator hands out (for a caller that writes every byte itself).
enum class Pixels { kWhite, kUnwritten };

// Allocates the pixels and describes them in the bitmap. The memory is
// backed by large pages where the system offers them, before anything
// touches it: threads that then first touch their own parts of a fresh
// bitmap do not queue in the kernel for the same page tables.
int prepareBitmap(const ImageDescriptor *descriptor, HostBitmap *bitmap, Pixels state) {
    int32_t width = descriptor->width;
    int32_t height = descriptor->height;
    int32_t stride = static_cast<int32_t>(((int64_t{width} + 31) / 32) * 4);
    size_t rows = static_cast<size_t>(height);
    size_t rowBytes = static_cast<size_t>(stride);
    uint8_t *pixels = nullptr;
    if (state == Pixels::kWhite) {
        pixels = static_cast<uint8_t *>(hostMemAllocZeroed(rows, rowBytes));
    } else if (rows <= SIZE_MAX / rowBytes) {
        pixels = static_cast<uint8_t *>(hostMemAlloc(rows * rowBytes));
    }
    if (pixels != nullptr) {
        fax::adviseLargePages(pixels, rows * rowBytes);
    }
    if (pixels == nullptr) {
        return FAX_E_NOMEM;
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->rowStride = stride;
    bitmap->resolution = faxResolutionUsed(descriptor->xResolution);
    bitmap->viewPerspective = fax::perspectiveOfFlags(descriptor->orientationFlags);
    bitmap->pixels = pixels;
    return 1;
}

// The file's length as far as 32-bit positions reach, leaving the
// position alone; -1 when the handle does not seek. (A file longer than
// INT32_MAX bytes has no reachable end: its length counts as INT32_MAX.)
int64_t fileLength(HostFile file) {
    int32_t here = hostFileSeek(file, 0, HOST_SEEK_CUR);
    if (here < 0) {
        return -1;
    }
    int32_t end = hostFileSeek(file, 0, HOST_SEEK_END);
    hostFileSeek(file, here, HOST_SEEK_SET);
    return end < 0 ? INT32_MAX : end;
}

// Moves the file's position to `position`; false when it cannot go there.
bool seekTo(HostFile file, int64_t position) {
    return position >= 0 && position <= INT32_MAX &&
           hostFileSeek(file, static_cast<int32_t>(position), HOST_SEEK_SET) == position;
}

// Writes the whole bitmap white.
void whitenAll(HostBitmap *bitmap) {
    std::memset(bitmap->pixels, 0,
                static_cast<size_t>(bitmap->height) * static_cast<size_t>(bitmap->rowStride));
}

// Reads `count` bytes at `position`; false when the file holds fewer.
bool readAt(HostFile file, int64_t position, uint8_t *buffer, size_t count) {
    if (!seekTo(file, position)) {
        return false;
    }
    while (count > 0) {
        int32_t piece = static_cast<int32_t>(std::min<size_t>(count, size_t{1} << 30));
        if (hostFileRead(file, buffer, piece) != piece) {
            return false;
        }
        buffer += piece;
        count -= static_cast<size_t>(piece);
    }
    return true;
}

// The coded bytes of an untiled image, read from the file's position on in
// the pieces the decoder asks for, at most `count` of them.
class FileSource final : public t6::ByteSource {
  public:
    FileSource(HostFile file, size_t count) : file_(file), left_(count) {}
    size_t read(uint8_t *into, size_t room) override {
        int32_t piece = static_cast<int32_t>(std::min({room, left_, size_t{1} << 30}));
        if (piece == 0 || failed_) {
            return 0;
        }
        int32_t got = hostFileRead(file_, into, piece);
        if (got != piece) {
            failed_ = true;
            return 0;
        }
        left_ -= static_cast<size_t>(piece);
        return static_cast<size_t>(piece);
    }
    bool failed() const { return failed_; }

  private:
    HostFile file_;
    size_t left_;
    bool failed_ = false;
};

// Zero bytes after the coded data are taken for padding, or the end
// markers of enclosing elements, up to this many of them.
constexpr int64_t kZeroTailBytes = int64_t{64} << 10;

// Reports the bytes from dataEnd to the end of the file (FAX_NOTE_BYTES_AFTER
// and trailingBytes), unless there are none or they are only such zero
// bytes; true when it reported them.
bool noteBytesAfter(HostFile file, const LoadSettings &settings, int64_t dataEnd, int64_t length) {
    const int64_t trailing = length - dataEnd;
    if (settings.info == nullptr || trailing <= 0) {
        return false;
    }
    if (trailing <= kZeroTailBytes) {
        std::vector<uint8_t> tail(static_cast<size_t>(trailing));
        if (readAt(file, dataEnd, tail.data(), tail.size()) &&
            std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; })) {
            return false;
        }
    }
    settings.info->notes |= FAX_NOTE_BYTES_AFTER;
    if (settings.whole) {
        settings.info->trailingBytes = static_cast<int32_t>(std::min<int64_t>(trailing, INT32_MAX));
    }
    return true;
}

int loadImage(HostFile file, const ImageDescriptor *descriptor, void *loadInfo,
              HostBitmap *bitmap) {
    LoadSettings settings = readSettings(loadInfo);
    int result = checkImage(descriptor, bitmap, settings);
    if (result != 1) {
        return result;
    }
    int64_t length = fileLength(file);
    if (length < 0 || descriptor->dataOffset < 0 || descriptor->dataOffset > length) {
        return FAX_E_READ;
    }
    int32_t width = descriptor->width;
    int32_t height = descriptor->height;
    uint64_t held = static_cast<uint64_t>(length - descriptor->dataOffset);
    // Every row costs at least one bit (a V0 code), so B bytes code at most
    // 8B rows: a taller claim cannot be filled and is refused before the
    // bitmap is allocated. (No bytes at all is the white page below.)
    if (held > 0 && uint64_t(height) > held * 8) {
        return FAX_E_TRUNCATED;
    }
    result = prepareBitmap(descriptor, bitmap, Pixels::kWhite);
    if (result != 1) {
        return result;
    }
    if (held == 0) {
        // A writer may store an all-white page as its header alone.
        if (settings.info != nullptr) {
            settings.info->notes |= FAX_NOTE_NO_DATA;
            settings.info->rowsDecoded = height;
        }
        return 1;
    }
    // At most what the file holds (under 2 GiB: positions are 32-bit) and
    // what the image can use, read as the decoding goes: for dense pages the
    // stream is about as large as the bitmap, and is never held whole.
    size_t count = static_cast<size_t>(std::min(held, fax::codedBound(width, height)));
    if (!seekTo(file, descriptor->dataOffset)) {
        return FAX_E_READ;
    }
    FileSource source(file, count);
    // The bitmap is white from its allocation: rows the stream does not
    // reach are left alone rather than written white again.
    t6::Decoder decoder;
    t6::DecodeResult decoded =
        decoder.decodeStream(source, count, bitmap->pixels, bitmap->rowStride, width, height, width,
                             height, t6::Unreached::kKeep);
    if (source.failed()) {
        // The file gave fewer bytes than it holds: what was decoded from
        // the zero bits after them is not the image.
        whitenAll(bitmap);
        return FAX_E_READ;
    }
    if (settings.info != nullptr) {
        settings.info->rowsDecoded = decoded.rowsDecoded;
    }
    if (decoded.status == t6::Status::kOk) {
        noteBytesAfter(file, settings,
                       descriptor->dataOffset + static_cast<int64_t>(decoded.bytesUsed), length);
    }
    return fax::resultOfStatus(decoded.status);
}

// One tile of a group being loaded: where its coded bytes are in the file
// and among the group's, and, once decoded, its outcome.
struct TileJob {
    int64_t index;
    int64_t position;  // in the file
    size_t offset;     // among the group's coded bytes
    size_t count;      // bytes read
    bool uncompressed;
    fax::TileOutcome outcome;
};

// Reads the coded bytes of jobs [first, last), one read for each run of
// tiles that follow one another in the file, into `buffer`, which starts at
// the group offset of jobs[first]. A failed read fails its tiles.
void readJobs(HostFile file, std::vector<TileJob> &jobs, size_t first, size_t last,
              uint8_t *buffer) {
    const size_t base = jobs[first].offset;
    while (first < last) {
        if (jobs[first].outcome.result != 1) {
            ++first;
            continue;
        }
        size_t end = first + 1;
        int64_t stop = jobs[first].position + static_cast<int64_t>(jobs[first].count);
        while (end < last && jobs[end].outcome.result == 1 && jobs[end].position == stop) {
            stop += static_cast<int64_t>(jobs[end].count);
            ++end;
        }
        size_t count = static_cast<size_t>(stop - jobs[first].position);
        if (!readAt(file, jobs[first].position, buffer + (jobs[first].offset - base), count)) {
            for (size_t j = first; j < end; ++j) {
                jobs[j].outcome = {FAX_E_READ, 0};
                jobs[j].count = 0;
            }
        }
        first = end;
    }
}

// Writes white what a tile's decoding left unwritten in its place: the
// rows from `rowsWritten` on, and, at the right edge of the image, the
// padding bytes after the last pixel of each of its rows. A tiled bitmap is
// not cleared beforehand: every tile passes through here once, whatever
// became of its data.
void finishTile(HostBitmap *bitmap, const fax::TilePlace &place, int32_t rowsWritten) {
    size_t bytes = static_cast<size_t>(place.keepWidth + 7) / 8;
    uint8_t *origin =
        bitmap->pixels + static_cast<ptrdiff_t>(place.y) * bitmap->rowStride + place.x / 8;
    for (int32_t row = std::max(rowsWritten, 0); row < place.keepHeight; ++row) {
        std::memset(origin + static_cast<ptrdiff_t>(row) * bitmap->rowStride, 0, bytes);
    }
    if (place.x + place.keepWidth == bitmap->width) {
        size_t used = (static_cast<size_t>(bitmap->width) + 7) / 8;
        size_t padding = static_cast<size_t>(bitmap->rowStride) - used;
        for (int32_t row = 0; padding != 0 && row < place.keepHeight; ++row) {
            std::memset(origin + static_cast<ptrdiff_t>(row) * bitmap->rowStride + bytes, 0,
                        padding);
        }
    }
}

// The tile decode threads a group's work is worth: at most `threads`, and
// one for every kWorkPerThread of it.
int threadsForWork(const std::vector<TileJob> &jobs, size_t bytes, int threads) {
    size_t work = bytes + jobs.size() * kTileWork;
    size_t worth = 1 + work / kWorkPerThread;
    return static_cast<int>(std::min<size_t>(static_cast<size_t>(threads), worth));
}

// Cuts the jobs into runs of neighbouring tiles of about equal work, about
// kPiecesPerThread for each thread: piece p is jobs [cuts[p], cuts[p + 1]).
// A thread decoding a run of tiles writes rows that the other threads
// leave alone but for the ends of the run.
std::vector<size_t> cutPieces(const std::vector<TileJob> &jobs, size_t bytes, int threads) {
    size_t pieces = std::min(jobs.size(), static_cast<size_t>(threads) * kPiecesPerThread);
    size_t work = bytes + jobs.size() * kTileWork;
    std::vector<size_t> cuts{0};
    size_t done = 0;
    for (size_t j = 0; j < jobs.size(); ++j) {
        done += jobs[j].count + kTileWork;
        // Cut after the job that takes the work past the next share.
        if (cuts.size() < pieces && done * pieces >= work * cuts.size()) {
            cuts.push_back(j + 1);
        }
    }
    if (cuts.back() != jobs.size()) {
        cuts.push_back(jobs.size());
    }
    return cuts;
}

// Reads and decodes a group's jobs on up to `threads` threads of the
// process's pool (the caller's among them): each thread reads the coded
// bytes of a piece of neighbouring tiles (the reads one at a time, as they
// share the file's position) and decodes them while others read.
void decodeGroup(HostFile file, std::vector<TileJob> &jobs, size_t bytes, HostBitmap *bitmap,
                 const fax::TileGrid &grid, int threads) {
    if (jobs.empty()) {
        return;
    }
    threads = threadsForWork(jobs, bytes, threads);
    const std::vector<size_t> cuts = cutPieces(jobs, bytes, threads);
    std::atomic<bool> outOfMemory{false};
    std::mutex reading;
    auto placeOf = [&](const TileJob &job) {
        return fax::tilePlace(grid, bitmap->width, bitmap->height, job.index);
    };
    fax::parallelFor(cuts.size() - 1, threads, [&](size_t piece) {
        size_t j = cuts[piece];
        const size_t end = cuts[piece + 1];
        try {
            const size_t base = jobs[j].offset;
            const size_t pieceBytes = (end < jobs.size() ? jobs[end].offset : bytes) - base;
            std::vector<uint8_t> coded(pieceBytes);
            {
                std::lock_guard<std::mutex> lock(reading);
                readJobs(file, jobs, j, end, coded.data());
            }
            t6::Decoder decoder;
            for (; j < end && !outOfMemory; ++j) {
                TileJob &job = jobs[j];
                fax::TilePlace place = placeOf(job);
                if (job.outcome.result == 1) {
                    job.outcome =
                        fax::decodeTile(decoder, coded.data() + (job.offset - base), job.count,
                                        job.uncompressed, bitmap->pixels, bitmap->rowStride, place);
                }
                finishTile(bitmap, place, job.outcome.rowsDecoded);
            }
        } catch (...) {
            // The tile in hand fails, and so does every tile not yet
            // decoded, here and on the other threads: all of them white.
            outOfMemory = true;
        }
        for (; j < end; ++j) {
            if (jobs[j].outcome.result == 1) {
                jobs[j].outcome = {FAX_E_NOMEM, 0};
            }
            finishTile(bitmap, placeOf(jobs[j]), 0);
        }
    });
}

int checkLayout(const TileLayout *layout, const fax::TileGrid &grid) {
    if (layout == nullptr || layout->tileWidth != kTileSide || layout->tileHeight != kTileSide ||
        layout->tileOffsets == nullptr || layout->tileSizes == nullptr ||
        layout->tileCount < grid.count) {
        return FAX_E_BADTILES;
    }
    return 1;
}

// Reads and decodes the tiles in groups; every tile's place in the bitmap
// is written, with its pixels or white.
int loadTileGroups(HostFile file, const ImageDescriptor *descriptor, const TileLayout *layout,
                   const LoadSettings &settings, HostBitmap *bitmap, const uint8_t *tileFlags,
                   const fax::TileGrid &grid, int64_t length, int threads) {
    int64_t failedTile = -1;
    int firstFailure = 1;
    int64_t rowsComplete = bitmap->height;
    bool anyData = false;
    int64_t emptyTiles = 0;
    int64_t dataEnd = descriptor->dataOffset;  // the furthest end of a tile's data
    std::vector<TileJob> jobs;
    int64_t index = 0;
    while (index < grid.count) {
        // Gather a group: tiles in order until the coded bytes reach the
        // group's budget. Each tile adds at most kMaxCodedTileBytes.
        jobs.clear();
        size_t bytes = 0;
        for (; index < grid.count && bytes < kBatchBytes && jobs.size() < kBatchTiles; ++index) {
            TileJob job{index, 0, bytes, 0, tileFlags != nullptr && tileFlags[index] != 0, {1, 0}};
            int32_t size = layout->tileSizes[index];
            int64_t position = int64_t{descriptor->dataOffset} + layout->tileOffsets[index];
            if (size >= 0 && layout->tileOffsets[index] >= 0) {
                dataEnd = std::max(dataEnd, position + size);
            }
            if (size == 0) {
                // No coded data: the tile is white, and reported.
                finishTile(bitmap, fax::tilePlace(grid, bitmap->width, bitmap->height, index), 0);
                if (settings.whole && emptyTiles < FAX_EMPTY_TILE_LIST) {
                    settings.info->emptyTileList[emptyTiles] = static_cast<int32_t>(index);
                }
                ++emptyTiles;
                continue;
            }
            anyData = true;
            if (size < 0) {
                job.outcome = {FAX_E_BADTILES, 0};
            } else if (layout->tileOffsets[index] < 0 || position >= length) {
                job.outcome = {FAX_E_READ, 0};
            } else {
                size_t limit =
                    job.uncompressed ? fax::kUncompressedTileBytes : fax::kMaxCodedTileBytes;
                uint64_t held = static_cast<uint64_t>(length - position);
                job.position = position;
                job.count = static_cast<size_t>(
                    std::min<uint64_t>({static_cast<uint64_t>(size), limit, held}));
                bytes += job.count;
            }
            jobs.push_back(job);
        }
        decodeGroup(file, jobs, bytes, bitmap, grid, threads);
        for (const TileJob &job : jobs) {
            if (job.outcome.result == 1) {
                continue;
            }
            if (failedTile < 0) {
                failedTile = job.index;
                firstFailure = job.outcome.result;
            }
            int64_t rowOfTile = (job.index / grid.columns) * kTileSide;
            rowsComplete = std::min(rowsComplete, rowOfTile + job.outcome.rowsDecoded);
        }
    }
    if (settings.info != nullptr) {
        settings.info->rowsDecoded = static_cast<int32_t>(rowsComplete);
        settings.info->failedTile = static_cast<int32_t>(failedTile);
        if (emptyTiles > 0) {
            settings.info->notes |= FAX_NOTE_EMPTY_TILES;
            if (settings.whole) {
                settings.info->emptyTiles = static_cast<int32_t>(emptyTiles);
            }
        }
        // Only a file that ends after its tiles' (empty) headers has no
        // coded data; bytes after them may be the data a table lost.
        if (!noteBytesAfter(file, settings, dataEnd, length) && !anyData) {
            settings.info->notes |= FAX_NOTE_NO_DATA;
        }
    }
    return firstFailure;
}

int loadTiles(HostFile file, const ImageDescriptor *descriptor, const TileLayout *layout,
              void *loadInfo, HostBitmap *bitmap, const uint8_t *tileFlags) {
    LoadSettings settings = readSettings(loadInfo);
    int result = checkImage(descriptor, bitmap, settings);
    if (result != 1) {
        return result;
    }
    fax::TileGrid grid = fax::tileGrid(descriptor->width, descriptor->height);
    result = checkLayout(layout, grid);
    if (result != 1) {
        return result;
    }
    int64_t length = fileLength(file);
    if (length < 0 || descriptor->dataOffset < 0) {
        return FAX_E_READ;
    }
    int threads = threadCount(settings.threads);
    result = prepareBitmap(descriptor, bitmap, Pixels::kUnwritten);
    if (result != 1) {
        return result;
    }
    try {
        return loadTileGroups(file, descriptor, layout, settings, bitmap, tileFlags, grid, length,
                              threads);
    } catch (...) {
        whitenAll(bitmap);  // parts of it may never have been written
        throw;
    }
}

}  // namespace

extern "C" {

// The request and the opaque values are the host's; the codec needs none
// of them. No exception crosses into the host: the only ones the codec can
// meet are allocation failures.

HOST_FAX_API int faxLoadImage(FilterLoadRequest * /*request*/, HostFile file,
                              ImageDescriptor *descriptor, void *loadInfo, HostBitmap *bitmap,
                              uint32_t /*loadParamA*/, uint32_t /*bitmapParam*/,
                              uint32_t /*loadParamB*/) {
    try {
        return loadImage(file, descriptor, loadInfo, bitmap);
    } catch (...) {
        return FAX_E_NOMEM;
    }
}

HOST_FAX_API int faxLoadTiles(FilterLoadRequest * /*request*/, HostFile file,
                              ImageDescriptor *descriptor, TileLayout *layout, void *loadInfo,
                              HostBitmap *bitmap, uint32_t /*loadParamA*/, uint32_t /*bitmapParam*/,
                              uint32_t /*loadParamB*/, uint8_t *tileFlags) {
    try {
        return loadTiles(file, descriptor, layout, loadInfo, bitmap, tileFlags);
    } catch (...) {
        return FAX_E_NOMEM;
    }
}

}  // extern "C"
