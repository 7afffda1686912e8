// t6_bench - our Group 4 coder against libtiff's, side by side in one run,
// on generated images: one stream per image and 512 x 512 tiles on one
// thread, and the codec's whole tiled load (faxLoadTiles) on 1 and on N
// threads beside libtiff's tile loop on as many.
//
// Usage: t6_bench [--min-seconds S] [--threads N] [--ops OP,...] [image...]
//        (images: text drawing noise halftone; N default 8; operations:
//        decode encode tile-decode tile-load tile-encode, default all)
//
// Every round trip is checked before it is timed. Each figure is the best
// of repeated runs lasting at least --min-seconds (default 1) in all.
// Prints a table and, per image and operation, one line
//   RESULT <image> <op> <ours_mpx_s> <libtiff_mpx_s> <ratio>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/t6/imagegen.h"
#include "bench/t6/tiffmem.h"
#include "host/codec.h"
#include "host/kernel.h"
#include "hostlibs/fax/fax.h"
#include "hostlibs/fax/pool.h"
#include "hostlibs/t6/t6.h"

namespace {

using imagegen::Bitmap;
// A multiple of 8, so a tile column starts on a byte boundary: tx * kTile / 8 is exact, a tile row
// is 64 bytes and a whole tile 32768.
constexpr int32_t kTile = 512;

// Zero, which atof also gives for text that is no number, leaves just the three runs that bestTime
// makes at least.
double g_minSeconds = 1.0;
int g_threads = 8;
std::vector<std::string> g_ops;  // the operations to time; empty: all

// Names must match exactly. The threaded loads are asked for as "tile-load", though they are
// reported as "tile-load-1t" and so on.
bool wanted(const char *op) {
    return g_ops.empty() || std::find(g_ops.begin(), g_ops.end(), op) != g_ops.end();
}

// Best time of one call of f, in seconds.
double bestTime(const std::function<void()> &f) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    int runs = 0;
    // Both conditions must be met: with 1.0 s asked for, a call of 0.4 s runs three times (1.2 s),
    // one of 0.01 s about a hundred times. Taking the minimum drops runs slowed by other work on
    // the machine.
    while (runs < 3 || total < g_minSeconds) {
        const auto t0 = Clock::now();
        f();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        total += s;
        ++runs;
    }
    return best;
}

[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "t6_bench: %s\n", what.c_str());
    std::exit(1);
}

// A tiled TIFF in memory for libtiff's tile operations.
struct TiledTiff {
    tiffmem::MemFile file;
    TIFF *tif = nullptr;

    // Starts a new file, dropping the bytes of an earlier one, since MemFile::write only ever
    // grows the vector. A handle still open must be closed first, because tif is overwritten here.
    // Setting the tile width and length is what makes libtiff lay the file out in tiles instead of
    // strips.
    void openWrite(const Bitmap &img) {
        file.data.clear();
        tif = file.open("w");
        if (tif == nullptr)
            fail("libtiff cannot open a memory file");
        tiffmem::setG4Fields(tif, uint32_t(img.width), uint32_t(img.height));
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(kTile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(kTile));
    }
    // TIFFClose writes the directory, so the file can be read only after this call. There is no
    // destructor to do it. Setting tif to null makes a second call do nothing.
    void close() {
        if (tif != nullptr)
            TIFFClose(tif);
        tif = nullptr;
    }
};

struct Tiles {
    int32_t cols = 0, rows = 0;
    int32_t count() const { return cols * rows; }
};

// Rounds up, so a partly filled tile counts: 2480 x 3508 gives 2991 / 512 = 5 columns and 4019 /
// 512 = 7 rows, 35 tiles.
Tiles tilesOf(const Bitmap &img) {
    return {(img.width + kTile - 1) / kTile, (img.height + kTile - 1) / kTile};
}

