// calsg4-serve: runs calsg4 serve and calsg4 view as a program of its own
//   calsg4-serve serve DIR [options] | calsg4-serve view FILE... [options]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "serve/server.h"

int main(int argc, char **argv) {
    calsg4::prepareProcess();
    std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
    if (argc > 1 && std::strcmp(argv[1], "serve") == 0) {
        return calsg4::serve::runServe(args);
    }
    if (argc > 1 && std::strcmp(argv[1], "view") == 0) {
        return calsg4::serve::runView(args);
    }
    std::fprintf(stderr, "Usage:\n%s", calsg4::serve::kServeUsage);
    return 2;
}
