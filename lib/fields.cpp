// fields.cpp - the document fields: read with the CALS tokeniser, written
// into CALS header records, carried as lines.
#include "lib/fields.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cals/tokens.h"

namespace calsg4 {
namespace {

// Record r starts at byte r * 128. The last field sits in record 10, at byte 1280, so the 11
// records read (1408 bytes) cover them all.
constexpr int kRecordSize = 128;
constexpr int kRecordsRead = 11;  // the records the header reader reads

// The header record (from 0) that holds each field, in the order of keys.
constexpr int kFieldRecord[] = {0, 1, 2, 3, 4, 5, 10};
// A key added without a record number stops the build. The order is not checked: both lists must
// be changed in step.
static_assert(sizeof kFieldRecord / sizeof kFieldRecord[0] == DocumentFields::keys.size());

// Owns the descriptor and closes it on every way out, exceptions included. It cannot be copied, as
// two owners would close the same number twice. A negative value from a failed open may be held
// and is never closed.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads up to `size` bytes at `offset`; the count read.
size_t readAt(int fd, char *buffer, size_t size, off_t offset) {
    // pread may return less than asked, so the loop goes on until the buffer is full. End of file
    // and a read error both just end it, and the caller sees a smaller count.
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// Four pel paths with two line progressions make eight pairs, as many as there are perspectives:
// 0,270 passes, while 0,180 and 45,90 do not.
bool isTruePair(int32_t pelPath, int32_t lineProgression) {
    const bool across = pelPath == 0 || pelPath == 180;
    const bool along = pelPath == 90 || pelPath == 270;
    return (across || along) && (lineProgression == 90 || lineProgression == 270);
}

// A view into the record the token came from, valid only while that buffer lives; callers copy it
// before storing.
std::string_view tokenText(const CalsToken &t) {
    return {t.start, static_cast<size_t>(t.length)};
}

}  // namespace

// The static empty string lets this return a reference even for an unknown key, so callers need no
// null check.
const std::string &fieldValue(const DocumentFields &fields, std::string_view key) {
    static const std::string kNone;
    const std::string *value = fields.find(key);
    return value != nullptr ? *value : kNone;
}

// Does not throw when the file cannot be opened or is empty: `present` then stays false and
// takeHeaderText changes nothing.
CalsHeaderText readCalsHeaderText(const std::string &path) {
    CalsHeaderText out;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return out;
    }
    char header[kRecordsRead * kRecordSize];
    const size_t got = readAt(fd.get(), header, sizeof header, 0);
    // The cast matters: where char is signed the byte 0xA0 is negative and would never compare
    // equal.
    if (got == 0 || static_cast<uint8_t>(header[0]) == 0xA0) {
        return out;  // no text header: the descriptors of a header-less file
    }
    out.present = true;
    // Takes whole records only: a file of 300 bytes gives records 0 and 1, and the remaining 44
    // bytes are ignored.
    for (size_t r = 0; (r + 1) * kRecordSize <= got; ++r) {
        const char *record = header + r * kRecordSize;
        CalsToken keyword, value;
        if (calsSplitRecord(record, kRecordSize, &keyword, &value) == 0) {
            continue;
        }
        if (calsTokenIs(&keyword, "rorient")) {
            // The orientation is two numbers, so the record is tokenised again from its start:
            // keyword, pel path, line progression. If any step fails, orientationGiven is not set
            // by this record.
            CalsTokeniser tokeniser;
            calsStartTokeniser(&tokeniser, record, kRecordSize);
            CalsToken k, a, b;
            int32_t pelPath = 0, lineProgression = 0;
            if (calsNextToken(&tokeniser, &k) && calsNextToken(&tokeniser, &a) &&
                calsNextToken(&tokeniser, &b) && calsParseNumber(&a, &pelPath) &&
                calsParseNumber(&b, &lineProgression) && isTruePair(pelPath, lineProgression)) {
                out.orientationGiven = true;
            }
            continue;
        }
        // Fields are found by keyword, not by position, and records with other keywords are
        // skipped. If a keyword occurs twice, the later record wins.
        if (std::string *field = out.fields.find(tokenText(keyword))) {
            *field = std::string(tokenText(value));
        }
    }
    return out;
}

void checkFieldValue(std::string_view key, const std::string &value, bool forCals) {
    for (unsigned char c : value) {
        // Control bytes are refused for every kind, which also keeps a line break out of the lines
        // fieldLines makes. Bytes above 0x7E, such as those of UTF-8 text, are refused for CALS
        // only; reading them as unsigned keeps them from looking like control bytes.
        if (c < 0x20 || (forCals && c > 0x7E)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", c);
            throw Error(ErrorCode::kArgument, "the " + std::string(key) + " field holds the byte " +
                                                  hex +
                                                  (forCals ? ", which a CALS header "
                                                             "record cannot (printable "
                                                             "ASCII only)"
                                                           : ", which cannot be carried"));
        }
    }
    // "key: value", or "key:value" for a value one byte longer.
    const size_t room = kRecordSize - key.size() - 1;
    if (forCals && value.size() > room) {
        throw Error(ErrorCode::kArgument, "the " + std::string(key) + " field has " +
                                              std::to_string(value.size()) +
                                              " characters; its CALS header record holds at most " +
                                              std::to_string(room));
    }
}

// A field that is not set is checked as an empty string, which passes.
void checkFields(const DocumentFields &fields, bool forCals) {
    for (std::string_view key : DocumentFields::keys) {
        checkFieldValue(key, fieldValue(fields, key), forCals);
    }
}

// The file must already hold the header the filter wrote, since records are replaced in place.
// Every field is checked before the file is opened, so a bad value cannot leave the header half
// changed.
void writeCalsFields(const std::string &path, const DocumentFields &fields) {
    checkFields(fields, true);
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        throw Error(ErrorCode::kIo, "cannot reopen the output for its header: " +
                                        std::string(std::strerror(errno)));
    }
    for (size_t i = 0; i < DocumentFields::keys.size(); ++i) {
        const std::string_view key = DocumentFields::keys[i];
        const std::string &value = fieldValue(fields, key);
        if (value.empty()) {
            continue;  // the filter's record stands
        }
        char record[kRecordSize];
        // The blanks pad the record to its full length, so nothing of the filter's own text
        // remains behind a shorter value.
        std::memset(record, ' ', sizeof record);
        // The space after the colon is given up only when the value needs its place. For "doccls",
        // a value of 120 characters fills the 128 bytes with the space, and one of 121 fills them
        // without it.
        const bool spaced = key.size() + 1 + value.size() < kRecordSize;
        const std::string text = std::string(key) + (spaced ? ": " : ":") + value;
        std::memcpy(record, text.data(), std::min(text.size(), sizeof record));
        const off_t offset = static_cast<off_t>(kFieldRecord[i]) * kRecordSize;
        ssize_t n;
        do {
            n = ::pwrite(fd.get(), record, sizeof record, offset);
        } while (n < 0 && errno == EINTR);
        if (n != kRecordSize) {
            throw Error(ErrorCode::kIo,
                        "cannot write the " + std::string(key) +
                            " record of the header: " + std::string(std::strerror(errno)));
        }
    }
}

