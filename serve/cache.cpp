// cache.cpp - the decode cache: one decode per file version, least recently
// used images dropped first once the budget is passed.
#include "serve/cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace calsg4::serve {

// Uses stat, which follows symbolic links, so two links to one file give the same key and share
// one decode.
FileKey fileKey(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw Error(ErrorCode::kIo, path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw Error(ErrorCode::kIo, path + ": not a regular file");
    }
    FileKey key;
    key.device = static_cast<uint64_t>(st.st_dev);
    key.inode = static_cast<uint64_t>(st.st_ino);
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5,000,000,020. The cast comes
    // first so that the product is computed in 64 bits.
    key.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    key.size = static_cast<int64_t>(st.st_size);
    return key;
}

// At least one slot: with none, the first acquire in get would wait for ever.
DecodeCache::DecodeCache(uint64_t budgetBytes, Decoder decoder, int decodesAtOnce)
    : budget_(budgetBytes),
      decoder_(std::move(decoder)),
      decodeSlots_(std::max(1, decodesAtOnce)) {}

// The first caller for a key puts a future in the map and decodes; later ones find that future and
// share its result or its error.
std::shared_ptr<const Image> DecodeCache::get(const std::string &path, const FileKey &key) {
    std::promise<std::shared_ptr<const Image>> promise;
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        found->second.lastUse = ++clock_;
        ++hits_;
        auto pending = found->second.image;
        // Must come before the wait: the decoding thread needs this mutex to finish its
        // bookkeeping. `pending` is a copy, so it stays valid if the entry is erased meanwhile.
        lock.unlock();
        return pending.get();  // waits for a decode in progress
    }
    // An older version of the file (changed in place, or replaced by
    // another file of the same name) is no use any more.
    auto previous = paths_.find(path);
    if (previous != paths_.end() && previous->second != key) {
        auto old = entries_.find(previous->second);
        // An entry still being decoded is left alone: its size is not yet in total_, and its own
        // caller finishes it.
        if (old != entries_.end() && old->second.ready) {
            total_ -= old->second.bytes;
            entries_.erase(old);
        }
    }
    if (previous == paths_.end() && paths_.size() >= kMaxPaths) {
        paths_.clear();
    }
    paths_[path] = key;
    Entry &entry = entries_[key];
    entry.image = promise.get_future().share();
    entry.lastUse = ++clock_;
    ++decodes_;
    lock.unlock();

    std::shared_ptr<const Image> image;
    // Waits for a slot without holding the mutex, so hits on other images are not held up.
    decodeSlots_.acquire();
    try {
        image = std::make_shared<const Image>(decoder_(path));
        decodeSlots_.release();
    } catch (...) {
        decodeSlots_.release();
        // Failures are not kept: the next request tries again (the file may
        // have been mended), while those waiting now get the same error.
        promise.set_exception(std::current_exception());
        lock.lock();
        entries_.erase(key);
        throw;
    }
    // Wakes the waiting requests before the bookkeeping; they get the image even if it is not
    // kept.
    promise.set_value(image);
    lock.lock();
    // Looked up again, since the map was open to other threads during the decode.
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        const uint64_t bytes =
            static_cast<uint64_t>(image->stride) * static_cast<uint64_t>(image->height);
        // The size is known only now. Keeping an image larger than the budget would push out the
        // others and then itself.
        if (bytes > budget_) {
            entries_.erase(it);
        } else {
            it->second.bytes = bytes;
            it->second.ready = true;
            total_ += bytes;
            // lastUse dates from the request, so after a long decode the new image may itself be
            // the oldest and go; `image` still holds it for the caller.
            evictLocked();
        }
    }
    return image;
}

// Call with mutex_ held. Only ready entries count in total_ and can be dropped. A dropped bitmap
// is freed once the last request using it lets go, so memory in use can exceed the budget for a
// while.
void DecodeCache::evictLocked() {
    while (total_ > budget_) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->second.ready &&
                (oldest == entries_.end() || it->second.lastUse < oldest->second.lastUse)) {
                oldest = it;
            }
        }
        if (oldest == entries_.end()) {
            return;
        }
        total_ -= oldest->second.bytes;
        entries_.erase(oldest);
    }
}

uint64_t DecodeCache::decodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return decodes_;
}

uint64_t DecodeCache::hits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
}

uint64_t DecodeCache::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

std::shared_ptr<const std::string> ResponseCache::find(const FileKey &file,
                                                       const std::string &request) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(Key{file, request});
    if (found == entries_.end()) {
        return nullptr;
    }
    found->second.lastUse = ++clock_;
    // The shared pointer keeps the body alive for the caller even if the entry is evicted
    // meanwhile.
    return found->second.body;
}

void ResponseCache::put(const FileKey &file, const std::string &request,
                        std::shared_ptr<const std::string> body) {
    // The same sum is subtracted on eviction; change both together or total_ drifts.
    const uint64_t bytes = body->size() + request.size() + 64;
    // With a budget of 80 MB, an answer over 10 MB is not kept.
    if (bytes > budget_ / 8) {
        return;  // a large answer would push out many tiles
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(Key{file, request});
    // Two requests may have produced the same answer; the first stays, and total_ must not count
    // it twice.
    if (!inserted) {
        return;
    }
    it->second.body = std::move(body);
    // Set before evicting: the new entry is then the most recently used, and being at most an
    // eighth of the budget it is never the one dropped.
    it->second.lastUse = ++clock_;
    total_ += bytes;
    // Evicting scans the entries: at ~30 KiB a tile, a few thousand of them.
    while (total_ > budget_ && !entries_.empty()) {
        auto oldest = entries_.begin();
        for (auto e = entries_.begin(); e != entries_.end(); ++e) {
            if (e->second.lastUse < oldest->second.lastUse) {
                oldest = e;
            }
        }
        total_ -= oldest->second.body->size() + oldest->first.second.size() + 64;
        entries_.erase(oldest);
    }
}

}  // namespace calsg4::serve
