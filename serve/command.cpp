// command.cpp - calsg4 serve and calsg4 view: the server started, its
// address printed, a browser opened.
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

// POSIX leaves this declaration to the program. It is handed to the browser's process, which needs
// the display variables.
extern char **environ;

namespace calsg4::serve {

namespace {

// Blocks until the server stops and returns the exit status of the process: 0, or 1 after an
// error.
int serveUntilStopped(Server &server, const std::string &url, const std::string &what) {
    std::printf("calsg4: serving %s at %s\n", what.c_str(), url.c_str());
    // Output to a pipe or file is buffered in blocks, so without the flush the address could stay
    // unseen while run() blocks.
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

// Opens the address with xdg-open, on a desktop only: without one,
// xdg-open falls back to a text-mode browser that would take over the
// terminal the server prints to.
void launchBrowser(const std::string &url) {
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as not set.
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        return;
    }
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    bool found = false;
    // Walks PATH by its colons: for "/a:/b" the parts start at 0 and 3. Empty parts are skipped,
    // and the part after the last colon ends the loop.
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
    // argv takes pointers to writable characters, hence a copy of the URL here and an array for
    // the program name.
    std::string arg = url;
    char program[] = "xdg-open";
    char *argv[] = {program, arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error go to /dev/null so that the browser's messages do not mix with the
    // server's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Returns without waiting for the browser, since the server has yet to start running.
    posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

// Reads HOST:PORT and changes `options` only when the whole text is valid. The last colon divides
// the two, so an IPv6 host may contain others.
bool parseListen(const std::string &text, ServeOptions &options) {
    const size_t colon = text.rfind(':');
    // Refuses a missing colon, an empty host or port, and more than five digits. The digit limit
    // also bounds the sum below at 99999, so it cannot overflow.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
        text.size() - colon > 6) {
        return false;
    }
    long port = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        port = port * 10 + (text[i] - '0');
    }
    if (port > 65535) {
        return false;
    }
    std::string host = text.substr(0, colon);
    // "[::1]:80" gives the host ::1; address() puts the brackets back for the URL.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    options.host = host;
    options.port = static_cast<int>(port);
    return true;
}

int serveFolder(const std::string &dir, const ServeOptions &options) {
    try {
        Server server(Catalog::folder(dir), options);
        int port = server.bind();
        // A negative port means that bind failed; otherwise it is the port to print, in place of
        // the one asked for.
        if (port < 0) {
            std::fprintf(stderr, "calsg4: serve: cannot listen on %s:%d\n", options.host.c_str(),
                         options.port);
            return 1;
        }
        return serveUntilStopped(server, address(options, port) + "/", dir);
    } catch (const Error &e) {
        std::fprintf(stderr, "calsg4: serve: %s\n", e.what());
        return 1;
    }
}

int viewFiles(const std::vector<std::string> &files, const ServeOptions &options,
              bool openBrowser) {
    // Every file is checked before anything is started, and the first bad one ends the command.
    // The kind is judged by the extension alone; the contents are not read here.
    for (const std::string &file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "calsg4: view: %s: no such file\n", file.c_str());
            return 1;
        }
        if (!kindFromExtension(file)) {
            std::fprintf(stderr, "calsg4: view: %s: not a kind calsg4 reads (%s)\n", file.c_str(),
                         kindChoices().c_str());
            return 1;
        }
    }
    Catalog catalog = Catalog::files(files);
    // The identifiers must be taken before the catalog is moved into the server.
    std::vector<std::string> ids = catalog.list();
    Server server(std::move(catalog), options);
    int port = server.bind();
    if (port < 0) {
        std::fprintf(stderr, "calsg4: view: cannot listen on %s:%d\n", options.host.c_str(),
                     options.port);
        return 1;
    }
    std::string url = address(options, port) + "/";
    // A single file opens directly at its own page; several open at the root.
    if (ids.size() == 1) {
        url += "view/" + encodeIdentifier(ids[0]);
    }
    if (openBrowser) {
        // Comes after bind, because the URL contains the port that bind returned.
        launchBrowser(url);
    }
    return serveUntilStopped(server, url,
                             ids.size() == 1 ? ids[0] : std::to_string(ids.size()) + " files");
}

}  // namespace calsg4::serve
