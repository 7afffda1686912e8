// api.cpp - the library's sources and destinations. The filter and the
// image libraries read and write files by name, so bytes in memory and
// descriptors reach them as an anonymous memory file (memfd), named by its
// /proc/self/fd entry; a path goes to them as it is.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "calsg4/calsg4.hpp"
#include "filter/filter.h"
#include "hostlibs/fax/pool.h"
#include "lib/atomic_file.h"
#include "lib/bitmap.h"
#include "lib/cals_text_header.h"
#include "lib/convert.h"
#include "lib/filter_host.h"
#include "lib/formats.h"
#include "lib/orientation.h"

namespace calsg4 {
namespace {

// Turns every Source into a file name for the readers and carries what the writers produce back to
// every Destination. A read builds an OpenedSource, passes its name to one of the path-based
// readers, and drops any memory file when the call ends. A write settles the output kind and
// checks the images first, then hands deliver a callback that fills a file by name; only a
// callback that returns normally has its bytes delivered. Failures found here travel as Error
// exceptions, and the small classes release descriptors and temporary files while the stack
// unwinds.
std::string systemSays(int err) {
    return std::strerror(err);
}

// An open descriptor that closes itself.
class Descriptor {
  public:
    // Takes ownership of fd. A negative value means nothing is held, so a failed open can be
    // wrapped first and tested afterwards; 0 is a valid descriptor and does get closed.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Two copies would close the same number twice, and the second close could hit a file opened
    // in between. Deleting these also rules out moves, so MemoryFile and OpenedSource have to be
    // built in place.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    // Gives up ownership: the destructor then does nothing, and closing the returned descriptor is
    // up to the caller.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// Writes all n bytes to fd; Error "what: <system's words>" otherwise.
void writeAllTo(int fd, const uint8_t *p, size_t n, const char *what = "cannot write the output") {
    // write may accept fewer bytes than asked, as a pipe often does: with n = 10 and 4 taken, p
    // advances by 4 and the loop goes round with n = 6. For n = 0 nothing is called.
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        // A signal arriving before any byte was written is not a failure; the same bytes are tried
        // again.
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            throw Error(ErrorCode::kIo, std::string(what) + ": " + systemSays(errno));
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// An anonymous memory file and the name under which it opens.
class MemoryFile {
  public:
    MemoryFile() : fd_(::memfd_create("calsg4", MFD_CLOEXEC)) {
        if (fd_.get() < 0) {
            throw Error(ErrorCode::kIo, "cannot make a memory file: " + systemSays(errno));
        }
        // Opening this name gives a fresh open file on the same content, with its own position at
        // 0, so a reader starts at the beginning although fd_ stands at the end after writeAll.
        // The name works only in this process and only while this object lives.
        name_ = "/proc/self/fd/" + std::to_string(fd_.get());
    }
    int fd() const { return fd_.get(); }
    const std::string &name() const { return name_; }

    void writeAll(const uint8_t *p, size_t n) {
        writeAllTo(fd_.get(), p, n, "cannot fill a memory file");
    }

  private:
    Descriptor fd_;
    std::string name_;
};

// Copies what `fd` holds from its position to its end into `out`, up to
// `limit` bytes.
void copyDescriptor(int fd, MemoryFile &out, uint64_t limit, const std::string &name) {
    std::vector<uint8_t> buf(1 << 16);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw Error(ErrorCode::kIo, name + ": cannot read: " + systemSays(errno));
        }
        if (n == 0) {
            return;
        }
        total += static_cast<uint64_t>(n);
        // Tested before the piece is stored, so the memory file never grows past the limit. With
        // limit 65536, an input of exactly 65536 bytes passes and one of 65537 throws. An endless
        // input therefore stops here too.
        if (total > limit) {
            throw Error(ErrorCode::kTooLarge,
                        "input too large: more than " + std::to_string(limit) + " bytes");
        }
        out.writeAll(buf.data(), static_cast<size_t>(n));
    }
}

// The whole of a file, up to `limit` bytes.
std::vector<uint8_t> wholeFile(const std::string &name, uint64_t limit) {
    Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw Error(ErrorCode::kIo, "cannot open: " + systemSays(errno));
    }
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw Error(ErrorCode::kIo, "cannot read: " + systemSays(errno));
        }
        if (n == 0) {
            return out;
        }
        // out.size() is what earlier rounds gathered, so the sum is the size after this piece; a
        // file of exactly `limit` bytes is accepted.
        if (out.size() + static_cast<size_t>(n) > limit) {
            throw Error(ErrorCode::kTooLarge,
                        "input too large: more than " + std::to_string(limit) + " bytes");
        }
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
}

