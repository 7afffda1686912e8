// An application of libcalsg4: describes a drawing, converts it, and writes
// a preview, through the installed header and library only.
//   app IN OUT.pbm PREVIEW.png
#include <calsg4/calsg4.hpp>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: app IN OUT.pbm PREVIEW.png\n");
        return 2;
    }
    try {
        calsg4::Info info = calsg4::info(calsg4::Source::path(argv[1]));
        calsg4::Image image = calsg4::upright(calsg4::read(calsg4::Source::path(argv[1])));
        calsg4::write(calsg4::Destination::path(argv[2]), image);
        calsg4::GreyImage preview = calsg4::renderGrey(image, {0, 0, image.width, image.height},
                                                       image.width / 4, image.height / 4);
        calsg4::writeGreyPng(preview, calsg4::Destination::path(argv[3]), image.xDpi / 4);
        std::printf("%s %d x %d, %d dpi, libcalsg4 %s\n", info.formatName.c_str(), info.width,
                    info.height, info.xDpi, calsg4::version());
    } catch (const calsg4::Error &e) {
        std::fprintf(stderr, "app: %s\n", e.what());
        return 1;
    }
    return 0;
}
