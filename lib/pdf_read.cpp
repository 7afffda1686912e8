// pdf_read.cpp - PDF input on qpdf: a page whose content draws one image
// coded with /CCITTFaxDecode and /K below 0 (Group 4), as scanners,
// tiff2pdf and img2pdf write them. The image's placement (the matrix in
// force where it is drawn, and the page's /Rotate) gives its resolution and
// which of the eight perspectives its stored rows have.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "lib/pdf_module.h"

namespace calsg4::pdfmodule {
namespace {

using Object = QPDFObjectHandle;

// The library's ErrorCode values this side answers.
constexpr int kFormat = 2, kArgument = 4, kUnsupported = 5;

struct Refusal : std::runtime_error {
    Refusal(int k, const std::string &m) : std::runtime_error(m), kind(k) {}
    int kind;
};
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
    std::vector<Drawn> drawn;  // the first
    size_t drawCount = 0;
    bool inlineImage = false;

    void handleObject(Object obj) override {
        if (!obj.isOperator()) {
            if (obj.isInlineImage()) {
                inlineImage = true;
            }
            // No operator here takes more than six operands.
            if (operands_.size() == kMaxOperands) {
                operands_.erase(operands_.begin());
            }
            operands_.push_back(obj);
            return;
        }
        const std::string op = obj.getOperatorValue();
        if (op == "q") {
            if (stack_.size() == kMaxNesting) {
                throw Refusal(kFormat, "damaged PDF: graphics states nested deeper than " +
                                           std::to_string(kMaxNesting));
            }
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
        } else if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
            ++drawCount;
            if (drawn.empty()) {  // a page that draws more is refused anyway
                drawn.push_back({operands_.back().getName(), ctm_});
            }
        } else if (op == "BI" || op == "ID" || op == "EI") {
            inlineImage = true;
        }
        operands_.clear();
    }
    void handleEOF() override {}

  private:
    // PDF readers keep graphics states nested 28 deep at least; far deeper
    // than any page does, and bounded so that a content stream of nothing
    // but "q" cannot take memory without end.
    static constexpr size_t kMaxNesting = 4096;
    static constexpr size_t kMaxOperands = 6;
    Matrix ctm_ = {1, 0, 0, 1, 0, 0};
    std::vector<Matrix> stack_;
    std::vector<Object> operands_;
};

[[noreturn]] void refuse(int32_t page, const std::string &why) {
    throw Refusal(kUnsupported,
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
Result guarded(F &&f) {
    try {
        f();
        return {};
    } catch (const Refusal &r) {
        return {r.kind, r.what()};
    } catch (const std::bad_alloc &) {
        return {kFormat, "out of memory reading the PDF"};
    } catch (const std::exception &e) {
        return {kFormat, std::string("damaged PDF: ") + e.what()};
    }
}

}  // namespace

Result pageCount(const std::string &path, int32_t &count) {
    return guarded([&] {
        Opened o(path);
        count = static_cast<int32_t>(std::min<size_t>(o.pdf.getAllPages().size(), INT32_MAX));
    });
}

Result readPage(const std::string &path, int32_t page, const std::vector<std::string> &keys,
                PageIn &out) {
    return guarded([&] {
        Opened o(path);
        const std::vector<Object> &pages = o.pdf.getAllPages();
        if (page < 1 || static_cast<size_t>(page) > pages.size()) {
            throw Refusal(kArgument, "the PDF has no page " + std::to_string(page) + " (it holds " +
                                         std::to_string(pages.size()) + ")");
        }
        QPDFPageObjectHelper helper(pages[static_cast<size_t>(page) - 1]);
        std::map<std::string, Object> images = helper.getImages();
        Drawings drawings;
        helper.parseContents(&drawings);
        if (drawings.inlineImage) {
            refuse(page, "it holds an inline image");
        }
        if (drawings.drawCount != 1) {
            refuse(page, "it draws " + std::to_string(drawings.drawCount) + " objects");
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

        // The sample the coded black decodes to, and whether the page shows
        // it black (a grey of 0, or the stencil's paint).
        const int sample = boolOr(parms, "/BlackIs1", false) ? 1 : 0;
        Object decode = dict.getKey("/Decode");
        const bool flipped =
            decode.isArray() && decode.getArrayNItems() == 2 &&
            decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
        out.blackOnWhite = mask ? sample == (flipped ? 1 : 0) : (sample == 1) == flipped;
        out.width = width;
        out.height = height;
        const Matrix &m = drawings.drawn[0].ctm;
        out.rowX = m[0];
        out.rowY = m[1];
        out.colX = -m[2];
        out.colY = -m[3];
        Object rotate = helper.getAttribute("/Rotate", false);
        out.rotate = rotate.isInteger() ? rotate.getIntValue() : 0;
        Object unit = helper.getAttribute("/UserUnit", false);
        out.unit = unit.isNumber() && unit.getNumericValue() > 0 ? unit.getNumericValue() : 1;
        // The document fields: the page's own, else the document's.
        Object own = helper.getObjectHandle().getKey("/PieceInfo");
        own = own.isDictionary() ? own.getKey("/calsg4") : own;
        own = own.isDictionary() ? own.getKey("/Private") : own;
        Object fields = own.isDictionary() ? own : o.pdf.getTrailer().getKey("/Info");
        for (const std::string &key : keys) {
            Object v = fields.isDictionary() ? fields.getKey("/" + key) : Object::newNull();
            if (v.isString()) {
                out.fields.emplace_back(key, v.getUTF8Value());
            }
        }
        std::shared_ptr<Buffer> raw = image.getRawStreamData();
        out.data.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
    });
}

}  // namespace calsg4::pdfmodule
