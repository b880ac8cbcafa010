/*
 * Checks how toStereo16 turns interleaved packets of several sample kinds and channel counts into
 * 16-bit stereo. Small helpers write numbers as little-endian bytes, convert() or fold() runs them
 * through the conversion, and the tests compare the samples. The first part covers the fold by
 * channel number, with a table of exact cases and tests for alignment, appending and capacity. The
 * second covers the fold by speaker position, where stereoFold::fromChannelMask makes a plan that
 * is passed to toStereo16 as an extra argument.
 */
#include "capture/pcm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace lirvano {
namespace {

using bytes = std::vector<std::uint8_t>;

// Writes the lowest width bytes of v, low byte first, whatever the byte order of the host.
// 0xC00000 with width 3 gives 00 00 C0. The width may be at most 4, since a 32-bit value can't be
// shifted by 32.
void putLittleEndian(bytes& out, std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bytes floats(std::initializer_list<float> values) {
    bytes out;
    // bit_cast keeps the exact bit pattern, which matters for the NaN and infinity inputs.
    for (float v : values) putLittleEndian(out, std::bit_cast<std::uint32_t>(v), 4);
    return out;
}

// The 64-bit list lets a case write -1 and 0x80000000 alike without narrowing. The cast wraps
// modulo 2^32 and the width then cuts off the top: -32768 becomes 0xFFFF8000, and two bytes of it
// are 00 80.
bytes ints(int width, std::initializer_list<std::int64_t> values) {
    bytes out;
    for (auto v : values) putLittleEndian(out, static_cast<std::uint32_t>(v), width);
    return out;
}
bytes int16s(std::initializer_list<std::int64_t> v) { return ints(2, v); }
bytes int24s(std::initializer_list<std::int64_t> v) { return ints(3, v); }
bytes int32s(std::initializer_list<std::int64_t> v) { return ints(4, v); }

std::vector<std::int16_t> convert(const bytes& packet, int channels, sampleKind kind) {
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * bytesPerSample(kind);
    // A kind without a width would divide by zero, so one frame is assumed for it. Otherwise the
    // division drops an incomplete frame at the end, which keeps the conversion from reading past
    // the packet.
    const std::size_t frames = frameBytes == 0 ? 1 : packet.size() / frameBytes;
    std::vector<std::int16_t> out;
    toStereo16(out, packet.data(), frames, channels, kind);
    return out;
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One row of the exact table: a packet in interleaved channel order and the stereo samples it must
// give through the fold by channel number.
struct conversionCase {
    // Also becomes part of the GoogleTest name, so it must be unique and made of letters, digits
    // or underscores.
    std::string name;
    sampleKind kind;
    int channels;
    bytes packet;
    std::vector<std::int16_t> expected;  // left, right per frame
};
// GoogleTest finds this overload by argument lookup and prints the name instead of the raw bytes
// of the packet.
void PrintTo(const conversionCase& c, std::ostream* os) { *os << c.name; }

// Mono packets show one value per frame (left and right are checked equal separately).
const std::vector<conversionCase> cases = {
    {"Int16MovesOneStepTowardZero", sampleKind::int16, 1, int16s({32767, 1, -1, -32768, 0}),
     {32766, 32766, 0, 0, 0, 0, -32767, -32767, 0, 0}},
    {"FloatFullScaleAndHalves", sampleKind::float32, 1, floats({1.0f, -1.0f, 0.5f, -0.5f}),
     {32767, 32767, -32767, -32767, 16383, 16383, -16383, -16383}},
    {"FloatBeyondFullScaleIsClipped", sampleKind::float32, 1, floats({1.5f, inf, -3.0f, -inf}),
     {32767, 32767, 32767, 32767, -32767, -32767, -32767, -32767}},
    {"FloatNaNGivesZero", sampleKind::float32, 2, floats({nan, -nan}), {0, 0}},
    {"Int24Extremes", sampleKind::int24, 2, int24s({0x7FFFFF, 0x800000}), {32766, -32767}},
    {"Int24HighByteCarriesTheSign", sampleKind::int24, 2, int24s({0xC00000, 0x400000, 0xFFFFFF, 0x000001}),
     {-16383, 16383, 0, 0}},
    {"Int32ExtremesRoundToFullScale", sampleKind::int32, 2, int32s({0x7FFFFFFF, 0x80000000}), {32767, -32767}},
    // 65538 · 2^-31 · 32767 rounds up to exactly 1.0 in single precision; 65537 stays below.
    {"Int32SmallestNonZeroOutput", sampleKind::int32, 2, int32s({65537, -65537, 65538, -65538}), {0, 0, 1, -1}},
    {"StereoKeepsChannelsApart", sampleKind::int16, 2, int16s({16384, -16384}), {16383, -16383}},
    // Centre at 0.7071 into both sides. The expected values hold only when the product is
    // rounded before the sum: a fused multiply-add or double arithmetic gives 9363 and 9370.
    {"ThreeChannelsAddTheCentre", sampleKind::int16, 3, int16s({1238, 1245, 11491}), {9362, 9369}},
    {"FourChannelsDropTheLfe", sampleKind::int16, 4, int16s({1238, 1245, 11491, 32767}), {9362, 9369}},
    {"FiveChannelsDropChannelFour", sampleKind::int16, 5, int16s({1238, 1245, 11491, 32767, 32767}),
     {9362, 9369}},
    // Fused or double arithmetic gives 4213 and 4230.
    {"SixChannelsAddTheRearPair", sampleKind::int16, 6, int16s({13201, 23664, -29968, 32767, 24407, 3515}),
     {4214, 4231}},
    {"EightChannelsDropSixUpward", sampleKind::int16, 8,
     int16s({13201, 23664, -29968, 32767, 24407, 3515, 32767, -32768}), {4214, 4231}},
    // 1 + 0.7071 + 0.5 = 2.2071 before clipping.
    {"SixChannelsAtFullScaleClip", sampleKind::float32, 6, floats({1, 1, 1, 1, 1, 1}), {32767, 32767}},
    {"SixChannelsAtNegativeFullScaleClip", sampleKind::int32, 6,
     int32s({0x80000000, 0x80000000, 0x80000000, 0, 0x80000000, 0x80000000}), {-32767, -32767}},
};

class Conversion : public testing::TestWithParam<conversionCase> {};

TEST_P(Conversion, GivesExactSamples) {
    const auto& c = GetParam();
    // Exact on purpose, with no tolerance. In the three-channel case 1238 + 0.7071 · 11491 is
    // about 9363.29, and scaling by 32767/32768 brings it to about 9363.0, right at the edge where
    // truncation decides. The order of rounding therefore changes the result, and 9362 is the one
    // required.
    EXPECT_EQ(convert(c.packet, c.channels, c.kind), c.expected);
}

// The last argument names each instance after its case instead of its index, so a single row can
// be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Pcm, Conversion, testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

TEST(Pcm, EveryInt16InputMapsIntoSymmetricRange) {
    bytes packet;
    for (std::int32_t v = -32768; v <= 32767; ++v) putLittleEndian(packet, static_cast<std::uint32_t>(v), 2);
    // The 65536 samples are read as 32768 stereo frames. Two channels pass through unmixed, so
    // output stays in input order and the result for v sits at index v + 32768.
    const auto out = convert(packet, 2, sampleKind::int16);
    ASSERT_EQ(out.size(), 65536u);
    for (std::int32_t v = -32768; v <= 32767; ++v) {
        // These are the values of v · 32767 / 32768 cut toward zero. For v = 5 that is 4.9998, so
        // 4; for v = -5 it is -4. Only -32768 lands exactly on a whole number, -32767, which makes
        // the output range symmetric.
        const int expected = v > 0 ? v - 1 : v < 0 ? (v == -32768 ? -32767 : v + 1) : 0;
        ASSERT_EQ(out[static_cast<std::size_t>(v + 32768)], expected) << "input " << v;
    }
}

TEST(Pcm, MonoIsDuplicatedToBothSides) {
    const auto out = convert(floats({0.25f, -0.75f, 0.1f}), 1, sampleKind::float32);
    ASSERT_EQ(out.size(), 6u);
    for (std::size_t i = 0; i < out.size(); i += 2) EXPECT_EQ(out[i], out[i + 1]);
    // 0.25 · 32767 = 8191.75 and -0.75 · 32767 = -24575.25; both are cut toward zero. Index 2 is
    // the left side of the second frame.
    EXPECT_EQ(out[0], 8191);
    EXPECT_EQ(out[2], -24575);
}

TEST(Pcm, DecodesPacketsAtAnyAlignment) {
    const bytes packet = floats({0.5f, -0.5f});
    for (std::size_t offset = 0; offset < 4; ++offset) {
        // The filler bytes push the first float to four successive addresses, at most one of which
        // is a multiple of four. Reading from the wrong start would pull 0xAA into the samples and
        // change the result.
        bytes shifted(offset, 0xAA);
        shifted.insert(shifted.end(), packet.begin(), packet.end());
        std::vector<std::int16_t> out;
        toStereo16(out, shifted.data() + offset, 1, 2, sampleKind::float32);
        EXPECT_EQ(out, (std::vector<std::int16_t>{16383, -16383})) << "offset " << offset;
    }
}

TEST(Pcm, AppendsAfterExistingSamples) {
    std::vector<std::int16_t> out = {7, 8};
    const bytes packet = int16s({16384, -16384});
    auto& result = toStereo16(out, packet.data(), 1, 2, sampleKind::int16);
    // The function returns the very vector it was given, not a copy, and leaves the samples
    // already in it untouched.
    EXPECT_EQ(&result, &out);
    EXPECT_EQ(out, (std::vector<std::int16_t>{7, 8, 16383, -16383}));
}

TEST(Pcm, UnknownKindsAndEmptyPacketsAppendNothing) {
    const bytes packet = int16s({1000, 1000, 1000, 1000});
    // The two casts are values without an enumerator, just above int32 and below zero. They must
    // be treated like unknown.
    for (auto kind : {sampleKind::unknown, static_cast<sampleKind>(5), static_cast<sampleKind>(-1)}) {
        // The single sample shows both mistakes: an append would lengthen the vector and a clear
        // would empty it.
        std::vector<std::int16_t> out = {1};
        toStereo16(out, packet.data(), 2, 2, kind);
        EXPECT_EQ(out, std::vector<std::int16_t>{1}) << static_cast<int>(kind);
    }
    std::vector<std::int16_t> out;
    // Zero frames append nothing even though the kind is valid and the packet has data.
    toStereo16(out, packet.data(), 0, 2, sampleKind::int16);
    EXPECT_TRUE(out.empty());
}

TEST(Pcm, DoesNotReallocateWhenCapacitySuffices) {
    const std::size_t frames = 480;
    const bytes packet(frames * 6 * 4, 0);
    std::vector<std::int16_t> out;
    // Two output samples per frame is the exact need, whatever the number of input channels. Room
    // for exactly that many must do, so the conversion may not ask for more.
    out.reserve(2 * frames);
    const auto* storage = out.data();
    toStereo16(out, packet.data(), frames, 6, sampleKind::float32);
    EXPECT_EQ(out.size(), 2 * frames);
    EXPECT_EQ(out.data(), storage);
    // clear() keeps the storage, so a caller can use one vector for packet after packet without a
    // new allocation.
    out.clear();
    toStereo16(out, packet.data(), frames, 6, sampleKind::float32);
    EXPECT_EQ(out.data(), storage);
}

TEST(Pcm, KindNamesAndWidths) {
    // The value 9 has no enumerator. It must give the name "unknown" and width 0, the same as the
    // unknown kind.
    const struct {
        sampleKind kind;
        std::string_view name;
        std::size_t width;
    } table[] = {
        {sampleKind::unknown, "unknown", 0}, {sampleKind::float32, "float32", 4}, {sampleKind::int16, "int16", 2},
        {sampleKind::int24, "int24", 3},     {sampleKind::int32, "int32", 4},     {static_cast<sampleKind>(9), "unknown", 0},
    };
    for (const auto& row : table) {
        EXPECT_EQ(String(row.kind), row.name);
        EXPECT_EQ(bytesPerSample(row.kind), row.width) << row.name;
    }
    // Pins the numeric values at both ends of the kinds, so that reordering the enumerators is
    // noticed.
    EXPECT_EQ(static_cast<int>(sampleKind::float32), 1);
    EXPECT_EQ(static_cast<int>(sampleKind::int32), 4);
}

TEST(Pcm, CentreGainIsTheNearestSinglePrecisionValue) {
    // Centre-only input isolates the gain: 0.5 · 0x3F350481 · 32767 truncates to 11584.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(0.7071f), 0x3F350481u);
    EXPECT_EQ(convert(floats({0, 0, 0.5f}), 3, sampleKind::float32), (std::vector<std::int16_t>{11584, 11584}));
}

// --- Folding by speaker position ------------------------------------------------------------

namespace sp = speaker;

// Converts a single float frame with the plan made from the mask; the channel count is the length
// of the frame. When the mask gives no plan, the failure is recorded and the result is empty, so
// callers that index it check its size first.
std::vector<std::int16_t> fold(const std::vector<float>& frame, std::uint32_t mask) {
    const int channels = static_cast<int>(frame.size());
    auto plan = stereoFold::fromChannelMask(channels, mask);
    EXPECT_TRUE(plan) << "mask " << mask;
    bytes packet;
    for (float v : frame) putLittleEndian(packet, std::bit_cast<std::uint32_t>(v), 4);
    std::vector<std::int16_t> out;
    // EXPECT_TRUE above doesn't end the function, so the plan is tested again before it is
    // dereferenced.
    if (plan) toStereo16(out, packet.data(), 1, channels, sampleKind::float32, *plan);
    return out;
}

// One speaker at full scale, the others silent: where it lands, worked out in double
// precision from the layout's loudest side (1 for each side speaker, 0.7071 for the
// centre); truncation and single precision allow one step either way.
TEST(SpeakerFold, EachSpeakerOfTheCommonLayoutsLandsOnItsSide) {
    const double c = 0.7071;
    // The gains are listed in the order of the mask bits, lowest first, which is the order of the
    // channels in a frame. The order in which the flags are written in a row has no effect.
    const struct {
        const char* layout;
        std::uint32_t mask;
        double loudest;                             // sum of the gains on one side
        std::vector<std::pair<double, double>> at;  // per channel: left, right before scaling
    } table[] = {
        {"stereo", sp::frontLeft | sp::frontRight, 1, {{1, 0}, {0, 1}}},
        {"quad", sp::frontLeft | sp::frontRight | sp::backLeft | sp::backRight, 2, {{1, 0}, {0, 1}, {1, 0}, {0, 1}}},
        {"5.1", sp::frontLeft | sp::frontRight | sp::frontCenter | sp::lowFrequency | sp::backLeft | sp::backRight,
         2 + c, {{1, 0}, {0, 1}, {c, c}, {0, 0}, {1, 0}, {0, 1}}},
        {"5.1 side", sp::frontLeft | sp::frontRight | sp::frontCenter | sp::lowFrequency | sp::sideLeft | sp::sideRight,
         2 + c, {{1, 0}, {0, 1}, {c, c}, {0, 0}, {1, 0}, {0, 1}}},
        {"7.1", sp::frontLeft | sp::frontRight | sp::frontCenter | sp::lowFrequency | sp::backLeft | sp::backRight |
                    sp::sideLeft | sp::sideRight,
         3 + c, {{1, 0}, {0, 1}, {c, c}, {0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}}},
        {"3.0 with back centre", sp::frontLeft | sp::frontRight | sp::backCenter, 1 + c, {{1, 0}, {0, 1}, {c, c}}},
    };
    for (const auto& row : table) {
        const int channels = static_cast<int>(row.at.size());
        for (int i = 0; i < channels; ++i) {
            std::vector<float> frame(static_cast<std::size_t>(channels), 0.0f);
            frame[static_cast<std::size_t>(i)] = 1.0f;
            const auto out = fold(frame, row.mask);
            ASSERT_EQ(out.size(), 2u);
            // The gain is divided by the sum on the loudest side. In 5.1 the front left gives
            // 32767 / 2.7071, about 12104, on the left and 0 on the right; the centre gives 0.7071
            // of that, about 8559, on both.
            const double left = 32767 * row.at[static_cast<std::size_t>(i)].first / row.loudest;
            const double right = 32767 * row.at[static_cast<std::size_t>(i)].second / row.loudest;
            EXPECT_NEAR(out[0], left, 1.0) << row.layout << " channel " << i;
            EXPECT_NEAR(out[1], right, 1.0) << row.layout << " channel " << i;
        }
        // Every channel at full scale, in phase: the loudest side reaches full scale and no
        // further; nothing was clipped on the way.
        const auto all = fold(std::vector<float>(static_cast<std::size_t>(channels), 1.0f), row.mask);
        ASSERT_EQ(all.size(), 2u);
        // The gains of the loudest side add up to 1 after scaling. The two steps of slack cover
        // rounding in single precision and the cut toward zero.
        EXPECT_GE(std::max(all[0], all[1]), 32765) << row.layout;
        const auto allNegative = fold(std::vector<float>(static_cast<std::size_t>(channels), -1.0f), row.mask);
        EXPECT_LE(std::min(allNegative[0], allNegative[1]), -32765) << row.layout;
        // Cutting toward zero treats both signs alike, so a negated frame must give the exact
        // opposite. Rounding down would be off by one here.
        EXPECT_EQ(allNegative[0], -all[0]) << row.layout;
    }
}

TEST(SpeakerFold, HalfScaleSurroundStaysBelowFullScaleInsteadOfClipping) {
    // The fold by channel number clips this 5.1 frame on both sides (0.5 × 2.2071 > 1); the
    // positional fold keeps it at half scale.
    const std::vector<float> frame = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const auto out = fold(frame, 0x3F);
    ASSERT_EQ(out.size(), 2u);
    // The gains of a side add up to 2.7071 and the scale divides by the same number. Half-scale
    // input therefore stays at 0.5 · 32767 = 16383.5, and 16383 or 16384 passes.
    EXPECT_NEAR(out[0], 32767 * 0.5 * (2 + 0.7071) / (2 + 0.7071), 1.0);
    EXPECT_EQ(out[0], out[1]);
}

TEST(SpeakerFold, StereoByPositionEqualsTheFoldByChannelNumber) {
    bytes packet;
    // Five stereo frames that include clipping, both infinities and a NaN. With two front speakers
    // the loudest side has gain 1, so the positional fold scales nothing and must match sample for
    // sample.
    std::vector<float> values = {0.0f, 1.0f, -1.0f, 0.25f, -0.75f, 1.5f, -inf, inf, nan, 0.3333f};
    for (float v : values) putLittleEndian(packet, std::bit_cast<std::uint32_t>(v), 4);
    std::vector<std::int16_t> byNumber, byPosition;
    toStereo16(byNumber, packet.data(), values.size() / 2, 2, sampleKind::float32);
    toStereo16(byPosition, packet.data(), values.size() / 2, 2, sampleKind::float32,
               *stereoFold::fromChannelMask(2, sp::frontLeft | sp::frontRight));
    EXPECT_EQ(byPosition, byNumber);
}

// The scale counts only the channels that are present and placed. 0x63F names eight positions, but
// with two channels the divisor is 1, so 0.5 still gives 16383.
TEST(SpeakerFold, MasksThatDoNotMatchTheChannelCount) {
    // Fewer positions than channels: the extra channels have none and are left out.
    EXPECT_EQ(fold({0.5f, -0.5f, 1.0f, 1.0f}, sp::frontLeft | sp::frontRight), (std::vector<std::int16_t>{16383, -16383}));
    // More positions than channels: only the first ones are used.
    EXPECT_EQ(fold({0.5f, -0.5f}, 0x63F), (std::vector<std::int16_t>{16383, -16383}));
    // One channel goes whole to both sides, wherever it stands.
    EXPECT_EQ(fold({0.5f}, sp::frontCenter), (std::vector<std::int16_t>{16383, 16383}));
    EXPECT_EQ(fold({0.5f}, sp::frontLeft), (std::vector<std::int16_t>{16383, 16383}));
    // A lone right speaker stays on the right.
    EXPECT_EQ(fold({0.5f, 0.5f}, sp::frontRight | sp::lowFrequency), (std::vector<std::int16_t>{0, 16383}));
}

TEST(SpeakerFold, NoFoldWhenTheMaskPlacesNoChannel) {
    // The low-frequency channel has a position but goes to neither side, so a mask with it alone
    // counts like an empty one. The result is an empty optional, which a caller must test before
    // using it as a plan.
    for (std::uint32_t mask : {0u, 0x80000000u, static_cast<std::uint32_t>(sp::lowFrequency), 0x40000u}) {
        EXPECT_FALSE(stereoFold::fromChannelMask(2, mask)) << mask;
        EXPECT_FALSE(stereoFold::fromChannelMask(6, mask)) << mask;
    }
}

TEST(SpeakerFold, ReadsEveryKindOfSample) {
    // The mask 0x33 stands for the front and back pairs, so two channels add up on each side and
    // the scale is one half. In the int16 row the right side is (0 - 1) / 2 · 32767 = -16383.5,
    // cut to -16383.
    const auto quad = *stereoFold::fromChannelMask(4, 0x33);
    const struct {
        sampleKind kind;
        bytes packet;
        std::vector<std::int16_t> expected;
    } table[] = {
        {sampleKind::int16, int16s({32767, 0, 32767, -32768}), {32766, -16383}},
        {sampleKind::int24, int24s({0x7FFFFF, 0, 0x7FFFFF, 0}), {32766, 0}},
        {sampleKind::int32, int32s({0x40000000, 0x40000000, 0, 0}), {8191, 8191}},
        {sampleKind::float32, floats({0.5f, 0.25f, 0.5f, 0.25f}), {16383, 8191}},
    };
    for (const auto& row : table) {
        std::vector<std::int16_t> out;
        toStereo16(out, row.packet.data(), 1, 4, row.kind, quad);
        EXPECT_EQ(out, row.expected) << String(row.kind);
    }
    std::vector<std::int16_t> out;
    // A valid plan doesn't change the rule for unknown kinds: nothing is appended. The temporary
    // packet lives until the end of the statement, so its pointer holds during the call.
    toStereo16(out, floats({1, 1, 1, 1}).data(), 1, 4, sampleKind::unknown, quad);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace lirvano
