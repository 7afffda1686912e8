// Placeholder until this piece is built.
#include "g4tiled/g4tiled.h"
int checkG4Header(uint8_t *) { return FLT_E_BADFILE; }
int writeG4Header(HostFile, FilterSaveRequest *, uint8_t *) { return FLT_E_WRITE; }
