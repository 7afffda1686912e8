// tiffmem.h - libtiff's Group 4 coder on memory, as the reference for the
// tests and benchmarks of our own coder: TIFF files built in a byte vector
// through TIFFClientOpen. Header-only; link libtiff.
#ifndef CALSG4_BENCH_T6_TIFFMEM_H
#define CALSG4_BENCH_T6_TIFFMEM_H

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tiffmem {

// A growable file in memory.
struct MemFile {
    std::vector<uint8_t> data;
    uint64_t pos = 0;

    static tmsize_t read(thandle_t h, void *buf, tmsize_t n) {
        auto *f = static_cast<MemFile *>(h);
        if (f->pos >= f->data.size())
            return 0;
        const uint64_t k = std::min<uint64_t>(uint64_t(n), f->data.size() - f->pos);
        std::memcpy(buf, f->data.data() + f->pos, size_t(k));
        f->pos += k;
        return tmsize_t(k);
    }
    static tmsize_t write(thandle_t h, void *buf, tmsize_t n) {
        auto *f = static_cast<MemFile *>(h);
        if (f->pos + uint64_t(n) > f->data.size())
            f->data.resize(size_t(f->pos + uint64_t(n)));
        std::memcpy(f->data.data() + f->pos, buf, size_t(n));
        f->pos += uint64_t(n);
        return n;
    }
    static toff_t seek(thandle_t h, toff_t off, int whence) {
        auto *f = static_cast<MemFile *>(h);
        const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->data.size();
        f->pos = base + off;
        return f->pos;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t h) { return static_cast<MemFile *>(h)->data.size(); }
    static int map(thandle_t, void **, toff_t *) { return 0; }
    static void unmap(thandle_t, void *, toff_t) {}

    TIFF *open(const char *mode) {
        pos = 0;
        return TIFFClientOpen("memory", mode, this, read, write, seek, close, size, map, unmap);
    }
};

inline void quiet() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

// Bilevel, 1 = black (min-is-white), most significant bit first, Group 4.
inline void setG4Fields(TIFF *tif, uint32_t width, uint32_t height) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
}

// Opens a new one-strip G4 TIFF in f, or returns null.
inline TIFF *createStrip(MemFile &f, uint32_t width, uint32_t height) {
    f.data.clear();
    TIFF *tif = f.open("w");
    if (tif != nullptr) {
        setG4Fields(tif, width, height);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    }
    return tif;
}

// A one-strip G4 TIFF of `height` rows whose strip is encoded by libtiff
// from contiguous rows of ceil(width / 8) bytes.
inline bool writeEncodedStrip(MemFile &f, const uint8_t *rows, uint32_t width, uint32_t height) {
    TIFF *tif = createStrip(f, width, height);
    if (tif == nullptr)
        return false;
    const tmsize_t bytes = tmsize_t((uint64_t(width) + 7) / 8 * height);
    const bool ok = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t *>(rows), bytes) == bytes;
    TIFFClose(tif);
    return ok;
}

// A one-strip G4 TIFF holding `stream` as its strip.
inline bool writeRawStrip(MemFile &f, const std::vector<uint8_t> &stream, uint32_t width,
                          uint32_t height) {
    TIFF *tif = createStrip(f, width, height);
    if (tif == nullptr)
        return false;
    const tmsize_t bytes = tmsize_t(stream.size());
    const bool ok = TIFFWriteRawStrip(tif, 0, const_cast<uint8_t *>(stream.data()), bytes) == bytes;
    TIFFClose(tif);
    return ok;
}

// libtiff's G4 coding of contiguous rows.
inline std::vector<uint8_t> encode(const uint8_t *rows, uint32_t width, uint32_t height) {
    MemFile f;
    std::vector<uint8_t> out;
    if (!writeEncodedStrip(f, rows, width, height))
        return out;
    TIFF *tif = f.open("r");
    if (tif == nullptr)
        return out;
    out.resize(size_t(TIFFRawStripSize(tif, 0)));
    if (TIFFReadRawStrip(tif, 0, out.data(), tmsize_t(out.size())) != tmsize_t(out.size()))
        out.clear();
    TIFFClose(tif);
    return out;
}

// libtiff's decoding of a G4 stream into contiguous rows; false when
// libtiff reports an error.
inline bool decode(const std::vector<uint8_t> &stream, uint32_t width, uint32_t height,
                   std::vector<uint8_t> &rows) {
    MemFile f;
    if (!writeRawStrip(f, stream, width, height))
        return false;
    TIFF *tif = f.open("r");
    if (tif == nullptr)
        return false;
    const tmsize_t bytes = tmsize_t((uint64_t(width) + 7) / 8 * height);
    rows.assign(size_t(bytes), 0);
    const bool ok = TIFFReadEncodedStrip(tif, 0, rows.data(), bytes) == bytes;
    TIFFClose(tif);
    return ok;
}

}  // namespace tiffmem

#endif  // CALSG4_BENCH_T6_TIFFMEM_H
