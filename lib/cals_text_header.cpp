#include "lib/cals_text_header.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace calsg4 {
namespace {

// The records the filter reads, and the keywords it knows in them.
constexpr size_t kRecordsRead = 11;
constexpr std::array<std::string_view, 21> kKnownKeywords = {
    "srcdocid",    "dstdocid", "txtfilid", "figid", "srcgph",   "doccls",    "rtype",
    "rorient",     "rpelcnt",  "rdensty",  "notes", "rdensity", "dtype",     "srcgrph",
    "specversion", "moduleid", "txtdocid", "didid", "dstdocis", "txtfileid", "scrgph"};

// The records the writer writes, in its order, and what it writes for a
// record a header leaves out.
struct WrittenRecord {
    std::string_view keyword;
    std::string_view missing;
};
constexpr std::array<WrittenRecord, 11> kWritten = {{{"srcdocid", "NONE"},
                                                     {"dstdocid", "NONE"},
                                                     {"txtfilid", "NONE"},
                                                     {"figid", "NONE"},
                                                     {"srcgph", "NONE"},
                                                     {"doccls", "UNCLASS"},
                                                     {"rtype", "1"},
                                                     {"rorient", "000,270"},
                                                     {"rpelcnt", ""},
                                                     {"rdensty", "0200"},
                                                     {"notes", "NONE"}}};

bool known(std::string_view keyword) {
    return std::find(kKnownKeywords.begin(), kKnownKeywords.end(), keyword) != kKnownKeywords.end();
}

std::string lower(std::string_view s) {
    std::string o(s);
    for (char &c : o) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return o;
}

// The filter's delimiters (carriage return is none of them).
bool delimiter(char c) {
    return c == ' ' || c == ',' || c == ':' || c == ';' || c == '\t' || c == '\n';
}

// One record as text: its bytes up to a NUL (where the filter stops).
struct Record {
    std::string text;
    std::string keyword;  // the first token, as the filter splits it
    std::string value;    // the rest after the keyword's colon, spaces trimmed

    explicit Record(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) {
            if (b == 0) {
                break;
            }
            text += static_cast<char>(b);
        }
        size_t at = 0;
        while (at < text.size() && delimiter(text[at])) {
            ++at;
        }
        size_t end = at;
        while (end < text.size() && !delimiter(text[end])) {
            ++end;
        }
        keyword = text.substr(at, end - at);
        // The value as a person reads it: control bytes are spaces.
        std::string rest;
        for (size_t i = end; i < text.size(); ++i) {
            rest += static_cast<unsigned char>(text[i]) < 0x20 ? ' ' : text[i];
        }
        size_t from = rest.find_first_not_of(" :");
        size_t to = rest.find_last_not_of(' ');
        value = from == std::string::npos ? "" : rest.substr(from, to - from + 1);
    }
    // The keyword without the control bytes a line end leaves on it.
    std::string bareKeyword() const {
        std::string k;
        for (char c : keyword) {
            if (static_cast<unsigned char>(c) >= 0x20) {
                k += c;
            }
        }
        return k;
    }
    bool blank() const { return keyword.empty(); }
    // The text as it can be quoted: control bytes shown, spaces at the end
    // left off.
    std::string quoted() const {
        std::string q;
        size_t last = text.find_last_not_of(' ');
        for (size_t i = 0; last != std::string::npos && i <= last; ++i) {
            const char c = text[i];
            q += c == '\r'                              ? std::string("\\r")
                 : c == '\n'                            ? std::string("\\n")
                 : static_cast<unsigned char>(c) < 0x20 ? std::string("?")
                                                        : std::string(1, c);
        }
        return "\"" + q + "\"";
    }
};

std::vector<Record> records(std::span<const uint8_t> head, size_t count) {
    std::vector<Record> out;
    for (size_t i = 0; i < count && (i + 1) * kCalsRecordSize <= head.size(); ++i) {
        out.emplace_back(head.subspan(i * kCalsRecordSize, kCalsRecordSize));
    }
    return out;
}

// Whether the bytes begin with a text header at all: not the header-less
// tiled form (0xA0), and a keyword a CALS header holds, in any case, in
// one of its records.
bool looksLikeTextHeader(std::span<const uint8_t> head, const std::vector<Record> &all) {
    if (head.empty() || head[0] == 0xA0) {
        return false;
    }
    return std::any_of(all.begin(), all.end(),
                       [](const Record &r) { return known(lower(r.bareKeyword())); });
}

}  // namespace

