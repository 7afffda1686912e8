// fuzz_support.h - what the fuzz harnesses share: a file of exactly the
// input's bytes that the kernel services reach by name, a reader that takes
// fields from the front of an input, the limits that keep one input's cost
// linear, and a check that aborts with a message.
#ifndef CALSG4_FUZZ_FUZZ_SUPPORT_H
#define CALSG4_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/filter.h"

namespace fuzz {

// What each harness defines: runs one input, aborts through FUZZ_CHECK when
// a property fails, and answers the input's main result code (the filter's
// or codec's answer; for the Group 4 decoder, its status as an int), which
// the regression tests compare with the code a fixture expects.
int runInput(const uint8_t *data, size_t size);

}  // namespace fuzz

// libFuzzer's entry point (fuzz_entry.cpp), which the replay main calls too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzz {

// The pixel limit every load gets through FaxLoadInfo.maxPixels: 2^24 pixels
// is a 2 MiB bitmap, far inside libFuzzer's -rss_limit_mb.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 24;

// Aborts (so that libFuzzer and the replay both report a crash) when a
// property of the code under test does not hold.
[[noreturn]] void fail(const char *file, int line, const char *what);
#define FUZZ_CHECK(cond)                             \
    do {                                             \
        if (!(cond))                                 \
            ::fuzz::fail(__FILE__, __LINE__, #cond); \
    } while (0)

// A file that holds exactly the bytes it is given and is reachable by name
// through hostFileOpen. It lives in memory (a memfd, reopened through
// /proc/self/fd) so that each input costs no disk traffic; where memfd is
// missing it falls back to a temporary file. One per process, reused.
class ScratchFile {
  public:
    static ScratchFile &instance();

    // Replaces the content with exactly these bytes.
    void set(const uint8_t *data, size_t size);
    // Makes the file empty (as fltSave expects before it creates a file
    // that it does not truncate).
    void clear();
    std::vector<uint8_t> contents() const;
    const char *name() const { return name_.c_str(); }

  private:
    ScratchFile();
    ~ScratchFile();
    int fd_ = -1;
    bool temporary_ = false;
    std::string name_;
};

// The lowest free descriptor number right now. A handle left open by a call
// shows as a different value afterwards.
int lowestFreeDescriptor();

// Takes little-endian fields from the front of an input; reads past the end
// give zeros, so every input, however short, means something.
class Reader {
  public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    const uint8_t *rest() const { return data_ + (pos_ < size_ ? pos_ : size_); }
    size_t restSize() const { return pos_ < size_ ? size_ - pos_ : 0; }
    void skip(size_t n) { pos_ = n < restSize() ? pos_ + n : size_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Bytes of one padded host bitmap row.
inline int64_t hostRowStride(int32_t width) {
    return (int64_t{width} + 31) / 32 * 4;
}

}  // namespace fuzz

#endif  // CALSG4_FUZZ_FUZZ_SUPPORT_H
