// The viewer page in a real browser: headless Chromium, driven by
// puppeteer-core through tests/serve/viewer_browser.js, opens the viewer on
// a drawing stored with a turned perspective, and the screenshots must show
// the frame and the square where they lie on the upright page; zoomed in,
// finer tiles must have been asked for and drawn. Skipped, saying why, only
// where Node, puppeteer-core or Chromium is missing or Chromium cannot start.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/serve/serve_fixture.h"

namespace calsg4::testing {
namespace {

// The drawing at four times the size, with a block of thin lines in the
// lower left quarter, so that a screenshot shows a little more than a box.
constexpr int kScale = 4;

bool bigDrawingBlack(int64_t x, int64_t y) {
    if (drawingBlack(x / kScale, y / kScale)) {
        return true;
    }
    const int64_t gx = x - 400;
    const int64_t gy = y - 2200;
    if (gx >= 0 && gy >= 0 && gx < 1400 && gy < 1000) {
        return gx % 200 < 3 || gy % 100 < 3 || gx >= 1397 || gy >= 997;
    }
    return false;
}

Image bigDrawing() {
    Image image = makeImage(kWidth * kScale, kHeight * kScale);
    image.xDpi = image.yDpi = 400;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            if (bigDrawingBlack(x, y)) {
                image.setPixel(x, y);
            }
        }
    }
    return image;
}

std::string findProgram(const char *name) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) {
            return dir + "/" + name;
        }
    }
    return {};
}

std::string slurpFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The screenshot's grey level at a page point.
int levelAt(const Png &shot, double x, double y) {
    const int32_t ix = static_cast<int32_t>(x);
    const int32_t iy = static_cast<int32_t>(y);
    if (ix < 0 || iy < 0 || ix >= shot.width || iy >= shot.height) {
        ADD_FAILURE() << "point " << x << "," << y << " is off the screenshot";
        return -1;
    }
    return shot.at(ix, iy);
}

// Page coordinates of an image point, from the two corners the page gave
// (the view is not turned).
struct Mapping {
    double x0, y0, sx, sy;
    explicit Mapping(const nlohmann::json &view) {
        const auto &tl = view["points"]["topLeft"];
        const auto &br = view["points"]["bottomRight"];
        const double w = view["size"][0];
        const double h = view["size"][1];
        x0 = tl[0];
        y0 = tl[1];
        sx = (br[0].get<double>() - x0) / w;
        sy = (br[1].get<double>() - y0) / h;
    }
    double x(double ix) const { return x0 + ix * sx; }
    double y(double iy) const { return y0 + iy * sy; }
};

// The finest scale among image requests [from, to): region width over
// output width (1 = full resolution).
double finestScale(const nlohmann::json &requests, size_t from, size_t to) {
    double finest = 1e9;
    for (size_t i = from; i < to && i < requests.size(); ++i) {
        std::string url = requests[i];
        // .../{x,y,w,h}/{w,}/0/default.jpg
        std::vector<std::string> parts;
        std::stringstream s(url);
        std::string part;
        while (std::getline(s, part, '/')) {
            parts.push_back(part);
        }
        if (parts.size() < 4) {
            continue;
        }
        const std::string &region = parts[parts.size() - 4];
        const std::string &size = parts[parts.size() - 3];
        int rx = 0, ry = 0, rw = 0, rh = 0, w = 0;
        if (std::sscanf(region.c_str(), "%d,%d,%d,%d", &rx, &ry, &rw, &rh) == 4 &&
            std::sscanf(size.c_str(), "%d", &w) == 1 && w > 0) {
            finest = std::min(finest, static_cast<double>(rw) / w);
        }
    }
    return finest;
}

