// bitio.h - the coder's bit reader and bit writer, most significant bit
// first. Internal to the coder.
#ifndef CALSG4_HOSTLIBS_T6_BITIO_H
#define CALSG4_HOSTLIBS_T6_BITIO_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hostlibs/t6/t6.h"

namespace t6::bits {

inline uint64_t loadBe64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void storeBe64(uint8_t *p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline void storeBe32(uint8_t *p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Reads a byte buffer as a bit string. Past the end of the buffer it reads
// zero bits and counts them, so that a decoder can peek a whole code
// window near the end and tell afterwards whether it used bits that were
// not there.
//
// A streamed reader (kStreamed) reads a ByteSource through a window, a
// buffer of its caller's: when fewer than 8 bytes are left in it, the rest
// moves to the front and the source fills the room behind them. Copies of
// a streamed reader share the window, so only one of them may be read at a
// time. The two kinds are separate types so that a buffer reader's refill
// stays as short as it can be.
template <bool kStreamed>
class BasicReader {
  public:
    BasicReader(const uint8_t *data, size_t size) requires(!kStreamed)
        : start_(data), next_(data), end_(data + size) {
        refill();
    }
    BasicReader(ByteSource &source, uint8_t *window, size_t capacity) requires(kStreamed)
        : start_(window),
          next_(window),
          end_(window),
          source_(&source),
          window_(window),
          capacity_(capacity) {
        refill();
    }

    // Tops the bit buffer up to at least 57 bits (zero bits past the end).
    void refill() {
        if (count_ > 56)
            return;
        if constexpr (kStreamed) {
            if (end_ - next_ < 8 && source_ != nullptr)
                more();
        }
        if (end_ - next_ >= 8) {
            // The bytes beyond the whole ones taken land below the counted
            // bits; the next refill ORs the same bits in again.
            buf_ |= loadBe64(next_) >> count_;
            const int bytes = (64 - count_) >> 3;
            next_ += bytes;
            count_ += bytes << 3;
            return;
        }
        while (count_ <= 56) {
            if (next_ < end_) {
                buf_ |= uint64_t(*next_++) << (56 - count_);
            } else {
                pastEnd_ += 8;
            }
            count_ += 8;
        }
    }

    // Makes sure at least n (up to 57) bits are in the buffer.
    void ensure(int n) {
        if (count_ < n)
            refill();
    }

    // The next n (1 to 32) bits, without consuming them; valid for
    // n <= count() (always at least 57 after refill()).
    uint32_t peek(int n) const { return uint32_t(buf_ >> (64 - n)); }
    uint64_t window() const { return buf_; }  // the next 64 bits, left-aligned
    void skip(int n) {                        // 0 <= n <= count() and n < 64
        buf_ <<= n;
        count_ -= n;
    }
    int count() const { return count_; }

    // Bits consumed since the start of the stream.
    uint64_t consumed() const {
        uint64_t bytes = uint64_t(next_ - start_);
        if constexpr (kStreamed)
            bytes += before_;
        return bytes * 8 + pastEnd_ - uint64_t(count_);
    }
    uint64_t pastEnd() const { return pastEnd_; }

  private:
    // Moves the bytes not yet loaded to the front of the window and lets
    // the source fill the room after them; a source that gives nothing
    // has ended, and the reader reads on as a buffer reader.
    void more() {
        const size_t kept = size_t(end_ - next_);
        std::memmove(window_, next_, kept);
        before_ += uint64_t(next_ - start_);
        next_ = window_;
        size_t got = 0;
        while (kept + got < 8 && source_ != nullptr) {
            const size_t n = source_->read(window_ + kept + got, capacity_ - kept - got);
            if (n == 0)
                source_ = nullptr;
            got += n;
        }
        end_ = window_ + kept + got;
    }

    const uint8_t *start_;
    const uint8_t *next_;   // the next byte to load into buf_
    const uint8_t *end_;    // one past the last byte of the buffer
    uint64_t buf_ = 0;      // unread bits, left-aligned; count_ of them are valid
    int count_ = 0;         // valid bits in buf_ (0 to 64)
    uint64_t pastEnd_ = 0;  // zero bits supplied beyond end_
    uint64_t before_ = 0;   // bytes of the stream moved out of the window (streamed)
    ByteSource *source_ = nullptr;
    uint8_t *window_ = nullptr;
    size_t capacity_ = 0;
};

using Reader = BasicReader<false>;
using StreamReader = BasicReader<true>;

// Appends a bit string to a byte vector through a 64-bit accumulator.
class Writer {
  public:
    explicit Writer(std::vector<uint8_t> &out) : out_(out), start_(out.size()), pos_(start_) {
        out_.resize(pos_ + 4096);
    }

    // Appends the low `length` bits of `code` (1 <= length <= 32; no bits
    // above them set).
    void put(uint32_t code, int length) {
        acc_ |= uint64_t(code) << (64 - bits_ - length);
        bits_ += length;
        if (bits_ >= 32)
            flush32();
    }

    void putOnes(int64_t n) {
        for (; n >= 32; n -= 32)
            put(0xFFFFFFFFu, 32);
        if (n > 0)
            put((uint32_t(1) << n) - 1, int(n));
    }

    // Whole bytes written since the writer began (or was last drained).
    size_t pending() const { return pos_ - start_; }

    // Hands those bytes to take(data, size) and writes on from the
    // writer's start again; bits not yet making a whole byte stay. Returns
    // what take returned.
    template <class Take>
    bool drain(Take &&take) {
        const bool ok = take(out_.data() + start_, pos_ - start_);
        pos_ = start_;
        return ok;
    }

    // Pads to a whole byte with zero bits and trims the vector to the data.
    void finish() {
        reserve(8);
        while (bits_ > 0) {
            out_[pos_++] = uint8_t(acc_ >> 56);
            acc_ <<= 8;
            bits_ -= bits_ >= 8 ? 8 : bits_;
        }
        out_.resize(pos_);
    }

  private:
    // Room grows with what this writer has written, not with the whole
    // vector: a caller that collects many streams in one vector (tiles in a
    // write block it has reserved) keeps within its reservation.
    void reserve(size_t n) {
        if (pos_ + n > out_.size())
            out_.resize(pos_ + std::max(pos_ - start_, size_t{4096}) + n);
    }
    void flush32() {
        reserve(4);
        storeBe32(out_.data() + pos_, uint32_t(acc_ >> 32));
        pos_ += 4;
        acc_ <<= 32;
        bits_ -= 32;
    }

    std::vector<uint8_t> &out_;
    size_t start_;      // the vector's size when this writer began
    size_t pos_;        // bytes written
    uint64_t acc_ = 0;  // pending bits, left-aligned
    int bits_ = 0;      // pending bits in acc_ (below 32 between calls)
};

}  // namespace t6::bits

#endif  // CALSG4_HOSTLIBS_T6_BITIO_H
