// pages.cpp - the list of files and the viewer page, plain HTML with the
// image from the server's own IIIF service.
#include "serve/pages.h"

#include <cstdio>

#include "serve/server.h"

namespace calsg4::serve {
namespace {

// Shared by both pages. The 160px thumbnail cell matches the !160,160 size that listingPage
// requests, so change them together. The viewer element gets its height from the .view flex row,
// as it has no content of its own to give it one.
constexpr const char *kStyle = R"(<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #222; }
header { padding: 8px 16px; background: #234; color: #fff; }
header a { color: #fff; }
table { border-collapse: collapse; margin: 16px; }
td, th { padding: 6px 12px; border-bottom: 1px solid #ddd; text-align: left; vertical-align: middle; }
td.thumb { width: 160px; height: 160px; text-align: center; background: #f4f4f4; }
td.thumb img { max-width: 160px; max-height: 160px; box-shadow: 0 0 2px #888; }
.error { color: #a00; }
.view { display: flex; height: calc(100vh - 37px); }
#viewer { flex: 1; background: #777; }
aside { width: 280px; padding: 12px 16px; overflow: auto; border-left: 1px solid #ccc; }
dt { font-weight: 600; margin-top: 8px; }
dd { margin: 0; }
</style>)";

// Units are powers of 1024 with one decimal: 1536 gives "1.5 KiB", and anything below 1024 is
// shown as an exact count.
std::string humanBytes(int64_t bytes) {
    char text[32];
    if (bytes >= 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f MiB",
                      static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else if (bytes >= 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    }
    return text;
}

std::string resolution(const FileFacts &f) {
    std::string text = std::to_string(f.width) + " x " + std::to_string(f.height) + " pixels";
    // An xDpi of 0 or less leaves the resolution out altogether. yDpi is only spelled out when it
    // differs, as in "200 x 100 dpi" against "200 dpi".
    if (f.xDpi > 0) {
        text += ", " + std::to_string(f.xDpi);
        if (f.yDpi != f.xDpi) {
            text += " x " + std::to_string(f.yDpi);
        }
        text += " dpi";
    }
    return text;
}

std::string kindText(const FileFacts &f) {
    return f.kind + (f.format.empty() ? "" : " (" + f.format + ")");
}

}  // namespace

// Each input character is looked at once, so the ampersands of inserted entities are not escaped
// again. Covering both kinds of quote makes the result usable inside attribute values as well as
// in text.
std::string htmlEscape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string listingPage(const std::vector<FileFacts> &files) {
    std::string html =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>calsg4 serve</title>";
    html += kStyle;
    html += "</head><body><header>calsg4 serve: " + std::to_string(files.size()) +
            (files.size() == 1 ? " file" : " files") +
            "</header>\n<table>\n"
            "<tr><th></th><th>name</th><th>kind</th><th>size</th><th>resolution</th>"
            "<th>document</th></tr>\n";
    for (const FileFacts &f : files) {
        // The id is needed in two forms: encoded as a path segment for the links and escaped for
        // display.
        const std::string eid = encodeIdentifier(f.id);
        const std::string name = htmlEscape(f.id);
        html += "<tr>";
        // A file with an error still gets a row, but without links or a thumbnail. The message
        // spans the four columns after the name, which keeps the row at the six columns of the
        // header.
        if (!f.error.empty()) {
            html += "<td class=\"thumb\"></td><td>" + name +
                    "</td><td colspan=\"4\" class=\"error\">" + htmlEscape(f.error) +
                    "</td></tr>\n";
            continue;
        }
        // Without ^ the size form !160,160 never enlarges, so small images keep their own size.
        // Lazy loading lets the browser put off requests for thumbnails that are far out of view,
        // which matters because each one is an image request to this server.
        html += "<td class=\"thumb\"><a href=\"/view/" + eid +
                "\"><img loading=\"lazy\" alt=\"\" src=\"/iiif/" + eid +
                "/full/!160,160/0/default.png\"></a></td>";
        html += "<td><a href=\"/view/" + eid + "\">" + name + "</a></td><td>" +
                htmlEscape(kindText(f)) + "</td><td>" + humanBytes(f.bytes) + "</td><td>" +
                htmlEscape(resolution(f)) + "</td><td>";
        for (const auto &[key, value] : f.fields) {
            html += htmlEscape(key) + ": " + htmlEscape(value) + "<br>";
        }
        html += "</td></tr>\n";
    }
    html += "</table></body></html>\n";
    return html;
}

// haveViewer says whether the OpenSeadragon script can be served. Without it the page still shows
// the facts and links to the image service, but no script is emitted.
std::string viewerPage(const FileFacts &f, bool haveViewer) {
    const std::string eid = encodeIdentifier(f.id);
    std::string html = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                       htmlEscape(f.id) + " - calsg4</title>";
    html += kStyle;
    if (haveViewer) {
        // Loaded in the head without async or defer, so OpenSeadragon is defined by the time the
        // inline script at the end of the body runs.
        html += "<script src=\"/osd/openseadragon.min.js\"></script>";
    }
    html += "</head><body><header><a href=\"/\">calsg4 serve</a> / " + htmlEscape(f.id) +
            "</header>\n<div class=\"view\"><div id=\"viewer\">";
    if (!haveViewer) {
        html +=
            "<p style=\"padding:16px;color:#fff\">The viewer script (OpenSeadragon) is not "
            "installed; the image service is at <a style=\"color:#fff\" href=\"/iiif/" +
            eid + "/info.json\">/iiif/" + htmlEscape(eid) + "/info.json</a>.</p>";
    }
    html += "</div>\n<aside><dl>";
    // Appends to html through the captured reference, so the entries appear in the order of the
    // calls and must be made while the dl element is open.
    auto fact = [&](const char *name, const std::string &value) {
        html += std::string("<dt>") + name + "</dt><dd>" + htmlEscape(value) + "</dd>";
    };
    fact("file", f.id);
    fact("kind", kindText(f));
    fact("size", humanBytes(f.bytes));
    fact("resolution", resolution(f));
    fact("stored perspective", f.perspective);
    // A single page needs no entry; for more, the text tells the reader that only the first is on
    // display.
    if (f.pages > 1) {
        fact("pages", std::to_string(f.pages) + " (the first is shown)");
    }
    for (const auto &[key, value] : f.fields) {
        fact(key.c_str(), value);
    }
    html += "<dt>image service</dt><dd><a href=\"/iiif/" + eid + "/info.json\">info.json</a></dd>";
    html +=
        "</dl><p>Drag to pan, scroll or click to zoom; the buttons zoom, go home, turn by "
        "90 degrees and show the full page.</p></aside></div>\n";
    // Must come after the div with the id viewer, because OpenSeadragon looks that element up as
    // soon as it is called. It then reads info.json to learn the image's size and how to request
    // parts of it. prefixUrl is where its button images are fetched from, and maxZoomPixelRatio
    // stops zooming at 4 screen pixels for one image pixel.
    if (haveViewer) {
        html +=
            "<script>\nwindow.calsg4Viewer = OpenSeadragon({\n"
            "  id: 'viewer',\n  prefixUrl: '/osd/images/',\n"
            "  tileSources: '/iiif/" +
            eid +
            "/info.json',\n"
            "  showRotationControl: true,\n  showFullPageControl: true,\n"
            "  maxZoomPixelRatio: 4,\n  immediateRender: false\n});\n</script>\n";
    }
    html += "</body></html>\n";
    return html;
}

}  // namespace calsg4::serve
