// tile_pdf: the two ways a tiled Group 4 image could become a PDF page,
// timed in one process on the same image.
//   tiles   one image XObject per 512 x 512 tile, each tile's stream as
//           the file holds it (here: coded as the codec codes the tiles),
//           checked by decoding it, then written with qpdf
//   whole   the tiles decoded into one bitmap and the bitmap coded as one
//           stream (what calsg4 does), then written with qpdf
//   tile_pdf IN.pbm OUT-TILES.pdf OUT-WHOLE.pdf
// Prints the milliseconds and bytes of both.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "hostlibs/t6/t6.h"
#include "lib/bitmap.h"
#include "lib/formats.h"

namespace {

using Object = QPDFObjectHandle;
// Has to be a multiple of 8: tile columns then begin on a byte boundary (column 3 at byte 192),
// which the pointer arithmetic in main relies on.
constexpr int kTile = 512;

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Wraps Group 4 data as an image XObject without recoding it. w and h must be the size the stream
// was coded with, padding included, as a reader finds the row ends from /Columns.
Object imageObject(QPDF &pdf, const std::vector<uint8_t> &data, int w, int h) {
    // A negative /K means Group 4. /BlackIs1 is left at its default of false, so black pixels come
    // out as 0, which is black in DeviceGray.
    Object parms = Object::parse("<< /K -1 /Columns " + std::to_string(w) + " /Rows " +
                                 std::to_string(h) + " >>");
    Object image = Object::newStream(&pdf);
    image.replaceStreamData(std::string(data.begin(), data.end()),
                            Object::newName("/CCITTFaxDecode"), parms);
    image.replaceDict(
        Object::parse("<< /Type /XObject /Subtype /Image /ColorSpace /DeviceGray "
                      "/BitsPerComponent 1 /Width " +
                      std::to_string(w) + " /Height " + std::to_string(h) + " >>"));
    // replaceDict has just thrown away the entries that replaceStreamData set, so the filter and
    // its parameters are put back.
    image.getDict().replaceKey("/Filter", Object::newName("/CCITTFaxDecode"));
    image.getDict().replaceKey("/DecodeParms", parms);
    return image;
}

// Makes a one-page file of w x h points. The names used in draw must be keys of xobjects.
void writePage(QPDF &pdf, Object xobjects, const std::string &draw, double w, double h,
               const std::string &out) {
    Object page = Object::parse("<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " +
                                std::to_string(h) + "] >>");
    Object resources = Object::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", Object::newStream(&pdf, draw));
    pdf.addPage(pdf.makeIndirectObject(page), false);
    QPDFWriter writer(pdf, out.c_str());
    // Stream filters are not undone on writing, so the Group 4 data goes out as it was coded.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tile_pdf IN.pbm OUT-TILES.pdf OUT-WHOLE.pdf\n");
        return 2;
    }
    const calsg4::Image image = calsg4::readPbm(argv[1], {});
    // Rounded up, so a partial tile at the edge counts: a width of 1300 gives 3 columns.
    const int cols = (image.width + kTile - 1) / kTile, rows = (image.height + kTile - 1) / kTile;
    const double pt = 72.0 / 400;  // the drawing's resolution
    // The tiles as a tiled file holds them (outside the timing).
    std::vector<std::vector<uint8_t>> tiles;
    t6::Encoder encoder;
    for (int ty = 0; ty < rows; ++ty) {
        for (int tx = 0; tx < cols; ++tx) {
            tiles.emplace_back();
            // The part of the tile inside the image; with a width of 1300 the third column has 276
            // pixels. The stream still codes a full 512 x 512, the size both decoding passes ask
            // for.
            const int vw = std::min(kTile, image.width - tx * kTile);
            const int vh = std::min(kTile, image.height - ty * kTile);
            encoder.encodePadded(image.row(ty * kTile) + tx * kTile / 8,
                                 static_cast<ptrdiff_t>(image.stride), vw, vh, kTile, kTile,
                                 tiles.back());
        }
    }

