// oda_fixture.h - what the tiled CALS tests share: a bitmap with save and
// load requests on the test host, BER element builders for crafted files,
// and the scan of a file without the text header.
#ifndef CALSG4_TESTS_ODA_ODA_FIXTURE_H
#define CALSG4_TESTS_ODA_ODA_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "host/kernel.h"
#include "oda/oda.h"
#include "tests/testhost/host_fixture.h"
#include "tests/testhost/testhost.h"

namespace odatest {

using testhost::Bytes;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

inline Bytes zeros(size_t n) {
    return Bytes(n, 0);
}

inline uint32_t be32(const Bytes &b, size_t at) {
    return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) |
           (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}

inline Bytes be32Bytes(uint32_t v) {
    return bytes({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                  static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}

// How an element's length is written.
enum class Form { Short, Long1, Long2, Long3, Long4, Indefinite };

// tag, length in the form asked, content (and 00 00 after an indefinite one).
inline Bytes element(uint8_t tag, const Bytes &content, Form form = Form::Short) {
    Bytes out{tag};
    uint32_t n = static_cast<uint32_t>(content.size());
    int lengthBytes = 0;
    switch (form) {
        case Form::Short:
            EXPECT_LT(n, 0x80u) << "too long for the short form";
            out.push_back(static_cast<uint8_t>(n));
            break;
        case Form::Long1:
            lengthBytes = 1;
            break;
        case Form::Long2:
            lengthBytes = 2;
            break;
        case Form::Long3:
            lengthBytes = 3;
            break;
        case Form::Long4:
            lengthBytes = 4;
            break;
        case Form::Indefinite:
            out.push_back(0x80);
            break;
    }
    if (lengthBytes > 0) {
        out.push_back(static_cast<uint8_t>(0x80 + lengthBytes));
        for (int i = lengthBytes - 1; i >= 0; --i) {
            out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        }
    }
    out.insert(out.end(), content.begin(), content.end());
    if (form == Form::Indefinite) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// n directory entries 02 01 02.
inline Bytes directory(int64_t n) {
    Bytes out;
    for (int64_t i = 0; i < n; ++i) {
        out.insert(out.end(), {0x02, 0x01, 0x02});
    }
    return out;
}

// A tile element with `size` bytes of coded data (the placeholder pattern
// of tile `tile`).
inline Bytes tileElement(int32_t size, Form form = Form::Long4, int32_t tile = 0) {
    Bytes data(static_cast<size_t>(size));
    for (int32_t k = 0; k < size; ++k) {
        data[static_cast<size_t>(k)] = testhost::placeholderByte(tile, k);
    }
    return element(0x04, data, form);
}

// The 2048-byte text header of a tiled file: the loader skips it, the
// reader takes the size from it.
inline Bytes textHeader(int32_t width, int32_t height) {
    std::vector<std::string> texts = {
        "srcdocid: NONE",
        "dstdocid: NONE",
        "txtfilid: NONE",
        "figid: NONE",
        "srcgph: NONE",
        "doccls: UNCLASS",
        "rtype: 2",
        "rorient: 000,270",
        "rpelcnt: " + std::to_string(width) + "," + std::to_string(height),
        "rdensty: 0200",
        "notes: NONE"};
    Bytes out;
    for (const std::string &t : texts) {
        Bytes r(t.begin(), t.end());
        r.resize(128, ' ');
        out.insert(out.end(), r.begin(), r.end());
    }
    out.resize(2048, ' ');
    return out;
}

// The block as the writer lays it out, from its first byte to the [9]
// header (block offsets 0..354), with width and height filled in; the
// lengths of [3] and the SET are left as the templates hold them (no reader
// uses them).
inline Bytes blockUpToDirectory(int32_t width, int32_t height) {
    Bytes out(ODA_HEAD_TEMPLATE, ODA_HEAD_TEMPLATE + kOdaHeadSize);
    out.insert(out.end(), ODA_TILING_TEMPLATE, ODA_TILING_TEMPLATE + 56);
    for (size_t at : {21u, 273u, 329u}) {
        Bytes w = be32Bytes(static_cast<uint32_t>(width));
        std::copy(w.begin(), w.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (size_t at : {27u, 279u, 335u}) {
        Bytes h = be32Bytes(static_cast<uint32_t>(height));
        std::copy(h.begin(), h.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

// The host fixture with a 512 x 512 bitmap at 200 dpi saved as format 130,
// and the handles a test opens, closed before the fixture checks that
// nothing is left allocated or open.
class OdaTest : public testhost::HostTest {
  protected:
    void SetUp() override {
        testhost::HostTest::SetUp();
        bitmap.width = 512;
        bitmap.height = 512;
        bitmap.resolution = 200;
        save.formatId = FMT_CALS_TILED;
    }

    void TearDown() override {
        closeAll();
        testhost::HostTest::TearDown();
    }

    // A fresh empty file opened for writing; closed at the end of the test.
    HostFile createOutput() { return openWith(kOutName, {}); }

    // A file holding the bytes, opened as a host would.
    HostFile openWith(const std::string &name, Bytes content) {
        testhost::putFile(name, std::move(content));
        HostFile file = testhost::openHandle(name);
        EXPECT_GE(file, 0);
        handles.push_back(file);
        return file;
    }

    void closeAll() {
        for (HostFile file : handles) {
            testhost::closeHandle(file);
        }
        handles.clear();
    }

    // Saves the bitmap with the codec writing the given tile sizes; returns
    // the file's bytes (empty when the save failed).
    Bytes saveWith(std::vector<int32_t> tileSizes) {
        testhost::setTileBytes(std::move(tileSizes));
        HostFile file = createOutput();
        int result = saveTiledCals(&save, file);
        EXPECT_EQ(result, FLT_OK);
        closeAll();
        return result == FLT_OK ? testhost::fileBytes(kOutName) : Bytes{};
    }

    // Loads a file with the text header, the descriptor as the text reader
    // leaves it for the given size.
    int loadWithHeader(const Bytes &content, int32_t width, int32_t height) {
        HostFile file = openWith(kInName, content);
        ImageDescriptor descriptor{};
        descriptor.format = FMT_CALS;
        descriptor.width = width;
        descriptor.height = height;
        descriptor.bitsPerPixel = 1;
        descriptor.xResolution = 200;
        descriptor.yResolution = 200;
        int result = loadTiledCals(&load, &descriptor, file, CALS_LAYOUT_TILED);
        closeAll();
        return result;
    }

    // The scan of a file without the text header, as the CALS reader starts
    // it: the descriptor in its starting state, eight bytes read from 0.
    int scan(HostFile file, ImageDescriptor *descriptor, CalsLayout *layout) {
        *descriptor = ImageDescriptor{};
        descriptor->format = FMT_CALS;
        descriptor->bitsPerPixel = 1;
        uint8_t first8[8] = {};
        hostFileSeek(file, 0, HOST_SEEK_SET);
        if (hostFileRead(file, first8, 8) != 8) {
            return FLT_E_READ;
        }
        return scanHeaderlessOda(file, descriptor, layout, first8);
    }

    // The one codec call of a load or save.
    const testhost::CodecCall &onlyCall() {
        EXPECT_EQ(testhost::codecCalls().size(), 1u);
        return testhost::codecCalls().back();
    }

    static constexpr const char *kOutName = "out.cg4";
    static constexpr const char *kInName = "in.cg4";
    std::vector<HostFile> handles;
};

}  // namespace odatest

#endif  // CALSG4_TESTS_ODA_ODA_FIXTURE_H