// For a lenient read: the file with its text header normalised, when the
// filter refuses the header as it stands and normalising can mend it.
std::optional<std::vector<uint8_t>> lenientCopy(const std::string &name,
                                                const ReadOptions &options) {
    // Kinds that sniffFile recognises are left to their own readers; only the remainder is tried
    // as a file for the filter.
    if (sniffFile(name) != FileKind::kOther) {
        return std::nullopt;
    }
    std::string refusal;
    try {
        // A trial run whose result is thrown away: what matters is whether it throws, and with
        // which result code.
        FilterHost::get().info(name, options.maxPixels);
        return std::nullopt;  // the filter reads it as it is
    } catch (const Error &e) {
        // Only these two codes lead to an attempt at mending the header. After any other error the
        // caller carries on with the file as it is, and no exception leaves this function for it.
        if (e.resultCode() != FLT_E_BADFILE && e.resultCode() != FLT_E_READ) {
            return std::nullopt;
        }
        refusal = e.what();
    }
    // An empty result means there is no mended copy; the caller then keeps the original name and
    // no warning is given.
    std::optional<std::vector<uint8_t>> copy =
        normaliseCalsHeader(wholeFile(name, options.maxInputBytes));
    if (copy && options.warn) {
        // rfind with position 0 can match only at the start, so this asks whether the message
        // begins with kHeaderRefused. The prefix is cut off because the warning has its own
        // introduction.
        std::string why = refusal.rfind(kHeaderRefused, 0) == 0
                              ? refusal.substr(std::string(kHeaderRefused).size())
                              : refusal;
        options.warn("warning: the CALS header does not follow the format: " + why +
                     "; read through a normalised copy of it");
    }
    return copy;
}

// A source as a name the readers can open.
class OpenedSource {
  public:
    // Leaves name_ pointing either at the caller's path or at memory_, which must live as long as
    // the name is used. Anything thrown here reaches the caller before a reader has run.
    OpenedSource(const Source &source, const ReadOptions &options) {
        switch (source.type()) {
            case Source::Type::kPath: {
                // A pipe or terminal given by name (/dev/stdin) cannot be
                // read twice, as the readers do: take its bytes first.
                struct stat st {};
                // When stat fails, the path falls to the other branch unchanged, so a missing file
                // is reported by whoever opens it. Folders and block devices are passed on by name
                // as well.
                if (::stat(source.pathName().c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                    !S_ISDIR(st.st_mode) && !S_ISBLK(st.st_mode)) {
                    Descriptor fd(::open(source.pathName().c_str(), O_RDONLY | O_CLOEXEC));
                    if (fd.get() < 0) {
                        throw Error(ErrorCode::kIo, "cannot open: " + systemSays(errno));
                    }
                    memory_.emplace();
                    copyDescriptor(fd.get(), *memory_, options.maxInputBytes, "");
                    name_ = memory_->name();
                } else {
                    name_ = source.pathName();
                }
                break;
            }
            case Source::Type::kMemory:
                // The size is known in advance, so too large an input is refused before a memory
                // file is made.
                if (source.bytes().size() > options.maxInputBytes) {
                    throw Error(ErrorCode::kTooLarge, "input too large: more than " +
                                                          std::to_string(options.maxInputBytes) +
                                                          " bytes");
                }
                memory_.emplace();
                memory_->writeAll(source.bytes().data(), source.bytes().size());
                name_ = memory_->name();
                break;
            case Source::Type::kDescriptor:
                memory_.emplace();
                // Reads from the descriptor's current position, not from the start of its file,
                // and leaves it at the end. The descriptor remains the caller's and is not closed
                // here.
                copyDescriptor(source.fd(), *memory_, options.maxInputBytes, "");
                name_ = memory_->name();
                break;
        }
        if (options.lenientHeader) {
            // The copy is a separate vector, so replacing memory_ below is possible even when
            // name_ referred to the old memory file. emplace destroys that file first, which is
            // why name_ has to be set again.
            if (std::optional<std::vector<uint8_t>> copy = lenientCopy(name_, options)) {
                memory_.emplace();
                memory_->writeAll(copy->data(), copy->size());
                name_ = memory_->name();
            }
        }
    }
    const std::string &name() const { return name_; }

  private:
    std::optional<MemoryFile> memory_;
    std::string name_;
};

// The whole content of a memory file.
// Reads bytes [at, at + n) of a memory file into p.
void readBack(const MemoryFile &file, uint8_t *p, size_t n, size_t at) {
    size_t done = 0;
    while (done < n) {
        // pread takes an explicit offset and leaves the descriptor's position alone, so the result
        // does not depend on earlier reads or writes through it.
        ssize_t got = ::pread(file.fd(), p + done, n - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw Error(ErrorCode::kIo, "cannot read back the output: " + systemSays(errno));
        }
        done += static_cast<size_t>(got);
    }
}

// Asks the file itself, so bytes a writer added through its own opening of the name are counted.
size_t sizeOf(const MemoryFile &file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) {
        throw Error(ErrorCode::kIo, "cannot read back the output: " + systemSays(errno));
    }
    return static_cast<size_t>(st.st_size);
}

