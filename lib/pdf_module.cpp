// pdf_module.cpp - the library's side of PDF: finds and loads the PDF
// module once, and codes pixels before they go there.
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>

#include "lib/bitmap.h"
#include "lib/coded.h"
#include "lib/filter_host.h"
#include "lib/formats.h"
#include "lib/orientation.h"
#include "lib/pdf.h"
#include "lib/pdf_module.h"

namespace calsg4 {
namespace {

using namespace pdfmodule;

// The module, loaded on the first call (from whichever thread makes it);
// null with the reason in `failure` when it cannot be. At namespace scope,
// so that it outlives the load that preparePdf may leave running at exit.
struct Loaded {
    std::once_flag once;
    const Table *table = nullptr;
    std::string failure;
};
Loaded loaded;

const Loaded &load() {
    std::call_once(loaded.once, [] {
        const Table *&table = loaded.table;
        std::string &failure = loaded.failure;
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
        auto entry = reinterpret_cast<const Table *(*)()>(::dlsym(handle, CALSG4_PDF_MODULE_ENTRY));
        const Table *t = entry != nullptr ? entry() : nullptr;
        if (t == nullptr || t->size != static_cast<int32_t>(sizeof(Table))) {
            failure = "the library " + path + " is not this calsg4's PDF module";
            return;
        }
        table = t;
    });
    return loaded;
}

const Table &module() {
    const Loaded &m = load();
    if (m.table == nullptr) {
        throw Error(ErrorCode::kUnsupported, m.failure);
    }
    return *m.table;
}

void check(const Result &r) {
    if (r.kind != 0) {
        throw Error(static_cast<ErrorCode>(r.kind), r.message);
    }
}

Fields givenFields(const DocumentFields &fields) {
    Fields out;
    for (std::string_view key : DocumentFields::keys) {
        const std::string *value = fields.find(key);
        if (value != nullptr && fields.given(key)) {
            out.emplace_back(std::string(key), *value);
        }
    }
    return out;
}

// Which perspective the stored rows have, from where a stored row (rowX,
// rowY) and the column of rows (colX, colY) run in user space (y up), the
// page turned clockwise by `rotate` degrees; 0 when the image is drawn
// slanted.
int32_t perspectiveOf(double rowX, double rowY, double colX, double colY, int64_t rotate) {
    auto sign = [](double v, double scale) {
        return std::abs(v) <= 1e-9 * scale ? 0 : v < 0 ? -1 : 1;
    };
    const double scale = std::abs(rowX) + std::abs(rowY) + std::abs(colX) + std::abs(colY);
    // Page steps count y downwards.
    Steps s{sign(rowX, scale), -sign(rowY, scale), sign(colX, scale), -sign(colY, scale)};
    for (int64_t r = ((rotate % 360) + 360) % 360; r > 0; r -= 90) {
        s = {-s.uy, s.ux, -s.vy, s.vx};  // a quarter turn clockwise on screen
    }
    for (int32_t p = 1; p <= 8; ++p) {
        const PageSteps q = pageStepsFromAngles(anglesOfPerspective(p));
        if (q.ux == s.ux && q.uy == s.uy && q.vx == s.vx && q.vy == s.vy) {
            return p;
        }
    }
    return 0;
}

}  // namespace

void writePdfCoded(std::span<const CodedImage *const> pages, const std::string &path,
                   const WriteOptions &options) {
    std::vector<PageOut> out;
    for (const CodedImage *c : pages) {
        if (c->perspective < 1 || c->perspective > 8) {
            throw Error(ErrorCode::kArgument,
                        "perspective " + std::to_string(c->perspective) + " is not 1 to 8");
        }
        PageOut p;
        p.width = c->width;
        p.height = c->height;
        p.xDpi = c->xDpi > 0 ? c->xDpi : kDefaultDpi;
        p.yDpi = c->yDpi > 0 ? c->yDpi : p.xDpi;
        const PageSteps s = pageStepsFromAngles(anglesOfPerspective(c->perspective));
        p.steps = {s.ux, s.uy, s.vx, s.vy};
        p.data = c->data.data();
        p.size = c->data.size();
        p.fields = givenFields(c->fields);
        out.push_back(std::move(p));
    }
    check(module().write(out, path, options.pdfa));
}

void writePdf(std::span<const Page> pages, const std::string &path, const WriteOptions &options) {
    // Pixels are coded first; every page's data then stay in place until
    // the file is written.
    std::vector<CodedImage> coded;
    writePdfCoded(codedPages(pages, coded), path, options);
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

void preparePdf() {
    // Loading qpdf and what it links takes some milliseconds: on a thread of
    // its own it overlaps reading and checking the input. The future is
    // waited for at exit at the latest, so that no load is cut short.
    static std::once_flag once;
    static std::future<void> pending;
    std::call_once(once, [] {
        try {
            FilterHost::get();  // set up here, not behind the load's back
            pending = std::async(std::launch::async, [] { load(); });
        } catch (const std::exception &) {
            // No filter, or no thread to spare: the module is loaded (or its
            // failure told) when first needed.
        }
    });
}

int32_t pdfPageCount(const std::string &path) {
    int32_t count = 0;
    check(module().pageCount(path, count));
    return count;
}

PdfPageImage readPdfPage(const std::string &path, int32_t page, const ReadOptions &options) {
    PageIn in;
    std::vector<std::string> keys(DocumentFields::keys.begin(), DocumentFields::keys.end());
    check(module().readPage(path, page, keys, in));
    auto refuse = [page](const std::string &why) {
        throw Error(ErrorCode::kUnsupported, "page " + std::to_string(page) +
                                                 " holds no single Group 4 image (" + why + ")");
    };
    checkDimensions(in.width, in.height, options.maxPixels);
    PdfPageImage out;
    out.blackOnWhite = in.blackOnWhite;
    out.coded.perspective = perspectiveOf(in.rowX, in.rowY, in.colX, in.colY, in.rotate);
    if (out.coded.perspective == 0) {
        refuse("its image is drawn slanted");
    }
    auto dpi = [&in](int64_t pixels, double x, double y) {
        double inches = std::hypot(x, y) * in.unit / 72;
        double d = inches > 0 ? static_cast<double>(pixels) / inches : 0;
        return d >= 1 && d < 1e6 ? static_cast<int32_t>(std::lround(d)) : 0;
    };
    out.coded.width = static_cast<int32_t>(in.width);
    out.coded.height = static_cast<int32_t>(in.height);
    out.coded.xDpi = dpi(in.width, in.rowX, in.rowY);
    out.coded.yDpi = dpi(in.height, in.colX, in.colY);
    for (const auto &[key, value] : in.fields) {
        if (std::string *field = out.coded.fields.find(key)) {
            *field = value;
        }
    }
    out.coded.data = std::move(in.data);
    if (!decodesToSize(out.coded)) {
        refuse("its Group 4 data do not decode to " + std::to_string(in.width) + " x " +
               std::to_string(in.height) + " pixels");
    }
    return out;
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
