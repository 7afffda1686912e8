// testhost.h - a scriptable stand-in for the host's kernel services and fax
// codec, linked into the filter's tests in place of the real host libraries.
//
// Kernel side: files live in memory (a name -> bytes map); handles are small
// integers. Every read, write and allocation is counted, and the Nth one can
// be made to fail or come up short. Every live allocation and open handle is
// tracked, so a test can assert that nothing leaked on any path.
//
// Codec side: the four codec operations record what they received and
// return programmed results. The saves write deterministic placeholder bytes
// ("coded data" that is only a pattern, never a real coding of the pixels)
// and keep the codec's contract: tiles one after another from the current
// position, tileGap zero bytes in front of each, sizes and absolute offsets
// reported, the file left after the last tile.
//
// All state is process-wide and reset by reset(); tests run single-threaded.
//
// Kernel rules, as a test can rely on them:
// - hostFileOpen honours the flags: 0 read-only, 0x0002 read/write, 0x0100
//   create when missing, 0x0200 truncate; any other bit, a null or empty
//   name, or a missing file without the create bit gives -1. A name that is
//   not in memory but exists on disk is read from disk into memory at the
//   open (writes never go back to disk).
// - hostFileSeek takes origins 0, 1 and 2 (from the end); a target below 0
//   or beyond INT32_MAX, or another origin, gives -1 and leaves the position.
// - Reads past the end return fewer bytes; writes beyond the end extend the
//   file with zero bytes; a write on a read-only handle returns -1; no
//   transfer goes beyond position INT32_MAX.
// - hostMemAlloc fills its blocks with kUninitialisedByte, so a file that
//   carries unwritten memory shows it; hostMemAlloc(0) returns a valid block.
//   Requests above the allocation limit return null.
// - The codec's own writes (the placeholder bytes of the saves) go straight
//   into the file: they are not counted as reads or writes and never fail.
#ifndef CALSG4_TESTS_TESTHOST_H
#define CALSG4_TESTS_TESTHOST_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filter/filter.h"

namespace testhost {

using Bytes = std::vector<uint8_t>;

// Clears files, handles, counters, fault plans, codec scripts and records.
void reset();

// ---- Files ---------------------------------------------------------------

void putFile(const std::string &name, Bytes bytes);
bool hasFile(const std::string &name);
Bytes fileBytes(const std::string &name);  // empty if missing

// Opens an in-memory file directly, as a host does before fltInfo; the
// handle is closed with closeHandle (or hostFileClose).
HostFile openHandle(const std::string &name);
void closeHandle(HostFile file);

// Current position of an open handle (-1 if not open).
int32_t position(HostFile file);

// Closes every handle that is still open, without counting them as faults
// (for fixtures that tear down after a failed assertion).
void closeAllHandles();

struct OpenCall {
    std::string name;
    int32_t flags;
    int32_t permission;
    HostFile result;
};
const std::vector<OpenCall> &opens();

// Number of handles open right now.
int openHandleCount();

// ---- Fault injection -------------------------------------------------------

// The Nth call (1-based, counted from reset()) of that kind fails: a read or
// write transfers `transferred` bytes (default 0, clamped to the count
// asked) instead of the count; an allocation returns null; an open returns -1.
void failRead(int nth, int32_t transferred = 0);
void failWrite(int nth, int32_t transferred = 0);
void failAlloc(int nth);
void failOpen(int nth);

int readCount();
int writeCount();
int allocCount();

// Allocations not yet released.
int liveAllocations();

// The size asked by every allocation call, in order (failed ones included),
// and the largest of them (0 if none).
const std::vector<size_t> &allocationSizes();
size_t largestAllocation();

// Allocations above this many bytes return null (default 256 MiB).
void setAllocLimit(size_t bytes);

// Byte that fills every fresh hostMemAlloc block.
inline constexpr uint8_t kUninitialisedByte = 0xA5;

// Faults of the caller that the host survives but a test should see: frees
// of pointers it never handed out (or released twice), and closes or
// transfers on handles that are not open.
int invalidFrees();
int invalidHandleUses();

// ---- Codec -----------------------------------------------------------------

enum class Op { LoadImage, SaveImage, LoadTiles, SaveTiles };

// What a codec call received, copied at the time of the call.
struct CodecCall {
    Op op;
    HostFile file = -1;
    int32_t filePosition = -1;  // position of the file when the call began
    ImageDescriptor descriptor{};
    bool hasDescriptor = false;
    // TileLayout fields and copies of the arrays (tileCount entries each;
    // offsets/sizes/flags empty when the pointer was null).
    int32_t tileWidth = 0, tileHeight = 0, tileCount = 0;
    bool tileOffsetsNull = true, tileSizesNull = true, tileFlagsNull = true;
    std::vector<int32_t> tileOffsets, tileSizes;
    std::vector<uint8_t> tileFlags;
    const void *request = nullptr;
    void *loadInfo = nullptr;
    int32_t loadInfoViewPerspective = 0;  // the int32 at loadInfo + 0x40, if loadInfo
    const HostBitmap *bitmap = nullptr;
    int32_t viewPerspectiveDuring = 0;            // bitmap->viewPerspective during the call
    uint32_t paramA = 0, paramB = 0, paramC = 0;  // load: A, B; save: A, B, C
    uint32_t bitmapParam = 0;                     // loads only
    int32_t bitsPerPixel = 0, formatId = 0;       // saves only
    int32_t tileGap = 0;                          // faxSaveTiles only
    std::vector<int32_t> trailing;                // the trailing zero arguments
};
const std::vector<CodecCall> &codecCalls();

// The result each operation answers (default 1).
void setCodecResult(Op op, int result);

// faxSaveImage writes this many placeholder bytes (default 100).
void setImageBytes(int32_t count);

// faxSaveTiles writes sizes[i] placeholder bytes for tile i (default 100 for
// every tile) and sets tileFlags[i] = flags[i] when a flags array is given.
// A tile beyond the vectors gets 100 bytes and flag 0.
void setTileBytes(std::vector<int32_t> sizes);
void setTileFlags(std::vector<uint8_t> flags);

// The placeholder pattern: byte k of tile i (or of the single stream, i = 0)
// is placeholderByte(i, k).
uint8_t placeholderByte(int32_t tile, int32_t k);

}  // namespace testhost

#endif  // CALSG4_TESTS_TESTHOST_H
