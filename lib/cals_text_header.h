// cals_text_header.h - the host's own look at a CALS text header (sixteen
// records of 128 bytes, "keyword: value" each, filled out with spaces):
// the density as the header words it, why the filter refuses a header that
// other readers take (line ends, upper-case keywords, records left out), and
// a normalised copy of such a header for the filter to read.
#ifndef CALSG4_LIB_CALS_TEXT_HEADER_H
#define CALSG4_LIB_CALS_TEXT_HEADER_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace calsg4 {

// The header's 2048 bytes: 16 records of 128.
inline constexpr size_t kCalsRecordSize = 128;
inline constexpr size_t kCalsHeaderSize = 16 * kCalsRecordSize;

// The value of the last "rdensty" (or "rdensity") record among the eleven
// the filter reads, as it stands in the file ("0300", "-200"); empty when
// the header has none or the bytes are no text header.
std::string densityText(std::span<const uint8_t> head);

// Why the filter refuses a header that other CALS readers take, in words
// ("record 7 ends with a carriage return: \"rtype: 1\""); empty when the
// bytes are no text header or nothing of the kind is found.
std::string explainCalsHeader(std::span<const uint8_t> head);

// The whole file with its header normalised as the filter's writer writes
// headers: line ends (CR, LF) and other control bytes turned to spaces,
// keywords in lower case, the records in the writer's order with the ones
// left out filled in ("rorient: 000,270", "rdensty: 0200", the document
// fields "NONE", "doccls: UNCLASS", "rtype: 1"), the five blank records;
// the bytes after the header as they are. nullopt when the file does not
// begin with a text header that names at least its size ("rpelcnt"), or
// when normalising changes nothing.
std::optional<std::vector<uint8_t>> normaliseCalsHeader(std::span<const uint8_t> file);

}  // namespace calsg4

#endif  // CALSG4_LIB_CALS_TEXT_HEADER_H
