// pdf_read.cpp - PDF input on qpdf: a page whose content draws one image
// coded with /CCITTFaxDecode and /K below 0 (Group 4), as scanners,
// tiff2pdf and img2pdf write them. The image's placement (the matrix in
// force where it is drawn, and the page's /Rotate) gives its resolution and
// which of the eight perspectives its stored rows have.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <array>
#include <cmath>
#include <vector>

#include "lib/bitmap.h"
#include "lib/coded.h"
#include "lib/orientation.h"
#include "lib/pdf.h"

namespace calsg4 {
namespace {

using Object = QPDFObjectHandle;
using Matrix = std::array<double, 6>;

// m x n: first m, then n, as the cm operator composes.
Matrix multiply(const Matrix &m, const Matrix &n) {
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
            m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
            m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Follows the graphics state through a content stream and notes every
// XObject drawn, with the matrix in force, and any inline image.
class Drawings : public Object::ParserCallbacks {
  public:
    struct Drawn {
        std::string name;
        Matrix ctm;
    };
    std::vector<Drawn> drawn;
    bool inlineImage = false;

    void handleObject(Object obj) override {
        if (!obj.isOperator()) {
            if (obj.isInlineImage()) {
                inlineImage = true;
            }
            operands_.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "q") {
            stack_.push_back(ctm_);
        } else if (op == "Q") {
            if (!stack_.empty()) {
                ctm_ = stack_.back();
                stack_.pop_back();
            }
        } else if (op == "cm" && operands_.size() == 6) {
            Matrix m{};
            bool numbers = true;
            for (size_t i = 0; i < 6; ++i) {
                numbers = numbers && operands_[i].getValueAsNumber(m[i]);
            }
            if (numbers) {
                ctm_ = multiply(m, ctm_);
            }
        } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName()) {
            drawn.push_back({operands_[0].getName(), ctm_});
        } else if (op == "BI" || op == "ID" || op == "EI") {
            inlineImage = true;
        }
        operands_.clear();
    }
    void handleEOF() override {}

  private:
    Matrix ctm_ = {1, 0, 0, 1, 0, 0};
    std::vector<Matrix> stack_;
    std::vector<Object> operands_;
};

[[noreturn]] void refuse(int32_t page, const std::string &why) {
    throw Error(ErrorCode::kUnsupported,
                "page " + std::to_string(page) + " holds no single Group 4 image (" + why + ")");
}

// The only entry of a filter or parameter array of one, or the object.
Object single(Object o) {
    return o.isArray() && o.getArrayNItems() == 1 ? o.getArrayItem(0) : o;
}

int64_t integerOr(Object dict, const char *key, int64_t fallback) {
    Object v = dict.isDictionary() ? dict.getKey(key) : Object::newNull();
    return v.isInteger() ? v.getIntValue() : fallback;
}

bool boolOr(Object dict, const char *key, bool fallback) {
    Object v = dict.isDictionary() ? dict.getKey(key) : Object::newNull();
    return v.isBool() ? v.getBoolValue() : fallback;
}

// True for the one-component colour spaces.
bool isGrey(Object cs) {
    cs = single(cs);
    if (cs.isName()) {
        return cs.getName() == "/DeviceGray" || cs.getName() == "/CalGray";
    }
    if (cs.isArray() && cs.getArrayNItems() == 2 && cs.getArrayItem(0).isName()) {
        const std::string family = cs.getArrayItem(0).getName();
        Object arg = cs.getArrayItem(1);
        return family == "/CalGray" ||
               (family == "/ICCBased" && arg.isStream() && integerOr(arg.getDict(), "/N", 0) == 1);
    }
    return false;
}

struct Opened {
    QPDF pdf;
    explicit Opened(const std::string &path) {
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.c_str());
    }
};

template <typename F>
auto guarded(F &&f) -> decltype(f()) {
    try {
        return f();
    } catch (const Error &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        throw Error(ErrorCode::kFormat, std::string("damaged PDF: ") + e.what());
    }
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
    PageSteps s{sign(rowX, scale), -sign(rowY, scale), sign(colX, scale), -sign(colY, scale)};
    for (int64_t r = ((rotate % 360) + 360) % 360; r > 0; r -= 90) {
        s = {-s.uy, s.ux, -s.vy, s.vx};  // a quarter turn clockwise on screen
    }
    for (int32_t p = 1; p <= 8; ++p) {
        PageSteps q = pageStepsFromAngles(anglesOfPerspective(p));
        if (q.ux == s.ux && q.uy == s.uy && q.vx == s.vx && q.vy == s.vy) {
            return p;
        }
    }
    return 0;
}

}  // namespace