// The result can be read back with readFieldLines. Fields not given leave no line.
std::string fieldLines(const DocumentFields &fields) {
    std::string out;
    for (std::string_view key : DocumentFields::keys) {
        if (fields.given(key)) {
            out += std::string(key) + ": " + fieldValue(fields, key) + "\n";
        }
    }
    return out;
}

bool readFieldLine(std::string_view line, DocumentFields &fields) {
    // The tokeniser takes a 32-bit length, so a longer line is refused before the cast could cut
    // it.
    if (line.size() > INT32_MAX) {
        return false;
    }
    CalsToken keyword, value;
    if (calsSplitRecord(line.data(), static_cast<int32_t>(line.size()), &keyword, &value) == 0) {
        return false;
    }
    std::string *field = fields.find(tokenText(keyword));
    if (field == nullptr) {
        return false;
    }
    *field = std::string(tokenText(value));
    return true;
}

bool readFieldLines(std::string_view text, DocumentFields &fields) {
    // Works on a copy so that the result is all or nothing: one line that is no known field makes
    // the call fail with the caller's fields unchanged. Fields the text does not mention keep
    // their values.
    DocumentFields read = fields;
    bool any = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line break needs its own case: npos + 1 wraps to 0, and the same
        // text would be read forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        if (!readFieldLine(line, read)) {
            return false;
        }
        any = true;
    }
    if (any) {
        fields = std::move(read);
    }
    // Text of blank lines only also gives false, as no field was read.
    return any;
}

void dropFields(const DocumentFields &fields, const char *kindName, const WarningSink &warn) {
    // A classification is refused and not just warned of, so that it cannot get lost unnoticed in
    // the output.
    if (fields.given("doccls")) {
        throw Error(ErrorCode::kArgument,
                    "the " + std::string(kindName) +
                        " kind has no place for the classification \"" + fields.doccls +
                        "\": write cals, cals-tiled, tiff, png or pbm (or set doccls=UNCLASS)");
    }
    // The classification cannot turn up in this list, because it has already thrown. The other
    // given fields share one warning.
    std::string left;
    for (std::string_view key : DocumentFields::keys) {
        if (fields.given(key)) {
            left += (left.empty() ? "" : ", ") + std::string(key);
        }
    }
    if (!left.empty() && warn) {
        warn("warning: the " + std::string(kindName) + " kind has no place for the fields " + left +
             ": they are not written");
    }
}

}  // namespace calsg4
