// pdf_module.cpp - the library's side of PDF: finds and loads the PDF
// module once, and codes pixels before they go there.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "lib/bitmap.h"
#include "lib/coded.h"
#include "lib/filter_host.h"
#include "lib/formats.h"
#include "lib/pdf.h"

namespace calsg4 {
namespace {

const PdfModule &module() {
    static std::once_flag once;
    static const PdfModule *table = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        std::string path;
        if (const char *env = std::getenv("CALSG4_PDF_MODULE"); env != nullptr && *env) {
            path = env;
        } else {
            try {
                // Installed and built beside the filter library.
                const std::string &filter = FilterHost::get().libraryPath();
                const size_t slash = filter.rfind('/');
                path = (slash == std::string::npos ? std::string(".") : filter.substr(0, slash)) +
                       "/libcalsg4pdf.so";
            } catch (const Error &e) {
                failure = std::string("cannot find the PDF module: ") + e.what();
                return;
            }
        }
        void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char *why = ::dlerror();
            failure = "cannot load the PDF module " + path + ": " + (why ? why : "unknown error");
            return;
        }
        auto entry =
            reinterpret_cast<const PdfModule *(*)()>(::dlsym(handle, CALSG4_PDF_MODULE_ENTRY));
        const PdfModule *t = entry != nullptr ? entry() : nullptr;
        if (t == nullptr || t->size != static_cast<int32_t>(sizeof(PdfModule))) {
            failure = "the library " + path + " is not this calsg4's PDF module";
            return;
        }
        table = t;
    });
    if (table == nullptr) {
        throw Error(ErrorCode::kUnsupported, failure);
    }
    return *table;
}

}  // namespace

void writePdfCoded(std::span<const CodedImage *const> pages, const std::string &path,
                   const WriteOptions &options) {
    module().write(pages, path, options);
}

void writePdf(std::span<const Page> pages, const std::string &path, const WriteOptions &options) {
    // Pixels are coded first; every page's data then stay in place until
    // the file is written.
    std::vector<CodedImage> coded;
    coded.reserve(pages.size());
    std::vector<const CodedImage *> all;
    for (const Page &page : pages) {
        if (const CodedImage *c = std::get_if<CodedImage>(&page)) {
            all.push_back(c);
        } else {
            coded.push_back(encodeImage(std::get<Image>(page)));
            all.push_back(&coded.back());
        }
    }
    writePdfCoded(all, path, options);
}

void writePdfImage(const Image &image, const std::string &path, const WriteOptions &options) {
    const CodedImage coded = encodeImage(image);
    const CodedImage *page = &coded;
    writePdfCoded({&page, 1}, path, options);
}

void writePdfImages(std::span<const Image *const> images, const std::string &path,
                    const WriteOptions &options) {
    std::vector<CodedImage> coded;
    coded.reserve(images.size());
    std::vector<const CodedImage *> all;
    for (const Image *image : images) {
        coded.push_back(encodeImage(*image));
        all.push_back(&coded.back());
    }
    writePdfCoded(all, path, options);
}

int32_t pdfPageCount(const std::string &path) {
    return module().pageCount(path);
}

PdfPageImage readPdfPage(const std::string &path, int32_t page, const ReadOptions &options) {
    return module().readPage(path, page, options);
}

Image readPdf(const std::string &path, const ReadOptions &options) {
    const int32_t pages = pdfPageCount(path);
    if (options.page == 0 && pages > 1) {
        throw Error(ErrorCode::kArgument,
                    "the PDF holds " + std::to_string(pages) + " pages; choose one of them");
    }
    PdfPageImage page = readPdfPage(path, options.page == 0 ? 1 : options.page, options);
    Image image = decode(page.coded, options.maxPixels);
    if (!page.blackOnWhite) {
        for (int32_t y = 0; y < image.height; ++y) {
            uint8_t *row = image.row(y);
            for (int64_t i = 0; i < image.stride; ++i) {
                row[i] = static_cast<uint8_t>(~row[i]);
            }
        }
        clearPadding(image);
    }
    return image;
}

}  // namespace calsg4