std::vector<uint8_t> contentOf(const MemoryFile &file) {
    std::vector<uint8_t> out(sizeOf(file));
    readBack(file, out.data(), out.size(), 0);
    return out;
}

// Writes a memory file's bytes to fd a piece at a time, so that the output
// is held once (in the memory file), not twice.
void copyOut(const MemoryFile &file, int fd) {
    constexpr size_t kPiece = size_t{1} << 20;
    const size_t size = sizeOf(file);
    std::vector<uint8_t> piece(std::min(size, kPiece));
    // With 2.5 MiB the pieces are 1 MiB, 1 MiB and 0.5 MiB. An empty file makes `piece` empty as
    // well, but the loop then never starts, so the zero step does no harm.
    for (size_t at = 0; at < size; at += piece.size()) {
        const size_t n = std::min(piece.size(), size - at);
        readBack(file, piece.data(), n, at);
        writeAllTo(fd, piece.data(), n);
    }
}

}  // namespace

Source Source::path(std::string path) {
    Source s;
    s.type_ = Type::kPath;
    s.path_ = std::move(path);
    return s;
}

Source Source::memory(std::span<const uint8_t> bytes) {
    Source s;
    s.type_ = Type::kMemory;
    s.bytes_ = bytes;
    return s;
}

Source Source::descriptor(int fd) {
    Source s;
    s.type_ = Type::kDescriptor;
    s.fd_ = fd;
    return s;
}

namespace {

// How a message names a source or destination: its path, "(memory)", or
// "-" for the standard stream of its direction.
std::string endpointName(bool isPath, bool isMemory, const std::string &path, int fd,
                         int standardFd) {
    if (isPath) {
        return path;
    }
    if (isMemory) {
        return "(memory)";
    }
    // The standard descriptor depends on the direction: 0 is "-" as a source but "(descriptor 0)"
    // as a destination, and 1 the other way round.
    return fd == standardFd ? "-" : "(descriptor " + std::to_string(fd) + ")";
}

}  // namespace

std::string Source::displayName() const {
    return endpointName(type_ == Type::kPath, type_ == Type::kMemory, path_, fd_, STDIN_FILENO);
}

Destination Destination::path(std::string path) {
    Destination d;
    d.type_ = Type::kPath;
    d.path_ = std::move(path);
    return d;
}

// Keeps only a pointer to `out`, so the vector must outlive the Destination and every write made
// through it.
Destination Destination::memory(std::vector<uint8_t> &out) {
    Destination d;
    d.type_ = Type::kMemory;
    d.buffer_ = &out;
    return d;
}

Destination Destination::descriptor(int fd) {
    Destination d;
    d.type_ = Type::kDescriptor;
    d.fd_ = fd;
    return d;
}

std::string Destination::displayName() const {
    return endpointName(type_ == Type::kPath, type_ == Type::kMemory, path_, fd_, STDOUT_FILENO);
}

// The name passed to `reader` may belong to a memory file that closes when this function returns,
// so the callback must finish with it and not store it for later.
void withSourcePath(const Source &source, const ReadOptions &options,
                    const std::function<void(const std::string &)> &reader) {
    OpenedSource opened(source, options);
    reader(opened.name());
}

Info info(const Source &source, const ReadOptions &options) {
    OpenedSource opened(source, options);
    return infoPath(opened.name(), options);
}

Image read(const Source &source, const ReadOptions &options) {
    OpenedSource opened(source, options);
    return readPath(opened.name(), options);
}

