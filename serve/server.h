// server.h - calsg4 serve: an IIIF Image API 3.0 (level 2) server for the
// images under one folder, or for a list of files, with a viewer page.
#ifndef CALSG4_SERVE_SERVER_H
#define CALSG4_SERVE_SERVER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "serve/iiif.h"

namespace calsg4::serve {

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 8182;  // 0: any free port
    // Decoded images kept, in bytes of bitmap. An A0 drawing at 400 dpi is
    // 31 MiB, so the default holds a working set of about sixteen of them.
    uint64_t cacheBytes = uint64_t{512} << 20;
    // Worker threads. Each connection holds one while it is open (keep-alive
    // included), so this is also how many clients are served at once.
    int threads = 0;  // 0: twice the cores, at least 16
    Limits limits;
    // The largest image decoded; a larger file is refused (403) unread.
    uint64_t maxPixels = kDefaultMaxPixels;
    // A client that sends nothing, or reads nothing, for this long is dropped.
    int timeoutSeconds = 10;
    int keepAliveSeconds = 2;
    double exitAfterSeconds = 0;  // stop by itself after this long; 0 never
    std::string baseUrl;          // e.g. https://images.example.org; else from Host
    std::string webDir;           // the OpenSeadragon folder; empty: looked for
};

// What can be served: every image under a folder, or a list of files named
// by their file names.
class Catalog {
  public:
    static Catalog folder(const std::string &dir);  // throws calsg4::Error
    static Catalog files(const std::vector<std::string> &paths);

    // The file an identifier names, or false with the status (400 for a
    // malformed identifier, 404 for one that names nothing served) and why.
    bool resolve(std::string_view id, std::string &path, Refusal &refusal) const;
    // Every identifier, sorted (at most kMaxListed).
    std::vector<std::string> list() const;

    static constexpr size_t kMaxListed = 10000;

  private:
    std::string root_;                          // real path of the folder, or empty
    std::map<std::string, std::string> files_;  // identifier -> path, for a list
};

// The identifier as a URL path segment: everything but A-Z a-z 0-9 - . _ ~
// percent-encoded (so a "/" is %2F).
std::string encodeIdentifier(std::string_view id);

class Server {
  public:
    Server(Catalog catalog, ServeOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds the listening socket; returns the port, or -1 when it cannot.
    int bind();
    // Serves until stop() or the exit-after time; returns false when it
    // could not listen.
    bool run();
    void stop();

    struct Stats {
        uint64_t decodes = 0;  // images decoded into the cache
        uint64_t hits = 0;     // requests served from an image in the cache
        uint64_t cachedBytes = 0;
    };
    Stats stats() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// calsg4 serve DIR: serves every image under dir until stopped (or the
// exit-after time), after printing its address. Exit status 0, or 1 with
// the reason on standard error.
int serveFolder(const std::string &dir, const ServeOptions &options);
// calsg4 view FILE...: serves the files (port 0: a free one), prints the
// viewer's address and, when openBrowser, opens it with xdg-open where
// that exists.
int viewFiles(const std::vector<std::string> &files, const ServeOptions &options, bool openBrowser);
// "HOST:PORT" (port 0 to 65535) into options; false when it is not one.
bool parseListen(const std::string &text, ServeOptions &options);

}  // namespace calsg4::serve

#endif  // CALSG4_SERVE_SERVER_H
