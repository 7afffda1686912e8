// testhost.cpp - the in-memory kernel services and the scriptable fax codec
// that the filter's tests link in place of the host libraries.
#include "tests/testhost/testhost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>

#include "host/codec.h"
#include "host/kernel.h"

namespace testhost {
namespace {

// Refers to its file by name instead of holding the bytes, so handles on the same name share
// contents but each keeps its own position. Seeking and writing keep pos within 0 to INT32_MAX,
// which lets it be returned as an int32_t.
struct Handle {
    std::string name;
    int64_t pos = 0;
    bool writable = false;
};

// All that the host remembers between calls, held in one object so that reset() can restore every
// default by a single assignment. A new member needs a default initialiser here, or it will not be
// reset properly.
struct State {
    std::map<std::string, Bytes> files;
    std::map<HostFile, Handle> handles;
    // Numbers only go up until the next reset, so a handle used after its close is not mistaken
    // for a newer one.
    HostFile nextHandle = 3;
    std::vector<OpenCall> opens;

    int reads = 0, writes = 0, allocs = 0, openCalls = 0;
    // Keyed by call number, counting from 1 since the last reset; the value is how many bytes that
    // call may transfer.
    std::map<int, int32_t> readFaults, writeFaults;
    std::set<int> allocFaults, openFaults;

    // Blocks handed out and not yet freed, with the size asked for. Both hostMemFree and reset()
    // rely on it to know what may be freed.
    std::unordered_map<void *, size_t> live;
    std::vector<size_t> allocSizes;
    // 256 MiB, so an absurd size taken from a damaged input fails here instead of using up real
    // memory.
    size_t allocLimit = size_t{256} << 20;
    int invalidFrees = 0;
    int invalidHandles = 0;

    std::vector<CodecCall> calls;
    // Indexed by the numeric value of Op; by default each operation returns 1.
    int results[4] = {1, 1, 1, 1};
    int32_t imageBytes = 100;
    std::vector<int32_t> tileBytes;
    std::vector<uint8_t> tileFlags;
};

// The function-local static is built on first use, so it is ready even when called during another
// file's static initialisation. The object stays at the same address across reset().
State &state() {
    static State s;
    return s;
}

constexpr int32_t kValidOpenFlags = HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE;
constexpr int32_t kDefaultTileBytes = 100;

// Returns null for a handle that is not open. The pointer stays good while other handles are
// opened or closed, since map nodes do not move, but not after this one is closed.
Handle *findHandle(HostFile file) {
    auto it = state().handles.find(file);
    if (it == state().handles.end()) {
        return nullptr;
    }
    return &it->second;
}

// The error_code overloads keep a missing or unreadable path from throwing. An empty file succeeds
// with no bytes. After a failed read *out may already be resized, so callers use it only on true.
bool loadFromDisk(const std::string &name, Bytes *out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) {
        return false;
    }
    auto size = std::filesystem::file_size(name, ec);
    if (ec) {
        return false;
    }
    std::ifstream in(name, std::ios::binary);
    out->resize(static_cast<size_t>(size));
    in.read(reinterpret_cast<char *>(out->data()), static_cast<std::streamsize>(size));
    return static_cast<bool>(in);
}

// Writes bytes at the handle's position, extending the file with zeros, and
// returns the number written (never beyond position INT32_MAX).
int32_t writeAt(Handle &h, const uint8_t *data, int32_t count) {
    Bytes &bytes = state().files[h.name];
    // Computed in 64 bits: at position INT32_MAX - 1 a write of 10 bytes has room for 1 and
    // returns 1.
    int64_t room = int64_t{INT32_MAX} - h.pos;
    int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, room)));
    // Returning here keeps an empty write at a far position from extending the file.
    if (n == 0) {
        return 0;
    }
    size_t end = static_cast<size_t>(h.pos) + static_cast<size_t>(n);
    // With 10 bytes in the file and the position at 20, writing 5 grows it to 25 and leaves bytes
    // 10 to 19 zero.
    if (bytes.size() < end) {
        bytes.resize(end, 0);
    }
    std::memcpy(bytes.data() + h.pos, data, static_cast<size_t>(n));
    h.pos += n;
    return n;
}

