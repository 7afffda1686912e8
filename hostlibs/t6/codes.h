// codes.h - the Group 4 code words and the lookup tables built from them at
// compile time. Internal to the coder (decode.cpp, encode.cpp).
//
// The only hand-written data here is the list of code words itself, as the
// bit strings of the modified Huffman and two-dimensional code tables. Every
// lookup table is generated from those strings by constexpr code, which
// also refuses (fails to compile) any list in which one code word is a
// prefix of another or a code word is longer than its table's index.
//
// The two-dimensional modes, as they sit in the stream (most significant
// bit first):
//
//   reference line  . . . . . b1. . . . b2. . . .
//   coding line     . . a0. . . . . a1. . . a2. .
//
//   a0: the element coding starts from (an imaginary white one before the
//   line at first); a1, a2: the next two changing elements of the coding
//   line; b1: the first changing element of the line above right of a0 and
//   of the colour opposite to a0's; b2: the one after b1.
//
//   pass        0001                          b2 < a1: a0 moves to b2
//   vertical    1        V0   a1 = b1         |a1 - b1| <= 3: a0 moves to a1,
//               011      VR1  a1 = b1 + 1     the colour changes
//               000011   VR2  a1 = b1 + 2
//               0000011  VR3  a1 = b1 + 3
//               010      VL1  a1 = b1 - 1
//               000010   VL2  a1 = b1 - 2
//               0000010  VL3  a1 = b1 - 3
//   horizontal  001 + run(a0..a1) + run(a1..a2)   in the colours of a0 and a1;
//                                                  a0 moves to a2
//   extension   0000001 xxx   xxx = 111 is the uncompressed mode
//   EOFB        000000000001 000000000001   end of the block
//
// A run is coded as make-up codes (multiples of 64; 2560 repeated for runs
// of 2560 and more) followed by one terminating code (0 to 63).
//
// Table packing:
//   run decode tables (kWhiteDecode, 12-bit index; kBlackDecode, 13-bit
//   index): uint16_t entry = run << 4 | code length. A run of 64 or more is
//   a make-up code. kNoRunCode (run 4095, length 0): no code word starts
//   with these bits; it compares above every terminating code, so that one
//   test (entry < 64 << 4) finds the common case.
//   mode decode table (kModeDecode, 7-bit index): uint8_t entry =
//   mode << 3 | code length, with the Mode values below.
//   run pair decode tables (kPairDecode, 12-bit index): both runs of a
//   horizontal code when both are terminating codes, see below.
//   encode tables: RunCode {bits, length}, bits right-aligned.
#ifndef CALSG4_HOSTLIBS_T6_CODES_H
#define CALSG4_HOSTLIBS_T6_CODES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace t6::codes {

struct CodeWord {
    int32_t value;     // run length, or Mode for the mode codes
    const char *bits;  // the code word, most significant bit first
};

// White terminating (0-63) and make-up (64-1728) codes.
inline constexpr CodeWord kWhiteCodes[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},
    {4, "1011"},         {5, "1100"},         {6, "1110"},         {7, "1111"},
    {8, "10011"},        {9, "10100"},        {10, "00111"},       {11, "01000"},
    {12, "001000"},      {13, "000011"},      {14, "110100"},      {15, "110101"},
    {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},
    {24, "0101000"},     {25, "0101011"},     {26, "0010011"},     {27, "0100100"},
    {28, "0011000"},     {29, "00000010"},    {30, "00000011"},    {31, "00011010"},
    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},    {35, "00010100"},
    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},
    {44, "00101101"},    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},
    {48, "00001011"},    {49, "01010010"},    {50, "01010011"},    {51, "01010100"},
    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},    {55, "01011000"},
    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},
    {320, "00110110"},   {384, "00110111"},   {448, "01100100"},   {512, "01100101"},
    {576, "01101000"},   {640, "01100111"},   {704, "011001100"},  {768, "011001101"},
    {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
};

