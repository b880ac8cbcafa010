#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "rtc/dtls_fragments.hpp"

namespace lirvano::rtc {
namespace {

using bytes = std::vector<std::uint8_t>;

void put24(bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// One DTLS 1.0-framed record (as browsers send the ClientHello) of epoch 0 holding one
// handshake fragment.
bytes fragmentRecord(std::uint8_t recordSeq, std::uint8_t type, const bytes& message, std::size_t offset,
                     std::size_t size, std::uint16_t messageSeq = 0) {
    bytes r{22, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, recordSeq};
    const std::size_t length = 12 + size;
    r.push_back(static_cast<std::uint8_t>(length >> 8));
    r.push_back(static_cast<std::uint8_t>(length));
    r.push_back(type);
    put24(r, message.size());
    r.push_back(static_cast<std::uint8_t>(messageSeq >> 8));
    r.push_back(static_cast<std::uint8_t>(messageSeq));
    put24(r, offset);
    put24(r, size);
    r.insert(r.end(), message.begin() + static_cast<std::ptrdiff_t>(offset),
             message.begin() + static_cast<std::ptrdiff_t>(offset + size));
    return r;
}

bytes helloBody(std::size_t size) {
    bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

bytes joined(const bytes& a, const bytes& b) {
    bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The two-datagram ClientHello of today's browsers comes out as the one record an
// unfragmented ClientHello would have been, numbered as its first fragment.
TEST(ClientHelloAssembly, FragmentsBecomeTheWholeMessageInTheFirstFragmentsRecord) {
    const bytes hello = helloBody(1413);
    const bytes whole = fragmentRecord(0, 1, hello, 0, hello.size());
    const bytes first = fragmentRecord(0, 1, hello, 0, 1175), second = fragmentRecord(1, 1, hello, 1175, 238);
    struct row {
        const char* name;
        std::vector<bytes> datagrams;
    };
    const std::vector<row> rows = {
        {"in order", {first, second}},
        {"second first", {second, first}},
        {"both in one datagram", {joined(first, second)}},
        {"overlapping, with a repeat", {fragmentRecord(0, 1, hello, 0, 900), fragmentRecord(0, 1, hello, 0, 900),
                                        fragmentRecord(1, 1, hello, 600, 813)}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        clientHelloAssembly assembly;
        for (std::size_t i = 0; i + 1 < r.datagrams.size(); ++i) EXPECT_FALSE(assembly.take(r.datagrams[i]));
        EXPECT_EQ(assembly.take(r.datagrams.back()), whole);
        // A retransmission of the browser's is put together again.
        EXPECT_FALSE(assembly.take(first));
        EXPECT_EQ(assembly.take(second), whole);
    }
}

TEST(ClientHelloAssembly, EverythingElsePassesAsItIs) {
    const bytes hello = helloBody(300);
    const bytes whole = fragmentRecord(4, 1, hello, 0, hello.size());
    bytes laterEpoch = fragmentRecord(5, 1, hello, 0, 100);
    laterEpoch[4] = 1;
    const std::vector<bytes> passing = {
        whole,
        fragmentRecord(2, 16, hello, 0, 100),  // a fragment of another message (ClientKeyExchange)
        laterEpoch,
        {23, 0xFE, 0xFD, 0, 1, 0, 0, 0, 0, 0, 9, 0, 2, 0xAB, 0xCD},  // application data
        {22, 0xFE, 0xFF, 0, 0},                                      // cut short: the library's to refuse
        joined(fragmentRecord(2, 16, hello, 0, 100), {20, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 1}),
    };
    for (const bytes& d : passing) {
        clientHelloAssembly assembly;
        EXPECT_EQ(assembly.take(d), d);
    }
}

TEST(ClientHelloAssembly, FragmentsThatCannotBelongToAMessageAreDropped) {
    const bytes hello = helloBody(300);
    bytes outside = fragmentRecord(0, 1, hello, 200, 100);
    outside[17] = 0x00, outside[18] = 0x00, outside[19] = 0x64;  // the message said to be 100 bytes long
    bytes huge = fragmentRecord(0, 1, hello, 0, 100);
    huge[14] = 0x01;  // the message said to be over 64 KiB long
    for (const bytes& d : {outside, huge}) {
        clientHelloAssembly assembly;
        EXPECT_FALSE(assembly.take(d));
    }
    // A kept fragment is not lost by the refusal of another one.
    clientHelloAssembly assembly;
    EXPECT_FALSE(assembly.take(fragmentRecord(0, 1, hello, 0, 150)));
    EXPECT_FALSE(assembly.take(outside));
    EXPECT_EQ(assembly.take(fragmentRecord(1, 1, hello, 150, 150)), fragmentRecord(0, 1, hello, 0, 300));
}

}  // namespace
}  // namespace lirvano::rtc
