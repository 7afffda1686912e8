// IIIF requests against a server in this process: the grammar (a table of
// request -> status and size), exact pixels, the perspective applied,
// info.json, the redirect, path safety, limits, broken files, the cache and
// slow clients.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/serve/serve_fixture.h"

namespace calsg4::testing {
namespace {

// Width and height of a baseline or progressive JPEG, from its frame header.
bool jpegSize(const std::string &b, int &width, int &height) {
    // Starts behind the two-byte start marker, with i on the 0xFF of a segment. The bound keeps
    // every index used below, up to i + 8, inside the string, so a truncated file ends in false.
    for (size_t i = 2; i + 9 < b.size();) {
        if (static_cast<uint8_t>(b[i]) != 0xFF) {
            return false;
        }
        const uint8_t marker = static_cast<uint8_t>(b[i + 1]);
        // The length is big-endian and counts its own two bytes but not the two of the marker,
        // hence the step of 2 + length: a first segment of length 16 moves i from 2 to 20.
        const size_t length = static_cast<size_t>(static_cast<uint8_t>(b[i + 2]) << 8 |
                                                  static_cast<uint8_t>(b[i + 3]));
        // In a frame header the byte at i + 4 is the sample precision; height comes before width.
        // The bytes 0x03 0x84 give 3 * 256 + 132 = 900.
        if (marker == 0xC0 || marker == 0xC2) {
            height = static_cast<uint8_t>(b[i + 5]) << 8 | static_cast<uint8_t>(b[i + 6]);
            width = static_cast<uint8_t>(b[i + 7]) << 8 | static_cast<uint8_t>(b[i + 8]);
            return true;
        }
        i += 2 + length;
    }
    return false;
}

void writeFile(const fs::path &path, const std::string &bytes) {
    // Binary mode keeps the bytes as given. The stream closes when the function returns, so the
    // file is complete for whoever opens it next.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// One folder and one server serve the whole suite. The tests only send requests and leave the
// files alone, so they can run in any order; a test that has to change a file or an option needs
// its own server, as the plain TESTs further down have.
class ServeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // A second folder beside the served one, for a file that exists and can be read but must
        // not be reached.
        outside_ = new TempDir;
        const fs::path &d = dir_->path();
        Image up = knownDrawing();
        write(Destination::path((d / "frame.cal").string()), up);
        // The same drawing is stored under different orientations and formats, so a single upright
        // reference can be compared with each of them.
        Image turned = storedAs(up, 8);
        turned.fields.srcdocid = "DRW-4711";
        // Markup in a document field, to see that the pages show it as text.
        turned.fields.notes = "<b>rev C</b>";
        write(Destination::path((d / "turned8.cal").string()), turned);
        write(Destination::path((d / "turned2.cal").string()), storedAs(up, 2));
        write(Destination::path((d / "turned6.tif").string()), storedAs(up, 6));
        write(Destination::path((d / "tiles.g4").string()), up);
        write(Destination::path((d / "page.png").string()), up);
        write(Destination::path((d / "page.pbm").string()), up);
        fs::create_directory(d / "sub dir");
        write(Destination::path((d / "sub dir" / "inner.cal").string()), up);
        // Named like a drawing but without a readable header: the server finds it and fails to
        // decode it, which is a different answer from that for notes.txt, which it does not offer
        // at all.
        writeFile(d / "broken.cal", std::string(3000, 'x'));
        writeFile(d / "notes.txt", "not an image\n");
        write(Destination::path((outside_->path() / "secret.cal").string()), up);
        // The first two links lead out of the folder, to a file and to a directory; the third
        // stays inside and has to keep working.
        fs::create_symlink(outside_->path() / "secret.cal", d / "leaves.cal");
        fs::create_symlink(outside_->path(), d / "outdir");
        fs::create_symlink(d / "frame.cal", d / "link.cal");
        serve::ServeOptions options;
        // Lies between the largest image the table accepts, 3000 x 2250 = 6 750 000 pixels, and
        // the ones it refuses for their area, such as 4000 x 4000 = 16 000 000.
        options.limits.maxArea = 8'000'000;
        server_ = new RunningServer(d, options);
        ASSERT_GT(server_->port(), 0);
    }
    static void TearDownTestSuite() {
        // The server goes first, while the folder it serves still exists.
        delete server_;
        delete outside_;
        delete dir_;
    }
    static Response get(const std::string &target) { return rawGet(server_->port(), target); }
    // Fetches and decodes in one step. The checks are EXPECTs because a function that returns a
    // value cannot use ASSERT, so after a failure the caller still gets a Png, perhaps an empty
    // one; check its size before indexing pixels.
    static Png png(const std::string &target) {
        Response r = get(target);
        Png p;
        EXPECT_EQ(r.status, 200) << target << ": " << r.body;
        EXPECT_TRUE(decodePng(r.body, p)) << target;
        return p;
    }

