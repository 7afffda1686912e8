// Placeholder until this piece is built.
#include "cals/cals.h"
int readCalsHeader(HostFile, ImageDescriptor *, CalsLayout *) { return FLT_E_BADFILE; }
