// Placeholder until this piece is built.
#include "filter/filter.h"
int fltInfo(FilterInfoRequest *) { return FLT_E_BADFILE; }
int fltLoad(FilterLoadRequest *) { return FLT_E_BADFILE; }
int fltSave(FilterSaveRequest *) { return FLT_E_BADFILE; }
int FLT_STDCALL DllMain(void *, uint32_t, void *) { return 1; }
