// g4file.h - building format 129 files and requests for the tests.
#ifndef CALSG4_TESTS_G4TILED_G4FILE_H
#define CALSG4_TESTS_G4TILED_G4FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/filter.h"
#include "tests/testhost/testhost.h"

namespace g4test {

using testhost::Bytes;

// The 41 bytes of the header a 2544 x 3300 bitmap at 300 dpi gets.
inline const Bytes kWorkedExample = {
    0x80, 0x00, 0x00, 0x00, 0xe4, 0x0c, 0x3e, 0x01, 0x00, 0x00, 0x01, 0x24, 0x23, 0x00,
    0x0c, 0x01, 0x00, 0x00, 0xc0, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00,
    0x00, 0x01, 0x68, 0x45, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x2c, 0x01, 0x00};

struct Entry {
    uint8_t index;
    uint8_t flag;
    uint16_t byteCount;
};

// The fields of a hand-made file; the header record is filled as the
// system's own writer would, then the test changes what it needs.
struct G4File {
    uint16_t width = 1536;  // pixels, a multiple of 8
    uint16_t height = 512;
    uint8_t extentTiles = 1;
    int64_t dataOffset = -1;  // -1: 128 + 4 x (entries + extentTiles)
    uint32_t marker = 0x4568;
    uint16_t resolution = 300;  // little-endian, tag 0x80
    std::vector<Entry> entries;
    bool withData = true;  // append the tiles' bytes after the tables

    Bytes bytes() const {
        Bytes out(128, 0);
        out[0] = 0x80;
        out[4] = static_cast<uint8_t>(height);
        out[5] = static_cast<uint8_t>(height >> 8);
        const uint16_t rowBytes = static_cast<uint16_t>(width / 8);
        out[6] = static_cast<uint8_t>(rowBytes);
        out[7] = static_cast<uint8_t>(rowBytes >> 8);
        const int64_t start = dataOffset >= 0
                                  ? dataOffset
                                  : 128 + 4 * static_cast<int64_t>(entries.size() + extentTiles);
        const auto start32 = static_cast<uint32_t>(start);
        out[8] = static_cast<uint8_t>(start32 >> 24);
        out[9] = static_cast<uint8_t>(start32 >> 16);
        out[10] = static_cast<uint8_t>(start32 >> 8);
        out[11] = static_cast<uint8_t>(start32);
        out[26] = extentTiles;
        out[29] = 1;  // headerLevel 1, big-endian
        for (int k = 0; k < 4; ++k) {
            out[30 + k] = static_cast<uint8_t>(marker >> (8 * k));
        }
        out[36] = entries.size() <= 252 ? 4 : 6;
        out[38] = static_cast<uint8_t>(resolution);
        out[39] = static_cast<uint8_t>(resolution >> 8);
        uint32_t dataBytes = 0;
        for (const Entry &e : entries) {
            out.push_back(e.index);
            out.push_back(e.flag);
            out.push_back(static_cast<uint8_t>(e.byteCount));
            out.push_back(static_cast<uint8_t>(e.byteCount >> 8));
            dataBytes += e.byteCount;
        }
        out.resize(out.size() + 4u * extentTiles, 0);
        if (withData) {
            out.resize(out.size() + dataBytes, 0x33);
        }
        return out;
    }
};

// Names a parameterised case by its name field.
struct ByName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case> &info) const {
        return info.param.name;
    }
};

}  // namespace g4test

#endif  // CALSG4_TESTS_G4TILED_G4FILE_H
