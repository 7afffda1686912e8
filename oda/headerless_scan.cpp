// Placeholder until this piece is built.
#include "oda/oda.h"
int scanHeaderlessOda(HostFile, ImageDescriptor *, CalsLayout *, const uint8_t *) { return FLT_E_BADFILE; }
