// module.h - the server as a module (libcalsg4serve.so) that calsg4 loads
// only for `serve` and `view`, so that the HTTP library and the TLS
// libraries it links are not loaded, and set up, at every start of calsg4.
#ifndef CALSG4_SERVE_MODULE_H
#define CALSG4_SERVE_MODULE_H

#include <cstdint>
#include <string>
#include <vector>

#include "serve/server.h"

namespace calsg4::serve {

// The module's calls (those of server.h); built with calsg4 itself, so the
// types cross as they are.
struct ModuleTable {
    int32_t size;  // sizeof(ModuleTable) when built together
    int (*serveFolder)(const std::string &dir, const ServeOptions &options);
    int (*viewFiles)(const std::vector<std::string> &files, const ServeOptions &options,
                     bool openBrowser);
    bool (*parseListen)(const std::string &text, ServeOptions &options);
};

}  // namespace calsg4::serve

#define CALSG4_SERVE_MODULE_ENTRY "calsg4ServeModule"
extern "C" const calsg4::serve::ModuleTable *calsg4ServeModule();

#endif  // CALSG4_SERVE_MODULE_H
