/*
 * Checks the RTCP writer and reader against packets spelled out byte by byte. The packet constants
 * are joined into compound packets, which go through readRtcp, and the summary it returns is
 * compared field by field. For sender reports the path runs the other way first: writeSenderReport
 * fills a buffer, the bytes are compared, and the same buffer is read back. The last test feeds
 * packets that each break a framing rule and expects no result at all, not a partial one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc/rtcp.hpp"
#include "rtc/rtp.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;

// Order matters: the parts are laid end to end as a compound packet, so the last argument is the
// only one that may carry padding.
bytes join(std::initializer_list<bytes> parts) {
    bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// What a phone's browser sends as a receiver: RR with one block on our stream, and the
// SDES CNAME of its 16 random characters.
const bytes receiverReport = {
    0x81, 0xC9, 0x00, 0x07, 0x6B, 0x8B, 0x45, 0x67,  // RR, its own SSRC
    0x11, 0x22, 0x33, 0x44,                          // our SSRC
    0x19, 0x00, 0x00, 0x05,                          // 25/256 lost, 5 in all
    0x00, 0x01, 0x00, 0x20,                          // one wrap, then sequence 32
    0x00, 0x00, 0x00, 0x30,                          // jitter
    0x7E, 0x80, 0x80, 0x00,                          // LSR
    0x00, 0x01, 0x80, 0x00,                          // DLSR 1.5 s
};
// The length field counts 32-bit words less one, so 6 means 28 bytes: 4 of header, 4 of SSRC, 2 of
// item type and length, 16 characters, then two zeros that end the item list and fill the word.
const bytes chromeSdes = join({
    {0x81, 0xCA, 0x00, 0x06, 0x6B, 0x8B, 0x45, 0x67, 0x01, 0x10},
    bytes({'x', 'Q', '3', 'x', '0', 'D', 'v', '1', 'm', 'd', 'A', '/', 'a', 'G', 'h', 'h'}),
    {0x00, 0x00},
});
// The low five bits of 0x82 give two blocks, and length 13 means 14 words: 8 + 2 × 24 = 56 bytes.
const bytes twoBlocks = {
    0x82, 0xC9, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x0B, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x20, 0x00,  // 2 duplicates
    0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
// Each item is a first sequence and a bitmask of the 16 after it. Mask 0x0005 has bits 0 and 2
// set, so it adds 16 + 1 and 16 + 3; an empty mask names the first sequence alone.
const bytes nack = {
    0x81, 0xCD, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44,
    0x00, 0x10, 0x00, 0x05,  // 16, 17 and 19
    0x00, 0x30, 0x00, 0x00,  // 48
};
const bytes pli = {0x81, 0xCE, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};
// 187500 × 2^3 = 1.5 Mbit/s for one SSRC.
const bytes remb = {
    0x8F, 0xCE, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    'R', 'E', 'M', 'B', 0x01, 0x0E, 0xDC, 0x6C, 0x11, 0x22, 0x33, 0x44,
};
const bytes bye = {0x81, 0xCB, 0x00, 0x01, 0x6B, 0x8B, 0x45, 0x67};
// Type 207, whose content the summary has no field for; the reader has to step over it by its
// length.
const bytes extendedReport = {0x80, 0xCF, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00};

// The upper 32 bits are whole seconds and the lower 32 a binary fraction. 0x83AA7E80 is the
// 2208988800 seconds from 1900 to 1970; 1250 ms adds one second and a quarter of 2^32, 0x40000000.
TEST(Rtcp, NtpTimeCountsFrom1900) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(lirvano::rtc::ntpFromSystem(epoch), 0x83AA7E80ull << 32);
    EXPECT_EQ(lirvano::rtc::ntpFromSystem(epoch + milliseconds(1250)), (0x83AA7E81ull << 32) | 0x40000000u);
    EXPECT_EQ(lirvano::rtc::ntpFromSystem(epoch + seconds(1700000000) + milliseconds(500)),
              ((0x83AA7E80ull + 1700000000) << 32) | 0x80000000u);
}

TEST(Rtcp, SenderReportIsACompoundPacketWithTheCname) {
    const lirvano::rtc::senderReport report{0x11223344, 0x83AA7E8180000000ull, 0x960, 5, 1000};
    const bytes sr = {
        0x80, 0xC8, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44, 0x83, 0xAA, 0x7E, 0x81, 0x80, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x09, 0x60, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x03, 0xE8,
    };
    const struct {
        std::string cname;
        bytes sdes;
    } cases[] = {
        {"ab", {0x81, 0xCA, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 'a', 'b', 0, 0, 0, 0}},
        // The item ends on a word boundary, so the end of the list takes a word of its own.
        {"abcdef",
         {0x81, 0xCA, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44, 0x01, 0x06, 'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0}},
        {"abcde", {0x81, 0xCA, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0x01, 0x05, 'a', 'b', 'c', 'd', 'e', 0}},
    };
    // Shared by all the cases, so each write must replace the previous contents; an append would
    // fail the exact comparison.
    bytes out;
    for (const auto& c : cases) {
        lirvano::rtc::writeSenderReport(report, c.cname, out);
        EXPECT_EQ(out, join({sr, c.sdes})) << c.cname;
        EXPECT_TRUE(lirvano::rtc::isRtcp(out));
        const auto read = lirvano::rtc::readRtcp(out);
        ASSERT_TRUE(read) << c.cname;
        // The report count in the first byte, 0x80, is zero: a sender report without blocks is
        // still valid.
        EXPECT_TRUE(read->reports.empty());
    }

    // An SDES item holds its length in one byte, so 300 characters are cut to 255. The SDES part
    // is then 4 + 4 + 2 + 255 = 265 bytes, and three zeros bring it to 268, a whole number of
    // words.
    lirvano::rtc::writeSenderReport(report, std::string(300, 'c'), out);
    EXPECT_EQ(out.size(), 28u + 4 + 4 + 2 + 255 + 3);
    // The SDES packet starts at 28; its header, SSRC and item type take nine bytes, which puts the
    // item's length at offset 9.
    EXPECT_EQ(out[28 + 9], 255);
    EXPECT_TRUE(lirvano::rtc::readRtcp(out));
}

TEST(Rtcp, ReadsTheBlocksOfAReceiverReport) {
    const auto read = lirvano::rtc::readRtcp(join({receiverReport, chromeSdes}));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->reports.size(), 1u);
    const auto& block = read->reports[0];
    EXPECT_EQ(block.ssrc, 0x11223344u);
    EXPECT_EQ(block.fractionLost, 25);
    EXPECT_EQ(block.cumulativeLost, 5);
    EXPECT_EQ(block.highestSequence, 0x00010020u);
    EXPECT_EQ(block.jitter, 0x30u);
    EXPECT_EQ(block.lastSenderReport, 0x7E808000u);
    EXPECT_EQ(block.delaySinceLastSenderReport, 0x18000u);

    const auto two = lirvano::rtc::readRtcp(twoBlocks);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->reports.size(), 2u);
    EXPECT_EQ(two->reports[0].ssrc, 10u);
    EXPECT_EQ(two->reports[0].highestSequence, 0x1000u);
    EXPECT_EQ(two->reports[1].ssrc, 11u);
    // The cumulative loss is a signed 24-bit field: 0xFFFFFE must be sign-extended to -2, not read
    // as 16777214.
    EXPECT_EQ(two->reports[1].cumulativeLost, -2);
    EXPECT_EQ(two->reports[1].jitter, 7u);
}

TEST(Rtcp, SummarisesWhatACompoundPacketHolds) {
    // 0xA1 sets the padding bit, and the final 4 counts the padding bytes, itself included.
    // Without them an ordinary 8-byte BYE is left.
    const bytes byePadded = {0xA1, 0xCB, 0x00, 0x02, 0x6B, 0x8B, 0x45, 0x67, 0x00, 0x00, 0x00, 0x04};
    // 0xFF, 0xFF, 0xFF splits into a 6-bit exponent of 63 and an 18-bit mantissa of 262143.
    // Shifted, that exceeds 64 bits, so the result must saturate at UINT64_MAX instead of
    // wrapping.
    const bytes rembHuge = {
        0x8F, 0xCE, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
        'R', 'E', 'M', 'B', 0x00, 0xFF, 0xFF, 0xFF,
    };
    // Same packet type and format as REMB but another four-letter identifier: accepted, with no
    // bitrate reported.
    const bytes otherApplication = {
        0x8F, 0xCE, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 'A', 'B', 'C', 'D',
    };
    const struct {
        const char* name;
        bytes packet;
        std::size_t reports;
        bool bye;
        // Items and packets differ: the NACK above holds 2 items that name 4 packets, 16, 17, 19
        // and 48.
        std::size_t nackItems, nackedPackets, plis;
        std::optional<std::uint64_t> remb;
    } cases[] = {
        {"chrome RR+SDES", join({receiverReport, chromeSdes}), 1, false, 0, 0, 0, std::nullopt},
        {"RR+SDES+REMB", join({receiverReport, chromeSdes, remb}), 1, false, 0, 0, 0, 1500000},
        {"two blocks", twoBlocks, 2, false, 0, 0, 0, std::nullopt},
        {"NACK", join({receiverReport, chromeSdes, nack}), 1, false, 2, 4, 0, std::nullopt},
        {"PLI alone", pli, 0, false, 0, 0, 1, std::nullopt},
        {"REMB alone", remb, 0, false, 0, 0, 0, 1500000},
        {"REMB past 64 bits", rembHuge, 0, false, 0, 0, 0, UINT64_MAX},
        {"another application message", otherApplication, 0, false, 0, 0, 0, std::nullopt},
        {"BYE", join({receiverReport, chromeSdes, bye}), 1, true, 0, 0, 0, std::nullopt},
        {"XR skipped", join({receiverReport, extendedReport, bye}), 1, true, 0, 0, 0, std::nullopt},
        {"padding on the last", join({receiverReport, byePadded}), 1, true, 0, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = lirvano::rtc::readRtcp(c.packet);
        // ASSERT, because the lines below dereference the result; a failure here ends the test and
        // the remaining cases don't run.
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(read->reports.size(), c.reports) << c.name;
        EXPECT_EQ(read->bye, c.bye) << c.name;
        EXPECT_EQ(read->nackItems, c.nackItems) << c.name;
        EXPECT_EQ(read->nackedPackets, c.nackedPackets) << c.name;
        EXPECT_EQ(read->pictureLossIndications, c.plis) << c.name;
        EXPECT_EQ(read->rembBitrate, c.remb) << c.name;
    }
}

TEST(Rtcp, RejectsAMalformedCompoundPacket) {
    bytes wrongVersion = join({receiverReport, bye});
    // The index is the first byte of the second packet, so the first one passes and the version
    // check has to be applied again further on. 0x41 is version 1 with the count unchanged.
    wrongVersion[receiverReport.size()] = 0x41;
    bytes paddedFirst = join({receiverReport, bye});
    paddedFirst[0] |= 0x20;
    // The final byte asks for 9 bytes of padding in a packet of 8.
    const bytes paddingTooLong = {0xA1, 0xCB, 0x00, 0x01, 0x6B, 0x8B, 0x45, 0x09};
    // The padding count includes its own byte, so with the padding bit set zero is impossible.
    const bytes paddingZero = {0xA1, 0xCB, 0x00, 0x02, 0x6B, 0x8B, 0x45, 0x67, 0x00, 0x00, 0x00, 0x00};
    bytes rembShort(remb.begin(), remb.end() - 4);
    // The length is lowered to match the 20 bytes left, so the framing is consistent and the only
    // error is the count of one SSRC with none following.
    rembShort[3] = 0x04;
    bytes blocksPastLength = receiverReport;
    // Two blocks would need 56 bytes, while the length field still gives 32.
    blocksPastLength[0] = 0x82;
    const struct {
        const char* name;
        bytes packet;
    } cases[] = {
        {"empty", {}},
        {"a header cut", {0x81, 0xC9, 0x00}},
        {"truncated", bytes(receiverReport.begin(), receiverReport.end() - 4)},
        {"second overruns", join({receiverReport, {0x81, 0xCB, 0x00, 0x02, 0, 0, 0, 1}})},
        {"trailing bytes", join({receiverReport, {0x81, 0xCB}})},
        {"wrong version", wrongVersion},
        {"padding not on the last", paddedFirst},
        {"padding past the body", paddingTooLong},
        {"padding of zero", paddingZero},
        {"blocks past the length", blocksPastLength},
        {"RR without its SSRC", {0x80, 0xC9, 0x00, 0x00}},
        {"SR short of sender info", {0x80, 0xC8, 0x00, 0x01, 0, 0, 0, 1}},
        {"NACK without SSRCs", {0x81, 0xCD, 0x00, 0x01, 0, 0, 0, 1}},
        {"PLI without media SSRC", {0x81, 0xCE, 0x00, 0x01, 0, 0, 0, 1}},
        {"REMB with its SSRC missing", rembShort},
        {"an RTP payload type after the RR", join({receiverReport, {0x80, 0x6F, 0x00, 0x01, 0, 0, 0, 1}})},
        {"BYE count past the length", {0x82, 0xCB, 0x00, 0x01, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_FALSE(lirvano::rtc::readRtcp(c.packet)) << c.name;
}

}  // namespace