    // Reading the image and coding the tiles are already done; checking, building and writing are
    // what is timed.
    auto t0 = std::chrono::steady_clock::now();
    {
        t6::Decoder check;
        for (const std::vector<uint8_t> &t : tiles) {
            // With no destination and a 0 x 0 clip the decoding yields only its status.
            t6::DecodeResult r =
                check.decodeClipped(t.data(), t.size(), nullptr, 0, kTile, kTile, 0, 0);
            if (r.status != t6::Status::kOk) {
                return 1;
            }
        }
        QPDF pdf;
        pdf.emptyPDF();
        Object xobjects = Object::newDictionary();
        std::string draw;
        const double side = kTile * pt;
        // Tiles were stored row by row, so i % cols is the column and i / cols the row.
        for (int i = 0; i < static_cast<int>(tiles.size()); ++i) {
            const std::string name = "/T" + std::to_string(i);
            xobjects.replaceKey(name,
                                imageObject(pdf, tiles[static_cast<size_t>(i)], kTile, kTile));
            // PDF measures y upwards from the bottom, so row 0 lies one side below the top. For a
            // height of 1000 pixels (180 pt), rows 0 and 1 start at 87.84 and -4.32; the padding
            // falls below the page and the MediaBox cuts it off.
            const double x = (i % cols) * side, y = image.height * pt - (i / cols + 1) * side;
            // An image fills the unit square, which cm scales and moves. The q and Q around it
            // keep one tile's matrix from adding to the next.
            draw += "q " + std::to_string(side) + " 0 0 " + std::to_string(side) + " " +
                    std::to_string(x) + " " + std::to_string(y) + " cm " + name + " Do Q\n";
        }
        writePage(pdf, xobjects, draw, image.width * pt, image.height * pt, argv[2]);
    }
    const double tilesMs = msSince(t0);

    // Restarted so that allocating the bitmap counts towards the whole-image time.
    t0 = std::chrono::steady_clock::now();
    {
        calsg4::Image whole = calsg4::allocateBitmap(image.width, image.height, UINT64_MAX);
        t6::Decoder decoder;
        for (int i = 0; i < static_cast<int>(tiles.size()); ++i) {
            const int tx = i % cols, ty = i / cols;
            const std::vector<uint8_t> &t = tiles[static_cast<size_t>(i)];
            // Each tile is decoded straight into its place in the bitmap. The clip drops the
            // padding, which would otherwise run past the right and bottom edges. The same streams
            // have already passed the check above.
            decoder.decodeClipped(t.data(), t.size(), whole.row(ty * kTile) + tx * kTile / 8,
                                  static_cast<ptrdiff_t>(whole.stride), kTile, kTile,
                                  std::min(kTile, image.width - tx * kTile),
                                  std::min(kTile, image.height - ty * kTile));
        }
        std::vector<uint8_t> stream;
        // The encoder that coded the tiles is used again, now for the full width and height
        // without padding.
        encoder.encode(whole.pixels.get(), static_cast<ptrdiff_t>(whole.stride), whole.width,
                       whole.height, stream);
        QPDF pdf;
        pdf.emptyPDF();
        Object xobjects = Object::newDictionary();
        xobjects.replaceKey("/Im0", imageObject(pdf, stream, image.width, image.height));
        writePage(pdf, xobjects,
                  "q " + std::to_string(image.width * pt) + " 0 0 " +
                      std::to_string(image.height * pt) + " 0 0 cm /Im0 Do Q\n",
                  image.width * pt, image.height * pt, argv[3]);
    }
    const double wholeMs = msSince(t0);
    // The sizes are those of the finished PDF files, structure included, and are read outside both
    // timings.
    std::printf("tiles %zu: %.1f ms, %ju bytes\n", tiles.size(), tilesMs,
                static_cast<uintmax_t>(std::filesystem::file_size(argv[2])));
    std::printf("whole: %.1f ms (one thread), %ju bytes\n", wholeMs,
                static_cast<uintmax_t>(std::filesystem::file_size(argv[3])));
    return 0;
}
