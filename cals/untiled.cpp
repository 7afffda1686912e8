// Placeholder until this piece is built.
#include "cals/cals.h"
int loadUntiledCals(FilterLoadRequest *, ImageDescriptor *, HostFile) { return FLT_E_BADFILE; }
int saveUntiledCals(FilterSaveRequest *, HostFile) { return FLT_E_BADARG; }
