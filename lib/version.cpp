/*
 * Returns the build's version string, "0" if none is defined.
 */
#include "calsg4/calsg4.hpp"

#ifndef CALSG4_VERSION
#define CALSG4_VERSION "0"
#endif

namespace calsg4 {

const char *version() {
    return CALSG4_VERSION;
}

}  // namespace calsg4