namespace {

// An explicit kind wins over the path's extension. The optional returned is never empty, since the
// undecided case throws; callers rely on this and dereference it unchecked.
std::optional<Kind> outputKind(const Destination &destination, const WriteOptions &options) {
    std::optional<Kind> kind = options.kind;
    if (!kind && destination.type() == Destination::Type::kPath) {
        kind = kindFromExtension(destination.pathName());
    }
    if (!kind) {
        throw Error(ErrorCode::kArgument, "cannot tell the output kind from the name " +
                                              destination.displayName() +
                                              "; give the kind, one of: " + kindChoices());
    }
    return kind;
}

// Lets `fill` write a file by name, and delivers it to the destination.
void deliver(const Destination &destination, const std::function<void(const std::string &)> &fill) {
    if (destination.type() == Destination::Type::kPath) {
        // If `fill` or commit throws before the rename, the destructor removes the temporary and
        // an existing destination keeps its old content. `fill` must write into the file already
        // at that name rather than rename another over it, because commit sets permissions and
        // syncs through the descriptor it opened at creation.
        AtomicOutput out(destination.pathName());
        fill(out.temporaryPath());
        out.commit();
        return;
    }
    MemoryFile file;
    fill(file.name());
    // Reached only after `fill` succeeded, so a failed write leaves the caller's vector or
    // descriptor untouched.
    if (destination.type() == Destination::Type::kMemory) {
        *destination.buffer() = contentOf(file);
    } else {
        copyOut(file, destination.fd());
    }
}

}  // namespace

void withDestinationPath(const Destination &destination,
                         const std::function<void(const std::string &)> &writer) {
    deliver(destination, writer);
}

Kind destinationKind(const Destination &destination, const WriteOptions &options) {
    return *outputKind(destination, options);
}

void write(const Destination &destination, const Image &image, const WriteOptions &options) {
    // Kind and image are checked before deliver, so a refusal at this point creates no temporary
    // file.
    const Kind kind = *outputKind(destination, options);
    checkWritable(image);
    deliver(destination, [&](const std::string &path) { writePath(image, kind, path, options); });
}

std::vector<Info> infoPages(const Source &source, const ReadOptions &options) {
    OpenedSource opened(source, options);
    return infoPagesPath(opened.name(), options);
}

std::vector<Image> readPages(const Source &source, const ReadOptions &options) {
    OpenedSource opened(source, options);
    return readPagesPath(opened.name(), options);
}

void writePages(const Destination &destination, std::span<const Image> images,
                const WriteOptions &options) {
    const Kind kind = *outputKind(destination, options);
    // All pages are checked before the first is written, so a bad last page cannot cost the work
    // on those before it.
    for (const Image &image : images) {
        checkWritable(image);
    }
    deliver(destination,
            [&](const std::string &path) { writePagesPath(images, kind, path, options); });
}

// The bytes are complete already, so memory and descriptor destinations take them directly; only a
// path goes through deliver, for the replacement by rename.
void writeBytes(const Destination &destination, const std::vector<uint8_t> &bytes) {
    switch (destination.type()) {
        case Destination::Type::kPath:
            deliver(destination, [&](const std::string &path) {
                // No O_CREAT is needed: AtomicOutput has already created the temporary file, and
                // this opens it a second time by name.
                Descriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
                if (fd.get() < 0) {
                    throw Error(ErrorCode::kIo, "cannot create: " + systemSays(errno));
                }
                writeAllTo(fd.get(), bytes.data(), bytes.size());
                // Closed by hand because some file systems report a failed write only at close,
                // and a destructor could not pass that on. Throwing here comes before commit, so
                // the destination is not replaced. release comes first so that the destructor does
                // not close the number again.
                if (::close(fd.release()) != 0) {
                    throw Error(ErrorCode::kIo, "write error: " + systemSays(errno));
                }
            });
            break;
        case Destination::Type::kMemory:
            *destination.buffer() = bytes;
            break;
        case Destination::Type::kDescriptor:
            writeAllTo(destination.fd(), bytes.data(), bytes.size());
            break;
    }
}

Image upright(Image image, uint64_t maxPixels) {
    return toUpright(std::move(image), maxPixels);
}

// For programs to call once at the start, before any thread exists: recordUmask briefly changes
// the mask of the whole process, and the signal settings are process-wide too.
void prepareProcess() {
    recordUmask();
    installInterruptCleanup();
    ignoreFileSizeSignal();
}

void parallelFor(size_t count, int maxThreads, const std::function<void(size_t)> &body) {
    fax::parallelFor(count, maxThreads, body);
}

int poolThreads() {
    return faxPoolThreads();
}

}  // namespace calsg4
