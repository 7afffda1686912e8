/*
 * kernel.h - the host's kernel services as the filter sees them: files on
 * small-integer handles, and memory. Every file and memory access of the
 * filter goes through these eight operations; the filter calls no C library
 * file or allocation function.
 *
 * Import ordinals on the host's own platform: hostFileClose 188,
 * hostFileOpen 189, hostFileRead 190, hostFileSeek 191, hostFileWrite 192,
 * hostMemAlloc 282, hostMemFree 283, hostMemAllocZeroed 285.
 */
#ifndef CALSG4_HOST_KERNEL_H
#define CALSG4_HOST_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#include "filter/filter.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(CALSG4_BUILDING_KERNEL)
#define HOST_KERNEL_API __declspec(dllexport)
#else
#define HOST_KERNEL_API __declspec(dllimport)
#endif
#else
#define HOST_KERNEL_API __attribute__((visibility("default")))
#endif

/* Open flags and permissions follow the host's C runtime convention; the
 * kernel library translates them for the platform. */
enum {
    HOST_OPEN_READ_ONLY = 0x0000,
    HOST_OPEN_READ_WRITE = 0x0002,
    HOST_OPEN_CREATE = 0x0100,
    HOST_OPEN_TRUNCATE = 0x0200
};

enum { HOST_PERMISSION_WRITE = 0x0080, HOST_PERMISSION_READ = 0x0100 };

/* Seek origins. Positions are 32-bit: the formats cannot address more. */
enum { HOST_SEEK_SET = 0, HOST_SEEK_CUR = 1, HOST_SEEK_END = 2 };

/* Returns a handle, or -1. The name is UTF-8 on Windows (a name that is not
 * valid UTF-8 opens nothing) and the file system's own bytes on POSIX. */
HOST_KERNEL_API HostFile hostFileOpen(const char *name, int32_t flags, int32_t permission);

/* Return the number of bytes transferred; anything but count is a failure. */
HOST_KERNEL_API int32_t hostFileRead(HostFile file, void *buffer, int32_t count);
HOST_KERNEL_API int32_t hostFileWrite(HostFile file, const void *buffer, int32_t count);

/* Returns the new position from the start of the file, or -1. */
HOST_KERNEL_API int32_t hostFileSeek(HostFile file, int32_t offset, int32_t origin);

HOST_KERNEL_API void hostFileClose(HostFile file);

/* Return a pointer, or null. hostMemAllocZeroed checks its multiplication. */
HOST_KERNEL_API void *hostMemAlloc(size_t count);
HOST_KERNEL_API void *hostMemAllocZeroed(size_t count, size_t size);

/* Releases memory from either allocator; null does nothing. */
HOST_KERNEL_API void hostMemFree(void *pointer);

#ifdef __cplusplus
}
#endif

#endif /* CALSG4_HOST_KERNEL_H */
