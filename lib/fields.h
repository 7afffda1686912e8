// fields.h - the document fields of a CALS header (srcdocid, dstdocid,
// txtfilid, figid, srcgph, doccls and notes), read from a file's text header
// with the CALS tokeniser, written into the header the filter wrote, and
// carried by the other kinds as lines of the same "key: value" form.
#ifndef CALSG4_LIB_FIELDS_H
#define CALSG4_LIB_FIELDS_H

#include <string>
#include <string_view>

#include "calsg4/calsg4.hpp"

namespace calsg4 {

// The value of a field by key; "" for a key that names none.
const std::string &fieldValue(const DocumentFields &fields, std::string_view key);

// What the host reads from a CALS text header besides what the filter reports.
struct CalsHeaderText {
    bool present = false;           // the file begins with a text header
    DocumentFields fields;          // records 1 to 11
    bool orientationGiven = false;  // an "rorient" record holds one of the eight angle pairs
};
CalsHeaderText readCalsHeaderText(const std::string &path);

// Writes the given fields into records 1 to 6 and 11 of the CALS header at
// the start of the file at `path` (which the filter has just written). Error
// when a value does not fit its record or is not printable ASCII.
void writeCalsFields(const std::string &path, const DocumentFields &fields);

// Error when a value would not make a sound CALS record, or holds a byte
// below 0x20 (every kind carries the fields as lines).
void checkFieldValue(std::string_view key, const std::string &value, bool forCals);

// checkFieldValue of every field.
void checkFields(const DocumentFields &fields, bool forCals);

// The fields given (not empty and not the default), one "key: value" line
// each, in header order, each ended by "\n"; "" when there are none.
std::string fieldLines(const DocumentFields &fields);
// Reads one such line (or CALS record) into the fields: true when its
// keyword names a field.
bool readFieldLine(std::string_view line, DocumentFields &fields);
// Reads every line of a text; false (and the fields untouched) unless every
// line that is not blank names a field.
bool readFieldLines(std::string_view text, DocumentFields &fields);

// The output kind cannot carry fields (the tiled G4 kind): Error when the
// classification is given, a warning naming the fields left behind otherwise.
void dropFields(const DocumentFields &fields, const char *kindName, const WarningSink &warn);

}  // namespace calsg4

#endif  // CALSG4_LIB_FIELDS_H
