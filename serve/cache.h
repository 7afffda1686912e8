// cache.h - decoded images, keyed by the file's identity and modification
// time, bounded in bytes. Requests for an image being decoded wait for that
// one decode instead of starting their own.
#ifndef CALSG4_SERVE_CACHE_H
#define CALSG4_SERVE_CACHE_H

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <tuple>

#include "calsg4/calsg4.hpp"

namespace calsg4::serve {

// A file as it is now: a changed file (new modification time or size) is
// another key.
struct FileKey {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtimeNs = 0;
    int64_t size = 0;
    auto operator<=>(const FileKey &) const = default;
};

// The key of a regular file, or Error (kIo) when it cannot be looked at.
FileKey fileKey(const std::string &path);

class DecodeCache {
  public:
    using Decoder = std::function<Image(const std::string &path)>;
    // At most `decodesAtOnce` files are decoded at a time: each decode holds
    // a whole bitmap (up to the pixel limit) before the budget can drop it.
    DecodeCache(uint64_t budgetBytes, Decoder decoder, int decodesAtOnce);

    // The upright image of the file; throws the decoder's Error. An image
    // larger than the whole budget is decoded for its callers and not kept.
    std::shared_ptr<const Image> get(const std::string &path, const FileKey &key);

    uint64_t decodes() const;
    uint64_t hits() const;
    uint64_t bytes() const;

  private:
    struct Entry {
        std::shared_future<std::shared_ptr<const Image>> image;
        uint64_t bytes = 0;
        uint64_t lastUse = 0;
        bool ready = false;
    };
    void evictLocked();

    const uint64_t budget_;
    Decoder decoder_;
    std::counting_semaphore<> decodeSlots_;
    mutable std::mutex mutex_;
    std::map<FileKey, Entry> entries_;
    // The version last asked for under each path (forgotten wholesale past
    // kMaxPaths paths, which costs only the early drop of old versions).
    std::map<std::string, FileKey> paths_;
    static constexpr size_t kMaxPaths = 100000;
    uint64_t clock_ = 0;
    uint64_t total_ = 0;
    uint64_t decodes_ = 0;
    uint64_t hits_ = 0;
};

// Coded responses (tiles), by file version and request, least recently used
// dropped first once the budget is passed. Deep-zoom viewers ask for the
// same overview tiles again and again; each costs a pass over much of the
// image.
class ResponseCache {
  public:
    explicit ResponseCache(uint64_t budgetBytes) : budget_(budgetBytes) {}
    std::shared_ptr<const std::string> find(const FileKey &file, const std::string &request);
    void put(const FileKey &file, const std::string &request,
             std::shared_ptr<const std::string> body);

  private:
    using Key = std::pair<FileKey, std::string>;
    struct Entry {
        std::shared_ptr<const std::string> body;
        uint64_t lastUse = 0;
    };
    const uint64_t budget_;
    std::mutex mutex_;
    std::map<Key, Entry> entries_;
    uint64_t clock_ = 0;
    uint64_t total_ = 0;
};

}  // namespace calsg4::serve

#endif  // CALSG4_SERVE_CACHE_H
