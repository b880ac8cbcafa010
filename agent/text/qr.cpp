#include "text/qr.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace lirvano {
namespace {

constexpr int minVersion = 1;
constexpr int maxVersion = 40;

// ISO/IEC 18004 Table 9, indexed [level][version] (index 0 unused): error correction
// codewords per block and number of blocks. The data codewords follow from the symbol's
// capacity, so the table of data lengths need not be carried too.
constexpr std::int8_t eccPerBlock[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr std::int8_t blockCount[4][41] = {
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};

int levelIndex(qrLevel level) { return static_cast<int>(level); }

// The two bits the format information uses for each level (they are not in L, M, Q, H order).
int levelFormatBits(qrLevel level) {
    switch (level) {
        case qrLevel::L: return 1;
        case qrLevel::M: return 0;
        case qrLevel::Q: return 3;
        case qrLevel::H: return 2;
    }
    return 0;
}

int sizeOf(int version) { return 17 + 4 * version; }

int alignmentCountPerSide(int version) { return version == 1 ? 0 : version / 7 + 2; }

// Centres of the alignment patterns along one axis (Annex E). They are evenly spaced from the
// last one (7 modules in from the far edge) back towards 6, with an even step; version 32 is
// the one place where the standard's step differs from the rounded-up even spacing.
std::vector<int> alignmentCentres(int version) {
    const int count = alignmentCountPerSide(version);
    if (count == 0) return {};
    const int last = sizeOf(version) - 7;
    const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> centres(static_cast<std::size_t>(count));
    centres[0] = 6;
    for (int i = count - 1, centre = last; i >= 1; --i, centre -= step) centres[static_cast<std::size_t>(i)] = centre;
    return centres;
}

// Modules left for codewords once every function pattern is drawn: finders with separators
// (3 x 64), format information and the dark module (31), timing rows (2 x (size - 16)),
// alignment patterns (25 each, less the 5 modules of those that sit on a timing row), and
// from version 7 the two version information blocks (36).
int dataModules(int version) {
    const int size = sizeOf(version);
    int modules = size * size - 3 * 64 - 31 - 2 * (size - 16);
    const int n = alignmentCountPerSide(version);
    if (n > 0) modules -= 25 * (n * n - 3) - 5 * 2 * (n - 2);
    if (version >= 7) modules -= 36;
    return modules;
}

int totalCodewords(int version) { return dataModules(version) / 8; }

int dataCodewords(int version, qrLevel level) {
    const int l = levelIndex(level);
    return totalCodewords(version) - eccPerBlock[l][version] * blockCount[l][version];
}

// ---- segment ------------------------------------------------------------------------------

enum class segmentMode { numeric, alphanumeric, byte };

constexpr std::string_view alphanumericSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

int alphanumericValue(char c) {
    const auto at = alphanumericSet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

segmentMode mostCompactMode(std::string_view content) {
    const bool digits = std::all_of(content.begin(), content.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) return segmentMode::numeric;
    const bool alnum = std::all_of(content.begin(), content.end(), [](char c) { return alphanumericValue(c) >= 0; });
    return alnum ? segmentMode::alphanumeric : segmentMode::byte;
}

int modeIndicator(segmentMode mode) {
    switch (mode) {
        case segmentMode::numeric: return 0x1;
        case segmentMode::alphanumeric: return 0x2;
        case segmentMode::byte: return 0x4;
    }
    return 0;
}

// Width of the character count field, which grows at versions 10 and 27.
int countBits(segmentMode mode, int version) {
    const int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    static constexpr int widths[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
    return widths[static_cast<int>(mode)][band];
}

std::size_t payloadBits(segmentMode mode, std::size_t length) {
    switch (mode) {
        case segmentMode::numeric: return length / 3 * 10 + (length % 3 == 2 ? 7 : length % 3 == 1 ? 4 : 0);
        case segmentMode::alphanumeric: return length / 2 * 11 + (length % 2) * 6;
        case segmentMode::byte: return length * 8;
    }
    return 0;
}

class bitBuffer {
public:
    void append(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1U) != 0);
    }
    std::size_t size() const { return bits_.size(); }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(bits_.size() / 8, 0);
        for (std::size_t i = 0; i < out.size() * 8; ++i)
            if (bits_[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80U >> (i % 8)));
        return out;
    }

private:
    std::vector<bool> bits_;
};

void appendPayload(bitBuffer& bits, segmentMode mode, std::string_view content) {
    const auto digit = [&](std::size_t i) { return static_cast<std::uint32_t>(content[i] - '0'); };
    const auto alnum = [&](std::size_t i) { return static_cast<std::uint32_t>(alphanumericValue(content[i])); };
    switch (mode) {
        case segmentMode::numeric:
            for (std::size_t i = 0; i < content.size(); i += 3) {
                const std::size_t n = std::min<std::size_t>(3, content.size() - i);
                std::uint32_t value = 0;
                for (std::size_t k = 0; k < n; ++k) value = value * 10 + digit(i + k);
                bits.append(value, static_cast<int>(n * 3 + 1));
            }
            break;
        case segmentMode::alphanumeric:
            for (std::size_t i = 0; i < content.size(); i += 2) {
                if (i + 1 < content.size()) bits.append(alnum(i) * 45 + alnum(i + 1), 11);
                else bits.append(alnum(i), 6);
            }
            break;
        case segmentMode::byte:
            for (char c : content) bits.append(static_cast<unsigned char>(c), 8);
            break;
    }
}

int smallestVersion(segmentMode mode, std::size_t length, qrLevel level) {
    for (int version = minVersion; version <= maxVersion; ++version) {
        const int count = countBits(mode, version);
        if (length >= (std::size_t{1} << count)) continue;
        const std::size_t needed = 4 + static_cast<std::size_t>(count) + payloadBits(mode, length);
        if (needed <= static_cast<std::size_t>(dataCodewords(version, level)) * 8) return version;
    }
    return 0;
}

// Mode, count, payload, then the terminator, zero bits to a byte boundary and the alternating
// pad codewords up to the version's data capacity.
std::vector<std::uint8_t> dataCodewordsFor(std::string_view content, segmentMode mode, int version, qrLevel level) {
    bitBuffer bits;
    bits.append(static_cast<std::uint32_t>(modeIndicator(mode)), 4);
    bits.append(static_cast<std::uint32_t>(content.size()), countBits(mode, version));
    appendPayload(bits, mode, content);
    const std::size_t capacity = static_cast<std::size_t>(dataCodewords(version, level)) * 8;
    bits.append(0, static_cast<int>(std::min<std::size_t>(4, capacity - bits.size())));
    bits.append(0, static_cast<int>((8 - bits.size() % 8) % 8));
    for (std::uint32_t pad = 0xEC; bits.size() < capacity; pad ^= 0xEC ^ 0x11) bits.append(pad, 8);
    return bits.bytes();
}

// ---- Reed-Solomon over GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1 ---------------

struct galoisField {
    std::array<std::uint8_t, 512> exp{};  // doubled so a product's exponent sum needs no modulo
    std::array<int, 256> log{};
    constexpr galoisField() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x);
            log[static_cast<std::size_t>(x)] = i;
            x <<= 1;
            if (x & 0x100) x ^= 0x11D;
        }
        for (int i = 255; i < 512; ++i) exp[static_cast<std::size_t>(i)] = exp[static_cast<std::size_t>(i - 255)];
    }
    constexpr std::uint8_t multiply(std::uint8_t a, std::uint8_t b) const {
        if (a == 0 || b == 0) return 0;
        return exp[static_cast<std::size_t>(log[a] + log[b])];
    }
};
constexpr galoisField gf;

