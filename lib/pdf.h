// pdf.h - PDF through qpdf (in the PDF module, lib/pdf_module.h): each page one 1-bit image coded
// with /CCITTFaxDecode (/K -1), the page as large as the image at its resolution, the stored rows
// turned upright by the image matrix. Group 4 data are written as they are; pixels are coded once.
#ifndef CALSG4_LIB_PDF_H
#define CALSG4_LIB_PDF_H

#include <cstdint>
#include <span>
#include <string>

#include "calsg4/calsg4.hpp"

namespace calsg4 {

// Writes the pages into a new PDF at `path` (PDF/A-2b with options.pdfa).
void writePdf(std::span<const Page> pages, const std::string &path, const WriteOptions &options);
void writePdfCoded(std::span<const CodedImage *const> pages, const std::string &path,
                   const WriteOptions &options);
void writePdfImage(const Image &image, const std::string &path, const WriteOptions &options);
void writePdfImages(std::span<const Image *const> images, const std::string &path,
                    const WriteOptions &options);

// Starts loading the PDF module on a thread of its own, once, so that the
// load overlaps the work before the first PDF is read or written.
void preparePdf();

// The pages of the PDF at `path`.
int32_t pdfPageCount(const std::string &path);

// The Group 4 image of a page (from 1) of the PDF at `path`, with the
// resolution and perspective its placement on the page gives; the data are
// checked to decode to the image's size. `blackOnWhite` is false when the
// page shows the coded black as white. Error, in words, for a page that
// holds anything else ("page 3 holds no single Group 4 image").
struct PdfPageImage {
    CodedImage coded;
    bool blackOnWhite = true;
};
PdfPageImage readPdfPage(const std::string &path, int32_t page, const ReadOptions &options);

// The image of a one-page PDF (Error naming the page count for more).
Image readPdf(const std::string &path, const ReadOptions &options);

}  // namespace calsg4

#endif  // CALSG4_LIB_PDF_H
