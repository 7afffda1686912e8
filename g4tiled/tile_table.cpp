// Placeholder until this piece is built.
#include "g4tiled/g4tiled.h"
int loadG4TiledImage(FilterLoadRequest *, const uint8_t *, HostFile) { return FLT_E_BADFILE; }
int saveG4TiledImage(FilterSaveRequest *, HostFile) { return FLT_E_BADARG; }
