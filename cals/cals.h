// cals.h - the CALS text header (sixteen 128-byte records), its writer and
// tolerant reader, and the load and save of untiled (type 1) CALS files.
#ifndef CALSG4_CALS_CALS_H
#define CALSG4_CALS_CALS_H

#include <stdint.h>

#include "filter/filter.h"

inline constexpr int32_t kCalsRecordSize = 128;
inline constexpr int32_t kCalsHeaderSize = 2048;  // sixteen records

// Writes the sixteen header records from the file's current position. For
// CALS_LAYOUT_TILED it goes straight on with the ODA descriptor block up to
// the end of the tile directory (writeOdaBlock) and stores the position after
// the ODA head in *headEnd when headEnd is given. FLT_OK, FLT_E_BADARG,
// FLT_E_WRITE or FLT_E_NOMEM.
int writeCalsHeader(HostFile file, FilterSaveRequest *request, int32_t *headEnd, CalsLayout layout);

// Whether writeCalsHeader would refuse the bitmap for the layout, checked
// without writing anything: no bitmap, a width or height below 1, a
// perspective outside 1..8, or (tiled) a tile directory too large for the
// block's lengths. FLT_OK or FLT_E_BADARG.
int checkCalsSave(const HostBitmap *bitmap, CalsLayout layout);

// Decides whether an open file is a CALS file and describes it. Clears the
// descriptor and sets format 50 and bitsPerPixel 1 first; reads the text
// header, or hands a file that begins with 0xA0 to scanHeaderlessOda.
// FLT_OK, FLT_E_READ, FLT_E_BADFILE.
int readCalsHeader(HostFile file, ImageDescriptor *descriptor, CalsLayout *layout);

// Decodes the single stream at offset 2048 through faxLoadImage.
int loadUntiledCals(FilterLoadRequest *request, ImageDescriptor *descriptor, HostFile file);

// Writes the header and lets faxSaveImage encode the bitmap behind it.
int saveUntiledCals(FilterSaveRequest *request, HostFile file);

#endif  // CALSG4_CALS_CALS_H
