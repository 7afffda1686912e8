// Placeholder until this piece is built.
#include "oda/oda.h"
int loadTiledCals(FilterLoadRequest *, ImageDescriptor *, HostFile, CalsLayout) { return FLT_E_BADFILE; }
