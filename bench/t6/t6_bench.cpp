// t6_bench - our Group 4 coder against libtiff's, side by side in one run,
// on generated images: one stream per image and 512 x 512 tiles, one thread.
//
// Usage: t6_bench [--min-seconds S] [image...]   (images: text drawing noise)
//
// Every round trip is checked before it is timed. Each figure is the best
// of repeated runs lasting at least --min-seconds (default 1) in all.
// Prints a table and, per image and operation, one line
//   RESULT <image> <op> <ours_mpx_s> <libtiff_mpx_s> <ratio>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/t6/imagegen.h"
#include "bench/t6/tiffmem.h"
#include "hostlibs/t6/t6.h"

namespace {

using imagegen::Bitmap;
// Must stay a multiple of 8: tile columns are addressed as tx * kTile / 8 bytes, which needs each
// tile to start on a byte boundary.
constexpr int32_t kTile = 512;

double g_minSeconds = 1.0;

// Best time of one call of f, in seconds.
double bestTime(const std::function<void()> &f) {
    using Clock = std::chrono::steady_clock;
    double best = 1e30, total = 0;
    int runs = 0;
    // Both conditions must be met, so a slow operation still gets three runs, and so does a
    // minimum of zero seconds.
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

// Ends the whole program with status 1, so a failed check also stops the images still to come.
[[noreturn]] void fail(const std::string &what) {
    std::fprintf(stderr, "t6_bench: %s\n", what.c_str());
    std::exit(1);
}

// A tiled TIFF in memory for libtiff's tile operations.
struct TiledTiff {
    // The open TIFF holds a pointer to this member, so the struct must not be moved or copied
    // while tif is open.
    tiffmem::MemFile file;
    TIFF *tif = nullptr;

    // Starts an empty file and overwrites tif, so an earlier handle has to be closed first.
    // Setting the tile sizes, and no rows per strip, is what makes libtiff lay the file out in
    // tiles.
    void openWrite(const Bitmap &img) {
        file.data.clear();
        tif = file.open("w");
        if (tif == nullptr)
            fail("libtiff cannot open a memory file");
        tiffmem::setG4Fields(tif, uint32_t(img.width), uint32_t(img.height));
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(kTile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(kTile));
    }
    // TIFFClose writes out the directory, so the file can be opened for reading only after this.
    // Clearing tif makes a second call do nothing.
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

// Rounds up so that partial tiles at the right and bottom count: 2480 x 3508 gives 5 columns and 7
// rows, 35 tiles.
Tiles tilesOf(const Bitmap &img) {
    return {(img.width + kTile - 1) / kTile, (img.height + kTile - 1) / kTile};
}

// The tiles of an image as contiguous 512 x 512 buffers, padded white.
std::vector<std::vector<uint8_t>> tileBuffers(const Bitmap &img) {
    const Tiles t = tilesOf(img);
    std::vector<std::vector<uint8_t>> out;
    for (int32_t ty = 0; ty < t.rows; ++ty)
        for (int32_t tx = 0; tx < t.cols; ++tx) {
            std::vector<uint8_t> b(kTile / 8 * kTile, 0);
            // Edge tiles hold less than a full tile of image: at width 2480 the last column starts
            // at 2048 and is 432 pixels wide. The rest of the buffer keeps its zeros, which are
            // white.
            const int32_t w = std::min(kTile, img.width - tx * kTile);
            const int32_t h = std::min(kTile, img.height - ty * kTile);
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t *src = img.row(ty * kTile + y) + tx * kTile / 8;
                std::memcpy(&b[size_t(y) * kTile / 8], src, size_t(w + 7) / 8);
                // The last copied byte may hold pixels beyond w, which have to be white. For w =
                // 13 two bytes are copied and the mask 0xF8 keeps the upper 5 bits of the second.
                if (w % 8 != 0)
                    b[size_t(y) * kTile / 8 + size_t(w) / 8] &= uint8_t(0xFF << (8 - w % 8));
            }
            out.push_back(std::move(b));
        }
    return out;
}

struct Row {
    std::string image, op;
    double ours, theirs;
};

// Turns seconds into megapixels per second, prints the table line at once and keeps the row for
// the RESULT lines that main prints at the end.
void report(std::vector<Row> &rows, const std::string &image, const std::string &op, double mpx,
            double oursSeconds, double theirsSeconds) {
    rows.push_back({image, op, mpx / oursSeconds, mpx / theirsSeconds});
    const Row &r = rows.back();
    std::printf("%-8s %-12s %10.1f %12.1f %8.2fx\n", image.c_str(), op.c_str(), r.ours, r.theirs,
                r.ours / r.theirs);
    std::fflush(stdout);
}

void runImage(const std::string &name, const Bitmap &img, std::vector<Row> &rows) {
    const double mpx = double(img.width) * double(img.height) / 1e6;
    const size_t bitmapBytes = img.bits.size();

    // One stream: check both ways, then time.
    t6::Encoder enc;
    t6::Decoder dec;
    std::vector<uint8_t> ours;
    // This stream is the reference for the rest of the strip tests: libtiff decodes it, both
    // decoders are timed on it, and the timed encoder's output must equal it.
    enc.encode(img.bits.data(), img.stride, img.width, img.height, ours);
    const std::vector<uint8_t> theirs =
        tiffmem::encode(img.bits.data(), uint32_t(img.width), uint32_t(img.height));
    std::vector<uint8_t> back(bitmapBytes);
    // Each decoder is given the other coder's stream, here libtiff's to ours and below ours to
    // libtiff's, so an error shared by our encoder and decoder would still show. The two streams
    // need not be identical; that is only reported.
    if (t6::decode(theirs.data(), theirs.size(), back.data(), img.stride, img.width, img.height)
                .status != t6::Status::kOk ||
        back != img.bits)
        fail(name + ": our decoder does not give back libtiff's stream");
    if (!tiffmem::decode(ours, uint32_t(img.width), uint32_t(img.height), back) || back != img.bits)
        fail(name + ": libtiff does not decode our stream to the image");
    std::printf("%-8s %d x %d, %zu bytes coded (libtiff %zu)%s\n", name.c_str(), img.width,
                img.height, ours.size(), theirs.size(), ours == theirs ? ", same bytes" : "");

    {
        // The file is built and opened outside the timed call, so libtiff's figure covers reading
        // and decoding the strip but not parsing the header.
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
    {
        std::vector<uint8_t> out;
        const double o = bestTime([&] {
            // Clearing keeps the vector's capacity, so later runs need not grow it again from
            // nothing.
            out.clear();
            enc.encode(img.bits.data(), img.stride, img.width, img.height, out);
        });
        tiffmem::MemFile f;
        // Each libtiff run builds a complete memory file, so its time includes setting the tags
        // and closing the file as well as the coding.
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
    // Indexed row by row as ty * cols + tx. This is libtiff's own tile numbering and the order of
    // tileBuffers, so one index serves all three.
    std::vector<std::vector<uint8_t>> ourTiles(size_t(tg.count()));
    auto encodeTiles = [&] {
        for (int32_t ty = 0; ty < tg.rows; ++ty)
            for (int32_t tx = 0; tx < tg.cols; ++tx) {
                std::vector<uint8_t> &out = ourTiles[size_t(ty * tg.cols + tx)];
                out.clear();
                // Reads straight from the image, passing both the part of the tile inside it and
                // the full tile size. libtiff is given the padded copies in buffers instead.
                enc.encodePadded(img.row(ty * kTile) + tx * kTile / 8, img.stride,
                                 std::min(kTile, img.width - tx * kTile),
                                 std::min(kTile, img.height - ty * kTile), kTile, kTile, out);
            }
    };
    auto decodeTiles = [&](std::vector<uint8_t> &into) {
        for (int32_t ty = 0; ty < tg.rows; ++ty)
            for (int32_t tx = 0; tx < tg.cols; ++tx) {
                const std::vector<uint8_t> &s = ourTiles[size_t(ty * tg.cols + tx)];
                // Writes each tile to its place in the whole image, clipped at the edges so that
                // padding does not land there. With a stride of 310, tile row 1 and column 2 start
                // at byte 512 * 310 + 128 = 158848.
                dec.decodeClipped(s.data(), s.size(),
                                  into.data() + ptrdiff_t(ty) * kTile * img.stride + tx * kTile / 8,
                                  img.stride, kTile, kTile, std::min(kTile, img.width - tx * kTile),
                                  std::min(kTile, img.height - ty * kTile));
            }
    };
    // Has to run before decodeTiles and the raw tile writes below, which both take their streams
    // from ourTiles.
    encodeTiles();
    // back still holds the correct image from the strip tests; without clearing it, tiles that
    // were never written would pass the comparison.
    std::fill(back.begin(), back.end(), 0);
    decodeTiles(back);
    if (back != img.bits)
        fail(name + ": tiles do not round-trip");
    // Stores our streams unchanged as raw tiles, so that libtiff's decoder can be checked and
    // timed on them.
    TiledTiff tt;
    tt.openWrite(img);
    for (int32_t i = 0; i < tg.count(); ++i)
        TIFFWriteRawTile(tt.tif, uint32_t(i), ourTiles[size_t(i)].data(),
                         tmsize_t(ourTiles[size_t(i)].size()));
    tt.close();
    {
        TIFF *tif = tt.file.open("r");
        std::vector<uint8_t> tileBuf(kTile / 8 * kTile);
        for (int32_t i = 0; i < tg.count(); ++i) {
            // Compares the full 512 x 512 tile, so the white padding of edge tiles is checked as
            // well as the image part. This pass is not timed.
            if (TIFFReadEncodedTile(tif, uint32_t(i), tileBuf.data(), tmsize_t(tileBuf.size())) <
                    0 ||
                tileBuf != buffers[size_t(i)])
                fail(name + ": libtiff does not decode our tile " + std::to_string(i));
        }
        const double t = bestTime([&] {
            for (int32_t i = 0; i < tg.count(); ++i)
                TIFFReadEncodedTile(tif, uint32_t(i), tileBuf.data(), tmsize_t(tileBuf.size()));
        });
        TIFFClose(tif);
        const double o = bestTime([&] { decodeTiles(back); });
        report(rows, name, "tile-decode", mpx, o, t);
    }
    {
        const double o = bestTime(encodeTiles);
        TiledTiff w;
        // As with strips, libtiff's time includes opening the file, setting the tags and closing
        // it, here once per run for all the tiles together.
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
    tiffmem::quiet();
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Given as the last argument without a value, the option falls through to the image names
        // and is rejected as unknown. A value that is not a number becomes 0, which leaves the
        // three-run minimum.
        if (a == "--min-seconds" && i + 1 < argc) {
            g_minSeconds = std::atof(argv[++i]);
        } else {
            wanted.push_back(a);
        }
    }
    if (wanted.empty())
        wanted = {"text", "drawing", "noise"};

    std::printf("Megapixels per second, one thread, best of runs of at least %.1f s\n",
                g_minSeconds);
    std::printf("%-8s %-12s %10s %12s %9s\n", "image", "op", "ours", "libtiff", "ratio");
    std::vector<Row> rows;
    // Images are made one at a time, and a name is checked only when its turn comes, so an unknown
    // one stops the program after the earlier images have been measured.
    for (const std::string &name : wanted) {
        Bitmap img;
        if (name == "text") {
            img = imagegen::textPage(2480, 3508, 300);  // A4 at 300 dpi
        } else if (name == "drawing") {
            // The largest input: 1656 bytes a row times 18724 rows, about 31 MB of bitmap.
            img = imagegen::drawing(13244, 18724, 400);  // A0 at 400 dpi
        } else if (name == "noise") {
            img = imagegen::noise(4096, 4096, 50);  // 5% black
        } else {
            fail("unknown image " + name + " (text, drawing, noise)");
        }
        runImage(name, img, rows);
    }
    // Reached only when every image has passed its checks, since fail exits before this.
    for (const Row &r : rows)
        std::printf("RESULT %s %s %.1f %.1f %.2f\n", r.image.c_str(), r.op.c_str(), r.ours,
                    r.theirs, r.ours / r.theirs);
    return 0;
}