// Black terminating (0-63) and make-up (64-1728) codes.
inline constexpr CodeWord kBlackCodes[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Make-up codes 1792-2560, shared by both colours.
inline constexpr CodeWord kExtendedMakeUpCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// The two-dimensional modes. The vertical modes come first, so that
// a1 = b1 + (mode - kV0).
enum Mode : uint8_t {
    kVL3,         // 0000010
    kVL2,         // 000010
    kVL1,         // 010
    kV0,          // 1
    kVR1,         // 011
    kVR2,         // 000011
    kVR3,         // 0000011
    kPass,        // 0001
    kHorizontal,  // 001
    kExtension,   // 0000001, then three bits naming the extension
    kZeros,       // 0000000: the start of EOFB, or no code at all
};

inline constexpr CodeWord kModeCodes[] = {
    {kVL3, "0000010"},    {kVL2, "000010"},        {kVL1, "010"},       {kV0, "1"},
    {kVR1, "011"},        {kVR2, "000011"},        {kVR3, "0000011"},   {kPass, "0001"},
    {kHorizontal, "001"}, {kExtension, "0000001"}, {kZeros, "0000000"},
};

inline constexpr int kWhiteBits = 12;  // longest white code word
inline constexpr int kBlackBits = 13;  // longest black code word
inline constexpr int kModeBits = 7;    // longest mode code word

inline constexpr uint32_t kEofb = 0x001001;  // 000000000001 000000000001, 24 bits
inline constexpr int kEofbBits = 24;
inline constexpr uint32_t kUncompressedExtension = 0x7;  // 0000001 111: xxx = 111

inline constexpr int kMaxMakeUp = 2560;  // repeated for longer runs

inline constexpr uint16_t kNoRunCode = 4095 << 4;  // a run table entry that is no code

constexpr int codeLength(const char *bits) {
    int n = 0;
    while (bits[n] != '\0') {
        if (bits[n] != '0' && bits[n] != '1')
            throw "a code word holds a character other than 0/1";
        ++n;
    }
    return n;
}

constexpr uint32_t codeBits(const char *bits) {
    uint32_t v = 0;
    for (int i = 0; bits[i] != '\0'; ++i)
        v = v << 1 | uint32_t(bits[i] - '0');
    return v;
}

// Fills the entries of a (1 << B)-entry table for every index that starts
// with one of the code words; a second code word on the same entry means
// the list is not prefix-free, and stops the compilation.
template <int B, typename Entry, size_t N>
constexpr void fillDecode(std::array<Entry, size_t(1) << B> &t, const CodeWord (&list)[N],
                          int valueShift, int lengthBits, Entry empty = 0) {
    for (const CodeWord &c : list) {
        const int len = codeLength(c.bits);
        if (len < 1 || len > B || len >= (1 << lengthBits))
            throw "code word too long";
        const uint32_t first = codeBits(c.bits) << (B - len);
        const uint32_t count = uint32_t(1) << (B - len);
        for (uint32_t k = 0; k < count; ++k) {
            if (t[first + k] != empty)
                throw "one code word is a prefix of another";
            t[first + k] = Entry(uint32_t(c.value) << valueShift | uint32_t(len));
        }
    }
}

template <int B, size_t N>
constexpr std::array<uint16_t, size_t(1) << B> makeRunDecode(const CodeWord (&list)[N]) {
    std::array<uint16_t, size_t(1) << B> t{};
    t.fill(kNoRunCode);
    fillDecode<B>(t, list, 4, 4, kNoRunCode);
    fillDecode<B>(t, kExtendedMakeUpCodes, 4, 4, kNoRunCode);
    return t;
}

constexpr std::array<uint8_t, 1 << kModeBits> makeModeDecode() {
    std::array<uint8_t, 1 << kModeBits> t{};
    fillDecode<kModeBits>(t, kModeCodes, 3, 3);
    for (uint8_t e : t)
        if (e == 0)
            throw "the mode codes leave a 7-bit pattern undefined";
    return t;
}

inline constexpr auto kWhiteDecode = makeRunDecode<kWhiteBits>(kWhiteCodes);
inline constexpr auto kBlackDecode = makeRunDecode<kBlackBits>(kBlackCodes);
inline constexpr auto kModeDecode = makeModeDecode();

struct RunCode {
    uint16_t bits;    // right-aligned
    uint16_t length;  // in bits
};

// The two runs of a horizontal code in one lookup, where both are
// terminating codes (0 to 63) that fit kPairBits together: the common case
// in dense content (noise, halftones), whose runs are short. Indexed by the
// bits after the mode code 001; uint16_t entry = first run << 10 | second
// run << 4 | their code length (1 to 12), 0 where the bits start no such
// pair. kPairDecode[0] holds white-black pairs, kPairDecode[1] black-white.
inline constexpr int kPairBits = 12;

// The terminating codes of one colour by run (0 to 63).
template <size_t N>
constexpr std::array<RunCode, 64> terminatingCodes(const CodeWord (&list)[N]) {
    std::array<RunCode, 64> t{};
    for (const CodeWord &c : list)
        if (c.value < 64)
            t[size_t(c.value)] = RunCode{uint16_t(codeBits(c.bits)), uint16_t(codeLength(c.bits))};
    return t;
}

template <size_t N1, size_t N2>
constexpr std::array<uint16_t, size_t(1) << kPairBits> makePairDecode(
    const CodeWord (&firsts)[N1], const CodeWord (&seconds)[N2]) {
    const std::array<RunCode, 64> a = terminatingCodes(firsts);
    const std::array<RunCode, 64> b = terminatingCodes(seconds);
    std::array<uint16_t, size_t(1) << kPairBits> t{};
    for (uint32_t r1 = 0; r1 < 64; ++r1) {
        for (uint32_t r2 = 0; r2 < 64; ++r2) {
            const int len = a[r1].length + b[r2].length;
            if (len > kPairBits)
                continue;
            const uint32_t bits = uint32_t(a[r1].bits) << b[r2].length | b[r2].bits;
            const uint32_t first = bits << (kPairBits - len);
            for (uint32_t k = 0; k < (uint32_t(1) << (kPairBits - len)); ++k) {
                if (t[first + k] != 0)
                    throw "one pair of code words is a prefix of another";
                t[first + k] = uint16_t(r1 << 10 | r2 << 4 | uint32_t(len));
            }
        }
    }
    return t;
}

inline constexpr std::array<std::array<uint16_t, size_t(1) << kPairBits>, 2> kPairDecode = {
    makePairDecode(kWhiteCodes, kBlackCodes), makePairDecode(kBlackCodes, kWhiteCodes)};

// Encode tables of one colour: terminating codes 0-63, then make-up codes
// 64, 128, ..., 2560 at index 63 + run / 64.
inline constexpr int kRunCodeCount = 64 + kMaxMakeUp / 64;

template <size_t N>
constexpr std::array<RunCode, kRunCodeCount> makeRunEncode(const CodeWord (&list)[N]) {
    std::array<RunCode, kRunCodeCount> t{};
    auto add = [&t](const CodeWord &c) {
        const int index = c.value < 64 ? c.value : 63 + c.value / 64;
        if (t[size_t(index)].length != 0)
            throw "a run has two code words";
        t[size_t(index)] = RunCode{uint16_t(codeBits(c.bits)), uint16_t(codeLength(c.bits))};
    };
    for (const CodeWord &c : list)
        add(c);
    for (const CodeWord &c : kExtendedMakeUpCodes)
        add(c);
    for (const RunCode &r : t)
        if (r.length == 0)
            throw "a run has no code word";
    return t;
}

inline constexpr auto kWhiteEncode = makeRunEncode(kWhiteCodes);
inline constexpr auto kBlackEncode = makeRunEncode(kBlackCodes);

// Vertical mode code words by a1 - b1 + 3.
inline constexpr std::array<RunCode, 7> makeVerticalEncode() {
    std::array<RunCode, 7> t{};
    for (const CodeWord &c : kModeCodes)
        if (c.value <= kVR3)
            t[size_t(c.value)] = RunCode{uint16_t(codeBits(c.bits)), uint16_t(codeLength(c.bits))};
    return t;
}
inline constexpr auto kVerticalEncode = makeVerticalEncode();

inline constexpr uint32_t kPassCode = codeBits(kModeCodes[kPass].bits);  // 0001
inline constexpr int kPassBits = codeLength(kModeCodes[kPass].bits);
inline constexpr uint32_t kHorizontalCode = codeBits(kModeCodes[kHorizontal].bits);  // 001
inline constexpr int kHorizontalBits = codeLength(kModeCodes[kHorizontal].bits);

}  // namespace t6::codes

#endif  // CALSG4_HOSTLIBS_T6_CODES_H