// Coefficients of (x - a^0)(x - a^1)...(x - a^(degree-1)), highest power first, the leading 1
// left out.
std::vector<std::uint8_t> generatorPolynomial(int degree) {
    std::vector<std::uint8_t> poly(static_cast<std::size_t>(degree), 0);
    poly.back() = 1;  // the constant polynomial 1, aligned to the low end
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        // poly = poly * (x - root), keeping the implicit leading term.
        for (std::size_t j = 0; j < poly.size(); ++j) {
            poly[j] = gf.multiply(poly[j], root);
            if (j + 1 < poly.size()) poly[j] ^= poly[j + 1];
        }
        root = gf.multiply(root, 2);
    }
    return poly;
}

std::vector<std::uint8_t> eccCodewords(const std::uint8_t* data, std::size_t length,
                                       const std::vector<std::uint8_t>& generator) {
    std::vector<std::uint8_t> remainder(generator.size(), 0);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t factor = data[i] ^ remainder.front();
        std::rotate(remainder.begin(), remainder.begin() + 1, remainder.end());
        remainder.back() = 0;
        for (std::size_t j = 0; j < remainder.size(); ++j) remainder[j] ^= gf.multiply(generator[j], factor);
    }
    return remainder;
}

// Splits the data into the level's blocks (the later ones one codeword longer when the
// division is uneven), adds each block's error correction, and interleaves codeword by
// codeword: all data first, then all error correction.
std::vector<std::uint8_t> interleavedCodewords(const std::vector<std::uint8_t>& data, int version, qrLevel level) {
    const int l = levelIndex(level);
    const std::size_t blocks = static_cast<std::size_t>(blockCount[l][version]);
    const std::size_t ecc = static_cast<std::size_t>(eccPerBlock[l][version]);
    const std::size_t total = static_cast<std::size_t>(totalCodewords(version));
    const std::size_t shortBlocks = blocks - total % blocks;
    const std::size_t shortData = total / blocks - ecc;
    const auto generator = generatorPolynomial(static_cast<int>(ecc));

    std::vector<std::size_t> starts, lengths;
    std::vector<std::vector<std::uint8_t>> eccs;
    for (std::size_t b = 0, start = 0; b < blocks; ++b) {
        const std::size_t length = shortData + (b < shortBlocks ? 0 : 1);
        starts.push_back(start);
        lengths.push_back(length);
        eccs.push_back(eccCodewords(data.data() + start, length, generator));
        start += length;
    }
    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (std::size_t i = 0; i <= shortData; ++i)
        for (std::size_t b = 0; b < blocks; ++b)
            if (i < lengths[b]) out.push_back(data[starts[b] + i]);
    for (std::size_t i = 0; i < ecc; ++i)
        for (std::size_t b = 0; b < blocks; ++b) out.push_back(eccs[b][i]);
    return out;
}

