// server.cpp - the HTTP side of calsg4 serve: what is served (the catalog),
// routes, the IIIF image and information requests, the viewer's pages and
// script, and starting and stopping.
#include "serve/server.h"

#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "calsg4/calsg4.hpp"
#include "serve/cache.h"
#include "serve/encode.h"
#include "serve/pages.h"

namespace calsg4::serve {
namespace fs = std::filesystem;

namespace {

// The tile size announced in info.json: the tile size of the tiled kinds,
// and what deep-zoom viewers ask for at a time.
constexpr int kTileSize = 512;
// Grey JPEG at 85 keeps thin lines readable. PNG is preferred all the same
// (info.json says so): a drawing's tile is four to five times smaller as
// PNG, lossless, and quicker to code.
constexpr int kJpegQuality = 85;

// The real path, or empty when there is none.
std::string realPath(const std::string &path) {
    // Given a null buffer, realpath() allocates the result itself, which is why it is copied and
    // then freed here.
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Judges by the extension alone; the file is not opened. Folder mode applies it in both list() and
// resolve(), while files given as a list are not filtered by it.
bool isServedName(const std::string &name) {
    return kindFromExtension(name).has_value();
}

// Returns false so that resolve() can fill in the refusal and leave in one statement.
bool refuseId(Refusal &refusal, int status, std::string message) {
    refusal.status = status;
    refusal.message = std::move(message);
    return false;
}

}  // namespace

std::string encodeIdentifier(std::string_view id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte is taken as unsigned so that c >> 4 stays within 0 to 15 for bytes above 0x7F. "/"
    // is 0x2F and becomes %2F; a two-byte UTF-8 letter C3 A9 becomes %C3%A9.
    for (unsigned char c : id) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A non-empty root_ is what puts resolve() and list() in folder mode, so a folder without a real
// path must throw here rather than pass for an empty file list. The real path is stored because
// resolve() compares resolved paths against it as a prefix.
Catalog Catalog::folder(const std::string &dir) {
    Catalog catalog;
    catalog.root_ = realPath(dir);
    struct stat st {};
    if (catalog.root_.empty() || ::stat(catalog.root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw Error(ErrorCode::kIo, dir + ": not a folder that can be served");
    }
    return catalog;
}

// Leaves root_ empty, which selects list mode. The paths are kept as given; whether they exist or
// can be read shows when a request reaches them.
Catalog Catalog::files(const std::vector<std::string> &paths) {
    Catalog catalog;
    for (const std::string &path : paths) {
        std::string name = fs::path(path).filename().string();
        std::string id = name;
        // Files of the same name from different folders get numbered identifiers: a/x.cal, b/x.cal
        // and c/x.cal become x.cal, 2-x.cal and 3-x.cal. The count goes on until an unused
        // identifier is found.
        for (int n = 2; catalog.files_.count(id) != 0; ++n) {
            id = std::to_string(n) + "-" + name;
        }
        catalog.files_[id] = path;
    }
    return catalog;
}

// Writes path on success and refusal on failure, leaving the other untouched. In folder mode the
// identifier's text is checked first, then the file it leads to once links are followed.
bool Catalog::resolve(std::string_view id, std::string &path, Refusal &refusal) const {
    if (id.empty()) {
        return refuseId(refusal, 404, "no image is named by an empty identifier");
    }
    // realpath() takes a C string and would stop at the NUL, resolving a shorter name than the one
    // asked for.
    if (id.find('\0') != std::string_view::npos) {
        return refuseId(refusal, 400, "an identifier holds no NUL character");
    }
    if (root_.empty()) {
        // In list mode the identifier is a plain key, not a path, so none of the checks on its
        // parts below apply.
        auto found = files_.find(std::string(id));
        if (found == files_.end()) {
            return refuseId(refusal, 404, "no image is served as \"" + std::string(id) + "\"");
        }
        path = found->second;
        return true;
    }
    // The loop below would refuse this too, as an empty first part; testing it here gives a
    // clearer message.
    if (id.front() == '/') {
        return refuseId(refusal, 400,
                        "an identifier is a path under the served folder, not an "
                        "absolute path");
    }
    // Each part is a name: no "..", ".", or empty part, whatever encoding
    // brought it here.
    size_t start = 0;
    // The comparison is <= so that a trailing slash counts: for "a/" the second round starts at 2,
    // the size, finds an empty part and refuses it.
    while (start <= id.size()) {
        size_t slash = id.find('/', start);
        std::string_view part =
            id.substr(start, slash == std::string_view::npos ? id.npos : slash - start);
        if (part.empty() || part == "." || part == "..") {
            return refuseId(refusal, 400,
                            "an identifier is a path under the served folder; \"" +
                                std::string(part) + "\" is not a name in it");
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    // The prefix compared below ends in "/", so with a root of /srv/a the file /srv/ab/x.cal does
    // not match. The extension is tested on the resolved name: a link x.cal to notes.txt is not
    // served.
    std::string joined = root_ + "/" + std::string(id);
    std::string real = realPath(joined);
    // A symbolic link may point anywhere inside the folder, never out of it.
    if (real.empty() || real.compare(0, root_.size() + 1, root_ + "/") != 0 ||
        !isServedName(real)) {
        return refuseId(refusal, 404, "no image is served as \"" + std::string(id) + "\"");
    }
    struct stat st {};
    // A folder may carry a served extension too; only a regular file is accepted.
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return refuseId(refusal, 404, "no image is served as \"" + std::string(id) + "\"");
    }
    path = real;
    return true;
}

std::vector<std::string> Catalog::list() const {
    std::vector<std::string> ids;
    if (root_.empty()) {
        // The map is ordered by identifier, so this list needs no sort.
        for (const auto &entry : files_) {
            ids.push_back(entry.first);
        }
        return ids;
    }
    std::error_code error;
    // With an error_code the walk does not throw: an error ends it and what was found so far is
    // kept. Linked folders are not entered, so files below them are not listed even where
    // resolve() would accept them.
    fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // The cap applies before the sort. In a larger folder, the order of the walk decides which
        // 10000 files are listed, not the alphabet.
        if (ids.size() >= kMaxListed) {
            break;
        }
        const fs::path &p = it->path();
        // A cheap test of the name that spares other files the file system calls in resolve().
        if (!isServedName(p.filename().string())) {
            continue;
        }
        std::string id = p.lexically_relative(root_).generic_string();
        std::string path;
        Refusal refusal;
        // Passing each candidate through resolve() keeps the list to identifiers that a request
        // would also accept, so a dangling link or one leading outside the folder is left out.
        if (resolve(id, path, refusal)) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The state shared by the worker threads that run the handlers. catalog, options, webDir and port
// are set before listening starts and only read by the handlers; infos is guarded by infoMutex and
// stopping by stopMutex.
struct Server::Impl {
    // The memory budget is split 7 to 1 between decoded images and coded answers: the default 512
    // MiB gives 448 and 64. The caches are set up from the member options, since o has been moved
    // from by then, so options must stay declared before cache and tiles.
    Impl(Catalog c, ServeOptions o)
        : catalog(std::move(c)),
          options(std::move(o)),
          cache(
              options.cacheBytes / 8 * 7,
              [maxPixels = options.maxPixels](const std::string &path) {
                  // Pixels are read upright so that their width and height agree with those
                  // uprightSize() works out from the header; answerImage() plans with the latter
                  // and compares the two.
                  ReadOptions read;
                  read.upright = true;
                  read.maxPixels = maxPixels;
                  return calsg4::read(Source::path(path), read);
              },
              // The codec decodes a tiled file on several threads of its own.
              std::max(2, static_cast<int>(std::thread::hardware_concurrency()) / 2)),
          tiles(options.cacheBytes / 8) {}

    Catalog catalog;
    ServeOptions options;
    httplib::Server http;
    DecodeCache cache;
    ResponseCache tiles;
    std::string webDir;
    // Stays -1 until bind() succeeds, which is how run() knows whether it still has to bind.
    int port = -1;

    std::mutex infoMutex;
    // Header facts already read, so that listings, information and tile requests need not read a
    // file's header again while its key is unchanged.
    std::map<FileKey, Info> infos;

    std::mutex stopMutex;
    std::condition_variable stopSignal;
    // Once true it stays true, so a server runs once: a later run() returns without listening.
    bool stopping = false;
    // 0 before run(), 1 while it listens, 2 after.
    std::atomic<int> state{0};

    // Stops the listener, which may not have started listening yet.
    void halt() {
        // One http.stop() is not enough, because it has no effect until the listener is up; it is
        // repeated every 5 ms until run() sets state to 2. In states 0 and 2 this returns at once.
        // A request handler must not call it: the listener waits for its handlers to finish, and
        // the handler would be waiting for the listener.
        while (state.load() == 1) {
            http.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void routes();
    std::string base(const httplib::Request &req) const;
    bool facts(const std::string &id, FileFacts &f, Refusal &refusal);
    bool servable(const std::string &id, FileFacts &f, httplib::Response &res);
    void answerInfo(const httplib::Request &req, httplib::Response &res, const std::string &id);
    void answerImage(httplib::Response &res, const std::string &id, const std::string *parts);
    void answerIiif(const httplib::Request &req, httplib::Response &res);
    void answerScript(const httplib::Request &req, httplib::Response &res);
};

namespace {

// The open origin header lets a page from another site read the reason for a failure too. The body
// is not empty even for an empty message, so the error handler set in routes() leaves it alone.
void answerText(httplib::Response &res, int status, const std::string &message) {
    res.status = status;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(message + "\n", "text/plain; charset=utf-8");
}

// The status of a file that cannot be read: a damaged or unreadable file is
// the server's failure (500), an image over the pixel limit is refused (403),
// a valid file using something calsg4 does not handle is not implemented.
int errorStatus(const Error &error) {
    if (error.code() == ErrorCode::kTooLarge) {
        return 403;
    }
    if (error.code() == ErrorCode::kUnsupported) {
        return 501;
    }
    return 500;
}

// A failure to read or render a file, answered in the library's words.
void answerError(httplib::Response &res, const std::string &id, const Error &error) {
    answerText(res, errorStatus(error), id + ": " + error.what());
}

// Empty parts are kept, so "a//b" gives "a", "" and "b", and join() over all parts restores the
// path. There is at least one part even for an empty path, which makes back() valid on the result.
std::vector<std::string> split(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        parts.push_back(
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

// Joins the first count parts; count must not exceed the number of parts.
std::string join(const std::vector<std::string> &parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += (i == 0 ? "" : "/") + parts[i];
    }
    return out;
}

// Width and height once the perspective is applied: perspectives 5 to 8
// store the page's columns as rows.
void uprightSize(const Info &info, int64_t &width, int64_t &height) {
    // A file stored as 1728 x 2200 with perspective 5 is 2200 x 1728 upright.
    const bool turned = info.perspective >= 5;
    width = turned ? info.height : info.width;
    height = turned ? info.width : info.height;
}

}  // namespace

std::string Server::Impl::base(const httplib::Request &req) const {
    if (!options.baseUrl.empty()) {
        std::string b = options.baseUrl;
        while (!b.empty() && b.back() == '/') {
            b.pop_back();
        }
        return b;
    }
    std::string host = req.get_header_value("Host");
    // Only what a host name and port are made of; anything else is not
    // echoed into a document.
    bool plain = !host.empty() && host.size() < 256;
    // Brackets and colons are let through for IPv6 addresses and ports.
    for (char c : host) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']')) {
            plain = false;
        }
    }
    if (!plain) {
        // Also reached when no Host header came. The port is the one bind() obtained, since
        // options.port may be 0.
        host = options.host + ":" + std::to_string(port);
    }
    return "http://" + host;
}

// False means that the identifier itself was refused. A file that is found but cannot be read, or
// is too large, still returns true, with error and errorStatus set, so the listing can show it
// with its reason; callers that need a usable file go through servable().
bool Server::Impl::facts(const std::string &id, FileFacts &f, Refusal &refusal) {
    std::string path;
    if (!catalog.resolve(id, path, refusal)) {
        return false;
    }
    f = FileFacts{};
    f.id = id;
    try {
        FileKey key = fileKey(path);
        f.bytes = key.size;
        Info info;
        {
            std::lock_guard<std::mutex> lock(infoMutex);
            auto found = infos.find(key);
            if (found != infos.end()) {
                info = found->second;
            }
        }
        // A width of 0 means that nothing was found in infos. The header is read with the lock
        // released, so a slow file does not hold up other requests; two threads may then read the
        // same header, and the second simply stores it again.
        if (info.width == 0) {
            info = calsg4::info(Source::path(path));
            std::lock_guard<std::mutex> lock(infoMutex);
            // Past 40000 entries the whole map is dropped instead of tracking which are old; an
            // entry costs one header read to restore.
            if (infos.size() > 4 * Catalog::kMaxListed) {
                infos.clear();
            }
            infos[key] = info;
        }
        f.kind = kindName(info.kind);
        f.format = info.formatName;
        uprightSize(info, f.width, f.height);
        // The resolutions change places together with the sides in uprightSize().
        f.xDpi = info.perspective >= 5 ? info.yDpi : info.xDpi;
        f.yDpi = info.perspective >= 5 ? info.xDpi : info.yDpi;
        f.perspective = describePerspective(info.perspective);
        f.pages = info.pages;
        // Tested on the header's numbers, before any pixels are decoded. The facts already
        // gathered stay in f beside the error.
        if (static_cast<uint64_t>(f.width) * static_cast<uint64_t>(f.height) > options.maxPixels) {
            f.error = std::to_string(f.width) + " x " + std::to_string(f.height) +
                      " pixels is more than the " + std::to_string(options.maxPixels) +
                      " this server decodes";
            f.errorStatus = 403;
        }
        for (std::string_view field : DocumentFields::keys) {
            if (info.fields.given(field)) {
                f.fields.emplace_back(field, *info.fields.find(field));
            }
        }
    } catch (const Error &e) {
        // Whatever was filled in before the throw remains. If reading the header failed, kind is
        // still empty, which marks the file as unreadable.
        f.error = e.what();
        f.errorStatus = errorStatus(e);
    }
    return true;
}

// The facts of a file that can be shown, or false once the refusal or the
// file's error is answered.
bool Server::Impl::servable(const std::string &id, FileFacts &f, httplib::Response &res) {
    Refusal refusal;
    if (!facts(id, f, refusal)) {
        answerText(res, refusal.status, refusal.message);
        return false;
    }
    if (!f.error.empty()) {
        answerText(res, f.errorStatus, id + ": " + f.error);
        return false;
    }
    return true;
}

void Server::Impl::answerInfo(const httplib::Request &req, httplib::Response &res,
                              const std::string &id) {
    FileFacts f;
    if (!servable(id, f, res)) {
        return;
    }
    // The ordered type writes the keys in the order they are set here, so "@context" comes first.
    nlohmann::ordered_json info;
    info["@context"] = "http://iiif.io/api/image/3/context.json";
    // Encoded, so an identifier with folders in it takes up a single path segment.
    info["id"] = base(req) + "/iiif/" + encodeIdentifier(id);
    info["type"] = "ImageService3";
    info["protocol"] = "http://iiif.io/api/image";
    info["profile"] = "level2";
    info["width"] = f.width;
    info["height"] = f.height;
    info["maxArea"] = options.limits.maxArea;
    // Scale factors 1, 2, 4, ... until the whole image is one tile.
    nlohmann::ordered_json factors = nlohmann::ordered_json::array();
    nlohmann::ordered_json sizes = nlohmann::ordered_json::array();
    // Sides are divided rounding up. For 1728 x 2200, factor 4 still leaves a height of 550 and
    // factor 8 gives 216 x 275, so the factors are 1, 2, 4 and 8. Each is added before the test,
    // so even a small image gets factor 1.
    for (int64_t factor = 1;; factor *= 2) {
        factors.push_back(factor);
        if ((f.width + factor - 1) / factor <= kTileSize &&
            (f.height + factor - 1) / factor <= kTileSize) {
            break;
        }
    }
    // Going backwards lists the sizes from smallest to largest, so the first one over 4194304
    // pixels ends the list. For 1728 x 2200 all four fit, the full size being 3801600 pixels; at
    // 3456 x 4400 the full size is left out.
    for (auto it = factors.rbegin(); it != factors.rend(); ++it) {
        int64_t factor = it->get<int64_t>();
        int64_t w = (f.width + factor - 1) / factor;
        int64_t h = (f.height + factor - 1) / factor;
        if (w * h > 4 * 1024 * 1024) {
            break;
        }
        sizes.push_back({{"width", w}, {"height", h}});
    }
    info["sizes"] = sizes;
    // The outermost braces are the list given to array() and the next pair is the one object in
    // it.
    info["tiles"] = nlohmann::ordered_json::array(
        {{{"width", kTileSize}, {"height", kTileSize}, {"scaleFactors", factors}}});
    info["extraQualities"] = {"gray", "bitonal"};
    info["extraFeatures"] = {"mirroring", "sizeUpscaling"};
    info["preferredFormats"] = {"png"};
    res.status = 200;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(info.dump(1) + "\n",
                    "application/ld+json;profile=\"http://iiif.io/api/image/3/context.json\"");
}

// parts points at the last four segments of the path: region, size, rotation, and quality with
// format. The answer comes from the cheapest source that has it: the coded answers in tiles, then
// the decoded image in cache, then the file.
void Server::Impl::answerImage(httplib::Response &res, const std::string &id,
                               const std::string *parts) {
    FileFacts f;
    if (!servable(id, f, res)) {
        return;
    }
    Plan plan;
    Refusal refusal;
    // Planned against the header's upright size, so a request that is malformed or over the limits
    // is refused without decoding the image.
    if (!planRequest(parts[0], parts[1], parts[2], parts[3], f.width, f.height, options.limits,
                     plan, refusal)) {
        answerText(res, refusal.status, refusal.message);
        return;
    }
    std::string path;
    catalog.resolve(id, path, refusal);
    const bool bitonal = plan.quality == Quality::kBitonal;
    const char *type = plan.format == Format::kJpg ? "image/jpeg" : "image/png";
    // The request in a canonical form: default and gray are the same pixels.
    const std::string request =
        std::to_string(plan.x) + "," + std::to_string(plan.y) + "," + std::to_string(plan.width) +
        "," + std::to_string(plan.height) + "/" + std::to_string(plan.outWidth) + "," +
        std::to_string(plan.outHeight) + "/" + (plan.mirror ? "!" : "") +
        std::to_string(plan.rotation) + "/" + (bitonal ? "bitonal." : "grey.") +
        std::string(formatExtension(plan.format));
    try {
        // One key serves both caches, so the coded answer is filed under the same state of the
        // file as the image it was made from.
        const FileKey key = fileKey(path);
        // The shared pointer keeps the body alive while it is copied into the answer, even if
        // another thread pushes it out of the cache meanwhile.
        if (std::shared_ptr<const std::string> body = tiles.find(key, request)) {
            res.status = 200;
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_content(*body, type);
            return;
        }
        std::shared_ptr<const Image> image = cache.get(path, key);
        if (image->width != f.width || image->height != f.height) {
            // The file changed between its header and its pixels: the
            // request was planned for another image.
            answerText(res, 503, id + ": the file changed while it was read; ask again");
            res.set_header("Retry-After", "1");
            return;
        }
        // The region is cut and scaled first and turned afterwards, so outWidth and outHeight are
        // the size before rotation; a quarter turn swaps them in the picture delivered.
        GreyImage grey = renderRegion(*image, Region{plan.x, plan.y, plan.width, plan.height},
                                      plan.outWidth, plan.outHeight);
        grey = orient(std::move(grey), plan.rotation, plan.mirror);
        auto body = std::make_shared<std::string>();
        if (plan.format == Format::kJpg) {
            *body = encodeJpeg(grey, kJpegQuality, bitonal);
        } else {
            *body = bitonal ? encodePngBitonal(grey) : encodePngGrey(grey);
        }
        res.status = 200;
        res.set_header("Access-Control-Allow-Origin", "*");
        // Copied into the answer before the next line gives the body away to the cache.
        res.set_content(*body, type);
        tiles.put(key, request, std::move(body));
    } catch (const Error &e) {
        answerError(res, id, e);
    } catch (const std::bad_alloc &) {
        // Answered as a passing condition, since memory may be free again once other requests
        // finish.
        answerText(res, 503, id + ": not enough memory for this request now");
    }
}

// The path arrives with its percent escapes decoded, so a slash within the identifier looks like
// any other. The parts are therefore counted from the end: in a/b.cal/full/max/0/default.png the
// last four are the request and a/b.cal is the identifier.
void Server::Impl::answerIiif(const httplib::Request &req, httplib::Response &res) {
    const std::string path = req.matches[1].str();
    std::vector<std::string> parts = split(path);
    // Two parts are required so that some identifier is left in front of info.json.
    if (parts.size() >= 2 && parts.back() == "info.json") {
        answerInfo(req, res, join(parts, parts.size() - 1));
        return;
    }
    std::string file;
    Refusal whole;
    // Tried before the image form, so that a file lying four or more folders deep is recognised by
    // its bare identifier instead of having its last four parts taken for a request.
    if (catalog.resolve(path, file, whole)) {
        res.status = 303;
        res.set_header("Location", base(req) + "/iiif/" + encodeIdentifier(path) + "/info.json");
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("see " + base(req) + "/iiif/" + encodeIdentifier(path) + "/info.json\n",
                        "text/plain; charset=utf-8");
        return;
    }
    if (parts.size() >= 5) {
        answerImage(res, join(parts, parts.size() - 4), &parts[parts.size() - 4]);
        return;
    }
    // Too short for an image request, so the answer is the reason the whole path did not resolve
    // as an identifier.
    answerText(res, whole.status, whole.message);
}

void Server::Impl::answerScript(const httplib::Request &req, httplib::Response &res) {
    const std::string name = req.matches[1].str();
    // webDir is itself a real path, as findViewerScript() returns it, which the prefix test below
    // relies on. Without a viewer folder real stays empty and the answer is 404.
    std::string real = webDir.empty() ? std::string() : realPath(webDir + "/" + name);
    struct stat st {};
    if (real.empty() || real.compare(0, webDir.size() + 1, webDir + "/") != 0 ||
        ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 20)) {
        answerText(res, 404, "no such file of the viewer: " + name);
        return;
    }
    std::FILE *file = std::fopen(real.c_str(), "rb");
    if (file == nullptr) {
        answerText(res, 404, "no such file of the viewer: " + name);
        return;
    }
    // Sized by the earlier stat(); if the file has become shorter since, resize() cuts the unread
    // zero bytes off the end.
    std::string body(static_cast<size_t>(st.st_size), '\0');
    size_t got = std::fread(body.data(), 1, body.size(), file);
    std::fclose(file);
    body.resize(got);
    // Chosen by the name requested, not by the file it resolves to.
    const char *type = "application/octet-stream";
    if (name.ends_with(".js")) {
        type = "text/javascript";
    } else if (name.ends_with(".png")) {
        type = "image/png";
    } else if (name.ends_with(".svg")) {
        type = "image/svg+xml";
    } else if (name.ends_with(".css")) {
        type = "text/css";
    } else if (name.ends_with(".map") || name.ends_with(".json")) {
        type = "application/json";
    }
    // The viewer's files may be kept by the browser for a day (86400 seconds).
    res.set_header("Cache-Control", "max-age=86400");
    res.set_content(std::move(body), type);
}

// The handlers capture this, which stays valid when the Server's pointer is set up because Impl
// lives on the heap. Identifiers may contain slashes, hence the (.+) patterns.
void Server::Impl::routes() {
    http.Get("/", [this](const httplib::Request &, httplib::Response &res) {
        std::vector<FileFacts> files;
        // An unreadable file stays in the listing with its error, while one that has vanished
        // since list() is dropped. The first listing reads every header; later ones mostly find
        // them in infos.
        for (const std::string &id : catalog.list()) {
            FileFacts f;
            Refusal refusal;
            if (facts(id, f, refusal)) {
                files.push_back(std::move(f));
            }
        }
        res.set_content(listingPage(files), "text/html; charset=utf-8");
    });
    http.Get(R"(/view/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
        FileFacts f;
        if (!servable(req.matches[1].str(), f, res)) {
            return;
        }
        res.set_content(viewerPage(f, !webDir.empty()), "text/html; charset=utf-8");
    });
    http.Get(R"(/osd/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
        answerScript(req, res);
    });
    http.Get(R"(/iiif/(.+))",
             [this](const httplib::Request &req, httplib::Response &res) { answerIiif(req, res); });
    // httplib calls this for error answers the handlers wrote as well, so only those without a
    // body are given a text.
    http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) {
            answerText(res, res.status, res.status == 404 ? "nothing is served here" : "refused");
        }
    });
    // Takes what the handlers do not catch themselves, such as exceptions other than Error from
    // facts(). Rethrowing is the way to get at the message behind an exception_ptr.
    http.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr error) {
            std::string what = "the request failed";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                what += std::string(": ") + e.what();
            } catch (...) {
            }
            answerText(res, 500, what);
        });
}