std::string densityText(std::span<const uint8_t> head) {
    std::string found;
    for (const Record &r : records(head, kRecordsRead)) {
        if (r.keyword == "rdensty" || r.keyword == "rdensity") {
            // The filter's next token: up to the next delimiter.
            size_t at = r.text.find(r.keyword) + r.keyword.size();
            while (at < r.text.size() && delimiter(r.text[at])) {
                ++at;
            }
            size_t end = at;
            while (end < r.text.size() && !delimiter(r.text[end])) {
                ++end;
            }
            found = r.text.substr(at, end - at);
        }
    }
    return found;
}

std::string explainCalsHeader(std::span<const uint8_t> head) {
    const std::vector<Record> all = records(head, kCalsHeaderSize / kCalsRecordSize);
    if (!looksLikeTextHeader(head, all)) {
        return "";
    }
    bool notes = false;
    std::vector<std::string> present;
    for (const Record &r : all) {
        if (!r.blank()) {
            present.push_back(lower(r.bareKeyword()));
        }
    }
    // The records in the order the filter reads them, up to the first it
    // trips over by its rules.
    for (size_t i = 0; i < all.size() && i < kRecordsRead; ++i) {
        const Record &r = all[i];
        const std::string n = "record " + std::to_string(i + 1);
        const bool cr = r.text.find('\r') != std::string::npos;
        const std::string crWords =
            n +
            (r.text.find_first_not_of(" \r\n", r.text.find('\r')) == std::string::npos
                 ? " ends with"
                 : " holds") +
            " a carriage return: " + r.quoted() +
            " (records are filled out with spaces, without line ends)";
        if (r.blank()) {
            if (notes) {
                continue;
            }
            std::string list;
            for (const std::string &k : present) {
                list += (list.empty() ? "" : ", ") + k;
            }
            return n + " is blank, and no \"notes\" record comes before it: the header " +
                   (present.empty() ? std::string("holds no records") : "holds only " + list) +
                   ", where a CALS header has the eleven records of its kind";
        }
        if (!known(r.keyword)) {
            const std::string k = lower(r.bareKeyword());
            if (known(k) && r.keyword.find('\r') != std::string::npos) {
                return crWords;
            }
            if (known(k)) {
                return n + "'s keyword \"" + r.keyword +
                       "\" is not in lower case, as the format has it: " + r.quoted();
            }
            if (i < 9) {
                return n + "'s keyword \"" + r.keyword +
                       "\" is not one a CALS header holds: " + r.quoted();
            }
            continue;
        }
        const bool valueRead = r.keyword == "rtype" || r.keyword == "dtype" ||
                               r.keyword == "rorient" || r.keyword == "rpelcnt" ||
                               r.keyword == "rdensty" || r.keyword == "rdensity";
        if (cr && valueRead) {
            return crWords;
        }
        notes = notes || r.keyword == "notes";
    }
    return "";
}

std::optional<std::vector<uint8_t>> normaliseCalsHeader(std::span<const uint8_t> file) {
    const std::span<const uint8_t> head = file.first(std::min(file.size(), kCalsHeaderSize));
    const std::vector<Record> all = records(head, kCalsHeaderSize / kCalsRecordSize);
    if (!looksLikeTextHeader(head, all)) {
        return std::nullopt;
    }
    std::array<std::string, kWritten.size()> values;
    for (const Record &r : all) {
        std::string k = lower(r.bareKeyword());
        k = k == "rdensity" ? "rdensty" : k == "dtype" ? "rtype" : k;
        for (size_t i = 0; i < kWritten.size(); ++i) {
            if (kWritten[i].keyword == k) {
                values[i] = r.value;  // the last record of a keyword wins, as in the filter
            }
        }
    }
    if (values[8].empty()) {
        return std::nullopt;  // no size: nothing to fill it in with
    }
    std::vector<uint8_t> out(kCalsHeaderSize, ' ');
    for (size_t i = 0; i < kWritten.size(); ++i) {
        std::string text = std::string(kWritten[i].keyword) + ": " +
                           (values[i].empty() ? std::string(kWritten[i].missing) : values[i]);
        text.resize(std::min(text.size(), kCalsRecordSize));
        std::copy(text.begin(), text.end(), out.begin() + static_cast<long>(i * kCalsRecordSize));
    }
    if (file.size() > kCalsHeaderSize) {
        out.insert(out.end(), file.begin() + kCalsHeaderSize, file.end());
    }
    if (std::equal(out.begin(), out.end(), file.begin(), file.end())) {
        return std::nullopt;
    }
    return out;
}

}  // namespace calsg4
