// pdf_module.h - the interface of the PDF module (libcalsg4pdf.so), the
// PDF writer and reader on qpdf. The module is loaded by the library the
// first time a PDF is read or written, so that qpdf and the GnuTLS it
// links (some 3 ms at every start) are not loaded by every program that
// links calsg4. It is built as C++17 (qpdf 11.3's headers do not compile
// as C++20 with clang 14), so this header holds plain C++17 types only;
// the library turns them into its own. Nothing is thrown across: every
// call answers a Result.
#ifndef CALSG4_LIB_PDF_MODULE_H
#define CALSG4_LIB_PDF_MODULE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace calsg4::pdfmodule {

// Document fields, key and value, in header order.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Where one step along a stored row (u) and one stored row further (v)
// move a pixel on the upright page, y counting down; each -1, 0 or 1.
struct Steps {
    int ux = 1, uy = 0, vx = 0, vy = 1;
};

// A page to write: width x height pixels of Group 4 data (left where they
// are until the file is written), at xDpi along a stored row and yDpi from
// row to row, laid on the page by the steps.
struct PageOut {
    int32_t width = 0;
    int32_t height = 0;
    double xDpi = 0;
    double yDpi = 0;
    Steps steps;
    const uint8_t *data = nullptr;
    size_t size = 0;
    Fields fields;  // the given ones
};

// The one Group 4 image of a page as the page holds it: its size, the
// vectors (in default user space, y up) along which a whole stored row and
// the whole column of rows are drawn, the page's /Rotate and /UserUnit,
// and whether the coded black shows black.
struct PageIn {
    int64_t width = 0;
    int64_t height = 0;
    double rowX = 0, rowY = 0, colX = 0, colY = 0;
    int64_t rotate = 0;
    double unit = 1;
    bool blackOnWhite = true;
    std::vector<uint8_t> data;
    Fields fields;  // the page's own, else the document's
};

// What a call came to: kind 0 for success, else the library's ErrorCode.
struct Result {
    int kind = 0;
    std::string message;
};

struct Table {
    int32_t size;  // sizeof(Table) when built together
    Result (*write)(const std::vector<PageOut> &pages, const std::string &path, bool pdfa);
    Result (*pageCount)(const std::string &path, int32_t &count);
    // `keys` names the fields to look for.
    Result (*readPage)(const std::string &path, int32_t page, const std::vector<std::string> &keys,
                       PageIn &out);
};

// The module's own functions behind the table.
Result write(const std::vector<PageOut> &pages, const std::string &path, bool pdfa);
Result pageCount(const std::string &path, int32_t &count);
Result readPage(const std::string &path, int32_t page, const std::vector<std::string> &keys,
                PageIn &out);

}  // namespace calsg4::pdfmodule

#define CALSG4_PDF_MODULE_ENTRY "calsg4PdfModule"
extern "C" const calsg4::pdfmodule::Table *calsg4PdfModule();

#endif  // CALSG4_LIB_PDF_MODULE_H
