// header_reader.cpp - reads the CALS text header record by record, with the
// tolerance rules of the format: a second spelling of some keywords, a list
// of keywords that are skipped, brackets around numbers, anything at all in
// records 12 to 16. A file that begins with 0xA0 has no text header and goes
// to the header-less ODA scan.
#include "cals/cals.h"
#include "cals/tokens.h"
#include "filter/image.h"
#include "host/kernel.h"
#include "oda/oda.h"

namespace {

constexpr int32_t kProbeSize = 8;
constexpr uint8_t kOdaFirstByte = 0xA0;
constexpr int kRecordsRead = 11;
// Records 1 to 9 (counter 0 to 8) may hold only known keywords.
constexpr int kStrictRecords = 9;

// The record's tokens come from the CALS tokeniser (cals/tokens.h).
using Tokeniser = CalsTokeniser;
using Token = CalsToken;

bool nextToken(Tokeniser *tokeniser, Token *token) {
    return calsNextToken(tokeniser, token) != 0;
}

bool tokenIs(const Token &token, const char *word) {
    return calsTokenIs(&token, word) != 0;
}

bool parseNumber(const Token &token, int32_t *value) {
    return calsParseNumber(&token, value) != 0;
}

// A lenient number: a malformed one reads as -1.
int32_t lenientNumber(const Token &token) {
    int32_t value = 0;
    return parseNumber(token, &value) ? value : -1;
}

// Keywords whose records are skipped: the header's own and the second
// spellings other writers use ("srcgrph", "scrgph" and "docls" are common
// misspellings of "srcgph" and "doccls"). Fixed-width texts, so the table
// holds no pointers and stays read-only.
constexpr char kIgnoredKeywords[][12] = {
    "srcdocid", "dstdocid", "txtfilid", "figid",    "srcgph",    "doccls", "srcgrph", "specversion",
    "moduleid", "txtdocid", "didid",    "dstdocis", "txtfileid", "scrgph", "docls",
};

bool isIgnoredKeyword(const Token &keyword) {
    for (const char *word : kIgnoredKeywords) {
        if (tokenIs(keyword, word)) {
            return true;
        }
    }
    return false;
}

// Acts on one record that has a keyword. FLT_OK to go on.
int readRecord(const Token &keyword, Tokeniser *tokeniser, int recordCounter,
               ImageDescriptor *descriptor, CalsLayout *layout, bool *notesSeen) {
    Token value;
    if (tokenIs(keyword, "rtype") || tokenIs(keyword, "dtype")) {
        if (!nextToken(tokeniser, &value)) {
            return FLT_E_READ;
        }
        int32_t type = 0;
        if (!parseNumber(value, &type)) {
            return FLT_E_BADFILE;
        }
        if (type == 1) {
            *layout = CALS_LAYOUT_UNTILED;
        } else if (type == 2) {
            *layout = CALS_LAYOUT_TILED;
        } else {
            return FLT_E_BADFILE;
        }
        return FLT_OK;
    }
    if (tokenIs(keyword, "rorient")) {
        Token second;
        if (!nextToken(tokeniser, &value) || !nextToken(tokeniser, &second)) {
            return FLT_E_READ;
        }
        // A malformed angle reads as -1: as a pel path it sets no bit, as a
        // line progression it is one of those other than 270.
        int32_t pelPath = lenientNumber(value);
        int32_t lineProgression = lenientNumber(second);
        descriptor->orientationFlags |= orientationBitFromAngles(pelPath, lineProgression);
        return FLT_OK;
    }
    if (tokenIs(keyword, "rpelcnt")) {
        if (!nextToken(tokeniser, &value)) {
            return FLT_E_READ;
        }
        descriptor->width = lenientNumber(value);
        if (!nextToken(tokeniser, &value)) {
            return FLT_E_READ;
        }
        descriptor->height = lenientNumber(value);
        return FLT_OK;
    }
    if (tokenIs(keyword, "rdensty") || tokenIs(keyword, "rdensity")) {
        if (!nextToken(tokeniser, &value)) {
            return FLT_E_READ;
        }
        int32_t density = lenientNumber(value);
        descriptor->xResolution = density;
        descriptor->yResolution = density;
        return FLT_OK;
    }
    if (tokenIs(keyword, "notes")) {
        *notesSeen = true;
        return FLT_OK;
    }
    if (isIgnoredKeyword(keyword)) {
        return FLT_OK;
    }
    return recordCounter < kStrictRecords ? FLT_E_BADFILE : FLT_OK;
}

}  // namespace

int readCalsHeader(HostFile file, ImageDescriptor *descriptor, CalsLayout *layout) {
    clearDescriptor(descriptor);
    descriptor->format = FMT_CALS;
    descriptor->bitsPerPixel = 1;
    descriptor->orientationFlags = 0;

    uint8_t probe[kProbeSize];
    hostFileSeek(file, 0, HOST_SEEK_SET);
    if (hostFileRead(file, probe, kProbeSize) != kProbeSize) {
        return FLT_E_READ;
    }
    if (probe[0] == kOdaFirstByte) {
        return scanHeaderlessOda(file, descriptor, layout, probe);
    }

    // A text header that names no "rtype" or "dtype" is read as untiled.
    *layout = CALS_LAYOUT_UNTILED;
    hostFileSeek(file, 0, HOST_SEEK_SET);
    bool notesSeen = false;
    char record[kCalsRecordSize];
    for (int recordCounter = 0; recordCounter < kRecordsRead; ++recordCounter) {
        if (hostFileRead(file, record, kCalsRecordSize) != kCalsRecordSize) {
            return FLT_E_READ;
        }
        Tokeniser tokeniser;
        calsStartTokeniser(&tokeniser, record, kCalsRecordSize);
        Token keyword;
        if (!nextToken(&tokeniser, &keyword)) {
            if (notesSeen) {
                continue;
            }
            return FLT_E_READ;
        }
        int result = readRecord(keyword, &tokeniser, recordCounter, descriptor, layout, &notesSeen);
        if (result != FLT_OK) {
            return result;
        }
    }
    return FLT_OK;
}