    // Plain pointers, so that setup and teardown decide when the objects live and in which order
    // they go, not the destruction of statics at exit.
    static TempDir *dir_;
    static TempDir *outside_;
    static RunningServer *server_;
};

TempDir *ServeTest::dir_ = nullptr;
TempDir *ServeTest::outside_ = nullptr;
RunningServer *ServeTest::server_ = nullptr;

struct Case {
    const char *request;  // after /iiif/frame.cal/
    int status;
    int width;  // of the image answered; 0 when not an image
    int height;
};

TEST_F(ServeTest, RequestsAnswerTheStatusAndSizeTheApiGives) {
    // Sizes follow from the 1200 x 900 drawing. With "!w,h" the smaller ratio wins: for !300,300
    // these are 300/1200 = 0.25 and 300/900 = 0.33, so the answer is 300 x 225. Quarter turns swap
    // the sides after scaling. The area limit counts output pixels: 0,0,1,1 at ^pct:500000 is one
    // pixel enlarged 5000 times each way, 25 000 000 in all.
    const Case cases[] = {
        {"full/max/0/default.png", 200, 1200, 900},
        {"square/max/0/default.png", 200, 900, 900},
        {"0,0,600,450/max/0/default.png", 200, 600, 450},
        {"1100,800,500,500/max/0/default.png", 200, 100, 100},  // clipped to the image
        {"pct:50,50,50,50/max/0/default.png", 200, 600, 450},
        {"pct:0,0,100,100/600,/0/default.png", 200, 600, 450},
        {"full/600,/0/default.png", 200, 600, 450},
        {"full/,450/0/default.png", 200, 600, 450},
        {"full/pct:25/0/default.png", 200, 300, 225},
        {"full/300,300/0/default.png", 200, 300, 300},
        {"full/!300,300/0/default.png", 200, 300, 225},
        {"full/!3000,3000/0/default.png", 200, 1200, 900},  // not enlarged without ^
        {"full/^2400,/0/default.png", 200, 2400, 1800},
        {"full/^,1800/0/default.png", 200, 2400, 1800},
        {"full/^pct:150/0/default.png", 200, 1800, 1350},
        {"full/^!3000,3000/0/default.png", 200, 3000, 2250},
        {"full/^max/0/default.png", 200, 1200, 900},
        {"10,10,5,5/^50,50/0/default.png", 200, 50, 50},
        {"full/max/90/default.png", 200, 900, 1200},
        {"full/max/180/default.png", 200, 1200, 900},
        {"full/max/270/gray.jpg", 200, 900, 1200},
        {"full/max/!0/default.png", 200, 1200, 900},
        {"full/max/!90/bitonal.png", 200, 900, 1200},
        {"full/max/360/default.png", 200, 1200, 900},
        {"full/max/90.0/default.jpg", 200, 900, 1200},
        {"full/max/0/bitonal.jpg", 200, 1200, 900},
        // Malformed: 400.
        {"full/2400,/0/default.png", 400, 0, 0},  // enlarges without ^
        {"full/,1000/0/default.png", 400, 0, 0},
        {"full/pct:150/0/default.png", 400, 0, 0},
        {"full/0,/0/default.png", 400, 0, 0},
        {"full/pct:0/0/default.png", 400, 0, 0},
        {"full/!300,/0/default.png", 400, 0, 0},
        {"full/,/0/default.png", 400, 0, 0},
        {"full/big/0/default.png", 400, 0, 0},
        {"1200,0,10,10/max/0/default.png", 400, 0, 0},  // outside the image
        {"0,900,10,10/max/0/default.png", 400, 0, 0},
        {"0,0,0,10/max/0/default.png", 400, 0, 0},
        {"0,0,10/max/0/default.png", 400, 0, 0},
        {"-1,0,10,10/max/0/default.png", 400, 0, 0},
        {"pct:101,0,10,10/max/0/default.png", 400, 0, 0},
        {"pct:1e1,0,10,10/max/0/default.png", 400, 0, 0},
        {"bogus/max/0/default.png", 400, 0, 0},
        {"full/max/400/default.png", 400, 0, 0},
        {"full/max/-90/default.png", 400, 0, 0},
        {"full/max/abc/default.png", 400, 0, 0},
        {"full/max/0/default", 400, 0, 0},
        {"full/max/0/fancy.png", 400, 0, 0},
        {"full/max/0/default.bmp", 400, 0, 0},
        {"full/max/45/fancy.png", 400, 0, 0},  // malformed wins over not offered
        {"full/99999999999,/0/default.png", 400, 0, 0},
        // Over the limit of 8 000 000 pixels a response: 400, before any allocation.
        {"full/^4000,4000/0/default.png", 400, 0, 0},
        {"0,0,1,1/^pct:500000/0/default.png", 400, 0, 0},
        // Not offered: 501.
        {"full/max/45/default.png", 501, 0, 0},
        {"full/max/!22.5/default.png", 501, 0, 0},
        {"full/max/0/color.png", 501, 0, 0},
        {"full/max/0/default.tif", 501, 0, 0},
        {"full/max/0/default.webp", 501, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        Response r = get(std::string("/iiif/frame.cal/") + c.request);
        EXPECT_EQ(r.status, c.status) << r.body;
        // Checked before the status is looked at, so a refusal must carry this header as well;
        // without it a browser hides the answer from a page of another origin.
        EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
        // A refusal has no image to measure; the zeros in its row are not compared.
        if (c.status != 200) {
            EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
            EXPECT_GT(r.body.size(), 10u) << "the refusal says why";
            continue;
        }
        int w = 0;
        int h = 0;
        if (std::string(c.request).ends_with(".jpg")) {
            EXPECT_EQ(r.headers["content-type"], "image/jpeg");
            // A failed ASSERT leaves the whole test, so the rows after this one are not run, while
            // a failed EXPECT goes on with the next row.
            ASSERT_TRUE(jpegSize(r.body, w, h));
        } else {
            EXPECT_EQ(r.headers["content-type"], "image/png");
            Png p;
            ASSERT_TRUE(decodePng(r.body, p));
            w = p.width;
            h = p.height;
            // PNG answers are plain grey without colour or alpha; bitonal ones are packed to 1 bit
            // a pixel, the rest have 8.
            EXPECT_EQ(p.channels, 1);
            EXPECT_EQ(p.bitDepth,
                      std::string(c.request).find("bitonal") != std::string::npos ? 1 : 8);
        }
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

// The pixels of the drawing as a region at full scale, turned and mirrored
// as the API orders it (mirror first, then clockwise rotation).
TEST_F(ServeTest, FullScalePixelsAreExactAfterRegionMirrorAndRotation) {
    // The rotation is the text put into the request; mirror and degrees say the same in a form the
    // check can calculate with. Keep the three in step when adding a row.
    struct Turn {
        const char *rotation;
        bool mirror;
        int degrees;
    };
    // The region is not square, so a missed swap of width and height shows in the size. The right
    // edge of the black square, at x 950, runs through it, so a missed mirror or a wrong turn
    // shows in the pixels.
    const int64_t rx = 700;
    const int64_t ry = 60;
    const int64_t rw = 400;
    const int64_t rh = 300;
    for (const Turn &t : {Turn{"0", false, 0}, Turn{"90", false, 90}, Turn{"180", false, 180},
                          Turn{"270", false, 270}, Turn{"!0", true, 0}, Turn{"!90", true, 90}}) {
        for (const char *quality : {"default", "bitonal"}) {
            SCOPED_TRACE(std::string(t.rotation) + " " + quality);
            Png p = png("/iiif/frame.cal/700,60,400,300/max/" + std::string(t.rotation) + "/" +
                        quality + ".png");
            const bool quarter = t.degrees == 90 || t.degrees == 270;
            // ASSERT, because the loops below index by the size of the answer and the formulas
            // hold only for the expected one.
            ASSERT_EQ(p.width, quarter ? rh : rw);
            ASSERT_EQ(p.height, quarter ? rw : rh);
            int wrong = 0;
            for (int32_t y = 0; y < p.height; ++y) {
                for (int32_t x = 0; x < p.width; ++x) {
                    // Back from the output to the (mirrored) region.
                    int64_t mx = x;
                    int64_t my = y;
                    // The output corner (0, 0) comes from (0, 299): clockwise, the bottom left
                    // corner of the region moves to the top left.
                    if (t.degrees == 90) {
                        mx = y;
                        my = rh - 1 - x;
                    } else if (t.degrees == 180) {
                        mx = rw - 1 - x;
                        my = rh - 1 - y;
                    } else if (t.degrees == 270) {
                        // Here (0, 0) comes from (399, 0), the top right corner, which a clockwise
                        // turn of 270 degrees brings to the top left.
                        mx = rw - 1 - y;
                        my = x;
                    }
                    // The way back runs in reverse order: the server mirrors first and turns
                    // second, so the turn is undone above and the mirror here. Swapping the two
                    // would give a wrong position for !90.
                    if (t.mirror) {
                        mx = rw - 1 - mx;
                    }
                    // Coordinates return to the full drawing by adding the region's origin. The
                    // same value is wanted for both qualities, since at full scale there is no
                    // grey to threshold.
                    const uint8_t want = drawingBlack(rx + mx, ry + my) ? 0 : 255;
                    // Counted instead of checked one by one: each image has 120 000 pixels, and a
                    // wrong turn would otherwise print thousands of failures.
                    wrong += p.at(x, y) != want;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(ServeTest, ReducedImagesAreScaleToGrey) {
    // At a quarter, the 8-pixel frame is 2 black pixels and the square
    // 37.5: its edge column is half covered, a middle grey.
    Png p = png("/iiif/frame.cal/full/pct:25/0/default.png");
    ASSERT_EQ(p.width, 300);
    // Output pixel n covers the source columns 4n to 4n + 3, so 0 and 1 take up the frame's
    // columns 0..7 and pixel 2 starts at column 8, in the white.
    EXPECT_EQ(p.at(0, 100), 0);
    EXPECT_EQ(p.at(1, 100), 0);
    EXPECT_EQ(p.at(2, 100), 255);
    EXPECT_EQ(p.at(210, 50), 0);  // inside the square
    EXPECT_EQ(p.at(150, 150), 255);
    // The exact mean of half black and half white is 127.5; the tolerance lets the server round to
    // 127 or to 128.
    EXPECT_NEAR(p.at(237, 50), 127.5, 0.5);  // x 948..952: half of it black
    // Bitonal reduced: thresholded, no grey left.
    Png b = png("/iiif/frame.cal/full/pct:25/0/bitonal.png");
    EXPECT_EQ(b.bitDepth, 1);
    // The decoded samples are compared on the 0..255 scale even though the file stores single
    // bits.
    for (uint8_t v : b.grey) {
        ASSERT_TRUE(v == 0 || v == 255);
    }
}

TEST_F(ServeTest, EveryKindAndPerspectiveIsServedUpright) {
    Png reference = png("/iiif/frame.cal/full/max/0/default.png");
    // The slash of a folder is written %2F, because a plain one would end the identifier and start
    // the region.
    for (const char *id : {"turned8.cal", "turned2.cal", "turned6.tif", "tiles.g4", "page.png",
                           "page.pbm", "sub%20dir%2Finner.cal", "link.cal"}) {
        SCOPED_TRACE(id);
        Response info = get(std::string("/iiif/") + id + "/info.json");
        // Has to stop here on a refusal: its body is plain text, on which the JSON parser would
        // throw.
        ASSERT_EQ(info.status, 200) << info.body;
        nlohmann::json j = nlohmann::json::parse(info.body);
        EXPECT_EQ(j["width"], kWidth);
        EXPECT_EQ(j["height"], kHeight);
        Png p = png(std::string("/iiif/") + id + "/full/max/0/default.png");
        EXPECT_EQ(p.width, kWidth);
        // All 1 080 000 grey values must agree with those of frame.cal, so a kind that is decoded
        // correctly but turned or mirrored wrongly fails even where its size is right.
        EXPECT_TRUE(p.grey == reference.grey);
    }
}

TEST_F(ServeTest, InfoJsonDescribesTheService) {
    Response r = get("/iiif/turned8.cal/info.json");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"],
              "application/ld+json;profile=\"http://iiif.io/api/image/3/context.json\"");
    EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
    nlohmann::json j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["@context"], "http://iiif.io/api/image/3/context.json");
    // No baseUrl is set for this server, so the address in the id is taken from the request.
    EXPECT_EQ(j["id"], "http://test.invalid/iiif/turned8.cal");
    EXPECT_EQ(j["type"], "ImageService3");
    EXPECT_EQ(j["protocol"], "http://iiif.io/api/image");
    EXPECT_EQ(j["profile"], "level2");
    EXPECT_EQ(j["width"], 1200);
    EXPECT_EQ(j["height"], 900);
    // The limit given to the server in the suite's setup; a client learns from it how large an
    // answer it may ask for.
    EXPECT_EQ(j["maxArea"], 8000000);
    // The factors stop at the first one where the whole image fits in a tile: at 2 it is 600 x
    // 450, still wider than 512, and at 4 it is 300 x 225.
    EXPECT_EQ(j["tiles"],
              nlohmann::json::parse(R"([{"width":512,"height":512,"scaleFactors":[1,2,4]}])"));
    // The sizes are the image divided by those same factors, smallest first. Arrays compare by
    // order and length, so an extra entry fails too.
    EXPECT_EQ(j["sizes"], nlohmann::json::parse(R"([{"width":300,"height":225},
        {"width":600,"height":450},{"width":1200,"height":900}])"));
    EXPECT_EQ(j["extraFeatures"], nlohmann::json::parse(R"(["mirroring","sizeUpscaling"])"));
    EXPECT_EQ(j["extraQualities"], nlohmann::json::parse(R"(["gray","bitonal"])"));
    EXPECT_EQ(j["preferredFormats"], nlohmann::json::parse(R"(["png"])"));
    // An identifier with a folder in it comes back percent-encoded.
    nlohmann::json sub = nlohmann::json::parse(get("/iiif/sub%20dir%2Finner.cal/info.json").body);
    EXPECT_EQ(sub["id"], "http://test.invalid/iiif/sub%20dir%2Finner.cal");
}

TEST_F(ServeTest, TheBareIdentifierRedirectsToItsInfo) {
    Response r = get("/iiif/sub%20dir%2Finner.cal");
    // rawGet hands back the redirect itself and does not follow it, so its status and target can
    // be checked.
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.headers["location"], "http://test.invalid/iiif/sub%20dir%2Finner.cal/info.json");
    // The file is looked up before redirecting; a name that does not exist gets 404 at once, not a
    // redirect to a missing info.json.
    EXPECT_EQ(get("/iiif/missing.cal").status, 404);
}

TEST_F(ServeTest, OnlyFilesUnderTheFolderAreServed) {
    // Under /iiif and /view, 400 is for an identifier refused by its form alone: dot segments,
    // empty segments, a leading slash, a NUL. 404 is for one that is well formed but leads to
    // nothing served. A link out of the folder therefore looks the same as a missing file and does
    // not tell that its target exists.
    const std::pair<const char *, int> cases[] = {
        {"/iiif/frame.cal/info.json", 200},
        {"/iiif/link.cal/info.json", 200},  // a link that stays inside
        {"/iiif/..%2Fsecret.cal/info.json", 400},
        {"/iiif/%2e%2e%2Fsecret.cal/info.json", 400},
        {"/iiif/%2E%2E/secret.cal/info.json", 400},
        {"/iiif/sub%20dir%2F..%2F..%2Fsecret.cal/info.json", 400},
        {"/iiif/sub%20dir/../frame.cal/full/max/0/default.png", 400},
        {"/iiif/.%2Fframe.cal/info.json", 400},
        {"/iiif/sub%20dir%2F%2Finner.cal/info.json", 400},
        {"/iiif/%2Fetc%2Fpasswd/info.json", 400},
        {"/iiif/%2F"
         "tmp%2Fsecret.cal/full/max/0/default.png",
         400},
        {"/iiif/frame.cal%00.png/info.json", 400},
        {"/iiif/%252e%252e%252Fsecret.cal/info.json", 404},  // one decoding only: a name
        {"/iiif/leaves.cal/info.json", 404},                 // a link out of the folder
        {"/iiif/leaves.cal/full/max/0/default.png", 404},
        {"/iiif/outdir%2Fsecret.cal/info.json", 404},  // through a linked folder
        {"/iiif/notes.txt/info.json", 404},
        {"/iiif/sub%20dir/info.json", 404},
        {"/view/..%2Fsecret.cal", 400},
        {"/view/leaves.cal", 404},
        {"/osd/..%2F..%2F..%2Fetc%2Fpasswd", 404},
    };
    for (const auto &[target, status] : cases) {
        SCOPED_TRACE(target);
        Response r = get(target);
        EXPECT_EQ(r.status, status) << r.body;
        // Would match the text of a Unix password file, whatever the status of the answer.
        EXPECT_EQ(r.body.find("root:"), std::string::npos);
    }
    // The listing shows what is served and nothing else.
    Response list = get("/");
    ASSERT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("turned8.cal"), std::string::npos);
    EXPECT_NE(list.body.find("sub dir/inner.cal"), std::string::npos);
    // The page shows the name with a plain slash, but the link needs it encoded, or inner.cal
    // would be read as the region of an image called "sub dir".
    EXPECT_NE(list.body.find("/iiif/sub%20dir%2Finner.cal/full/!160,160/0/default.png"),
              std::string::npos);
    EXPECT_EQ(list.body.find("leaves.cal"), std::string::npos);
    EXPECT_EQ(list.body.find("secret"), std::string::npos);
    EXPECT_EQ(list.body.find("notes.txt"), std::string::npos);
}

TEST_F(ServeTest, ABrokenFileAnswersItsErrorAndHarmsNoOtherRequest) {
    for (const char *target : {"/iiif/broken.cal/info.json",
                               "/iiif/broken.cal/full/max/0/default.png", "/view/broken.cal"}) {
        Response r = get(target);
        // 500 and not 404: the file is there and is offered, but reading it fails.
        EXPECT_EQ(r.status, 500) << target;
        // rfind with position 0 tests only the start of the body, which has to be the file's name
        // followed by a colon.
        EXPECT_EQ(r.body.rfind("broken.cal: ", 0), 0u) << r.body;
    }
    Response list = get("/");
    // One unreadable file must not take the whole listing down; the page still comes and marks the
    // entry.
    EXPECT_NE(list.body.find("class=\"error\""), std::string::npos);
    EXPECT_EQ(get("/iiif/frame.cal/full/max/0/default.png").status, 200);
}

TEST_F(ServeTest, TheViewerPageShowsTheFileAndItsService) {
    Response r = get("/view/turned8.cal");
    ASSERT_EQ(r.status, 200);
    // The size is that of the upright drawing, although this file is stored turned; the
    // orientation it is stored in is named separately, by its number 8.
    EXPECT_NE(r.body.find("1200 x 900 pixels, 200 dpi"), std::string::npos);
    EXPECT_NE(r.body.find("/iiif/turned8.cal/info.json"), std::string::npos);
    EXPECT_NE(r.body.find("8 (rotated"), std::string::npos);
    // The document fields from the header, as text.
    EXPECT_NE(r.body.find("<dt>srcdocid</dt><dd>DRW-4711</dd>"), std::string::npos);
    // The notes were set to "<b>rev C</b>", so the page must escape them; unescaped, a field of a
    // file could put its own markup into the page. The listing is held to the same rule below.
    EXPECT_NE(r.body.find("<dd>&lt;b&gt;rev C&lt;/b&gt;</dd>"), std::string::npos);
    Response list = get("/");
    EXPECT_NE(list.body.find("srcdocid: DRW-4711<br>"), std::string::npos);
    EXPECT_EQ(list.body.find("<b>rev C</b>"), std::string::npos);
}

TEST(ServeLimits, MaxIsBoundedByTheAreaLimit) {
    TempDir dir;
    write(Destination::path((dir.path() / "frame.cal").string()), knownDrawing());
    serve::ServeOptions options;
    options.limits.maxArea = 100000;
    RunningServer server(dir.path(), options);
    Response r = rawGet(server.port(), "/iiif/frame.cal/full/max/0/default.png");
    ASSERT_EQ(r.status, 200);
    Png p;
    ASSERT_TRUE(decodePng(r.body, p));
    // max shrinks to the limit instead of failing. The exact factor is the root of 100 000 / 1 080
    // 000, about 0.304, or 365.1 x 273.9; 365 x 273 gives 99 645 pixels. The lower bound catches
    // an answer that is much smaller than allowed.
    EXPECT_LE(int64_t{p.width} * p.height, 100000);
    EXPECT_GE(int64_t{p.width} * p.height, 99000);
    EXPECT_NEAR(static_cast<double>(p.width) / p.height, 4.0 / 3.0, 0.01);
    // A size asked for by number is not shrunk: 400 x 300 is 120 000 pixels, over the limit, so it
    // is refused.
    EXPECT_EQ(rawGet(server.port(), "/iiif/frame.cal/full/400,300/0/default.png").status, 400);
}

TEST(ServeLimits, AnImageOverThePixelLimitIsRefusedUnread) {
    TempDir dir;
    write(Destination::path((dir.path() / "frame.cal").string()), knownDrawing());
    serve::ServeOptions options;
    options.maxPixels = 1'000'000;  // the drawing is 1 080 000
    RunningServer server(dir.path(), options);
    // The limit applies to the stored image and not to the part asked for: even a region of 10 x
    // 10 pixels is refused.
    for (const char *target : {"/iiif/frame.cal/info.json",
                               "/iiif/frame.cal/0,0,10,10/max/0/default.png", "/view/frame.cal"}) {
        Response r = rawGet(server.port(), target);
        EXPECT_EQ(r.status, 403) << target;
        EXPECT_EQ(r.body,
                  "frame.cal: 1200 x 900 pixels is more than the 1000000 this server decodes\n");
    }
    // The message names the size, yet nothing was decoded, so the size has to be known before the
    // pixels are unpacked.
    EXPECT_EQ(server.server().stats().decodes, 0u);
}

TEST(ServeCache, ConcurrentRequestsShareOneDecodeAndAChangedFileIsReadAgain) {
    TempDir dir;
    const std::string path = (dir.path() / "frame.cal").string();
    write(Destination::path(path), knownDrawing());
    RunningServer server(dir.path());
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    // Each client asks for another region, from x 0 to x 550, so what they share must be the
    // decoded image and not a finished answer.
    for (int i = 0; i < 12; ++i) {
        clients.emplace_back([&, i] {
            std::string target =
                "/iiif/frame.cal/" + std::to_string(i * 50) + ",0,100,100/max/0/default.png";
            ok += rawGet(server.port(), target).status == 200;
        });
    }
    // The counters are read only after all clients are done; earlier, some requests might not be
    // counted yet.
    for (std::thread &t : clients) {
        t.join();
    }
    EXPECT_EQ(ok.load(), 12);
    // However the threads interleave, one request decodes and the other 11 count as hits,
    // including those that arrive while the decoding is still going on.
    EXPECT_EQ(server.server().stats().decodes, 1u);
    EXPECT_EQ(server.server().stats().hits, 11u);

    // A new version of the file: all white now, and a day newer.
    write(Destination::path(path), makeImage(kWidth, kHeight));
    // Moving the time by a day makes the change visible however coarse the file system's times
    // are; a rewrite right after the first could otherwise carry the same time.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::hours(24));
    Response r = rawGet(server.port(), "/iiif/frame.cal/0,0,100,100/max/0/default.png");
    Png p;
    ASSERT_TRUE(decodePng(r.body, p));
    // This corner lay on the black frame of the old drawing, so a stale bitmap would give 0 here.
    EXPECT_EQ(p.at(0, 0), 255);
    EXPECT_EQ(server.server().stats().decodes, 2u);
    // The old version left the cache: one image's bitmap is held.
    EXPECT_EQ(server.server().stats().cachedBytes, uint64_t{(kWidth + 31) / 32 * 4} * kHeight);
}

TEST(ServeCache, AnImageLargerThanTheBudgetIsServedButNotKept) {
    TempDir dir;
    write(Destination::path((dir.path() / "frame.cal").string()), knownDrawing());
    serve::ServeOptions options;
    // Far less than the 136 800 bytes of the drawing's bitmap, so it can never fit.
    options.cacheBytes = 1000;
    RunningServer server(dir.path(), options);
    // The same request twice: with nothing kept, the second has to decode again, hence two decodes
    // below.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rawGet(server.port(), "/iiif/frame.cal/full/pct:10/0/default.png").status, 200);
    }
    EXPECT_EQ(server.server().stats().decodes, 2u);
    EXPECT_EQ(server.server().stats().cachedBytes, 0u);
}

// Connects and sends part of a request, or nothing; the socket stays open.
int idleClient(int port, const std::string &part) {
    // The caller owns the socket returned and has to close it; -1 means there was no connection.
    int fd = connectLoopback(port);
    if (fd < 0) {
        return -1;
    }
    // MSG_NOSIGNAL makes a send to a closed connection return an error; the signal it would raise
    // otherwise ends the test program by default.
    if (!part.empty()) {
        ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    }
    return fd;
}

TEST(ServeClients, SlowAndVanishingClientsDoNotHoldTheWorkers) {
    TempDir dir;
    write(Destination::path((dir.path() / "frame.cal").string()), knownDrawing());
    serve::ServeOptions options;
    // Only as many workers as there are silent clients below, so that no spare one can answer the
    // last request and hide a missing timeout.
    options.threads = 2;
    options.timeoutSeconds = 1;
    RunningServer server(dir.path(), options);
    // Two clients take both workers with half a request and then say
    // nothing more: only the read timeout frees the workers.
    int a = idleClient(server.port(), "GE");
    int b = idleClient(server.port(), "GET /iiif/frame.cal/info.json HTTP/1.1\r\nHo");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Clients that ask for a large answer and leave at once.
    for (int i = 0; i < 4; ++i) {
        // Closing at once makes the server write to a connection that is gone. It runs in this
        // process, so a write that raised an unhandled SIGPIPE would end all the tests.
        int c =
            idleClient(server.port(),
                       "GET /iiif/frame.cal/full/max/0/default.png HTTP/1.1\r\nHost: x\r\n\r\n");
        ::close(c);
    }
    // Once the idle ones time out, a real request is answered.
    Response r = rawGet(server.port(), "/iiif/frame.cal/info.json", "x", 8);
    EXPECT_EQ(r.status, 200);
    ::close(a);
    ::close(b);
}

TEST(ServeInstances, TwoInstancesAnswerTheSameRequestsIdentically) {
    TempDir dir;
    write(Destination::path((dir.path() / "frame.cal").string()), knownDrawing());
    write(Destination::path((dir.path() / "turned8.cal").string()), storedAs(knownDrawing(), 8));
    RunningServer first(dir.path());
    RunningServer second(dir.path());
    // Covers images, info.json, a redirect, refusals with 400 and 501, a viewer page and the
    // listing, since any of them could let something slip in that belongs to one instance.
    const char *targets[] = {
        "/iiif/frame.cal/info.json",
        "/iiif/turned8.cal",
        "/iiif/turned8.cal/info.json",
        "/iiif/frame.cal/0,0,512,512/512,/0/default.jpg",
        "/iiif/turned8.cal/512,512,512,388/pct:50/0/default.png",
        "/iiif/turned8.cal/full/!200,200/!90/bitonal.png",
        "/iiif/frame.cal/full/max/45/default.png",
        "/iiif/..%2Fx.cal/info.json",
        "/view/frame.cal",
        "/",
    };
    for (const char *target : targets) {
        SCOPED_TRACE(target);
        // Behind a load balancer both see the address the client used.
        Response a = rawGet(first.port(), target, "images.example.org");
        // Both are given the same host name; the instances listen on different ports, and
        // addresses built from those would differ.
        Response b = rawGet(second.port(), target, "images.example.org");
        // Two requests that both failed to get an answer would also compare equal, so that case is
        // ruled out first.
        EXPECT_NE(a.status, 0);
        // Compares the whole answer, headers included, so a header that depended on the instance
        // would fail here.
        EXPECT_EQ(a.raw, b.raw);
    }
    // Behind a proxy that rewrites the address, the instances are told the
    // public one.
    serve::ServeOptions behind;
    // Ends in a slash on purpose: the addresses expected below have a single slash at the joint.
    behind.baseUrl = "https://drawings.example.org/";
    RunningServer third(dir.path(), behind);
    // The host sent here is the internal one and must not show up in the id; the configured
    // address takes precedence over it.
    Response info = rawGet(third.port(), "/iiif/frame.cal/info.json", "backend.invalid:8182");
    EXPECT_EQ(nlohmann::json::parse(info.body)["id"],
              "https://drawings.example.org/iiif/frame.cal");
    // The redirect has to use the public address as well, or a client would be sent to a host it
    // cannot reach.
    EXPECT_EQ(rawGet(third.port(), "/iiif/frame.cal").headers["location"],
              "https://drawings.example.org/iiif/frame.cal/info.json");
}

}  // namespace
}  // namespace calsg4::testing