// The tiles of an image as contiguous 512 x 512 buffers, padded white.
std::vector<std::vector<uint8_t>> tileBuffers(const Bitmap &img) {
    const Tiles t = tilesOf(img);
    std::vector<std::vector<uint8_t>> out;
    for (int32_t ty = 0; ty < t.rows; ++ty)
        for (int32_t tx = 0; tx < t.cols; ++tx) {
            // A 0 bit is white, so whatever the copy below does not reach is already the padding.
            std::vector<uint8_t> b(kTile / 8 * kTile, 0);
            // The part of the tile inside the image. For 2480 x 3508 the last column is 2480 - 4 *
            // 512 = 432 pixels wide and the last row 3508 - 6 * 512 = 436 high.
            const int32_t w = std::min(kTile, img.width - tx * kTile);
            const int32_t h = std::min(kTile, img.height - ty * kTile);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t *src = img.row(ty * kTile + y) + tx * kTile / 8;
                std::memcpy(&b[size_t(y) * kTile / 8], src, size_t(w + 7) / 8);
                // The last byte copied may hold bits beyond the image's edge; they are cleared so
                // that the padding is white throughout. With w = 444 the mask is 0xF0 and keeps
                // the upper four bits of byte 55.
                if (w % 8 != 0)
                    b[size_t(y) * kTile / 8 + size_t(w) / 8] &= uint8_t(0xFF << (8 - w % 8));
            }
            out.push_back(std::move(b));
        }
    return out;
}

// Both figures are speeds in megapixels per second, not times.
struct Row {
    std::string image, op;
    double ours, theirs;
};

// The best time of the codec's whole tiled load on `threads` threads: the
// tiles one after another in a file, read, a fresh bitmap allocated and
// decoded into and released, as a host loads a tiled image.
double timeTileLoad(const std::string &name, const Bitmap &img,
                    const std::vector<std::vector<uint8_t>> &tiles, int threads) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array.
    char path[] = "/tmp/t6_bench.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        fail("cannot make a temporary file");
    std::vector<int32_t> offsets, sizes;
    // Offsets are 32-bit, so the coded tiles together must stay below 2 GiB. Sizes of 100 and 250
    // bytes give the offsets 0 and 100.
    int32_t at = 0;
    for (const std::vector<uint8_t> &t : tiles) {
        if (write(fd, t.data(), t.size()) != ssize_t(t.size()))
            fail("cannot write the temporary file");
        offsets.push_back(at);
        sizes.push_back(int32_t(t.size()));
        at += int32_t(t.size());
    }
    close(fd);
    ImageDescriptor descriptor{};
    descriptor.format = FMT_RAW_G4;
    descriptor.width = img.width;
    descriptor.height = img.height;
    descriptor.bitsPerPixel = 1;
    descriptor.xResolution = descriptor.yResolution = 300;
    descriptor.orientationFlags = ORIENT_PEL0_LINE270;
    // The layout points into the two vectors, which must therefore neither grow nor go away while
    // loads are running.
    TileLayout layout{kTile, kTile, offsets.data(), sizes.data(), int32_t(tiles.size())};
    HostFile file = hostFileOpen(path, HOST_OPEN_READ_ONLY, 0);
    // The name goes as soon as the file is open, and even if opening failed. The data stays
    // readable through the open handle, so no later exit has to remove the file.
    unlink(path);
    if (file < 0)
        fail("cannot open the temporary file");
    FilterLoadRequest request{};
    // Each call leaves its pixels in the bitmap passed in, and the caller has to free them.
    auto load = [&](HostBitmap &bitmap) {
        FaxLoadInfo info{};
        info.threads = threads;
        return faxLoadTiles(&request, file, &descriptor, &layout, &info, &bitmap, 0, 0, 0, nullptr);
    };
    HostBitmap bitmap{};
    // An untimed load is checked first. Rows are compared one by one because the loaded bitmap has
    // a stride of its own, and a failed load stops the loop before its pixels are touched.
    bool same = load(bitmap) == 1;
    for (int32_t y = 0; same && y < img.height; ++y)
        same = std::memcmp(bitmap.pixels + ptrdiff_t(y) * bitmap.rowStride, img.row(y),
                           size_t(img.stride)) == 0;
    hostMemFree(bitmap.pixels);
    if (!same)
        fail(name + ": faxLoadTiles does not give back the image");
    // Freeing within the timed call gives every run a fresh bitmap and keeps memory from piling up
    // over the runs.
    const double best = bestTime([&] {
        HostBitmap b{};
        load(b);
        hostMemFree(b.pixels);
    });
    hostFileClose(file);
    return best;
}

