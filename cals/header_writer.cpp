// Placeholder until this piece is built.
#include "cals/cals.h"
int writeCalsHeader(HostFile, FilterSaveRequest *, int32_t *, CalsLayout) { return FLT_E_BADARG; }