// ---- the module matrix --------------------------------------------------------------------

// Bytes rather than std::vector<bool>: the mask search reads every module many times.
class matrix {
public:
    explicit matrix(int size)
        : size_(size),
          dark_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0),
          function_(dark_.size(), 0) {}

    int size() const { return size_; }
    bool dark(int x, int y) const { return dark_[index(x, y)] != 0; }
    bool isFunction(int x, int y) const { return function_[index(x, y)] != 0; }
    void setFunction(int x, int y, bool isDark) {
        dark_[index(x, y)] = isDark;
        function_[index(x, y)] = 1;
    }
    void setData(int x, int y, bool isDark) { dark_[index(x, y)] = isDark; }
    void flip(int x, int y) { dark_[index(x, y)] ^= 1; }
    const std::vector<std::uint8_t>& modules() const { return dark_; }

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(size_) + static_cast<std::size_t>(x);
    }
    int size_;
    std::vector<std::uint8_t> dark_;
    std::vector<std::uint8_t> function_;
};

bool inside(const matrix& m, int x, int y) { return x >= 0 && y >= 0 && x < m.size() && y < m.size(); }

// A finder pattern centred at (cx, cy) with its light separator ring, clipped to the symbol.
void drawFinder(matrix& m, int cx, int cy) {
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
            const int ring = std::max(std::abs(dx), std::abs(dy));
            if (inside(m, cx + dx, cy + dy)) m.setFunction(cx + dx, cy + dy, ring != 2 && ring != 4);
        }
}

void drawAlignment(matrix& m, int cx, int cy) {
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) m.setFunction(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
}

// BCH(15,5) with generator 0x537, masked with 0x5412 so that no format word is all light.
int formatWord(qrLevel level, int mask) {
    const int data = levelFormatBits(level) << 3 | mask;
    int remainder = data;
    for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    return (data << 10 | (remainder & 0x3FF)) ^ 0x5412;
}

// Bit 0 is the least significant bit of the word; bits 0..7 run down column 8 by the top-left
// finder (skipping the timing row) and bits 8..14 along row 8 leftwards. The second copy
// splits between the other two finders.
void drawFormat(matrix& m, qrLevel level, int mask) {
    const int word = formatWord(level, mask);
    const auto bit = [word](int i) { return ((word >> i) & 1) != 0; };
    const int size = m.size();
    for (int i = 0; i <= 5; ++i) m.setFunction(8, i, bit(i));
    m.setFunction(8, 7, bit(6));
    m.setFunction(8, 8, bit(7));
    m.setFunction(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) m.setFunction(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i) m.setFunction(size - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) m.setFunction(8, size - 15 + i, bit(i));
    m.setFunction(8, size - 8, true);  // the dark module, always dark
}

