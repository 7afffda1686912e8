// header_writer.cpp - writes the 2048-byte CALS text header: sixteen
// 128-byte records, each its text followed by spaces, the last five blank.
// For the tiled layout the ODA descriptor block follows directly.
#include <string.h>

#include "cals/cals.h"
#include "filter/image.h"
#include "host/kernel.h"
#include "oda/ber.h"
#include "oda/oda.h"

namespace {

// One record being built: the text so far, the rest of the 128 bytes spaces.
struct CalsRecord {
    uint8_t bytes[kCalsRecordSize];
    int32_t length;
};

void startRecord(CalsRecord *record) {
    memset(record->bytes, ' ', sizeof record->bytes);
    record->length = 0;
}

// Every text placed here is short and fixed; a text that would run past the
// record is cut at its 128th byte.
void appendText(CalsRecord *record, const char *text) {
    for (const char *p = text; *p != '\0' && record->length < kCalsRecordSize; ++p) {
        record->bytes[record->length++] = static_cast<uint8_t>(*p);
    }
}

// Appends a non-negative count in decimal with at least minDigits digits,
// zeros in front where needed; a count with more digits is written in full.
void appendDigits(CalsRecord *record, uint32_t value, int minDigits) {
    char digits[10];  // 4294967295 has ten digits
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = count; i < minDigits && record->length < kCalsRecordSize; ++i) {
        record->bytes[record->length++] = '0';
    }
    while (count > 0 && record->length < kCalsRecordSize) {
        record->bytes[record->length++] = static_cast<uint8_t>(digits[--count]);
    }
}

int writeRecord(HostFile file, const CalsRecord *record) {
    if (hostFileWrite(file, record->bytes, kCalsRecordSize) != kCalsRecordSize) {
        return FLT_E_WRITE;
    }
    return FLT_OK;
}

int writeTextRecord(HostFile file, CalsRecord *record, const char *text) {
    startRecord(record);
    appendText(record, text);
    return writeRecord(file, record);
}

// The density digits of record 10, one per resolution band.
constexpr char kDensityDigits[][5] = {"0200", "0240", "0300", "0400", "0600", "1200"};
constexpr int kDensityBands = static_cast<int>(sizeof kDensityDigits / sizeof kDensityDigits[0]);

// The six records in front of "rtype", written as they stand. Fixed-width
// texts, so the tables hold no pointers and stay read-only.
constexpr char kLeadingRecords[][16] = {
    "srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE",
    "figid: NONE",    "srcgph: NONE",   "doccls: UNCLASS",
};

constexpr int kBlankRecords = 5;

}  // namespace

int checkCalsSave(const HostBitmap *bitmap, CalsLayout layout) {
    if (layout != CALS_LAYOUT_UNTILED && layout != CALS_LAYOUT_TILED) {
        return FLT_E_BADARG;
    }
    if (bitmap == nullptr || bitmap->width < 1 || bitmap->height < 1) {
        return FLT_E_BADARG;
    }
    int32_t pelPath = 0;
    int32_t lineProgression = 0;
    if (anglesFromPerspective(bitmap->viewPerspective, &pelPath, &lineProgression) != FLT_OK) {
        return FLT_E_BADARG;
    }
    if (layout == CALS_LAYOUT_TILED) {
        int64_t tileCount = 0;
        return odaSaveTileCount(bitmap, &tileCount);
    }
    return FLT_OK;
}

int writeCalsHeader(HostFile file, FilterSaveRequest *request, int32_t *headEnd,
                    CalsLayout layout) {
    if (layout != CALS_LAYOUT_UNTILED && layout != CALS_LAYOUT_TILED) {
        return FLT_E_BADARG;
    }
    if (request == nullptr || request->bitmap == nullptr) {
        return FLT_E_BADARG;
    }
    const HostBitmap *bitmap = request->bitmap;
    // A size the header cannot describe is refused before anything is
    // written: no file with such a count could be read back.
    if (bitmap->width < 1 || bitmap->height < 1) {
        return FLT_E_BADARG;
    }

    CalsRecord record;
    int result;
    for (const char *text : kLeadingRecords) {
        result = writeTextRecord(file, &record, text);
        if (result != FLT_OK) {
            return result;
        }
    }
    result =
        writeTextRecord(file, &record, layout == CALS_LAYOUT_UNTILED ? "rtype: 1" : "rtype: 2");
    if (result != FLT_OK) {
        return result;
    }

    // "rorient": the perspective is checked only here, so the seven records
    // before it are in the file when it is refused.
    int32_t pelPath = 0;
    int32_t lineProgression = 0;
    result = anglesFromPerspective(bitmap->viewPerspective, &pelPath, &lineProgression);
    if (result != FLT_OK) {
        return FLT_E_BADARG;
    }
    startRecord(&record);
    appendText(&record, "rorient: ");
    appendDigits(&record, static_cast<uint32_t>(pelPath), 3);
    appendText(&record, ",");
    appendDigits(&record, static_cast<uint32_t>(lineProgression), 3);
    result = writeRecord(file, &record);
    if (result != FLT_OK) {
        return result;
    }

    // "rpelcnt": six digits each, more for counts of 100000 and above.
    startRecord(&record);
    appendText(&record, "rpelcnt: ");
    appendDigits(&record, static_cast<uint32_t>(bitmap->width), 6);
    appendText(&record, ",");
    appendDigits(&record, static_cast<uint32_t>(bitmap->height), 6);
    result = writeRecord(file, &record);
    if (result != FLT_OK) {
        return result;
    }

    int band = resolutionBand(bitmap->resolution);
    if (band < 0) {
        band = 0;
    } else if (band >= kDensityBands) {
        band = kDensityBands - 1;
    }
    startRecord(&record);
    appendText(&record, "rdensty: ");
    appendText(&record, kDensityDigits[band]);
    result = writeRecord(file, &record);
    if (result != FLT_OK) {
        return result;
    }

    result = writeTextRecord(file, &record, "notes: NONE");
    if (result != FLT_OK) {
        return result;
    }

    startRecord(&record);
    for (int i = 0; i < kBlankRecords; ++i) {
        result = writeRecord(file, &record);
        if (result != FLT_OK) {
            return result;
        }
    }

    if (layout == CALS_LAYOUT_UNTILED) {
        return FLT_OK;
    }
    return writeOdaBlock(file, request, headEnd);
}