namespace {

bool hasViewerScript(const std::string &dir) {
    struct stat st {};
    return !dir.empty() && ::stat((dir + "/openseadragon.min.js").c_str(), &st) == 0;
}

// Where OpenSeadragon is: CALSG4_OPENSEADRAGON, beside the program in an
// installed tree (../share/calsg4/openseadragon), where it is installed, or
// where the build fetched it.
std::string findViewerScript(const std::string &given) {
    std::vector<std::string> candidates;
    // A folder given explicitly is the only candidate: if the script is not in it, no other place
    // is tried.
    if (!given.empty()) {
        candidates.push_back(given);
    } else {
        if (const char *env = std::getenv("CALSG4_OPENSEADRAGON"); env != nullptr && *env != '\0') {
            candidates.emplace_back(env);
        }
        // For /usr/bin/calsg4 this gives /usr/share/calsg4/openseadragon. Where /proc is absent
        // the path is empty and the step is skipped.
        std::string exe = realPath("/proc/self/exe");
        if (!exe.empty()) {
            candidates.push_back(fs::path(exe).parent_path().parent_path().string() +
                                 "/share/calsg4/openseadragon");
        }
#ifdef CALSG4_OSD_INSTALL_DIR
        candidates.emplace_back(CALSG4_OSD_INSTALL_DIR);
#endif
#ifdef CALSG4_OSD_BUILD_DIR
        candidates.emplace_back(CALSG4_OSD_BUILD_DIR);
#endif
    }
    for (const std::string &dir : candidates) {
        if (hasViewerScript(dir)) {
            return realPath(dir);
        }
    }
    // An empty result is not an error: images are still served, viewer pages are told that the
    // script is absent, and /osd/ answers 404.
    return {};
}

}  // namespace

