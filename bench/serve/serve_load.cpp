// serve_load: the load of a deep-zoom viewer on an IIIF image server, for
// bench/serve/run.sh. Every answer is checked to be a JPEG before it counts.
//   serve_load view BASE WIDTH HEIGHT
//       info.json, then every tile of the level that fits a 1920 x 1080
//       screen, over 6 connections (as a browser does); prints the seconds
//   serve_load walk BASE WIDTH HEIGHT CLIENTS WALKS SEED [png]
//       CLIENTS clients at once, each zooming WALKS times from the whole page
//       down to full resolution on a point of its own, asking at each level
//       for the tiles of a 1920 x 1080 view around it; prints tiles, seconds
//       and tiles per second; JPEG tiles, or PNG (as calsg4's viewer asks)
// BASE is the image's IIIF address without the trailing slash, e.g.
// http://127.0.0.1:8182/iiif/drawing.cal or
// http://127.0.0.1:8300/fcgi-bin/iipsrv.fcgi?IIIF=drawing.tif
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kTile = 512;

struct Target {
    std::string origin;  // http://host:port
    std::string path;    // the rest of BASE
};

Target parseBase(const std::string &base) {
    size_t slash = base.find('/', base.find("//") + 2);
    return Target{base.substr(0, slash), base.substr(slash)};
}

// The tile at column c, row r of the level with scale factor s.
// The format of the tiles asked for: "jpg" or "png".
std::string tileFormat = "jpg";

std::string tileRequest(const Target &t, int64_t w, int64_t h, int64_t s, int64_t c, int64_t r) {
    const int64_t x = c * kTile * s;
    const int64_t y = r * kTile * s;
    const int64_t rw = std::min(kTile * s, w - x);
    const int64_t rh = std::min(kTile * s, h - y);
    const int64_t outW = (rw + s - 1) / s;
    return t.path + "/" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(rw) +
           "," + std::to_string(rh) + "/" + std::to_string(outW) + ",/0/default." + tileFormat;
}

int64_t topFactor(int64_t w, int64_t h) {
    int64_t s = 1;
    while ((w + s - 1) / s > kTile || (h + s - 1) / s > kTile) {
        s *= 2;
    }
    return s;
}

std::atomic<long> failures{0};

bool fetch(httplib::Client &client, const std::string &path, bool tile) {
    auto res = client.Get(path);
    const std::string_view magic =
        tileFormat == "png" ? std::string_view("\x89PNG", 4) : std::string_view("\xFF\xD8", 2);
    bool ok = res && res->status == 200 && (!tile || res->body.starts_with(magic));
    if (!ok) {
        if (failures++ < 5) {
            std::fprintf(
                stderr, "serve_load: %s: %s\n", path.c_str(),
                res ? (std::to_string(res->status) + " " + res->body.substr(0, 200)).c_str()
                    : httplib::to_string(res.error()).c_str());
        }
    }
    return ok;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::unique_ptr<httplib::Client> connect(const Target &t) {
    auto client = std::make_unique<httplib::Client>(t.origin);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_connection_timeout(10, 0);
    client->set_read_timeout(120, 0);
    return client;
}

int firstView(const Target &t, int64_t w, int64_t h) {
    const double fit = std::min(1920.0 / static_cast<double>(w), 1080.0 / static_cast<double>(h));
    int64_t s = 1;
    while (static_cast<double>(s * 2) <= 1.0 / fit) {
        s *= 2;
    }
    std::vector<std::pair<int64_t, int64_t>> tiles;
    const int64_t lw = (w + s - 1) / s;
    const int64_t lh = (h + s - 1) / s;
    for (int64_t r = 0; r * kTile < lh; ++r) {
        for (int64_t c = 0; c * kTile < lw; ++c) {
            tiles.emplace_back(c, r);
        }
    }
    auto start = std::chrono::steady_clock::now();
    {
        auto client = connect(t);
        fetch(*client, t.path + "/info.json", false);
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; ++i) {
        workers.emplace_back([&] {
            auto client = connect(t);
            for (size_t k; (k = next++) < tiles.size();) {
                fetch(*client, tileRequest(t, w, h, s, tiles[k].first, tiles[k].second), true);
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    const double took = seconds(start);
    if (failures > 0) {
        return 1;
    }
    std::printf("view factor %lld tiles %zu seconds %.3f\n", static_cast<long long>(s),
                tiles.size(), took);
    return 0;
}

int walk(const Target &t, int64_t w, int64_t h, int clients, int walks, unsigned seed) {
    std::atomic<long> tiles{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < clients; ++i) {
        workers.emplace_back([&, i] {
            std::mt19937 random(seed * 1000u + static_cast<unsigned>(i));
            auto client = connect(t);
            for (int k = 0; k < walks; ++k) {
                const int64_t px = std::uniform_int_distribution<int64_t>(0, w - 1)(random);
                const int64_t py = std::uniform_int_distribution<int64_t>(0, h - 1)(random);
                for (int64_t s = topFactor(w, h); s >= 1; s /= 2) {
                    // The tiles of a 1920 x 1080 view centred on the point.
                    const int64_t span = kTile * s;
                    const int64_t c0 = std::max<int64_t>(0, (px - 960 * s) / span);
                    const int64_t c1 = std::min<int64_t>((w - 1) / span, (px + 960 * s) / span);
                    const int64_t r0 = std::max<int64_t>(0, (py - 540 * s) / span);
                    const int64_t r1 = std::min<int64_t>((h - 1) / span, (py + 540 * s) / span);
                    for (int64_t r = r0; r <= r1; ++r) {
                        for (int64_t c = c0; c <= c1; ++c) {
                            fetch(*client, tileRequest(t, w, h, s, c, r), true);
                            ++tiles;
                        }
                    }
                }
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    const double took = seconds(start);
    if (failures > 0) {
        return 1;
    }
    std::printf("walk clients %d tiles %ld seconds %.3f tiles_per_s %.1f\n", clients, tiles.load(),
                took, static_cast<double>(tiles.load()) / took);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 5 && std::string(argv[1]) == "view") {
        return firstView(parseBase(argv[2]), std::atoll(argv[3]), std::atoll(argv[4]));
    }
    if (argc >= 8 && std::string(argv[1]) == "walk") {
        if (argc >= 9 && std::string(argv[8]) == "png") {
            tileFormat = "png";
        }
        return walk(parseBase(argv[2]), std::atoll(argv[3]), std::atoll(argv[4]),
                    std::atoi(argv[5]), std::atoi(argv[6]),
                    static_cast<unsigned>(std::atoi(argv[7])));
    }
    std::fprintf(stderr,
                 "usage: serve_load view BASE WIDTH HEIGHT | "
                 "serve_load walk BASE WIDTH HEIGHT CLIENTS WALKS SEED [png]\n");
    return 2;
}