// BCH(18,6) with generator 0x1F25, in the 6 x 3 blocks beside the top-right and bottom-left
// finders.
void drawVersion(matrix& m, int version) {
    if (version < 7) return;
    int remainder = version;
    for (int i = 0; i < 12; ++i) remainder = (remainder << 1) ^ ((remainder >> 11) * 0x1F25);
    const int word = version << 12 | (remainder & 0xFFF);
    for (int i = 0; i < 18; ++i) {
        const bool bit = ((word >> i) & 1) != 0;
        const int a = m.size() - 11 + i % 3;
        const int b = i / 3;
        m.setFunction(a, b, bit);
        m.setFunction(b, a, bit);
    }
}

void drawFunctionPatterns(matrix& m, int version, qrLevel level) {
    const int size = m.size();
    for (int i = 0; i < size; ++i) {
        m.setFunction(6, i, i % 2 == 0);
        m.setFunction(i, 6, i % 2 == 0);
    }
    drawFinder(m, 3, 3);
    drawFinder(m, size - 4, 3);
    drawFinder(m, 3, size - 4);
    const auto centres = alignmentCentres(version);
    const std::size_t n = centres.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const bool underFinder = (i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0);
            if (!underFinder) drawAlignment(m, centres[i], centres[j]);
        }
    drawFormat(m, level, 0);  // reserves the format area; redrawn once the mask is chosen
    drawVersion(m, version);
}

// Codeword bits, most significant first, in two-module-wide columns from the right edge,
// alternately upwards and downwards, stepping over the vertical timing column. Remainder bits
// past the last codeword stay light (the mask still applies to them).
void placeCodewords(matrix& m, const std::vector<std::uint8_t>& codewords) {
    const std::size_t totalBits = codewords.size() * 8;
    std::size_t next = 0;
    bool upwards = true;
    for (int right = m.size() - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;
        for (int step = 0; step < m.size(); ++step) {
            const int y = upwards ? m.size() - 1 - step : step;
            for (int x = right; x >= right - 1; --x) {
                if (m.isFunction(x, y)) continue;
                const bool bit = next < totalBits && ((codewords[next / 8] >> (7 - next % 8)) & 1) != 0;
                m.setData(x, y, bit);
                ++next;
            }
        }
        upwards = !upwards;
    }
}