TEST(ServeBrowser, TheViewerShowsTheDrawingUprightAndZoomsIntoFinerTiles) {
    const std::string node = findProgram("node");
    const char *chromiumEnv = std::getenv("CALSG4_CHROMIUM");
    const std::string chromium = chromiumEnv != nullptr ? chromiumEnv : findProgram("chromium");
    if (node.empty() || chromium.empty()) {
        GTEST_SKIP() << "the browser test needs node and chromium (scripts/setup.sh installs them)";
    }
    if (::access(CALSG4_WEB_MODULES "/puppeteer-core/package.json", R_OK) != 0 ||
        ::access(CALSG4_WEB_MODULES "/openseadragon/package.json", R_OK) != 0) {
        GTEST_SKIP() << "puppeteer-core and openseadragon are not in " CALSG4_WEB_MODULES
                        " (scripts/setup.sh fetches them)";
    }
    TempDir dir;
    Image up = bigDrawing();
    write(Destination::path((dir.path() / "turned.cal").string()), storedAs(up, 8));
    RunningServer server(dir.path(), serve::ServeOptions{});
    ASSERT_GT(server.port(), 0);

    const fs::path out = dir.path() / "shots";
    fs::create_directory(out);
    const int64_t squareX = int64_t{kSquareX} * kScale;
    const int64_t squareY = int64_t{kSquareY} * kScale;
    const std::string command =
        "NODE_PATH='" CALSG4_WEB_MODULES "' '" + node +
        "' '" CALSG4_VIEWER_SCRIPT "' http://127.0.0.1:" + std::to_string(server.port()) +
        " turned.cal '" + out.string() + "' '" + chromium + "' " + std::to_string(squareX) + " " +
        std::to_string(squareY) + " >'" + (out / "result").string() + "' 2>'" +
        (out / "errors").string() + "'";
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::string result = slurpFile(out / "result");
    if (status == 77) {
        GTEST_SKIP() << result;
    }
    ASSERT_EQ(status, 0) << result << slurpFile(out / "errors");
    const nlohmann::json report = nlohmann::json::parse(result);

    // Home: the whole page in view, upright.
    Png home;
    ASSERT_TRUE(decodePng(slurpFile(out / "home.png"), home));
    const Mapping at(report["home"]);
    EXPECT_EQ(report["home"]["size"][0], kWidth * kScale);
    EXPECT_EQ(report["home"]["size"][1], kHeight * kScale);
    ASSERT_GT(at.sx, 0.1);
    const double mid = kScale * kSquare / 2.0;
    auto level = [&](const Png &shot, const Mapping &m, double ix, double iy) {
        return levelAt(shot, m.x(ix), m.y(iy));
    };
    // The square, upper right; where a mirrored or upside-down page would
    // put it, white paper.
    EXPECT_LT(level(home, at, squareX + mid, squareY + mid), 60);
    EXPECT_GT(level(home, at, kWidth * kScale - squareX - mid, squareY + mid), 200);
    EXPECT_GT(level(home, at, squareX + mid, kHeight * kScale - squareY - mid), 200);
    EXPECT_GT(level(home, at, kWidth * kScale / 2.0, kHeight * kScale / 2.0), 200);
    // The frame along each edge, paper just inside it.
    const double frame = kFrame * kScale;
    for (double t : {0.3, 0.6}) {
        EXPECT_LT(level(home, at, frame / 2, kHeight * kScale * t), 110);
        EXPECT_LT(level(home, at, kWidth * kScale - frame / 2, kHeight * kScale * t), 110);
        EXPECT_LT(level(home, at, kWidth * kScale * t, frame / 2), 110);
        EXPECT_LT(level(home, at, kWidth * kScale * t, kHeight * kScale - frame / 2), 110);
        EXPECT_GT(level(home, at, frame * 4, kHeight * kScale * t), 200);
    }

    // Zoomed in: finer tiles were asked for, and the square's corner is drawn
    // sharp, black on one side of it and white on the other.
    const size_t homeRequests = report["home"]["requests"];
    const size_t zoomRequests = report["zoom"]["requests"];
    ASSERT_GT(zoomRequests, homeRequests);
    const double homeScale = finestScale(report["requests"], 0, homeRequests);
    const double zoomScale = finestScale(report["requests"], homeRequests, zoomRequests);
    EXPECT_LE(zoomScale * 4, homeScale) << "zoomed in, the tiles are no finer";
    // The viewer took the format info.json prefers.
    for (const auto &url : report["requests"]) {
        EXPECT_TRUE(url.get<std::string>().ends_with("/default.png")) << url;
    }
    Png zoom;
    ASSERT_TRUE(decodePng(slurpFile(out / "zoom.png"), zoom));
    const Mapping zoomed(report["zoom"]);
    EXPECT_GT(zoomed.sx, at.sx * 6);
    const double cx = report["zoom"]["squareCorner"][0];
    const double cy = report["zoom"]["squareCorner"][1];
    EXPECT_LT(levelAt(zoom, cx + 6, cy + 6), 40);
    EXPECT_GT(levelAt(zoom, cx - 6, cy + 6), 215);
    EXPECT_GT(levelAt(zoom, cx + 6, cy - 6), 215);

    // The page's button turned the view by 90 degrees: the square, upper
    // right on the page, is now at the lower right of the screen.
    EXPECT_EQ(report["turned"]["rotation"], 90);
    Png turned;
    ASSERT_TRUE(decodePng(slurpFile(out / "turned.png"), turned));
    {
        // Turned clockwise: image x runs down the screen, image y to the left.
        const auto &tl = report["turned"]["points"]["topLeft"];
        const auto &br = report["turned"]["points"]["bottomRight"];
        const double left = br[0];
        const double right = tl[0];
        const double top = tl[1];
        const double bottom = br[1];
        auto turnedLevel = [&](double ix, double iy) {
            const double sx = right - (right - left) * iy / (kHeight * kScale);
            const double sy = top + (bottom - top) * ix / (kWidth * kScale);
            return levelAt(turned, sx, sy);
        };
        EXPECT_GT(right, left);
        EXPECT_LT(turnedLevel(squareX + mid, squareY + mid), 60);
        EXPECT_GT(turnedLevel(kWidth * kScale - squareX - mid, squareY + mid), 200);
    }

    if (const char *keep = std::getenv("CALSG4_SCREENSHOT_DIR"); keep != nullptr && *keep != '\0') {
        for (const char *name : {"home.png", "zoom.png", "turned.png"}) {
            fs::copy_file(out / name, fs::path(keep) / name, fs::copy_options::overwrite_existing);
        }
    }
}

}  // namespace
}  // namespace calsg4::testing