// The best time of libtiff's tile loop on `threads` threads of the codec's
// pool: each thread reads tiles through a TIFF handle of its own (libtiff's
// handles are not shared between threads) into a tile buffer of its own
// and copies the tile's pixels into the image, taking runs of neighbouring
// tiles as our codec does. The handles are opened and the image allocated
// and written once beforehand, outside the timing (our load allocates its
// bitmap within it).
double timeTiffTileLoop(const tiffmem::MemFile &tiled, const Bitmap &img, int threads) {
    const Tiles tg = tilesOf(img);
    const int32_t tileCount = tg.count();
    Bitmap into(img.width, img.height);
    // The value differs from white, so a tile that is never written shows up in the final
    // comparison even where the image is blank.
    std::fill(into.bits.begin(), into.bits.end(), uint8_t{1});
    struct Reader {
        tiffmem::MemFile file;
        TIFF *tif = nullptr;
        std::vector<uint8_t> tile;
    };
    // Sized once and never resized: libtiff keeps the address of each reader's MemFile, and idle
    // points at the readers themselves.
    std::vector<Reader> readers(static_cast<size_t>(threads));
    std::vector<Reader *> idle;
    for (Reader &r : readers) {
        // Each reader has a copy of the whole file, since the read position is kept in the
        // MemFile.
        r.file.data = tiled.data;
        r.tif = r.file.open("r");
        r.tile.resize(kTile / 8 * kTile);
        if (r.tif == nullptr)
            fail("libtiff cannot open the tiled file");
        idle.push_back(&r);
    }
    std::mutex mutex;
    // Up to four pieces per thread, but never more than there are tiles. 35 tiles on one thread
    // make 4 pieces, starting at tiles 0, 8, 17 and 26; on 8 threads they make 32 pieces of one or
    // two tiles.
    const size_t pieces = std::min<size_t>(size_t(tileCount), size_t(threads) * 4);
    const double best = bestTime([&] {
        fax::parallelFor(pieces, threads, [&](size_t p) {
            Reader *r;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // There are as many readers as threads, so this relies on parallelFor running no
                // more than that many pieces at once; idle must not be empty here. The lock ends
                // with this block, leaving the decoding to run in parallel.
                r = idle.back();
                idle.pop_back();
            }
            for (size_t i = p * size_t(tileCount) / pieces;
                 i < (p + 1) * size_t(tileCount) / pieces; ++i) {
                TIFFReadEncodedTile(r->tif, uint32_t(i), r->tile.data(), tmsize_t(r->tile.size()));
                // Tiles are numbered along the rows: with 5 columns, tile 34 is column 4 of row 6.
                const int32_t tx = int32_t(i) % tg.cols, ty = int32_t(i) / tg.cols;
                // Cut at the image's right edge, 54 bytes instead of 64 for a width of 432, or the
                // copy would run into the next row. Tiles meet on byte boundaries, so threads
                // write separate bytes of the image and need no lock for it.
                const size_t bytes = size_t(std::min(kTile, img.width - tx * kTile) + 7) / 8;
                for (int32_t y = 0; y < std::min(kTile, img.height - ty * kTile); ++y)
                    std::memcpy(into.row(ty * kTile + y) + tx * kTile / 8,
                                r->tile.data() + size_t(y) * kTile / 8, bytes);
            }
            std::lock_guard<std::mutex> lock(mutex);
            idle.push_back(r);
        });
    });
    for (Reader &r : readers)
        TIFFClose(r.tif);
    // Checks what the last timed run left behind, padding bits of the rows included.
    if (into.bits != img.bits)
        fail("libtiff's tile loop does not give back the image");
    return best;
}

