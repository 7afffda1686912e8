// serve_fixture.h - for the tests of calsg4 serve: a drawing whose content
// is known, stored upright or turned, a server in this process on a free
// loopback port, a plain HTTP client over a socket and a PNG reader.
#ifndef CALSG4_TESTS_SERVE_SERVE_FIXTURE_H
#define CALSG4_TESTS_SERVE_SERVE_FIXTURE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "calsg4/calsg4.hpp"
#include "serve/server.h"

namespace calsg4::testing {

namespace fs = std::filesystem;

// The drawing: kWidth x kHeight, a frame kFrame pixels wide along the
// edges and a black square of kSquare pixels whose top left corner is at
// (kSquareX, kSquareY), in the upper right part of the page.
constexpr int32_t kWidth = 1200;
constexpr int32_t kHeight = 900;
constexpr int32_t kFrame = 8;
constexpr int32_t kSquareX = 800;
constexpr int32_t kSquareY = 120;
constexpr int32_t kSquare = 150;

inline bool drawingBlack(int64_t x, int64_t y) {
    const bool frame = x < kFrame || y < kFrame || x >= kWidth - kFrame || y >= kHeight - kFrame;
    const bool square =
        x >= kSquareX && x < kSquareX + kSquare && y >= kSquareY && y < kSquareY + kSquare;
    return frame || square;
}

inline Image knownDrawing() {
    Image image = makeImage(kWidth, kHeight);
    image.xDpi = image.yDpi = 200;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            if (drawingBlack(x, y)) {
                image.setPixel(x, y);
            }
        }
    }
    return image;
}

// The eight ways to lay an upright image's pixels into stored rows.
inline Image laid(const Image &up, int way) {
    const bool swap = way >= 4;
    Image out = makeImage(swap ? up.height : up.width, swap ? up.width : up.height);
    out.xDpi = out.yDpi = up.xDpi;
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            int32_t sx = swap ? y : x;
            int32_t sy = swap ? x : y;
            if (way & 1) {
                sx = up.width - 1 - sx;
            }
            if (way & 2) {
                sy = up.height - 1 - sy;
            }
            if (up.pixel(sx, sy)) {
                out.setPixel(x, y);
            }
        }
    }
    return out;
}

// Stored rows that, read with the given perspective, show `up` upright.
inline Image storedAs(const Image &up, int perspective) {
    for (int way = 0; way < 8; ++way) {
        Image stored = laid(up, way);
        stored.perspective = perspective;
        Image copy = makeImage(stored.width, stored.height);
        std::memcpy(copy.pixels.get(), stored.pixels.get(),
                    static_cast<size_t>(stored.stride) * static_cast<size_t>(stored.height));
        copy.perspective = perspective;
        if (samePixels(upright(std::move(copy)), up)) {
            return stored;
        }
    }
    ADD_FAILURE() << "no layout shows perspective " << perspective << " upright";
    return makeImage(1, 1);
}

struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string raw;
};

// A socket connected to the port on 127.0.0.1, or -1.
inline int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one request line as it stands (nothing is encoded or normalised)
// and reads the answer to the end; status 0 when nothing came.
inline Response rawGet(int port, const std::string &target,
                       const std::string &host = "test.invalid", int timeoutSeconds = 20) {
    Response r;
    int fd = connectLoopback(port);
    if (fd < 0) {
        return r;
    }
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return r;
    }
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        r.raw.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t end = r.raw.find("\r\n\r\n");
    if (r.raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
        return r;
    }
    r.status = std::atoi(r.raw.c_str() + 9);
    size_t line = r.raw.find("\r\n") + 2;
    while (line < end) {
        size_t next = r.raw.find("\r\n", line);
        std::string header = r.raw.substr(line, next - line);
        size_t colon = header.find(':');
        if (colon != std::string::npos) {
            std::string name = header.substr(0, colon);
            for (char &c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            size_t v = header.find_first_not_of(' ', colon + 1);
            r.headers[name] = v == std::string::npos ? "" : header.substr(v);
        }
        line = next + 2;
    }
    r.body = r.raw.substr(end + 4);
    return r;
}

// A PNG decoded to 8-bit grey (1-bit expanded to 0 and 255).
struct Png {
    int32_t width = 0;
    int32_t height = 0;
    int bitDepth = 0;
    int channels = 0;
    std::vector<uint8_t> grey;  // the first channel
    uint8_t at(int32_t x, int32_t y) const {
        return grey[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
};

inline bool decodePng(const std::string &bytes, Png &out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return false;
    }
    // The header's own depth and channels, before libpng converts.
    if (bytes.size() > 26) {
        out.bitDepth = static_cast<uint8_t>(bytes[24]);
        const int colour = static_cast<uint8_t>(bytes[25]);
        out.channels = colour == 0 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 3;
    }
    image.format = PNG_FORMAT_GRAY;
    out.width = static_cast<int32_t>(image.width);
    out.height = static_cast<int32_t>(image.height);
    out.grey.resize(PNG_IMAGE_SIZE(image));
    // No gamma conversion: the levels as stored.
    bool ok = png_image_finish_read(&image, nullptr, out.grey.data(), 0, nullptr) != 0;
    return ok;
}

// A server on a free loopback port, serving a folder from a thread of this
// process for as long as it lives (and never longer than a minute).
class RunningServer {
  public:
    RunningServer(const fs::path &dir, serve::ServeOptions options = {})
        : RunningServer(serve::Catalog::folder(dir.string()), std::move(options)) {}
    RunningServer(serve::Catalog catalog, serve::ServeOptions options) {
        options.host = "127.0.0.1";
        options.port = 0;
        if (options.exitAfterSeconds == 0) {
            options.exitAfterSeconds = 60;
        }
        server_ = std::make_unique<serve::Server>(std::move(catalog), std::move(options));
        port_ = server_->bind();
        if (port_ > 0) {
            thread_ = std::thread([this] { server_->run(); });
        }
    }
    ~RunningServer() {
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int port() const { return port_; }
    serve::Server &server() { return *server_; }

  private:
    std::unique_ptr<serve::Server> server_;
    std::thread thread_;
    int port_ = -1;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "calsg4-serve-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

}  // namespace calsg4::testing

#endif  // CALSG4_TESTS_SERVE_SERVE_FIXTURE_H
