// Placeholder until this piece is built.
#include "oda/oda.h"
const uint8_t ODA_HEAD_TEMPLATE[kOdaHeadSize] = {};
const uint8_t ODA_TILING_TEMPLATE[kOdaTilingSize] = {};
int writeOdaBlock(HostFile, FilterSaveRequest *, int32_t *) { return FLT_E_BADARG; }
