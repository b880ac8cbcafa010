#include "http/pairing_token.hpp"

#include <array>

#include "system/random.hpp"
#include "text/web_text.hpp"

namespace lirvano {

Result<std::string> drawSecret() {
    std::array<unsigned char, secretBytes> bytes{};
    if (Error failed = secureRandomBytes(bytes.data(), bytes.size())) return failed;
    std::string text;
    for (const unsigned char b : bytes) appendHex(text, b, 2);
    return text;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Result<std::string> secretList::Draw() {
    Result<std::string> secret = drawSecret();
    if (!secret) return secret;
    std::lock_guard lock(mu);
    if (secrets.size() >= cap) secrets.erase(secrets.begin());
    secrets.push_back(*secret);
    return secret;
}

// Every entry is compared whatever matched, so the time tells nothing of which one did.
bool secretList::Holds(std::string_view secret, bool spend) {
    std::lock_guard lock(mu);
    std::size_t found = secrets.size();
    for (std::size_t i = 0; i < secrets.size(); ++i) {
        if (equalInConstantTime(secrets[i], secret)) found = i;
    }
    if (found == secrets.size()) return false;
    if (spend) secrets.erase(secrets.begin() + static_cast<std::ptrdiff_t>(found));
    return true;
}

std::size_t secretList::size() {
    std::lock_guard lock(mu);
    return secrets.size();
}

}  // namespace lirvano
