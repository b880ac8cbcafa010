// toStereo16 with any packet bytes, within its preconditions: 1 to 8 channels, one of the
// kinds (or an unknown one), and at least frames × channels × bytes-per-sample bytes.
//
// Input layout: byte 0 picks the kind, byte 1 the channel count, byte 2 how many samples
// the destination already holds, byte 3 how many bytes to skip so that the packet starts
// at any alignment, byte 4 how many frames to leave out of the packet's tail; the rest is
// the packet.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.hpp"
#include "capture/pcm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lirvano;
    constexpr std::size_t header = 5;
    if (size < header) return 0;

    const auto kind = static_cast<sampleKind>(data[0] % 6);  // 0 and 5 are not converted
    const int channels = 1 + data[1] % 8;
    const std::size_t already = data[2] % 8;
    const std::size_t skip = data[3] % 4;
    const std::size_t shortBy = data[4] % 4;
    if (size < header + skip) return 0;
    const std::uint8_t* packet = data + header + skip;
    const std::size_t packetBytes = size - header - skip;

    const std::size_t bps = bytesPerSample(kind);
    std::size_t frames = bps == 0 ? packetBytes : packetBytes / (bps * static_cast<std::size_t>(channels));
    frames = frames > shortBy ? frames - shortBy : 0;

    std::vector<std::int16_t> dst(already, std::int16_t{0x1234});
    toStereo16(dst, packet, frames, channels, kind);

    if (bps == 0) {
        FUZZ_REQUIRE(dst.size() == already);
    } else {
        FUZZ_REQUIRE(dst.size() == already + 2 * frames);
    }
    for (std::size_t i = 0; i < already; ++i) FUZZ_REQUIRE(dst[i] == 0x1234);
    if (channels == 1)
        for (std::size_t i = already; i + 1 < dst.size(); i += 2) FUZZ_REQUIRE(dst[i] == dst[i + 1]);
    for (std::size_t i = already; i < dst.size(); ++i) FUZZ_REQUIRE(dst[i] >= -32767);
    return 0;
}