void *allocate(size_t bytes, bool zeroed) {
    State &s = state();
    // Counted and recorded before it can be refused, so failed requests also use up a call number
    // and show in allocationSizes().
    ++s.allocs;
    s.allocSizes.push_back(bytes);
    if (s.allocFaults.count(s.allocs) != 0 || bytes > s.allocLimit) {
        return nullptr;
    }
    // A request for zero bytes still gets a real block, because a null result would read as
    // failure and could not be tracked in live.
    void *p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) {
        return nullptr;
    }
    // Blocks that were not asked for zeroed get a fixed fill, so code that relies on fresh memory
    // being zero gives itself away.
    std::memset(p, zeroed ? 0 : kUninitialisedByte, bytes == 0 ? 1 : bytes);
    s.live.emplace(p, bytes);
    return p;
}

// Takes the file position and the perspective at the moment of the call. The save functions must
// call it before they write, as writing moves the position.
CodecCall beginCall(Op op, HostFile file, const void *request, const HostBitmap *bitmap) {
    CodecCall call;
    call.op = op;
    call.file = file;
    call.filePosition = position(file);
    call.request = request;
    call.bitmap = bitmap;
    if (bitmap != nullptr) {
        call.viewPerspectiveDuring = bitmap->viewPerspective;
    }
    return call;
}

// Copies the struct, since the caller's own may be gone when a test looks at the call. The flag
// tells a null descriptor from one full of zeros.
void copyDescriptor(CodecCall &call, const ImageDescriptor *descriptor) {
    if (descriptor != nullptr) {
        call.descriptor = *descriptor;
        call.hasDescriptor = true;
    }
}

void copyLoadInfo(CodecCall &call, void *loadInfo) {
    call.loadInfo = loadInfo;
    if (loadInfo != nullptr) {
        // Copied bytewise because the field lies at a byte offset in an untyped block. The block
        // must reach at least to the end of that field.
        std::memcpy(&call.loadInfoViewPerspective,
                    static_cast<const uint8_t *>(loadInfo) + FLT_LOAD_INFO_VIEW_PERSPECTIVE,
                    sizeof call.loadInfoViewPerspective);
    }
}

// Copies the layout and its arrays as they stand (tileCount entries each).
void copyLayout(CodecCall &call, const TileLayout *layout, const uint8_t *flags) {
    call.tileFlagsNull = flags == nullptr;
    if (layout == nullptr) {
        return;
    }
    call.tileWidth = layout->tileWidth;
    call.tileHeight = layout->tileHeight;
    call.tileCount = layout->tileCount;
    call.tileOffsetsNull = layout->tileOffsets == nullptr;
    call.tileSizesNull = layout->tileSizes == nullptr;
    // A negative count is taken as 0; otherwise the end pointers below would lie before the start.
    size_t n = layout->tileCount > 0 ? static_cast<size_t>(layout->tileCount) : 0;
    if (layout->tileOffsets != nullptr) {
        call.tileOffsets.assign(layout->tileOffsets, layout->tileOffsets + n);
    }
    if (layout->tileSizes != nullptr) {
        call.tileSizes.assign(layout->tileSizes, layout->tileSizes + n);
    }
    if (flags != nullptr) {
        call.tileFlags.assign(flags, flags + n);
    }
}

// Records what every load receives besides the descriptor and layout, and
// files the call.
void finishLoadCall(CodecCall &call, void *loadInfo, uint32_t paramA, uint32_t bitmapParam,
                    uint32_t paramB) {
    copyLoadInfo(call, loadInfo);
    call.paramA = paramA;
    call.paramB = paramB;
    call.bitmapParam = bitmapParam;
    // The call is moved into the log, so the caller's object must not be read afterwards.
    state().calls.push_back(std::move(call));
}

int resultOf(Op op) {
    return state().results[static_cast<int>(op)];
}

}  // namespace

void reset() {
    // Live blocks are freed first, as replacing the state would lose the only record of them. Any
    // pointer or handle from before is dead afterwards, and call numbers for faults start again at
    // 1.
    State &s = state();
    for (auto &[p, size] : s.live) {
        std::free(p);
    }
    s = State{};
}

void putFile(const std::string &name, Bytes bytes) {
    // Open handles look their file up by name, so they see the new contents at once and keep their
    // positions.
    state().files[name] = std::move(bytes);
}

bool hasFile(const std::string &name) {
    return state().files.count(name) != 0;
}

Bytes fileBytes(const std::string &name) {
    auto it = state().files.find(name);
    // A missing file and an empty one both give no bytes; hasFile() tells them apart.
    return it == state().files.end() ? Bytes{} : it->second;
}

// Opens without going through hostFileOpen: the call is not counted or listed in opens(), cannot
// be made to fail by failOpen(), and does not look on disk. An unknown name gives -1.
HostFile openHandle(const std::string &name) {
    State &s = state();
    if (s.files.count(name) == 0) {
        return -1;
    }
    HostFile h = s.nextHandle++;
    s.handles[h] = Handle{name, 0, true};
    return h;
}

