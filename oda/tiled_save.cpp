// Placeholder until this piece is built.
#include "oda/oda.h"
int saveTiledCals(FilterSaveRequest *, HostFile) { return FLT_E_BADARG; }
