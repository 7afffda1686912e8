// module.cpp - the entry point of libcalsg4serve.so (serve/module.h).
#include "serve/module.h"

extern "C" __attribute__((visibility("default"))) const calsg4::serve::ModuleTable *
calsg4ServeModule() {
    using namespace calsg4::serve;
    static const ModuleTable table = {sizeof(ModuleTable), serveFolder, viewFiles, parseListen};
    return &table;
}