void closeHandle(HostFile file) {
    hostFileClose(file);
}

int32_t position(HostFile file) {
    Handle *h = findHandle(file);
    return h == nullptr ? -1 : static_cast<int32_t>(h->pos);
}

void closeAllHandles() {
    // Drops the handles without counting misuse, so a test that wants to detect a leak has to
    // check openHandleCount() first.
    state().handles.clear();
}

const std::vector<OpenCall> &opens() {
    return state().opens;
}

int openHandleCount() {
    return static_cast<int>(state().handles.size());
}

// After failRead(2, 3), the second read since the reset returns at most 3 bytes and moves the
// position by as many. A negative value acts as 0, so the call reports nothing transferred rather
// than -1.
void failRead(int nth, int32_t transferred) {
    state().readFaults[nth] = transferred;
}
void failWrite(int nth, int32_t transferred) {
    state().writeFaults[nth] = transferred;
}
void failAlloc(int nth) {
    state().allocFaults.insert(nth);
}
void failOpen(int nth) {
    state().openFaults.insert(nth);
}

int readCount() {
    return state().reads;
}
int writeCount() {
    return state().writes;
}
int allocCount() {
    return state().allocs;
}
int liveAllocations() {
    return static_cast<int>(state().live.size());
}

// Refers to the running log, which grows with later allocations and is emptied by reset().
const std::vector<size_t> &allocationSizes() {
    return state().allocSizes;
}

size_t largestAllocation() {
    const auto &sizes = state().allocSizes;
    return sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
}

void setAllocLimit(size_t bytes) {
    state().allocLimit = bytes;
}

int invalidFrees() {
    return state().invalidFrees;
}
int invalidHandleUses() {
    return state().invalidHandles;
}

const std::vector<CodecCall> &codecCalls() {
    return state().calls;
}

// Changes only the returned number; the save functions still write their bytes when told to fail.
void setCodecResult(Op op, int result) {
    state().results[static_cast<int>(op)] = result;
}
void setImageBytes(int32_t count) {
    state().imageBytes = count;
}
// Tiles past the end of the list get kDefaultTileBytes, and a negative size is written as 0.
void setTileBytes(std::vector<int32_t> sizes) {
    state().tileBytes = std::move(sizes);
}
void setTileFlags(std::vector<uint8_t> flags) {
    state().tileFlags = std::move(flags);
}

// Gives values from 1 to 255. Tile 0 begins with 6 and tile 1 with 43, so data placed under the
// wrong tile's header is noticed.
uint8_t placeholderByte(int32_t tile, int32_t k) {
    // Never zero, so the placeholder stands out from gaps and padding.
    uint32_t v = static_cast<uint32_t>(tile) * 37u + static_cast<uint32_t>(k) * 11u + 5u;
    return static_cast<uint8_t>(v % 255u + 1u);
}

}  // namespace testhost

// ---- Kernel services -------------------------------------------------------

using testhost::state;

extern "C" HostFile hostFileOpen(const char *name, int32_t flags, int32_t permission) {
    auto &s = state();
    ++s.openCalls;
    std::string text = name == nullptr ? std::string() : std::string(name);
    HostFile result = -1;
    bool exists = s.files.count(text) != 0;
    // The first open of a name unknown in memory copies the file from disk. Later opens and all
    // writes use that copy, so files on disk are never changed.
    if (!exists && !text.empty()) {
        testhost::Bytes disk;
        if (testhost::loadFromDisk(text, &disk)) {
            s.files[text] = std::move(disk);
            exists = true;
        }
    }
    bool refused = name == nullptr || text.empty() || (flags & ~testhost::kValidOpenFlags) != 0 ||
                   s.openFaults.count(s.openCalls) != 0 ||
                   (!exists && (flags & HOST_OPEN_CREATE) == 0);
    if (!refused) {
        // Indexing creates the entry for a new file, and truncating empties an existing one for
        // all its handles.
        if (!exists || (flags & HOST_OPEN_TRUNCATE) != 0) {
            s.files[text].clear();
        }
        result = s.nextHandle++;
        s.handles[result] = testhost::Handle{text, 0, (flags & HOST_OPEN_READ_WRITE) != 0};
    }
    // Refused opens are logged too, with -1 as the result, and a null name is logged as an empty
    // string.
    s.opens.push_back(testhost::OpenCall{text, flags, permission, result});
    return result;
}

