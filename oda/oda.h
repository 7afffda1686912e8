// oda.h - tiled CALS (type 2): the ODA descriptor block with its tile
// directory and tile sequence, the scan of files without the text header,
// and the tiled load and save.
#ifndef CALSG4_ODA_ODA_H
#define CALSG4_ODA_ODA_H

#include <stdint.h>

#include "filter/filter.h"

inline constexpr int32_t kOdaHeadSize = 299;
inline constexpr int32_t kOdaTilingSize = 62;

// The constant head and tiling description; copied before they are filled.
extern const uint8_t ODA_HEAD_TEMPLATE[kOdaHeadSize];
extern const uint8_t ODA_TILING_TEMPLATE[kOdaTilingSize];

// The tiled continuation of writeCalsHeader: from the current position
// (just after the text header) writes the 299-byte head, stores the position
// after it in *headEnd when given, then the 62-byte tiling description and
// the tile directory. FLT_OK, FLT_E_WRITE, FLT_E_NOMEM, FLT_E_BADARG.
int writeOdaBlock(HostFile file, FilterSaveRequest *request, int32_t *headEnd);

// The branch of readCalsHeader for a file whose first byte is 0xA0. first8
// holds the eight bytes read from offset 0 and the file stands after them.
// Sets *layout to CALS_LAYOUT_ODA_ONLY and leaves the file at the element
// that holds the tile directory. FLT_OK, FLT_E_READ, FLT_E_BADFILE.
int scanHeaderlessOda(HostFile file, ImageDescriptor *descriptor, CalsLayout *layout,
                      const uint8_t first8[8]);

// Walks the block to the tile sequence, builds the tile table and calls
// faxLoadTiles. layout is CALS_LAYOUT_TILED or CALS_LAYOUT_ODA_ONLY.
int loadTiledCals(FilterLoadRequest *request, ImageDescriptor *descriptor, HostFile file,
                  CalsLayout layout);

// Writes a CALS type 2 file: header, block, tiles through faxSaveTiles, then
// the tile headers and the lengths known only after coding.
int saveTiledCals(FilterSaveRequest *request, HostFile file);

#endif  // CALSG4_ODA_ODA_H
