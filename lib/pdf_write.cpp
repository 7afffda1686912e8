// pdf_write.cpp - PDF output on qpdf, which lays out the objects, the
// cross-reference table and the trailer. Each page: one image XObject, a
// 1-bit /DeviceGray image with /CCITTFaxDecode /K -1 (Group 4) and the
// default /BlackIs1 false, so that the coded black shows black; the page as
// large as the image at its resolution; a content stream that draws the
// stored rows upright through the image matrix.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/pdf_module.h"

#ifndef CALSG4_VERSION
#define CALSG4_VERSION "0"
#endif

namespace calsg4 {

// The sRGB profile the build took from the system (icc-profiles-free), for
// the output intent of PDF/A; empty when there was none.
extern const unsigned char kSrgbProfile[];
extern const size_t kSrgbProfileSize;

namespace pdfmodule {

namespace {

using Object = QPDFObjectHandle;

// The library's ErrorCode values this side answers.
constexpr int kIo = 1, kArgument = 4, kUnsupported = 5;

// A failure with its kind, turned into a Result at the entry point.
struct Failure : std::runtime_error {
    Failure(int k, const std::string &m) : std::runtime_error(m), kind(k) {}
    int kind;
};

// Readers and PDF/A keep pages within 14400 units a side; a larger page
// counts in larger units (/UserUnit).
constexpr double kMaxPageUnits = 14400;
// PDF/A's smallest page side.
constexpr double kMinPdfaPageUnits = 3;

Object real(double v) {
    return Object::newReal(v, 6, true);
}

Object name(const char *n) {
    return Object::newName(n);
}

// Where the image lies on the page, in default user space (points, y up):
// the page size and the image matrix [a b c d e f], which maps the unit
// square of image space (its first row at the top) onto the page.
struct Placement {
    double width = 0, height = 0;
    double m[6] = {};
};

Placement place(const PageOut &c) {
    const double sx = 72.0 / c.xDpi;  // along a stored row
    const double sy = 72.0 / c.yDpi;
    const Steps &s = c.steps;
    // A whole stored row and the whole column of rows, as vectors in user
    // space (page steps count y downwards).
    const double rowX = c.width * s.ux * sx, rowY = -c.width * s.uy * sx;
    const double colX = c.height * s.vx * sy, colY = -c.height * s.vy * sy;
    Placement p;
    p.width = std::abs(rowX) + std::abs(colX);
    p.height = std::abs(rowY) + std::abs(colY);
    const double x0 = -(std::min(0.0, rowX) + std::min(0.0, colX));
    const double y0 = -(std::min(0.0, rowY) + std::min(0.0, colY));
    // Image space (s, t) is stored pixel (s * width, (1 - t) * height).
    p.m[0] = rowX;
    p.m[1] = rowY;
    p.m[2] = -colX;
    p.m[3] = -colY;
    p.m[4] = x0 + colX;
    p.m[5] = y0 + colY;
    return p;
}

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    std::string s(buf);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') {
        s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// The time stamp of the document: SOURCE_DATE_EPOCH when set (reproducible
// builds of documents), else now; in PDF's and in XMP's notation.
struct Stamp {
    std::string pdf;  // D:20270101193000+00'00'
    std::string xmp;  // 2027-01-01T19:30:00+00:00
};
Stamp now() {
    std::time_t t = std::time(nullptr);
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch) {
        t = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
    }
    std::tm tm{};
    gmtime_r(&t, &tm);
    char a[40], b[40];
    std::strftime(a, sizeof a, "D:%Y%m%d%H%M%S+00'00'", &tm);
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return {a, b};
}

// The document fields travel as custom keys of the document information
// (when every page has the same), and per page in the page's private data
// (/PieceInfo /calsg4 /Private), each a text string; in XMP under this
// namespace, which PDF/A needs described by an extension schema.
constexpr const char *kFieldsNamespace = "urn:calsg4:cals-header-fields:1/";

std::string xmlEscaped(const std::string &v) {
    std::string o;
    for (char c : v) {
        switch (c) {
            case '&':
                o += "&amp;";
                break;
            case '<':
                o += "&lt;";
                break;
            case '>':
                o += "&gt;";
                break;
            default:
                o += c;
        }
    }
    return o;
}

std::string fieldsSchema(const Fields &fields) {
    std::string props;
    for (const auto &[key, value] : fields) {
        props += "        <rdf:li rdf:parseType=\"Resource\"><pdfaProperty:name>" + key +
                 "</pdfaProperty:name><pdfaProperty:valueType>Text</pdfaProperty:valueType>"
                 "<pdfaProperty:category>external</pdfaProperty:category>"
                 "<pdfaProperty:description>CALS header field " +
                 key + "</pdfaProperty:description></rdf:li>\n";
    }
    return "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\"\n"
           "    xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\"\n"
           "    xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
           "   <pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\n"
           "    <pdfaSchema:schema>CALS raster header document fields</pdfaSchema:schema>\n"
           "    <pdfaSchema:namespaceURI>" +
           std::string(kFieldsNamespace) +
           "</pdfaSchema:namespaceURI>\n"
           "    <pdfaSchema:prefix>cals</pdfaSchema:prefix>\n"
           "    <pdfaSchema:property><rdf:Seq>\n" +
           props +
           "    </rdf:Seq></pdfaSchema:property>\n"
           "   </rdf:li></rdf:Bag></pdfaExtension:schemas>\n"
           "  </rdf:Description>\n";
}

std::string xmpPacket(const Stamp &stamp, const std::string &tool, const Fields *fields,
                      bool pdfa) {
    std::string cals;
    if (fields != nullptr) {
        for (const auto &[key, value] : *fields) {
            cals += "   <cals:" + key + ">" + xmlEscaped(value) + "</cals:" + key + ">\n";
        }
    }
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
           (pdfa && fields != nullptr ? fieldsSchema(*fields) : std::string()) +
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:cals=\"" +
           std::string(kFieldsNamespace) + "\">\n" +
           (pdfa ? "   <pdfaid:part>2</pdfaid:part>\n"
                   "   <pdfaid:conformance>B</pdfaid:conformance>\n"
                 : "") +
           "   <xmp:CreateDate>" + stamp.xmp + "</xmp:CreateDate>\n   <xmp:ModifyDate>" +
           stamp.xmp + "</xmp:ModifyDate>\n   <xmp:MetadataDate>" + stamp.xmp +
           "</xmp:MetadataDate>\n   <xmp:CreatorTool>" + tool +
           "</xmp:CreatorTool>\n   <pdf:Producer>" + tool +
           "</pdf:Producer>\n   <dc:format>application/pdf</dc:format>\n" + cals +
           "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// The fields as a dictionary of text strings.
Object fieldsDictionary(const Fields &fields) {
    Object d = Object::newDictionary();
    for (const auto &[key, value] : fields) {
        d.replaceKey("/" + key, Object::newUnicodeString(value));
    }
    return d;
}

void addMetadata(QPDF &pdf, const Stamp &stamp, const std::string &tool, const Fields *fields,
                 bool pdfa) {
    Object meta = Object::newStream(&pdf, xmpPacket(stamp, tool, fields, pdfa));
    meta.getDict().replaceKey("/Type", name("/Metadata"));
    meta.getDict().replaceKey("/Subtype", name("/XML"));
    pdf.getRoot().replaceKey("/Metadata", meta);
}

// The PDF/A parts of the catalog: the XMP metadata and the sRGB output
// intent (the images are /DeviceGray, which an output intent makes
// well-defined).
void makePdfa(QPDF &pdf) {
    if (kSrgbProfileSize == 0) {
        throw Failure(kUnsupported,
                      "PDF/A needs an sRGB colour profile, and this calsg4 was built without one "
                      "(install icc-profiles-free and build again)");
    }
    Object root = pdf.getRoot();
    Object profile = Object::newStream(
        &pdf, std::string(reinterpret_cast<const char *>(kSrgbProfile), kSrgbProfileSize));
    profile.getDict().replaceKey("/N", Object::newInteger(3));
    Object intent = Object::newDictionary();
    intent.replaceKey("/Type", name("/OutputIntent"));
    intent.replaceKey("/S", name("/GTS_PDFA1"));
    intent.replaceKey("/OutputConditionIdentifier", Object::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/Info", Object::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/RegistryName", Object::newString("http://www.color.org"));
    intent.replaceKey("/DestOutputProfile", profile);
    root.replaceKey("/OutputIntents", Object::newArray({pdf.makeIndirectObject(intent)}));
}

// Adds the page; true when it counts in larger units (PDF 1.6).
bool addPage(QPDF &pdf, const PageOut &c, std::pair<const char *, size_t> stream,
             const std::string &modified, bool pdfa) {
    Placement p = place(c);
    const double unit = std::max(1.0, std::ceil(std::max(p.width, p.height) / kMaxPageUnits));
    if (pdfa && std::min(p.width, p.height) < kMinPdfaPageUnits) {
        throw Failure(kArgument, "an image of " + std::to_string(c.width) + " x " +
                                     std::to_string(c.height) + " pixels makes a page under " +
                                     number(kMinPdfaPageUnits) +
                                     " points a side, smaller than PDF/A allows");
    }
    for (double &v : p.m) {
        v /= unit;
    }

    Object parms = Object::newDictionary();
    parms.replaceKey("/K", Object::newInteger(-1));
    parms.replaceKey("/Columns", Object::newInteger(c.width));
    parms.replaceKey("/Rows", Object::newInteger(c.height));
    // qpdf writes `stream` (a placeholder, or the data themselves) from
    // where it is (it outlives the writer), not copied.
    Object image = Object::newStream(&pdf);
    image.replaceStreamData(
        std::make_shared<Buffer>(
            reinterpret_cast<unsigned char *>(const_cast<char *>(stream.first)), stream.second),
        name("/CCITTFaxDecode"), parms);
    Object dict = image.getDict();
    dict.replaceKey("/Type", name("/XObject"));
    dict.replaceKey("/Subtype", name("/Image"));
    dict.replaceKey("/Width", Object::newInteger(c.width));
    dict.replaceKey("/Height", Object::newInteger(c.height));
    dict.replaceKey("/ColorSpace", name("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", Object::newInteger(1));

    std::string draw = "q " + number(p.m[0]) + " " + number(p.m[1]) + " " + number(p.m[2]) + " " +
                       number(p.m[3]) + " " + number(p.m[4]) + " " + number(p.m[5]) +
                       " cm /Im0 Do Q\n";
    Object xobjects = Object::newDictionary();
    xobjects.replaceKey("/Im0", image);
    Object resources = Object::newDictionary();
    resources.replaceKey("/XObject", xobjects);

    Object page = Object::newDictionary();
    page.replaceKey("/Type", name("/Page"));
    page.replaceKey("/MediaBox", Object::newArray({Object::newInteger(0), Object::newInteger(0),
                                                   real(p.width / unit), real(p.height / unit)}));
    if (unit > 1) {
        page.replaceKey("/UserUnit", real(unit));
    }
    page.replaceKey("/Resources", resources);
    if (!c.fields.empty()) {
        Object data = Object::newDictionary();
        data.replaceKey("/LastModified", Object::newString(modified));
        data.replaceKey("/Private", fieldsDictionary(c.fields));
        Object piece = Object::newDictionary();
        piece.replaceKey("/calsg4", data);
        page.replaceKey("/PieceInfo", piece);
        page.replaceKey("/LastModified", Object::newString(modified));  // with PieceInfo
    }
    page.replaceKey("/Contents", Object::newStream(&pdf, draw));
    pdf.addPage(pdf.makeIndirectObject(page), false);
    return unit > 1;
}

// The Group 4 data do not pass through qpdf: its writer holds each
// stream's data twice in memory (a pipeline's buffer and a copy of it),
// which for an A0 drawing's 1.8 MB costs more than the rest of the file.
// qpdf writes the file into memory with a short placeholder in each image
// stream; the file is then written with the data in the placeholders'
// places, each stream's /Length and the cross-reference offsets after them
// moved to match. Where a placeholder cannot be told apart (it occurs more
// than once, as a document field might make it), qpdf writes the data.

// The placeholder of page `i`.
std::string placeholder(size_t i) {
    return "calsg4 Group 4 data of page " + std::to_string(i + 1) + " stand here";
}

// A piece of qpdf's output replaced: `length` bytes from `at` by `size`
// bytes at `data`.
struct Splice {
    size_t at;
    size_t length;
    const char *data;
    size_t size;
};

size_t count(const std::string &in, const std::string &what) {
    size_t n = 0;
    for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The splices that put the pages' data in place of their placeholders in
// qpdf's output `out`, with the lengths written in `lengths`; false when a
// placeholder is not where it must be, once.
bool findSplices(const std::string &out, const std::vector<PageOut> &pages,
                 const std::vector<std::string> &stands, std::vector<std::string> &lengths,
                 std::vector<Splice> &splices) {
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string marked = "stream\n" + stands[i];
        if (count(out, stands[i]) != 1 || count(out, marked) != 1) {
            return false;
        }
        const size_t data = out.find(marked) + 7;
        // "/Length N" in the stream's dictionary, after the object's start.
        const std::string key = "/Length " + std::to_string(stands[i].size());
        const size_t object = out.rfind(" obj\n", data);
        const size_t length = out.rfind(key, data);
        if (object == std::string::npos || length == std::string::npos || length < object ||
            (out[length + key.size()] != ' ' && out[length + key.size()] != '>') ||
            out.find(">>", length) > data) {
            return false;
        }
        lengths[i] = std::to_string(pages[i].size);
        splices.push_back({length + 8, key.size() - 8, lengths[i].data(), lengths[i].size()});
        splices.push_back(
            {data, stands[i].size(), reinterpret_cast<const char *>(pages[i].data), pages[i].size});
    }
    std::sort(splices.begin(), splices.end(),
              [](const Splice &a, const Splice &b) { return a.at < b.at; });
    return true;
}

// Where byte `at` of qpdf's output lands in the file.
size_t moved(size_t at, const std::vector<Splice> &splices) {
    size_t to = at;
    for (const Splice &s : splices) {
        if (s.at >= at) {
            break;
        }
        to = to + s.size - s.length;
    }
    return to;
}

// Moves the offsets of the cross-reference table (one subsection from
// object 0, entries of 20 bytes, as qpdf writes it without object streams)
// and startxref in `tail`, the part of qpdf's output from `from` on, which
// holds no splice. False when it is not laid out so.
bool moveOffsets(std::string &tail, const std::vector<Splice> &splices) {
    const size_t xref = tail.rfind("\nxref\n0 ");
    const size_t start = tail.rfind("\nstartxref\n");
    if (xref == std::string::npos || start == std::string::npos || start < xref) {
        return false;
    }
    size_t at = xref + 8;
    char *end = nullptr;
    const unsigned long entries = std::strtoul(tail.c_str() + at, &end, 10);
    at = static_cast<size_t>(end - tail.c_str());
    if (at >= tail.size() || tail[at] != '\n' || entries > (tail.size() - at) / 20) {
        return false;
    }
    ++at;
    auto rewrite = [&](size_t field, size_t digits) {
        const size_t offset = std::strtoull(tail.substr(field, digits).c_str(), nullptr, 10);
        std::string moved10 = std::to_string(moved(offset, splices));
        if (moved10.size() > digits) {
            return false;
        }
        tail.replace(field, digits, std::string(digits - moved10.size(), '0') + moved10);
        return true;
    };
    for (unsigned long e = 0; e < entries; ++e, at += 20) {
        if (tail[at + 17] == 'n' && !rewrite(at, 10)) {
            return false;
        }
    }
    // startxref's number, written without padding.
    const size_t number = start + 11;
    const size_t digits = tail.find('\n', number);
    if (digits == std::string::npos) {
        return false;
    }
    const std::string moved10 =
        std::to_string(moved(std::strtoull(tail.c_str() + number, nullptr, 10), splices));
    tail.replace(number, digits - number, moved10);
    return true;
}

// Writes the pieces into a new file at `path` (the save's temporary file),
// in one call where the system takes them all at once.
void writeFile(const std::string &path, std::vector<iovec> pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        throw Failure(kIo, "cannot write the PDF: " + std::string(std::strerror(errno)));
    }
    size_t first = 0;
    while (first < pieces.size()) {
        const int n = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
        ssize_t done = ::writev(fd, pieces.data() + first, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            const int e = done < 0 ? errno : EIO;
            ::close(fd);
            throw Failure(kIo, "cannot write the PDF: " + std::string(std::strerror(e)));
        }
        // Past the pieces written whole, into the one written in part.
        for (; first < pieces.size() && static_cast<size_t>(done) >= pieces[first].iov_len;
             ++first) {
            done -= static_cast<ssize_t>(pieces[first].iov_len);
        }
        if (done > 0) {
            pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + done;
            pieces[first].iov_len -= static_cast<size_t>(done);
        }
    }
    if (::close(fd) != 0) {
        throw Failure(kIo, "cannot write the PDF: " + std::string(std::strerror(errno)));
    }
}

// The document of the pages, image i's stream holding streams[i], written
// by qpdf into memory (path empty) or into the file at `path`.
std::shared_ptr<Buffer> writeDocument(const std::vector<PageOut> &pages,
                                      const std::vector<std::pair<const char *, size_t>> &streams,
                                      const Stamp &stamp, bool pdfa, const std::string &path) {
    QPDF pdf;
    pdf.emptyPDF();
    bool largeUnits = false;
    bool sameFields = true;
    for (size_t i = 0; i < pages.size(); ++i) {
        largeUnits |= addPage(pdf, pages[i], streams[i], stamp.pdf, pdfa);
        sameFields = sameFields && pages[i].fields == pages.front().fields;
    }
    const Fields *fields = sameFields && !pages.empty() && !pages.front().fields.empty()
                               ? &pages.front().fields
                               : nullptr;
    const std::string tool = std::string("calsg4 ") + CALSG4_VERSION;
    Object info = fields != nullptr ? fieldsDictionary(*fields) : Object::newDictionary();
    info.replaceKey("/Producer", Object::newString(tool));
    info.replaceKey("/Creator", Object::newString(tool));
    info.replaceKey("/CreationDate", Object::newString(stamp.pdf));
    info.replaceKey("/ModDate", Object::newString(stamp.pdf));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    if (pdfa || fields != nullptr) {
        addMetadata(pdf, stamp, tool, fields, pdfa);
    }
    if (pdfa) {
        makePdfa(pdf);
    }
    QPDFWriter w(pdf);
    if (path.empty()) {
        w.setOutputMemory();
    } else {
        w.setOutputFilename(path.c_str());
    }
    w.setDecodeLevel(qpdf_dl_none);  // the Group 4 data go out as they came
    // qpdf compresses the content streams and the profile but leaves the
    // XMP metadata unfiltered, as PDF/A wants it.
    w.setCompressStreams(true);
    w.setObjectStreamMode(qpdf_o_disable);
    w.setMinimumPDFVersion(pdfa ? "1.7" : largeUnits ? "1.6" : "1.4");
    w.write();
    return path.empty() ? w.getBufferSharedPointer() : nullptr;
}

}  // namespace

Result write(const std::vector<PageOut> &pages, const std::string &path, bool pdfa) {
    try {
        const Stamp stamp = now();
        std::vector<std::string> stands;
        std::vector<std::pair<const char *, size_t>> streams;
        for (size_t i = 0; i < pages.size(); ++i) {
            stands.push_back(placeholder(i));
        }
        for (const std::string &stand : stands) {
            streams.emplace_back(stand.data(), stand.size());
        }
        std::shared_ptr<Buffer> buffer = writeDocument(pages, streams, stamp, pdfa, "");
        const std::string out(reinterpret_cast<const char *>(buffer->getBuffer()),
                              buffer->getSize());
        buffer.reset();
        std::vector<std::string> lengths(pages.size());
        std::vector<Splice> splices;
        std::string tail;
        if (findSplices(out, pages, stands, lengths, splices)) {
            tail = out.substr(splices.back().at + splices.back().length);
        }
        if (!splices.empty() && moveOffsets(tail, splices)) {
            std::vector<iovec> pieces;
            size_t at = 0;
            auto piece = [&pieces](const char *data, size_t size) {
                pieces.push_back({const_cast<char *>(data), size});
            };
            for (const Splice &s : splices) {
                piece(out.data() + at, s.at - at);
                piece(s.data, s.size);
                at = s.at + s.length;
            }
            piece(tail.data(), tail.size());
            writeFile(path, std::move(pieces));
            return {};
        }
        // Placeholders that cannot be told apart: qpdf writes the data.
        for (size_t i = 0; i < pages.size(); ++i) {
            streams[i] = {reinterpret_cast<const char *>(pages[i].data), pages[i].size};
        }
        writeDocument(pages, streams, stamp, pdfa, path);
        return {};
    } catch (const Failure &f) {
        return {f.kind, f.what()};
    } catch (const std::bad_alloc &) {
        return {kIo, "cannot write the PDF: out of memory"};
    } catch (const std::exception &e) {
        return {kIo, std::string("cannot write the PDF: ") + e.what()};
    }
}

}  // namespace pdfmodule
}  // namespace calsg4

// The module's one entry point.
extern "C" __attribute__((visibility("default"))) const calsg4::pdfmodule::Table *
calsg4PdfModule() {
    using namespace calsg4::pdfmodule;
    static const Table table = {sizeof(Table), write, pageCount, readPage};
    return &table;
}