namespace pdf {

int32_t pageCount(const std::string &path) {
    return guarded([&] {
        Opened o(path);
        return static_cast<int32_t>(o.pdf.getAllPages().size());
    });
}

PdfPageImage readPage(const std::string &path, int32_t page, const ReadOptions &options) {
    return guarded([&] {
        Opened o(path);
        const std::vector<Object> &pages = o.pdf.getAllPages();
        if (page < 1 || static_cast<size_t>(page) > pages.size()) {
            throw Error(ErrorCode::kArgument, "the PDF has no page " + std::to_string(page) +
                                                  " (it holds " + std::to_string(pages.size()) +
                                                  ")");
        }
        QPDFPageObjectHelper helper(pages[static_cast<size_t>(page) - 1]);
        std::map<std::string, Object> images = helper.getImages();
        Drawings drawings;
        helper.parseContents(&drawings);
        if (drawings.inlineImage) {
            refuse(page, "it holds an inline image");
        }
        if (drawings.drawn.size() != 1) {
            refuse(page, "it draws " + std::to_string(drawings.drawn.size()) + " objects");
        }
        auto found = images.find(drawings.drawn[0].name);
        if (found == images.end()) {
            refuse(page, "what it draws is not an image");
        }
        Object image = found->second;
        Object dict = image.getDict();
        Object filter = single(dict.getKey("/Filter"));
        Object parms = single(dict.getKey("/DecodeParms"));
        if (!filter.isName() || filter.getName() != "/CCITTFaxDecode") {
            refuse(page, "its image is not coded with /CCITTFaxDecode");
        }
        const int64_t width = integerOr(dict, "/Width", 0);
        const int64_t height = integerOr(dict, "/Height", 0);
        if (integerOr(parms, "/K", 0) >= 0) {
            refuse(page, "its image is Group 3 fax, not Group 4");
        }
        if (integerOr(parms, "/Columns", 1728) != width ||
            (integerOr(parms, "/Rows", 0) != 0 && integerOr(parms, "/Rows", 0) != height) ||
            boolOr(parms, "/EncodedByteAlign", false) || boolOr(parms, "/EndOfLine", false)) {
            refuse(page, "its Group 4 data are laid out differently from the image");
        }
        const bool mask = boolOr(dict, "/ImageMask", false);
        if (!mask &&
            (integerOr(dict, "/BitsPerComponent", 0) != 1 || !isGrey(dict.getKey("/ColorSpace")))) {
            refuse(page, "its image is not 1-bit grey");
        }
        checkDimensions(width, height, options.maxPixels);

        // The sample the coded black decodes to, and whether the page shows
        // it black (a grey of 0, or the stencil's paint).
        const int sample = boolOr(parms, "/BlackIs1", false) ? 1 : 0;
        Object decode = dict.getKey("/Decode");
        const bool flipped =
            decode.isArray() && decode.getArrayNItems() == 2 &&
            decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
        PdfPageImage out;
        out.blackOnWhite = mask ? sample == (flipped ? 1 : 0) : (sample == 1) == flipped;

        const Matrix &m = drawings.drawn[0].ctm;
        Object rotate = helper.getAttribute("/Rotate", false);
        out.coded.perspective =
            perspectiveOf(m[0], m[1], -m[2], -m[3], rotate.isInteger() ? rotate.getIntValue() : 0);
        if (out.coded.perspective == 0) {
            refuse(page, "its image is drawn slanted");
        }
        Object unitObj = helper.getAttribute("/UserUnit", false);
        double unit = 1;
        if (unitObj.isNumber() && unitObj.getNumericValue() > 0) {
            unit = unitObj.getNumericValue();
        }
        auto dpi = [unit](int64_t pixels, double x, double y) {
            double inches = std::hypot(x, y) * unit / 72;
            double d = inches > 0 ? static_cast<double>(pixels) / inches : 0;
            return d >= 1 && d < 1e6 ? static_cast<int32_t>(std::lround(d)) : 0;
        };
        out.coded.width = static_cast<int32_t>(width);
        out.coded.height = static_cast<int32_t>(height);
        out.coded.xDpi = dpi(width, m[0], m[1]);
        out.coded.yDpi = dpi(height, m[2], m[3]);
        // The document fields: the page's own, else the document's.
        Object own = helper.getObjectHandle().getKey("/PieceInfo");
        own = own.isDictionary() ? own.getKey("/calsg4") : own;
        own = own.isDictionary() ? own.getKey("/Private") : own;
        Object fields = own.isDictionary() ? own : o.pdf.getTrailer().getKey("/Info");
        for (std::string_view key : DocumentFields::keys) {
            Object v =
                fields.isDictionary() ? fields.getKey("/" + std::string(key)) : Object::newNull();
            std::string *field = out.coded.fields.find(key);
            if (v.isString() && field != nullptr) {
                *field = v.getUTF8Value();
            }
        }
        std::shared_ptr<Buffer> raw = image.getRawStreamData();
        out.coded.data.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
        if (!decodesToSize(out.coded)) {
            refuse(page, "its Group 4 data do not decode to " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels");
        }
        return out;
    });
}

}  // namespace pdf

}  // namespace calsg4