Server::Server(Catalog catalog, ServeOptions options)
    : impl_(std::make_unique<Impl>(std::move(catalog), std::move(options))) {
    Impl &s = *impl_;
    s.webDir = findViewerScript(s.options.webDir);
    int threads = s.options.threads;
    if (threads <= 0) {
        // With 4 cores this gives 16 threads, with 12 it gives 24; an unknown core count of 0 also
        // gives 16.
        threads = std::max(16, 2 * static_cast<int>(std::thread::hardware_concurrency()));
    }
    // httplib takes ownership of the pool and deletes it when listening ends.
    s.http.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<size_t>(threads));
    };
    s.http.set_read_timeout(s.options.timeoutSeconds, 0);
    s.http.set_write_timeout(s.options.timeoutSeconds, 0);
    s.http.set_keep_alive_timeout(s.options.keepAliveSeconds);
    s.http.set_keep_alive_max_count(1000);
    // 64 KiB is ample, as the routes are all GET requests, which need no body.
    s.http.set_payload_max_length(1 << 16);
    // Headers and body go out in separate writes: without this, each answer
    // on a kept-alive connection waits for the client's delayed ACK.
    s.http.set_tcp_nodelay(true);
    s.routes();
}

// stop() waits for the listener to end, but run() still uses the Impl for a moment after that, so
// a thread inside run() must have returned before the server is destroyed.
Server::~Server() {
    stop();
}

