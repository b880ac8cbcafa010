/*
 * Exercises the STUN functions with published sample messages and with datagrams laid out here
 * byte by byte. Hex text becomes the sample vectors at start-up. The crafted messages start as a
 * bare header, gain attributes through chained calls, and get their length, digest and CRC filled
 * in only by the closing done(). Reading a request and checking its integrity are separate calls,
 * so a message can be readable and still fail the password. The malformed and tampered cases
 * mostly start from one well-formed message and change a single thing in it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <mbedtls/md.h>
#include <zlib.h>

#include "rtc/stun.hpp"

namespace {

namespace stun = lirvano::stun;
using bytes = std::vector<std::uint8_t>;
using boost::asio::ip::make_address;
using boost::asio::ip::udp;

// Takes lowercase digits only, and a space may stand between bytes but not inside one, since each
// pair is read from two adjacent characters. "2a" gives 2 << 4 | 10, or 42.
bytes fromHex(std::string_view hex) {
    bytes out;
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    // The bound i + 1 keeps the pair's second digit inside the text; a lone last character is
    // dropped without complaint.
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
        i += 2;
    }
    return out;
}

// RFC 5769: the short-term password of all three samples, and the samples themselves.
constexpr std::string_view password = "VOgYmcXo6WrTqBz/QlBxDz";

// The header's 0x0058 counts the 88 bytes after the 20-byte header: attributes of 20, 8, 12, 16,
// 24 and 8 bytes, each with its own 4-byte header and padding. The username declares 9 bytes but
// takes up 12, and its padding is spaces rather than zeros, so the digest matches only if the
// padding is hashed as received.
const bytes sampleRequest = fromHex(
    "00010058 2112a442 b7e7a701 bc34d686 fa87dfae"
    " 80220010 5354554e 20746573 7420636c 69656e74"  // SOFTWARE "STUN test client"
    " 00240004 6e0001ff"                             // PRIORITY
    " 80290008 932ff9b1 51263b36"                    // ICE-CONTROLLED
    " 00060009 6576746a 3a683676 59202020"           // USERNAME "evtj:h6vY", space padding
    " 00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2"
    " 80280004 e57a3bcf");

// The address attribute is XORed with the cookie 2112a442: port a147 ^ 2112 is 8055, which is
// 32853, and e112a643 ^ 2112a442 is c0000201, which is 192.0.2.1.
const bytes sampleIpv4Response = fromHex(
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae"
    " 8022000b 74657374 20766563 746f7220"  // SOFTWARE "test vector"
    " 00200008 0001a147 e112a643"
    " 00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
    " 80280004 c07d4c96");

// An IPv6 address is XORed with the cookie and then the transaction ID, so these 16 bytes hold for
// this transaction only. The first four show it: 0113a9fa ^ 2112a442 is 20010db8.
const bytes sampleIpv6Response = fromHex(
    "01010048 2112a442 b7e7a701 bc34d686 fa87dfae"
    " 8022000b 74657374 20766563 746f7220"
    " 00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"
    " 00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41"
    " 80280004 c8fb0b4c");

// The same 12 bytes that follow the cookie in all three samples. Responses built here must use
// them, or their XORed IPv6 address would not equal the sample's.
constexpr stun::transactionId sampleTransaction = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                                                   0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// Keeps the order and any repeats, so comparing the result with a list checks the sequence of
// attributes and that there are no extra ones.
std::vector<std::uint16_t> typesOf(const stun::message& m) {
    std::vector<std::uint16_t> types;
    for (const auto& a : m.attributes) types.push_back(a.type);
    return types;
}

// Gives the first attribute of that type. A missing attribute and one with an empty value both
// come back empty, so presence has to be checked through typesOf.
bytes valueOf(const stun::message& m, std::uint16_t type) {
    for (const auto& a : m.attributes)
        if (a.type == type) return bytes(a.value.begin(), a.value.end());
    return {};
}

// Lays out a message attribute by attribute with the libraries' HMAC and CRC, so that a
// malformed case breaks one rule only. The header's length is the final one;
// MESSAGE-INTEGRITY is computed with the length ending at it, FINGERPRINT over the bytes
// before it as they are finally sent.
class craft {
public:
    // The length stays zero until done() knows the final size. The transaction is fixed, while
    // type and cookie can be set wrong for the malformed cases.
    explicit craft(std::uint16_t type = stun::bindingRequestType, std::uint32_t cookie = stun::magicCookie) {
        put16(type);
        put16(0);
        put16(static_cast<std::uint16_t>(cookie >> 16));
        put16(static_cast<std::uint16_t>(cookie));
        out_.insert(out_.end(), sampleTransaction.begin(), sampleTransaction.end());
    }

    // Nothing ties the declared length, the value and the padding together, which is what lets a
    // case claim 200 bytes and carry 12. Well-formed attributes go through add().
    craft& raw(std::uint16_t type, std::uint16_t declared, const bytes& value, std::size_t padding) {
        put16(type);
        put16(declared);
        out_.insert(out_.end(), value.begin(), value.end());
        out_.resize(out_.size() + padding, 0);
        return *this;
    }
    craft& add(std::uint16_t type, const bytes& value) {
        // The outer % 4 turns a padding of 4 into 0: 9 bytes get 3 more, 8 bytes get none. The
        // declared length leaves the padding out.
        return raw(type, static_cast<std::uint16_t>(value.size()), value, (4 - value.size() % 4) % 4);
    }
    craft& add(std::uint16_t type, std::string_view text) { return add(type, bytes(text.begin(), text.end())); }
    // The offset must be noted before raw() appends, as it marks where the attribute's header
    // begins. The 20 zeros hold the place of the SHA-1 digest that done() writes.
    craft& integrity(std::string key) {
        pending_.push_back({out_.size(), std::move(key), false});
        return raw(stun::attribute::messageIntegrity, 20, bytes(20, 0), 0);
    }
    craft& fingerprint() {
        pending_.push_back({out_.size(), {}, true});
        return raw(stun::attribute::fingerprint, 4, bytes(4, 0), 0);
    }

    // Works on a copy, so the object keeps its placeholders and can be extended or finished again.
    // The final length goes in first because the CRC covers it, and the fillers run in the order
    // they were added, so that a fingerprint added after the integrity covers the real digest.
    bytes done() const {
        bytes m = out_;
        setLength(m, m.size() - stun::headerBytes);
        for (const auto& p : pending_) {
            if (p.fingerprint) {
                // The CRC runs over everything before the attribute and is XORed with the constant
                // STUN prescribes for FINGERPRINT. It is stored high byte first, 4 bytes past the
                // offset to skip the attribute's header.
                const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, m.data(), static_cast<uInt>(p.at))) ^ 0x5354554e;
                for (int i = 0; i < 4; ++i) m[p.at + 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
            } else {
                // A separate copy is hashed because its length field differs from the one sent.
                // For browserCheck() the integrity starts at 68, so the hashed length is 68 + 24 -
                // 20 = 72, while the message with its fingerprint is sent with 80.
                bytes covered(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(p.at));
                setLength(covered, p.at + 24 - stun::headerBytes);
                mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA1),
                                reinterpret_cast<const unsigned char*>(p.key.data()), p.key.size(),
                                covered.data(), covered.size(), m.data() + p.at + 4);
            }
        }
        return m;
    }

private:
    // A value still to be computed: at is the offset of the attribute's header, not of its value,
    // and key is used for integrity only.
    struct filler {
        std::size_t at;
        std::string key;
        bool fingerprint;
    };
    // The length field is bytes 2 and 3 of the header, high byte first; callers subtract the 20
    // header bytes themselves.
    static void setLength(bytes& m, std::size_t length) {
        m[2] = static_cast<std::uint8_t>(length >> 8);
        m[3] = static_cast<std::uint8_t>(length);
    }
    void put16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    bytes out_;
    std::vector<filler> pending_;
};

// What a browser sends: its roles and nomination, one attribute of its own, integrity
// keyed with our password, and the fingerprint.
craft browserCheck() {
    // Returned unfinished, so that each test can add attributes before or after the integrity, a
    // difference that decides whether the reader heeds them.
    craft c;
    c.add(stun::attribute::username, "agnt:brws")
        .add(0xC057, bytes{0x00, 0x01, 0x00, 0x0a})  // comprehension-optional, unknown to us
        .add(stun::attribute::iceControlling, bytes{1, 2, 3, 4, 5, 6, 7, 8})
        .add(stun::attribute::useCandidate, bytes{})
        .add(stun::attribute::priority, bytes{0x6e, 0x7f, 0x1e, 0xff});
    return c;
}

// Changes the two length bytes and nothing else; the datagram's size, digest and CRC stay as they
// were.
bytes withLengthField(bytes m, std::size_t length) {
    m[2] = static_cast<std::uint8_t>(length >> 8);
    m[3] = static_cast<std::uint8_t>(length);
    return m;
}

TEST(Stun, ReadsTheSampleRequest) {
    ASSERT_TRUE(stun::looksLikeStun(sampleRequest));
    const auto request = stun::readBindingRequest(sampleRequest);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->transaction, sampleTransaction);
    EXPECT_EQ(request->username, "evtj:h6vY");
    EXPECT_EQ(request->priority, 0x6e0001ffu);
    // The role follows from which attribute is present: ICE-CONTROLLED means not controlling, and
    // its eight bytes are the tie-breaker, high byte first.
    EXPECT_FALSE(request->controlling);
    EXPECT_EQ(request->tieBreaker, 0x932ff9b151263b36u);
    EXPECT_FALSE(request->useCandidate);

    EXPECT_TRUE(stun::integrityMatches(sampleRequest, password));
    EXPECT_FALSE(stun::integrityMatches(sampleRequest, "VOkJxbRl1RmTxUk/WvJxBu"));
    EXPECT_FALSE(stun::integrityMatches(sampleRequest, ""));

    // The last byte belongs to the CRC, so this shows that readMessage itself checks the
    // fingerprint, with no password involved.
    bytes badFingerprint = sampleRequest;
    badFingerprint.back() ^= 0x01;
    EXPECT_FALSE(stun::readMessage(badFingerprint));
}

TEST(Stun, TheSampleResponsesCarryTheAddressThatIsBuilt) {
    struct sample {
        const char* name;
        const bytes& vector;
        udp::endpoint mapped;
    };
    const sample samples[] = {
        {"IPv4", sampleIpv4Response, {make_address("192.0.2.1"), 32853}},
        {"IPv4 seen by a dual-stack socket", sampleIpv4Response, {make_address("::ffff:192.0.2.1"), 32853}},
        {"IPv6", sampleIpv6Response, {make_address("2001:db8:1234:5678:11:2233:4455:6677"), 32853}},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.name);
        // The vector's own integrity and fingerprint, through the reader.
        const auto expected = stun::readMessage(s.vector);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(stun::integrityMatches(s.vector, password));

        const bytes built = stun::bindingSuccess(sampleTransaction, s.mapped, password);
        ASSERT_TRUE(stun::looksLikeStun(built));
        const auto got = stun::readMessage(built);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->type, stun::bindingSuccessType);
        EXPECT_EQ(got->transaction, sampleTransaction);
        EXPECT_EQ(typesOf(*got), (std::vector<std::uint16_t>{stun::attribute::xorMappedAddress,
                                                              stun::attribute::messageIntegrity,
                                                              stun::attribute::fingerprint}));
        // Only the address is compared with the sample: the built response has no SOFTWARE
        // attribute, so its digest and CRC necessarily differ and are checked on their own.
        EXPECT_EQ(valueOf(*got, stun::attribute::xorMappedAddress), valueOf(*expected, stun::attribute::xorMappedAddress));
        EXPECT_TRUE(stun::integrityMatches(built, password));
        EXPECT_FALSE(stun::integrityMatches(built, "another password"));
    }
}

TEST(Stun, ReadsWhatABrowserSends) {
    const bytes check = browserCheck().integrity(std::string(password)).fingerprint().done();
    const auto request = stun::readBindingRequest(check);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->username, "agnt:brws");
    EXPECT_TRUE(request->controlling);
    EXPECT_TRUE(request->useCandidate);
    EXPECT_EQ(request->tieBreaker, 0x0102030405060708u);
    EXPECT_EQ(request->priority, 0x6e7f1effu);
    EXPECT_TRUE(stun::integrityMatches(check, password));
}

TEST(Stun, RequestsThatAreStillRead) {
    struct testCase {
        const char* name;
        bytes datagram;
    };
    // Position matters for the second case: type 0x0030 is skipped after the integrity, but the
    // same attribute before it makes a request unreadable, as the malformed cases show.
    const std::vector<testCase> cases = {
        {"no fingerprint", browserCheck().integrity(std::string(password)).done()},
        {"anything after the integrity but the fingerprint is ignored",
         browserCheck().integrity(std::string(password)).add(0x0030, bytes{1, 2, 3, 4}).done()},
        {"a second username counts for nothing",
         browserCheck().add(stun::attribute::username, "other:name").integrity(std::string(password)).fingerprint().done()},
        {"no role and no priority",
         craft().add(stun::attribute::username, "a:b").integrity(std::string(password)).fingerprint().done()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto request = stun::readBindingRequest(c.datagram);
        ASSERT_TRUE(request);
        EXPECT_TRUE(stun::integrityMatches(c.datagram, password));
        // Has force only in the case with two usernames, where the first one must win.
        EXPECT_NE(request->username, "other:name");
    }
}

TEST(Stun, MalformedRequestsAreUnreadable) {
    const std::string key(password);
    const bytes good = browserCheck().integrity(key).fingerprint().done();
    // Proves the starting message readable, so that a refusal below comes from the change made to
    // it.
    ASSERT_TRUE(stun::readBindingRequest(good));

    struct testCase {
        const char* name;
        bytes datagram;
    };
    // The wrong lengths 84 and 76 against a true 80 are still multiples of four, so alignment is
    // not what fails there; the alignment case appends two bytes and declares a matching 82.
    // Without padding, the two attributes of 13 and 7 bytes still add up to 20, so the total stays
    // aligned, but a reader that rounds 9 up to 12 lands inside the second attribute and takes its
    // letters for a length.
    const std::vector<testCase> cases = {
        {"empty", {}},
        {"cut inside the header", bytes(good.begin(), good.begin() + 19)},
        {"header alone, claiming attributes", bytes(good.begin(), good.begin() + 20)},
        {"last attribute cut off", bytes(good.begin(), good.end() - 8)},
        {"one byte short", bytes(good.begin(), good.end() - 1)},
        {"length field too long", withLengthField(good, good.size() - 20 + 4)},
        {"length field too short", withLengthField(good, good.size() - 20 - 4)},
        {"length not a multiple of four",
         [&] { bytes m = good; m.push_back(0); m.push_back(0); return withLengthField(m, m.size() - 20); }()},
        {"wrong cookie",
         craft(stun::bindingRequestType, 0x2112A443).add(stun::attribute::username, "agnt:brws").integrity(key).fingerprint().done()},
        {"first byte outside STUN's range",
         craft(0x4001).add(stun::attribute::username, "agnt:brws").integrity(key).fingerprint().done()},
        {"a response, not a request",
         craft(stun::bindingSuccessType).add(stun::attribute::username, "agnt:brws").integrity(key).fingerprint().done()},
        {"an indication, not a request",
         craft(0x0011).add(stun::attribute::username, "agnt:brws").integrity(key).fingerprint().done()},
        {"attribute overrunning the message",
         craft().raw(stun::attribute::username, 200, bytes(12, 'a'), 0).integrity(key).fingerprint().done()},
        {"padding left out",
         craft()
             .raw(stun::attribute::username, 9, bytes(9, 'a'), 0)
             .raw(stun::attribute::software, 3, bytes(3, 'b'), 0)
             .integrity(key)
             .fingerprint()
             .done()},
        {"fingerprint wrong", [&] { bytes m = good; m.back() ^= 0x80; return m; }()},
        {"fingerprint not last", browserCheck().integrity(key).fingerprint().add(0xC001, bytes{0, 0, 0, 0}).done()},
        {"fingerprint of the wrong size",
         craft().add(stun::attribute::username, "a:b").integrity(key).raw(stun::attribute::fingerprint, 8, bytes(8, 0), 0).done()},
        {"integrity of the wrong size",
         craft().add(stun::attribute::username, "a:b").raw(stun::attribute::messageIntegrity, 16, bytes(16, 0), 0).fingerprint().done()},
        {"no integrity", browserCheck().fingerprint().done()},
        {"no username", craft().add(stun::attribute::priority, bytes{0, 0, 0, 1}).integrity(key).fingerprint().done()},
        {"username longer than 512 bytes",
         craft().add(stun::attribute::username, std::string(513, 'u')).integrity(key).fingerprint().done()},
        {"priority of the wrong size", browserCheck().add(stun::attribute::priority, bytes{0, 0, 1}).integrity(key).fingerprint().done()},
        {"use-candidate with a value", browserCheck().add(stun::attribute::useCandidate, bytes{1}).integrity(key).fingerprint().done()},
        {"both roles", browserCheck().add(stun::attribute::iceControlled, bytes(8, 9)).integrity(key).fingerprint().done()},
        {"unknown comprehension-required attribute",
         browserCheck().add(0x0030, bytes{1, 2, 3, 4}).integrity(key).fingerprint().done()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(stun::readBindingRequest(c.datagram));
    }
}

TEST(Stun, IntegrityFailsForAnyChangeItCovers) {
    const std::string key(password);
    struct testCase {
        const char* name;
        bytes datagram;
    };
    const bytes good = browserCheck().integrity(key).fingerprint().done();
    // Counts back from the end: 8 bytes of fingerprint attribute, then 24 of integrity attribute.
    // The message has 100 bytes, so this is 68.
    const std::size_t integrityAt = good.size() - 8 - 24;
    const auto changed = [&](std::size_t at) {
        bytes m = good;
        m[at] ^= 0x01;
        // Refit the fingerprint so that only the integrity is wrong.
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, m.data(), static_cast<uInt>(m.size() - 8))) ^ 0x5354554e;
        for (int i = 0; i < 4; ++i) m[m.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        return m;
    };
    // Offset 24 is the username's first character, after the message header and the attribute's
    // own; 8 is the transaction's first byte; the last one is the final byte of the digest.
    const std::vector<testCase> cases = {
        {"keyed with another password", browserCheck().integrity("another").fingerprint().done()},
        {"a byte of the username changed", changed(20 + 4)},
        {"a byte of the transaction changed", changed(8)},
        {"a byte of the digest changed", changed(integrityAt + 4 + 19)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These must still be readable: readBindingRequest does not judge the digest, so a caller
        // has to ask integrityMatches before relying on the contents.
        ASSERT_TRUE(stun::readBindingRequest(c.datagram));
        EXPECT_FALSE(stun::integrityMatches(c.datagram, key));
    }
    EXPECT_FALSE(stun::integrityMatches(browserCheck().fingerprint().done(), key)) << "no integrity at all";
}

TEST(Stun, ErrorResponses) {
    struct testCase {
        int code;
        std::string reason;
        bytes value;  // of ERROR-CODE
    };
    // The two-byte é takes bytes 127 and 128. The expected value stops at 126, since a cut must
    // not leave half a character.
    const std::string longReason = std::string(126, 'x') + "\xc3\xa9" + "tail";  // é across byte 127
    bytes longValue = {0, 0, 5, 0};
    longValue.insert(longValue.end(), 126, 'x');
    // After two zero bytes come the hundreds and then the rest of the code: 487 gives 04 and 57,
    // the hex of 87. The codes 99 and 700 do not fit this form and are sent as 500.
    const std::vector<testCase> cases = {
        {400, "Bad Request", fromHex("00000400 42616420 52657175 657374")},
        {401, "Unauthorized", fromHex("00000401 556e6175 74686f72 697a6564")},
        {487, "", fromHex("00000457")},
        {99, "", fromHex("00000500")},
        {700, "", fromHex("00000500")},
        {500, longReason, longValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const bytes error = stun::bindingError(sampleTransaction, c.code, c.reason);
        const auto m = stun::readMessage(error);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, stun::bindingErrorType);
        EXPECT_EQ(m->transaction, sampleTransaction);
        EXPECT_EQ(typesOf(*m), (std::vector<std::uint16_t>{stun::attribute::errorCode, stun::attribute::fingerprint}));
        EXPECT_EQ(valueOf(*m, stun::attribute::errorCode), c.value);
    }
}

TEST(Stun, LooksLikeStunTellsOtherPacketsFromStun) {
    // A header with no attributes and length 0 is the smallest message accepted, so cutting one
    // byte from it below leaves it too short.
    const bytes empty = craft().done();
    ASSERT_TRUE(stun::looksLikeStun(empty));
    const auto firstByte = [&](std::uint8_t b) {
        bytes m = empty;
        m[0] = b;
        return m;
    };
    // 3 and 4 are the two sides of the boundary: STUN's two top bits are zero, and first bytes
    // from 4 up are left to other protocols sharing the port.
    EXPECT_TRUE(stun::looksLikeStun(firstByte(3)));
    EXPECT_FALSE(stun::looksLikeStun(firstByte(4)));
    EXPECT_FALSE(stun::looksLikeStun(firstByte(22)));   // DTLS handshake
    EXPECT_FALSE(stun::looksLikeStun(firstByte(0x80))); // RTP
    bytes noCookie = empty;
    noCookie[7] = 0x43;
    EXPECT_FALSE(stun::looksLikeStun(noCookie));
    EXPECT_FALSE(stun::looksLikeStun(bytes(empty.begin(), empty.end() - 1)));
}

TEST(Stun, SplitsTheUsername) {
    struct testCase {
        std::string_view username;
        std::optional<std::pair<std::string_view, std::string_view>> ufrags;
    };
    // A username splits only with exactly one colon and text on both sides of it; the part before
    // the colon is the local one.
    const std::vector<testCase> cases = {
        {"evtj:h6vY", {{"evtj", "h6vY"}}},
        {"a+/b:c", {{"a+/b", "c"}}},
        {"evtj", std::nullopt},
        {":h6vY", std::nullopt},
        {"evtj:", std::nullopt},
        {"a:b:c", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username);
        const auto got = stun::splitUsername(c.username);
        // Must be an ASSERT: if a split succeeded where none is expected, the lines below would
        // read an empty optional.
        ASSERT_EQ(got.has_value(), c.ufrags.has_value());
        if (got) {
            EXPECT_EQ(got->local, c.ufrags->first);
            EXPECT_EQ(got->remote, c.ufrags->second);
        }
    }
}

}  // namespace