constexpr bool maskCondition(int mask, int x, int y) {
    switch (mask) {
        case 0: return (x + y) % 2 == 0;
        case 1: return y % 2 == 0;
        case 2: return x % 3 == 0;
        case 3: return (x + y) % 3 == 0;
        case 4: return (y / 2 + x / 3) % 2 == 0;
        case 5: return x * y % 2 + x * y % 3 == 0;
        case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
        case 7: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
    return false;
}

template <int mask>
void flipWhereMasked(matrix& m) {
    for (int y = 0; y < m.size(); ++y)
        for (int x = 0; x < m.size(); ++x)
            if (!m.isFunction(x, y) && maskCondition(mask, x, y)) m.flip(x, y);
}

// Applying a mask twice undoes it, which lets the mask search work on one matrix. The mask is
// a template argument so that its condition folds into the loop.
void applyMask(matrix& m, int mask) {
    switch (mask) {
        case 0: return flipWhereMasked<0>(m);
        case 1: return flipWhereMasked<1>(m);
        case 2: return flipWhereMasked<2>(m);
        case 3: return flipWhereMasked<3>(m);
        case 4: return flipWhereMasked<4>(m);
        case 5: return flipWhereMasked<5>(m);
        case 6: return flipWhereMasked<6>(m);
        case 7: return flipWhereMasked<7>(m);
    }
}

// ---- penalty (ISO/IEC 18004 7.8.3) ---------------------------------------------------------

constexpr std::size_t linePad = 4;

// One row or column with linePad light modules on either side, standing for the quiet zone.
// N1: 3 + (run - 5) for every run of five or more same-coloured modules in the symbol.
// N3: 40 for every 1:1:3:1:1 dark-light-dark-light-dark pattern with four light modules on
// one side (40 more when both sides are light).
int linePenalty(const std::vector<std::uint8_t>& padded) {
    const std::size_t end = padded.size() - linePad;
    int score = 0;
    std::size_t run = 1;
    for (std::size_t i = linePad + 1; i <= end; ++i) {
        if (i < end && padded[i] == padded[i - 1]) {
            ++run;
            continue;
        }
        if (run >= 5) score += 3 + static_cast<int>(run - 5);
        run = 1;
    }
    const auto light4 = [&](std::size_t from) {
        return (padded[from] | padded[from + 1] | padded[from + 2] | padded[from + 3]) == 0;
    };
    for (std::size_t s = linePad; s + 7 <= end; ++s) {
        const std::uint8_t* p = padded.data() + s;
        if (!(p[0] && !p[1] && p[2] && p[3] && p[4] && !p[5] && p[6])) continue;
        if (light4(s - 4)) score += 40;
        if (light4(s + 7)) score += 40;
    }
    return score;
}

int penalty(const matrix& m) {
    const int size = m.size();
    int score = 0;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(size) + 2 * linePad, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) line[linePad + static_cast<std::size_t>(x)] = m.dark(x, y);
        score += linePenalty(line);
    }
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) line[linePad + static_cast<std::size_t>(y)] = m.dark(x, y);
        score += linePenalty(line);
    }
    // N2: 3 for every 2 x 2 block of one colour.
    for (int y = 0; y + 1 < size; ++y)
        for (int x = 0; x + 1 < size; ++x) {
            const bool c = m.dark(x, y);
            if (m.dark(x + 1, y) == c && m.dark(x, y + 1) == c && m.dark(x + 1, y + 1) == c) score += 3;
        }
    // N4: 10 for every full 5 % by which the dark share deviates from 50 %.
    const auto& modules = m.modules();
    const long long darkCount = std::count(modules.begin(), modules.end(), std::uint8_t{1});
    const long long total = static_cast<long long>(modules.size());
    score += 10 * static_cast<int>(std::llabs(darkCount * 20 - total * 10) / total);
    return score;
}

int lowestPenaltyMask(matrix& m, qrLevel level) {
    int best = 0;
    int bestScore = std::numeric_limits<int>::max();
    for (int mask = 0; mask < 8; ++mask) {
        applyMask(m, mask);
        drawFormat(m, level, mask);
        const int score = penalty(m);
        if (score < bestScore) {
            best = mask;
            bestScore = score;
        }
        applyMask(m, mask);
    }
    return best;
}

}  // namespace

Result<qrCode> qrEncode(std::string_view content, qrLevel level, int mask) {
    if (mask < qrAutomaticMask || mask > 7) return Error("mask out of range");
    const segmentMode mode = mostCompactMode(content);
    const int version = smallestVersion(mode, content.size(), level);
    if (version == 0) return Error("content too long to encode");

    matrix m(sizeOf(version));
    drawFunctionPatterns(m, version, level);
    placeCodewords(m, interleavedCodewords(dataCodewordsFor(content, mode, version, level), version, level));
    if (mask == qrAutomaticMask) mask = lowestPenaltyMask(m, level);
    applyMask(m, mask);
    drawFormat(m, level, mask);

    qrCode code;
    code.size = m.size();
    code.version = version;
    code.mask = mask;
    code.dark.assign(m.modules().begin(), m.modules().end());
    return code;
}

std::string qrConsoleText(const qrCode& code) {
    constexpr int quiet = 4;
    const int n = code.size + 2 * quiet;
    const auto dark = [&](int x, int y) {
        x -= quiet;
        y -= quiet;
        return x >= 0 && y >= 0 && x < code.size && y < code.size && code.isDark(x, y);
    };
    std::string text;
    text.reserve(static_cast<std::size_t>((n + 1) / 2) * (static_cast<std::size_t>(n) * 3 + 1));
    for (int top = 0; top < n; top += 2) {
        const bool lastAlone = top + 1 == n;
        for (int x = 0; x < n; ++x) {
            const bool upper = dark(x, top);
            if (lastAlone) {
                text += upper ? " " : "\u2580";
                continue;
            }
            const bool lower = dark(x, top + 1);
            if (!upper && !lower) text += "\u2588";
            else if (upper && lower) text += ' ';
            else if (!upper) text += "\u2580";
            else text += "\u2584";
        }
        text += '\n';
    }
    return text;
}

}  // namespace lirvano
