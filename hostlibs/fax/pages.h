// pages.h - how the codec prepares the memory of a bitmap it allocates.
#ifndef CALSG4_HOSTLIBS_FAX_PAGES_H
#define CALSG4_HOSTLIBS_FAX_PAGES_H

#include <cstddef>

namespace fax {

// Asks the system to back the pages of [start, start + size) with large
// pages where it offers them (Linux's transparent huge pages, 2 MiB on
// x86-64), before anything is written there: a freshly allocated bitmap of
// 30 MiB then costs 15 page faults instead of 7,500, and threads that
// decode different rows no longer queue in the kernel for the same page
// tables. Does nothing elsewhere, for small blocks, or when refused.
void adviseLargePages(void *start, size_t size);

}  // namespace fax

#endif  // CALSG4_HOSTLIBS_FAX_PAGES_H
