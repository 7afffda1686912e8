// pages.cpp - the library's calls on Group 4 data and on several pages.
#include <cstring>

#include "lib/bitmap.h"
#include "lib/coded.h"
#include "lib/convert.h"
#include "lib/pdf.h"

namespace calsg4 {

std::optional<CodedImage> readCoded(const Source &source, const ReadOptions &options) {
    std::optional<CodedImage> coded;
    withSourcePath(source, options,
                   [&](const std::string &path) { coded = readCodedPath(path, options); });
    return coded;
}

Page readPage(const Source &source, const ReadOptions &options) {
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
    if (kind == Kind::kPdf && !pages.empty()) {
        for (const Page &page : pages) {
            std::visit(
                [&](const auto &p) { checkPageFor(kind, p.xDpi, p.yDpi, p.fields, options); },
                page);
        }
        withDestinationPath(destination,
                            [&](const std::string &path) { writePdf(pages, path, options); });
        return;
    }
    if (pages.size() == 1) {
        if (const CodedImage *coded = std::get_if<CodedImage>(&pages[0])) {
            write(destination, *coded, options);
        } else {
            write(destination, std::get<Image>(pages[0]), options);
        }
        return;
    }
    // Several pages of another kind (TIFF): as pixels.
    std::vector<Image> images;
    for (const Page &page : pages) {
        if (const CodedImage *coded = std::get_if<CodedImage>(&page)) {
            images.push_back(decode(*coded, options.maxPixels));
        } else {
            const Image &image = std::get<Image>(page);
            Image copy = allocateBitmap(image.width, image.height, options.maxPixels);
            for (int32_t y = 0; y < image.height; ++y) {
                std::memcpy(copy.row(y), image.row(y), static_cast<size_t>(rowBytes(image.width)));
            }
            copy.xDpi = image.xDpi;
            copy.yDpi = image.yDpi;
            copy.perspective = image.perspective;
            copy.fields = image.fields;
            images.push_back(std::move(copy));
        }
    }
    writePages(destination, std::span<const Image>(images), options);
}

}  // namespace calsg4