extern "C" int32_t hostFileRead(HostFile file, void *buffer, int32_t count) {
    auto &s = state();
    ++s.reads;
    testhost::Handle *h = testhost::findHandle(file);
    // A negative count or a null buffer is counted together with bad handles, so
    // invalidHandleUses() covers wrong arguments as well.
    if (h == nullptr || count < 0 || (buffer == nullptr && count > 0)) {
        ++s.invalidHandles;
        return -1;
    }
    int32_t want = count;
    if (auto f = s.readFaults.find(s.reads); f != s.readFaults.end()) {
        want = std::clamp<int32_t>(f->second, 0, count);
    }
    const testhost::Bytes &bytes = s.files[h->name];
    // A position beyond the end makes the difference negative; taking it as 0 turns the read into
    // a plain end of file.
    int64_t available = std::max<int64_t>(0, static_cast<int64_t>(bytes.size()) - h->pos);
    int32_t n = static_cast<int32_t>(std::min<int64_t>(want, available));
    if (n > 0) {
        std::memcpy(buffer, bytes.data() + h->pos, static_cast<size_t>(n));
        h->pos += n;
    }
    return n;
}

extern "C" int32_t hostFileWrite(HostFile file, const void *buffer, int32_t count) {
    auto &s = state();
    ++s.writes;
    testhost::Handle *h = testhost::findHandle(file);
    if (h == nullptr || count < 0 || (buffer == nullptr && count > 0)) {
        ++s.invalidHandles;
        return -1;
    }
    // Writing through a read-only handle fails without counting as misuse, though it has already
    // used up a write number.
    if (!h->writable) {
        return -1;
    }
    int32_t want = count;
    if (auto f = s.writeFaults.find(s.writes); f != s.writeFaults.end()) {
        want = std::clamp<int32_t>(f->second, 0, count);
    }
    return testhost::writeAt(*h, static_cast<const uint8_t *>(buffer), want);
}

extern "C" int32_t hostFileSeek(HostFile file, int32_t offset, int32_t origin) {
    auto &s = state();
    testhost::Handle *h = testhost::findHandle(file);
    if (h == nullptr) {
        ++s.invalidHandles;
        return -1;
    }
    int64_t base = 0;
    switch (origin) {
        case HOST_SEEK_SET:
            base = 0;
            break;
        case HOST_SEEK_CUR:
            base = h->pos;
            break;
        case HOST_SEEK_END:
            base = static_cast<int64_t>(s.files[h->name].size());
            break;
        default:
            return -1;
    }
    // Added in 64 bits, so a large offset cannot overflow before the range check. A refused seek
    // leaves the position where it was, and seeking past the end does not extend the file until
    // something is written.
    int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) {
        return -1;
    }
    h->pos = target;
    return static_cast<int32_t>(target);
}

extern "C" void hostFileClose(HostFile file) {
    auto &s = state();
    if (s.handles.erase(file) == 0) {
        ++s.invalidHandles;
    }
}

extern "C" void *hostMemAlloc(size_t count) {
    return testhost::allocate(count, false);
}

extern "C" void *hostMemAllocZeroed(size_t count, size_t size) {
    // Dividing tests whether the product would overflow, and the first condition avoids dividing
    // by zero. The refused request still counts as an allocation and is logged as SIZE_MAX, so
    // largestAllocation() reveals it.
    if (size != 0 && count > SIZE_MAX / size) {
        auto &s = state();
        ++s.allocs;
        s.allocSizes.push_back(SIZE_MAX);
        return nullptr;
    }
    return testhost::allocate(count * size, true);
}

extern "C" void hostMemFree(void *pointer) {
    if (pointer == nullptr) {
        return;
    }
    auto &s = state();
    auto it = s.live.find(pointer);
    // A block freed twice, or never handed out here, is only counted; passing it to free() would
    // corrupt the real heap.
    if (it == s.live.end()) {
        ++s.invalidFrees;
        return;
    }
    std::free(pointer);
    s.live.erase(it);
}

// ---- Fax codec -------------------------------------------------------------

using testhost::CodecCall;
using testhost::Op;

// Only records its arguments and returns the scripted result: it reads nothing from the file and
// leaves the bitmap alone.
extern "C" int faxLoadImage(FilterLoadRequest *request, HostFile file, ImageDescriptor *descriptor,
                            void *loadInfo, HostBitmap *bitmap, uint32_t loadParamA,
                            uint32_t bitmapParam, uint32_t loadParamB) {
    CodecCall call = testhost::beginCall(Op::LoadImage, file, request, bitmap);
    testhost::copyDescriptor(call, descriptor);
    testhost::finishLoadCall(call, loadInfo, loadParamA, bitmapParam, loadParamB);
    return testhost::resultOf(Op::LoadImage);
}

