#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rtc/rtp.hpp"

namespace {

using bytes = std::vector<std::uint8_t>;
using lirvano::rtc::rtpHeader;

TEST(Rtp, WritesTheHeaderAndReadsItBack) {
    const bytes payload = {0xDE, 0xAD, 0xBE};
    const struct {
        rtpHeader header;
        bytes expected;
    } cases[] = {
        {{111, false, 0x1234, 0x00000960, 0xCAFEBABE},
         {0x80, 0x6F, 0x12, 0x34, 0x00, 0x00, 0x09, 0x60, 0xCA, 0xFE, 0xBA, 0xBE}},
        {{111, true, 0, 0, 0},  // the first packet of a talk spurt
         {0x80, 0xEF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{96, false, 0xFFFF, 0xFFFFFFFF, 1},  // the last sequence and timestamp before both wrap
         {0x80, 0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}},
        {{127, true, 0x8000, 0x80000000, 0xFFFFFFFF},
         {0x80, 0xFF, 0x80, 0x00, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    bytes out = {1, 2, 3, 4, 5};  // what a reused buffer held before
    for (const auto& c : cases) {
        lirvano::rtc::writeRtp(c.header, payload, out);
        bytes expected = c.expected;
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(out, expected);
        EXPECT_GE(out.capacity(), out.size() + lirvano::rtc::srtpTailRoom);

        const auto read = lirvano::rtc::readRtp(out);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->header.payloadType, c.header.payloadType);
        EXPECT_EQ(read->header.marker, c.header.marker);
        EXPECT_EQ(read->header.sequence, c.header.sequence);
        EXPECT_EQ(read->header.timestamp, c.header.timestamp);
        EXPECT_EQ(read->header.ssrc, c.header.ssrc);
        EXPECT_EQ(bytes(read->payload.begin(), read->payload.end()), payload);
        EXPECT_TRUE(lirvano::rtc::looksLikeRtpOrRtcp(out));
        EXPECT_FALSE(lirvano::rtc::isRtcp(out));
    }
}

TEST(Rtp, ReadsPastCsrcsExtensionAndPadding) {
    const bytes packet = {
        0xB2, 0x6F, 0x00, 0x07, 0x00, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44,  // P, X, CC=2
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,                          // CSRCs
        0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0x00, 0x00,                          // one-word extension
        0x01, 0x02, 0x03,                                                        // payload
        0x00, 0x00, 0x03,                                                        // padding
    };
    const auto read = lirvano::rtc::readRtp(packet);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header.sequence, 7);
    EXPECT_EQ(read->header.ssrc, 0x11223344u);
    EXPECT_EQ(bytes(read->payload.begin(), read->payload.end()), (bytes{1, 2, 3}));
}

TEST(Rtp, RejectsWhatIsNotAWholePacket) {
    const bytes header = {0x80, 0x6F, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    const auto with = [&](bytes tail, std::uint8_t first) {
        bytes b = header;
        b[0] = first;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const bytes cases[] = {
        {},
        bytes(header.begin(), header.end() - 1),          // short of a header
        with({}, 0x40),                                   // version 1
        with({0, 0, 0, 1}, 0x82),                         // two CSRCs, one present
        with({0xBE, 0xDE}, 0x90),                         // extension header cut
        with({0xBE, 0xDE, 0x00, 0x02, 0, 0, 0, 0}, 0x90),  // extension longer than the packet
        with({0x01, 0x00}, 0xA0),                         // padding count zero
        with({0x01, 0x03}, 0xA0),                         // padding longer than the payload
    };
    for (const auto& packet : cases) EXPECT_FALSE(lirvano::rtc::readRtp(packet)) << packet.size();
}

TEST(Rtp, TellsRtcpFromRtpAndOthersByTheirFirstBytes) {
    const struct {
        bytes packet;
        bool rtpOrRtcp;
        bool rtcp;
    } cases[] = {
        {{}, false, false},
        {{0x00, 0x01}, false, false},        // STUN binding request
        {{0x16, 0xFE}, false, false},        // DTLS handshake
        {{0x3F, 0xC8}, false, false},        // last DTLS value
        {{0x80}, true, false},               // too short to tell
        {{0x80, 0xC8}, true, true},          // SR
        {{0x81, 0xC9}, true, true},          // RR
        {{0x8F, 0xCE}, true, true},          // PSFB
        {{0x80, 0xDF}, true, true},          // last type of the RTCP range
        {{0x80, 0xE0}, true, false},         // RTP payload type 96 with marker
        {{0x80, 0x6F}, true, false},         // RTP payload type 111
        {{0x80, 0x3F}, true, false},         // RTP payload type 63
        {{0x80, 0x48}, true, false},         // RTP payload type 72 without marker
        {{0xBF, 0xC8}, true, true},
        {{0xC0, 0xC8}, false, false},        // beyond RTP's range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lirvano::rtc::looksLikeRtpOrRtcp(c.packet), c.rtpOrRtcp) << c.packet.size();
        EXPECT_EQ(lirvano::rtc::isRtcp(c.packet), c.rtcp) << c.packet.size();
    }
}

}  // namespace
