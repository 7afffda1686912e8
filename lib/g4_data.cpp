// g4_data.cpp - Group 4 data in memory: the check that a stream codes its
// size, and the coding of a bitmap (for the library and its PDF module).
#include "hostlibs/t6/t6.h"
#include "lib/coded.h"
#include "lib/convert.h"

namespace calsg4 {

bool decodesToSize(const CodedImage &coded) {
    if (coded.width < 1 || coded.height < 1 || coded.data.empty()) {
        return false;
    }
    t6::DecodeResult r = t6::decodeClipped(coded.data.data(), coded.data.size(), nullptr, 0,
                                           coded.width, coded.height, 0, 0);
    return r.status == t6::Status::kOk && r.rowsDecoded == coded.height;
}

std::vector<const CodedImage *> codedPages(std::span<const Page> pages,
                                           std::vector<CodedImage> &coded) {
    coded.clear();
    coded.reserve(pages.size());  // no reallocation: the pointers stay good
    std::vector<const CodedImage *> all;
    for (const Page &page : pages) {
        if (const CodedImage *c = std::get_if<CodedImage>(&page)) {
            all.push_back(c);
        } else {
            checkWritable(std::get<Image>(page));
            coded.push_back(encodeImage(std::get<Image>(page)));
            all.push_back(&coded.back());
        }
    }
    return all;
}

CodedImage encodeImage(const Image &image) {
    CodedImage c;
    c.width = image.width;
    c.height = image.height;
    c.xDpi = image.xDpi;
    c.yDpi = image.yDpi;
    c.perspective = image.perspective;
    c.fields = image.fields;
    t6::encode(image.pixels.get(), static_cast<ptrdiff_t>(image.stride), image.width, image.height,
               c.data);
    return c;
}

}  // namespace calsg4
