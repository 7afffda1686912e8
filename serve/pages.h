// pages.h - the viewer's HTML: the list of files and the page of one file.
#ifndef CALSG4_SERVE_PAGES_H
#define CALSG4_SERVE_PAGES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace calsg4::serve {

// What the pages tell of one file.
struct FileFacts {
    std::string id;      // identifier (path under the folder)
    std::string kind;    // "cals", ... or empty when the file cannot be read
    std::string format;  // "CALS Raster", ...
    int64_t bytes = 0;   // file size
    int64_t width = 0;   // upright
    int64_t height = 0;
    int32_t xDpi = 0;
    int32_t yDpi = 0;
    std::string perspective;                                  // in words
    int32_t pages = 1;                                        // the first is served
    std::vector<std::pair<std::string, std::string>> fields;  // the document fields given
    std::string error;                                        // why it cannot be read, or empty
    int errorStatus = 0;                                      // and the HTTP status that answers it
};

std::string htmlEscape(const std::string &text);
std::string listingPage(const std::vector<FileFacts> &files);
// haveViewer: whether the OpenSeadragon script is there to serve.
std::string viewerPage(const FileFacts &file, bool haveViewer);

}  // namespace calsg4::serve

#endif  // CALSG4_SERVE_PAGES_H
