// Raw bytes as one datagram on the WebRTC port, read as RTCP and as RTP the way the
// receiving side sorts them. What the reader accepts must fit in the bytes it came from;
// and a sender report the agent writes, with the bytes as its CNAME, must read back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "rtc/rtcp.hpp"
#include "rtc/rtp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lirvano::rtc;
    const std::span<const std::uint8_t> datagram(data, size);

    if (const auto summary = readRtcp(datagram)) {
        FUZZ_REQUIRE(isRtcp(datagram));
        FUZZ_REQUIRE(summary->reports.size() * 24 <= size);
        FUZZ_REQUIRE(summary->nackItems * 4 <= size);
        FUZZ_REQUIRE(summary->nackedPackets <= 17 * summary->nackItems);
        FUZZ_REQUIRE(summary->pictureLossIndications * 12 <= size);
    }
    if (const auto packet = readRtp(datagram)) {
        FUZZ_REQUIRE(looksLikeRtpOrRtcp(datagram));
        FUZZ_REQUIRE(packet->payload.data() >= data + 12);
        FUZZ_REQUIRE(packet->payload.data() + packet->payload.size() <= data + size);
    }

    std::vector<std::uint8_t> out;
    const std::string_view cname(reinterpret_cast<const char*>(data), size);
    writeSenderReport(senderReport{1, 2, 3, 4, 5}, cname, out);
    FUZZ_REQUIRE(out.size() % 4 == 0 && isRtcp(out));
    const auto own = readRtcp(out);
    FUZZ_REQUIRE(own && own->reports.empty() && !own->bye);
    return 0;
}
