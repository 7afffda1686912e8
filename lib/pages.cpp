// pages.cpp - the library's calls on Group 4 data and on several pages.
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
    if (kind == Kind::kPdf) {
        if (pages.empty()) {
            throw Error(ErrorCode::kArgument, "a PDF needs at least one page");
        }
        withDestinationPath(destination,
                            [&](const std::string &path) { writePdf(pages, path, options); });
        return;
    }
    if (pages.size() != 1) {
        throw Error(ErrorCode::kArgument, "the " + std::string(kindName(kind)) +
                                              " kind holds one image, not " +
                                              std::to_string(pages.size()));
    }
    if (const CodedImage *coded = std::get_if<CodedImage>(&pages[0])) {
        write(destination, *coded, options);
    } else {
        write(destination, std::get<Image>(pages[0]), options);
    }
}

}  // namespace calsg4