extern "C" int faxLoadTiles(FilterLoadRequest *request, HostFile file, ImageDescriptor *descriptor,
                            TileLayout *layout, void *loadInfo, HostBitmap *bitmap,
                            uint32_t loadParamA, uint32_t bitmapParam, uint32_t loadParamB,
                            uint8_t *tileFlags) {
    CodecCall call = testhost::beginCall(Op::LoadTiles, file, request, bitmap);
    testhost::copyDescriptor(call, descriptor);
    testhost::copyLayout(call, layout, tileFlags);
    testhost::finishLoadCall(call, loadInfo, loadParamA, bitmapParam, loadParamB);
    return testhost::resultOf(Op::LoadTiles);
}

extern "C" int faxSaveImage(FilterSaveRequest *request, HostFile file, HostBitmap *bitmap,
                            int32_t bitsPerPixel, int32_t formatId, uint32_t saveParamA,
                            uint32_t saveParamB, uint32_t saveParamC, int32_t reserved0,
                            int32_t reserved1, int32_t reserved2, int32_t reserved3) {
    CodecCall call = testhost::beginCall(Op::SaveImage, file, request, bitmap);
    call.bitsPerPixel = bitsPerPixel;
    call.formatId = formatId;
    call.paramA = saveParamA;
    call.paramB = saveParamB;
    call.paramC = saveParamC;
    call.trailing = {reserved0, reserved1, reserved2, reserved3};
    state().calls.push_back(std::move(call));

    // Writes through writeAt directly, so these bytes do not raise writeCount() and write faults
    // do not touch them. A handle that is not open gets no data, yet the scripted result is still
    // returned.
    if (testhost::Handle *h = testhost::findHandle(file)) {
        int32_t count = std::max<int32_t>(0, state().imageBytes);
        testhost::Bytes data(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            data[static_cast<size_t>(k)] = testhost::placeholderByte(0, k);
        }
        testhost::writeAt(*h, data.data(), count);
    }
    return testhost::resultOf(Op::SaveImage);
}

extern "C" int faxSaveTiles(FilterSaveRequest *request, HostFile file, HostBitmap *bitmap,
                            TileLayout *layout, uint8_t *tileFlags, int32_t tileGap,
                            int32_t bitsPerPixel, int32_t formatId, uint32_t saveParamA,
                            uint32_t saveParamB, uint32_t saveParamC, int32_t reserved0,
                            int32_t reserved1) {
    CodecCall call = testhost::beginCall(Op::SaveTiles, file, request, bitmap);
    // Taken before the loop below fills the arrays in, so the log shows the offsets and sizes as
    // the caller passed them.
    testhost::copyLayout(call, layout, tileFlags);
    call.tileGap = tileGap;
    call.bitsPerPixel = bitsPerPixel;
    call.formatId = formatId;
    call.paramA = saveParamA;
    call.paramB = saveParamB;
    call.paramC = saveParamC;
    call.trailing = {reserved0, reserved1};
    state().calls.push_back(std::move(call));

    testhost::Handle *h = testhost::findHandle(file);
    if (h != nullptr && layout != nullptr) {
        const auto &s = state();
        int32_t gap = std::max<int32_t>(0, tileGap);
        testhost::Bytes zeros(static_cast<size_t>(gap), 0);
        for (int32_t i = 0; i < layout->tileCount; ++i) {
            size_t idx = static_cast<size_t>(i);
            int32_t size =
                idx < s.tileBytes.size() ? s.tileBytes[idx] : testhost::kDefaultTileBytes;
            size = std::max<int32_t>(0, size);
            // The gap goes in front of each tile, and the offset is taken after it. From position
            // 100 with a gap of 6 and sizes 30 and 40, the offsets are 106 and 142 and the file
            // position ends at 182.
            testhost::writeAt(*h, zeros.data(), gap);
            int32_t offset = static_cast<int32_t>(h->pos);
            testhost::Bytes data(static_cast<size_t>(size));
            for (int32_t k = 0; k < size; ++k) {
                data[static_cast<size_t>(k)] = testhost::placeholderByte(i, k);
            }
            testhost::writeAt(*h, data.data(), size);
            if (layout->tileSizes != nullptr) {
                layout->tileSizes[i] = size;
            }
            if (layout->tileOffsets != nullptr) {
                layout->tileOffsets[i] = offset;
            }
            if (tileFlags != nullptr) {
                tileFlags[i] = idx < s.tileFlags.size() ? s.tileFlags[idx] : 0;
            }
        }
    }
    return testhost::resultOf(Op::SaveTiles);
}
