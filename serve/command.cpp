// command.cpp - the options of calsg4 serve and calsg4 view.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "serve/server.h"

extern char **environ;

namespace calsg4::serve {

const char *const kServeUsage =
    "  calsg4 serve DIR [--listen HOST:PORT] [--cache-mb N] [--threads N] [options]\n"
    "  calsg4 view FILE... [--listen HOST:PORT] [--no-open] [options]\n"
    "\n"
    "serve answers IIIF Image API 3.0 (level 2) requests for every image under DIR\n"
    "(CALS, tiled G4, TIFF, PNG, PBM), identified by its path under DIR with \"/\"\n"
    "as %2F: /iiif/{id}/info.json and /iiif/{id}/{region}/{size}/{rotation}/\n"
    "{quality}.{format}; / lists the files and /view/{id} shows one in a deep-zoom\n"
    "viewer. view serves the FILEs named, on a free loopback port, prints the\n"
    "address and opens it in a browser where xdg-open exists.\n"
    "  --listen HOST:PORT   where to listen (default 127.0.0.1:8182; view: port 0,\n"
    "                       any free one)\n"
    "  --cache-mb N         decoded images and coded tiles kept, in MiB (default\n"
    "                       512; an eighth of it for tiles)\n"
    "  --threads N          connections served at once (default: twice the cores,\n"
    "                       at least 16)\n"
    "  --max-area N         the most pixels in one response (default 100000000)\n"
    "  --timeout S          drop a client that sends or reads nothing for S seconds\n"
    "                       (default 10)\n"
    "  --base-url URL       the address clients reach the server at, for info.json\n"
    "                       behind a proxy (default: from the request's Host)\n"
    "  --exit-after S       stop after S seconds\n"
    "  --no-open            view: print the address only\n";

namespace {

int usage(const std::string &command, const std::string &message) {
    std::fprintf(stderr, "calsg4 %s: %s\nTry 'calsg4 --help'.\n", command.c_str(), message.c_str());
    return 2;
}

bool number(const std::string &text, double low, double high, double &out) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(v >= low && v <= high)) {
        return false;
    }
    out = v;
    return true;
}

struct Parsed {
    ServeOptions options;
    std::vector<std::string> operands;
    bool open = true;
};

// Options common to both commands; false after printing a usage error.
bool parse(const std::string &command, const std::vector<std::string> &args, Parsed &p,
           int &status) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= args.size()) {
                status = usage(command, a + " needs a value");
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        double n = 0;
        if (a == "--no-open" && command == "view") {
            p.open = false;
        } else if (a == "--listen") {
            if (!value(v)) {
                return false;
            }
            size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                !number(v.substr(colon + 1), 0, 65535, n)) {
                status = usage(command, "--listen needs HOST:PORT, e.g. 127.0.0.1:8182");
                return false;
            }
            p.options.host = v.substr(0, colon);
            p.options.port = static_cast<int>(n);
        } else if (a == "--cache-mb" || a == "--threads" || a == "--max-area" || a == "--timeout" ||
                   a == "--exit-after") {
            if (!value(v)) {
                return false;
            }
            const double high = a == "--cache-mb" ? 1 << 24 : a == "--threads" ? 1024 : 1e12;
            const double low = a == "--exit-after" ? 0.01 : a == "--cache-mb" ? 0 : 1;
            if (!number(v, low, high, n)) {
                status = usage(command, a + " needs a number from " + std::to_string(low) + " to " +
                                            std::to_string(high) + ", not \"" + v + "\"");
                return false;
            }
            if (a == "--cache-mb") {
                p.options.cacheBytes = static_cast<uint64_t>(n) << 20;
            } else if (a == "--threads") {
                p.options.threads = static_cast<int>(n);
            } else if (a == "--max-area") {
                p.options.limits.maxArea = static_cast<int64_t>(n);
            } else if (a == "--timeout") {
                p.options.timeoutSeconds = static_cast<int>(n);
            } else {
                p.options.exitAfterSeconds = n;
            }
        } else if (a == "--base-url") {
            if (!value(p.options.baseUrl)) {
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            status = usage(command, "unknown option " + a);
            return false;
        } else {
            p.operands.push_back(a);
        }
    }
    return true;
}

int serveUntilStopped(Server &server, const std::string &url, const std::string &what) {
    std::printf("calsg4: serving %s at %s\n", what.c_str(), url.c_str());
    std::fflush(stdout);
    if (!server.run()) {
        std::fprintf(stderr, "calsg4: the server stopped with an error\n");
        return 1;
    }
    return 0;
}

std::string address(const ServeOptions &options, int port) {
    std::string host =
        options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    return "http://" + host + ":" + std::to_string(port);
}

void openBrowser(const std::string &url) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    bool found = false;
    for (size_t start = 0; start <= dirs.size();) {
        size_t colon = dirs.find(':', start);
        std::string dir =
            dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && ::access((dir + "/xdg-open").c_str(), X_OK) == 0) {
            found = true;
            break;
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    if (!found) {
        return;
    }
    pid_t pid = 0;
    std::string arg = url;
    char program[] = "xdg-open";
    char *argv[] = {program, arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int runServe(const std::vector<std::string> &args) {
    Parsed p;
    int status = 0;
    if (!parse("serve", args, p, status)) {
        return status;
    }
    if (p.operands.size() != 1) {
        return usage("serve", "give one folder to serve");
    }
    try {
        Server server(Catalog::folder(p.operands[0]), p.options);
        int port = server.bind();
        if (port < 0) {
            std::fprintf(stderr, "calsg4 serve: cannot listen on %s:%d\n", p.options.host.c_str(),
                         p.options.port);
            return 1;
        }
        return serveUntilStopped(server, address(p.options, port) + "/", p.operands[0]);
    } catch (const Error &e) {
        std::fprintf(stderr, "calsg4 serve: %s\n", e.what());
        return 1;
    }
}

int runView(const std::vector<std::string> &args) {
    Parsed p;
    p.options.port = 0;
    int status = 0;
    if (!parse("view", args, p, status)) {
        return status;
    }
    if (p.operands.empty()) {
        return usage("view", "give the files to view");
    }
    for (const std::string &file : p.operands) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "calsg4 view: %s: no such file\n", file.c_str());
            return 1;
        }
        if (!kindFromExtension(file)) {
            std::fprintf(stderr, "calsg4 view: %s: not a kind calsg4 reads (%s)\n", file.c_str(),
                         kindChoices().c_str());
            return 1;
        }
    }
    Catalog catalog = Catalog::files(p.operands);
    std::vector<std::string> ids = catalog.list();
    Server server(std::move(catalog), p.options);
    int port = server.bind();
    if (port < 0) {
        std::fprintf(stderr, "calsg4 view: cannot listen on %s\n", p.options.host.c_str());
        return 1;
    }
    std::string url = address(p.options, port) + "/";
    if (ids.size() == 1) {
        url += "view/" + encodeIdentifier(ids[0]);
    }
    if (p.open) {
        openBrowser(url);
    }
    return serveUntilStopped(server, url,
                             ids.size() == 1 ? ids[0] : std::to_string(ids.size()) + " files");
}

}  // namespace calsg4::serve
