// bytes.h - explicit byte order for every file field. File bytes are never
// overlaid with a struct: fields are read and written through these helpers.
#ifndef CALSG4_FILTER_BYTES_H
#define CALSG4_FILTER_BYTES_H

#include <stdint.h>

inline uint32_t loadBe32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint32_t loadBe16(const uint8_t *p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

inline uint32_t loadLe32(const uint8_t *p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

inline uint32_t loadLe16(const uint8_t *p) {
    return (uint32_t{p[1]} << 8) | p[0];
}

inline void storeBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void storeBe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void storeLe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline void storeLe16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

#endif  // CALSG4_FILTER_BYTES_H