// Turns times into speeds: 8.7 megapixels in 0.01 s against 0.02 s are 870 and 435, printed as
// 2.00x. Above 1 our coder is the faster.
void report(std::vector<Row> &rows, const std::string &image, const std::string &op, double mpx,
            double oursSeconds, double theirsSeconds) {
    rows.push_back({image, op, mpx / oursSeconds, mpx / theirsSeconds});
    const Row &r = rows.back();
    std::printf("%-8s %-12s %10.1f %12.1f %8.2fx\n", image.c_str(), op.c_str(), r.ours, r.theirs,
                r.ours / r.theirs);
    std::fflush(stdout);
}

// The round-trip checks run whichever operations were asked for; the list only selects what is
// timed. The tiles encoded on the way are the input of every later tile decode and load.
void runImage(const std::string &name, const Bitmap &img, std::vector<Row> &rows) {
    const double mpx = double(img.width) * double(img.height) / 1e6;
    const size_t bitmapBytes = img.bits.size();

    // One stream: check both ways, then time.
    t6::Encoder enc;
    t6::Decoder dec;
    std::vector<uint8_t> ours;
    enc.encode(img.bits.data(), img.stride, img.width, img.height, ours);
    const std::vector<uint8_t> theirs =
        tiffmem::encode(img.bits.data(), uint32_t(img.width), uint32_t(img.height));
    std::vector<uint8_t> back(bitmapBytes);
    // The coders are checked crosswise, each decoding the other's stream, so a mistake shared by
    // our encoder and decoder cannot cancel itself out.
    if (t6::decode(theirs.data(), theirs.size(), back.data(), img.stride, img.width, img.height)
                .status != t6::Status::kOk ||
        back != img.bits)
        fail(name + ": our decoder does not give back libtiff's stream");
    if (!tiffmem::decode(ours, uint32_t(img.width), uint32_t(img.height), back) || back != img.bits)
        fail(name + ": libtiff does not decode our stream to the image");
    // Streams that differ are no failure, as long as both decode to the image; equality is only
    // noted.
    std::printf("%-8s %d x %d, %zu bytes coded (libtiff %zu)%s\n", name.c_str(), img.width,
                img.height, ours.size(), theirs.size(), ours == theirs ? ", same bytes" : "");

    if (wanted("decode")) {
        // Our stream is wrapped in a TIFF file so that both decoders work on the same coded bytes.
        tiffmem::MemFile f;
        if (!tiffmem::writeRawStrip(f, ours, uint32_t(img.width), uint32_t(img.height)))
            fail("libtiff cannot write the strip");
        TIFF *tif = f.open("r");
        const double t =
            bestTime([&] { TIFFReadEncodedStrip(tif, 0, back.data(), tmsize_t(bitmapBytes)); });
        TIFFClose(tif);
        const double o = bestTime([&] {
            dec.decode(ours.data(), ours.size(), back.data(), img.stride, img.width, img.height);
        });
        if (back != img.bits)
            fail(name + ": decode changed");
        report(rows, name, "decode", mpx, o, t);
    }
    if (wanted("encode")) {
        std::vector<uint8_t> out;
        const double o = bestTime([&] {
            // Clearing keeps the capacity, so runs after the first do not pay for growing the
            // vector.
            out.clear();
            enc.encode(img.bits.data(), img.stride, img.width, img.height, out);
        });
        tiffmem::MemFile f;
        // This time includes setting up the TIFF file in memory and closing it, besides the
        // coding.
        const double t = bestTime([&] {
            tiffmem::writeEncodedStrip(f, img.bits.data(), uint32_t(img.width),
                                       uint32_t(img.height));
        });
        if (out != ours)
            fail(name + ": encode changed");
        report(rows, name, "encode", mpx, o, t);
    }

    // Tiles of 512 x 512, the edge tiles padded white.
    const Tiles tg = tilesOf(img);
    const std::vector<std::vector<uint8_t>> buffers = tileBuffers(img);
    std::vector<std::vector<uint8_t>> ourTiles(size_t(tg.count()));
    // Refills ourTiles in place. It has to run once before decodeTiles or anything else that reads
    // the streams, and is run again as the timed operation of tile-encode.
    auto encodeTiles = [&] {
        for (int32_t ty = 0; ty < tg.rows; ++ty)
            for (int32_t tx = 0; tx < tg.cols; ++tx) {
                std::vector<uint8_t> &out = ourTiles[size_t(ty * tg.cols + tx)];
                out.clear();
                // The encoder gets only the part of the tile inside the image, straight from the
                // image's rows, and the full size to pad to; for the corner tile of a 2480 x 3508
                // page that is 432 x 436 out of 512 x 512.
                enc.encodePadded(img.row(ty * kTile) + tx * kTile / 8, img.stride,
                                 std::min(kTile, img.width - tx * kTile),
                                 std::min(kTile, img.height - ty * kTile), kTile, kTile, out);
            }
    };
    auto decodeTiles = [&](std::vector<uint8_t> &into) {
        for (int32_t ty = 0; ty < tg.rows; ++ty)
            for (int32_t tx = 0; tx < tg.cols; ++tx) {
                const std::vector<uint8_t> &s = ourTiles[size_t(ty * tg.cols + tx)];
                // Each stream codes a full tile, but only the part inside the image is to be
                // written, since the neighbouring tile's pixels or the next row follow it in
                // memory.
                dec.decodeClipped(s.data(), s.size(),
                                  into.data() + ptrdiff_t(ty) * kTile * img.stride + tx * kTile / 8,
                                  img.stride, kTile, kTile, std::min(kTile, img.width - tx * kTile),
                                  std::min(kTile, img.height - ty * kTile));
            }
    };
    encodeTiles();
    // The buffer still holds the right image from the checks above; without clearing it, tiles
    // left undecoded could pass unnoticed.
    std::fill(back.begin(), back.end(), 0);
    decodeTiles(back);
    if (back != img.bits)
        fail(name + ": tiles do not round-trip");
    TiledTiff tt;
    tt.openWrite(img);
    // Written raw, so the file holds our streams unchanged and libtiff's reads below decode our
    // coding, not its own.
    for (int32_t i = 0; i < tg.count(); ++i)
        TIFFWriteRawTile(tt.tif, uint32_t(i), ourTiles[size_t(i)].data(),
                         tmsize_t(ourTiles[size_t(i)].size()));
    tt.close();
    {
        TIFF *tif = tt.file.open("r");
        std::vector<uint8_t> tileBuf(kTile / 8 * kTile);
        for (int32_t i = 0; i < tg.count(); ++i) {
            // The whole tile is compared, so the white padding our encoder added is checked too.
            if (TIFFReadEncodedTile(tif, uint32_t(i), tileBuf.data(), tmsize_t(tileBuf.size())) <
                    0 ||
                tileBuf != buffers[size_t(i)])
                fail(name + ": libtiff does not decode our tile " + std::to_string(i));
        }
        if (wanted("tile-decode")) {
            // libtiff decodes every tile into one buffer here, without copying it into an image,
            // while decodeTiles writes into the image directly.
            const double t = bestTime([&] {
                for (int32_t i = 0; i < tg.count(); ++i)
                    TIFFReadEncodedTile(tif, uint32_t(i), tileBuf.data(), tmsize_t(tileBuf.size()));
            });
            const double o = bestTime([&] { decodeTiles(back); });
            report(rows, name, "tile-decode", mpx, o, t);
        }
        TIFFClose(tif);
    }
    if (wanted("tile-load")) {
        const double ours1 = timeTileLoad(name, img, ourTiles, 1);
        const double theirs1 = timeTiffTileLoop(tt.file, img, 1);
        report(rows, name, "tile-load-1t", mpx, ours1, theirs1);
        const double oursN = timeTileLoad(name, img, ourTiles, g_threads);
        const double theirsN = timeTiffTileLoop(tt.file, img, g_threads);
        report(rows, name, "tile-load-" + std::to_string(g_threads) + "t", mpx, oursN, theirsN);
        // The gain from threads is the time on one over the time on N: 0.08 s against 0.02 s
        // prints 4.00x.
        std::printf("%-8s %d threads over 1: ours %.2fx, libtiff %.2fx\n", name.c_str(), g_threads,
                    ours1 / oursN, theirs1 / theirsN);
    }
    if (wanted("tile-encode")) {
        const double o = bestTime(encodeTiles);
        // Kept outside the timed call, so its vector holds on to its capacity from run to run.
        TiledTiff w;
        const double t = bestTime([&] {
            w.openWrite(img);
            for (int32_t i = 0; i < tg.count(); ++i)
                TIFFWriteEncodedTile(w.tif, uint32_t(i),
                                     const_cast<uint8_t *>(buffers[size_t(i)].data()),
                                     tmsize_t(buffers[size_t(i)].size()));
            w.close();
        });
        report(rows, name, "tile-encode", mpx, o, t);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Silences libtiff's messages, so its failures show only through return values and the
    // comparisons.
    tiffmem::quiet();
    // The image names to run; within main this hides the function of the same name.
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--min-seconds" && i + 1 < argc) {
            g_minSeconds = std::atof(argv[++i]);
        } else if (a == "--ops" && i + 1 < argc) {
            // "decode,encode" takes 6 characters, skips the comma and takes 6 more. A trailing
            // comma adds nothing, and repeated --ops options add up.
            for (const char *p = argv[++i]; *p != '\0';) {
                const char *comma = std::strchr(p, ',');
                const size_t len = comma != nullptr ? size_t(comma - p) : std::strlen(p);
                g_ops.emplace_back(p, len);
                p += len + (comma != nullptr ? 1 : 0);
            }
        } else if (a == "--threads" && i + 1 < argc) {
            // At least one, since with none timeTiffTileLoop would have neither readers nor
            // pieces.
            g_threads = std::max(1, std::atoi(argv[++i]));
        } else {
            // An option that lacks its value also lands here and is refused as an unknown image
            // when its turn comes.
            wanted.push_back(a);
        }
    }
    if (wanted.empty())
        wanted = {"text", "drawing", "noise", "halftone"};

    std::printf(
        "Megapixels per second, best of runs of at least %.1f s; one thread but for\n"
        "tile-load-Nt (the codec's pool has %d threads)\n",
        g_minSeconds, faxPoolThreads());
    std::printf("%-8s %-12s %10s %12s %9s\n", "image", "op", "ours", "libtiff", "ratio");
    std::vector<Row> rows;
    for (const std::string &name : wanted) {
        Bitmap img;
        if (name == "text") {
            img = imagegen::textPage(2480, 3508, 300);  // A4 at 300 dpi
        } else if (name == "drawing") {
            img = imagegen::drawing(13244, 18724, 400);  // A0 at 400 dpi
        } else if (name == "noise") {
            img = imagegen::noise(4096, 4096, 50);  // 5% black
        } else if (name == "halftone") {
            img = imagegen::halftone(2480, 3508);  // A4 at 300 dpi, about 70 lines per inch
        } else {
            fail("unknown image " + name + " (text, drawing, noise, halftone)");
        }
        runImage(name, img, rows);
    }
    // Printed after all images are done, so a run that fails on the way ends without these lines.
    for (const Row &r : rows)
        std::printf("RESULT %s %s %.1f %.1f %.2f\n", r.image.c_str(), r.op.c_str(), r.ours,
                    r.theirs, r.ours / r.theirs);
    return 0;
}