int Server::bind() {
    Impl &s = *impl_;
    if (s.options.port == 0) {
        s.port = s.http.bind_to_any_port(s.options.host);
    } else {
        // Turns the yes or no of bind_to_port() into the convention of bind_to_any_port(): the
        // port, or -1.
        s.port = s.http.bind_to_port(s.options.host, s.options.port) ? s.options.port : -1;
    }
    return s.port;
}

bool Server::run() {
    Impl &s = *impl_;
    // A caller that needs the port beforehand may call bind() itself; the socket is then reused
    // here.
    if (s.port < 0 && bind() < 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(s.stopMutex);
        // A stop() that came before run() counts as a normal end. Testing stopping and setting
        // state under one lock means a concurrent stop() is either seen here or finds state 1 and
        // keeps halting the listener.
        if (s.stopping) {
            return true;
        }
        s.state = 1;
    }
    std::thread watchdog;
    if (s.options.exitAfterSeconds > 0) {
        watchdog = std::thread([&s] {
            {
                std::unique_lock<std::mutex> lock(s.stopMutex);
                // Wakes at the time limit or as soon as stopping is set, and calls halt() in both
                // cases; if the listener has already ended, that returns at once.
                s.stopSignal.wait_for(lock,
                                      std::chrono::duration<double>(s.options.exitAfterSeconds),
                                      [&s] { return s.stopping; });
            }
            s.halt();
        });
    }
    bool ok = s.http.listen_after_bind();
    // Must come before the join: halt() in the watchdog loops for as long as state is 1.
    s.state = 2;
    {
        std::lock_guard<std::mutex> lock(s.stopMutex);
        // Wakes the watchdog when the listener ended for another reason; otherwise the join would
        // last until the time limit.
        s.stopping = true;
    }
    s.stopSignal.notify_all();
    if (watchdog.joinable()) {
        watchdog.join();
    }
    return ok;
}

// May be called more than once and from a thread other than the one in run(); it returns when the
// listener has ended, or at once if it was not running.
void Server::stop() {
    Impl &s = *impl_;
    {
        std::lock_guard<std::mutex> lock(s.stopMutex);
        s.stopping = true;
    }
    s.stopSignal.notify_all();
    s.halt();
}

Server::Stats Server::stats() const {
    // Three separate reads, so under load the numbers need not belong to the same instant.
    return Stats{impl_->cache.decodes(), impl_->cache.hits(), impl_->cache.bytes()};
}

}  // namespace calsg4::serve
