// pages.cpp - the library's calls on Group 4 data and on several pages.
#include "lib/bitmap.h"
#include "lib/coded.h"
#include "lib/convert.h"
#include "lib/pdf.h"

namespace calsg4 {

// Routes images and page lists to the reader or writer for their kind, keeping Group 4 data coded
// where it can. Reading tries the coded form first and falls back to a plain read. Writing settles
// the kind from the destination and options, then hands the path to that kind's writer inside a
// callback.
void prepareKind(Kind kind) {
    if (kind == Kind::kPdf) {
        preparePdf();
    }
}

std::optional<CodedImage> readCoded(const Source &source, const ReadOptions &options) {
    std::optional<CodedImage> coded;
    withSourcePath(source, options,
                   [&](const std::string &path) { coded = readCodedPath(path, options); });
    return coded;
}

Page readPage(const Source &source, const ReadOptions &options) {
    // An empty result leads to the second read of the source below; an Error thrown here
    // propagates and skips that fallback.
    if (std::optional<CodedImage> coded = readCoded(source, options)) {
        return std::move(*coded);
    }
    return read(source, options);
}

void write(const Destination &destination, const CodedImage &coded, const WriteOptions &options) {
    const Kind kind = destinationKind(destination, options);
    withDestinationPath(
        destination, [&](const std::string &path) { writeCodedPath(coded, kind, path, options); });
}

void writePages(const Destination &destination, std::span<const Page> pages,
                const WriteOptions &options) {
    const Kind kind = destinationKind(destination, options);
    if (pages.empty()) {
        throw Error(ErrorCode::kArgument, "no page to write");
    }
    if (kind == Kind::kPdf) {
        // Checks the whole list before a destination path is requested, so a bad last page fails
        // before writePdf starts.
        for (const Page &page : pages) {
            std::visit(
                [&](const auto &p) { checkPageFor(kind, p.xDpi, p.yDpi, p.fields, options); },
                page);
        }
        withDestinationPath(destination,
                            [&](const std::string &path) { writePdf(pages, path, options); });
        return;
    }
    // A single page takes the one-image route for kinds other than PDF, so the kTiff test below
    // sees two pages or more.
    if (pages.size() == 1) {
        if (const CodedImage *coded = std::get_if<CodedImage>(&pages[0])) {
            write(destination, *coded, options);
        } else {
            write(destination, std::get<Image>(pages[0]), options);
        }
        return;
    }
    if (kind != Kind::kTiff) {
        throw Error(ErrorCode::kArgument, "the " + std::string(kindName(kind)) +
                                              " kind holds one image, not " +
                                              std::to_string(pages.size()));
    }
    // Several pages of TIFF: the Group 4 data as the strips, pixels coded.
    std::vector<CodedImage> coded;
    // The list holds pointers, so pages and coded must stay alive and unchanged until
    // writeTiffStrips returns.
    const std::vector<const CodedImage *> all = codedPages(pages, coded);
    for (const CodedImage *c : all) {
        checkPageFor(kind, c->xDpi, c->yDpi, c->fields, options);
        // A perspective of 0 or 9 on any page stops the call before the first strip is written.
        if (c->perspective < 1 || c->perspective > 8) {
            throw Error(ErrorCode::kArgument,
                        "perspective " + std::to_string(c->perspective) + " is not 1 to 8");
        }
    }
    withDestinationPath(destination, [&](const std::string &path) { writeTiffStrips(all, path); });
}

}  // namespace calsg4
