// The constants the agent reads from web/wire.js against the agent's own tables.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "input/keys.hpp"
#include "protocol/wire.hpp"

namespace lirvano {
namespace {

TEST(WireConstants, KeyNamesAreExactlyTheKeyTable) {
    std::set<std::string> page;
    for (const std::string_view name : wire::KEY_NAMES) {
        EXPECT_TRUE(page.emplace(name).second) << name << " twice in KEY_NAMES";
        EXPECT_NE(keyByName(name), nullptr) << name << " is in KEY_NAMES but not in the key table";
    }
    for (const keyRow& row : keyTable()) {
        EXPECT_EQ(page.count(row.name), 1u) << row.name << " is in the key table but not in KEY_NAMES";
    }
    EXPECT_EQ(wire::KEY_NAMES.size(), keyTable().size());
}

TEST(WireConstants, TheAgentUsesThePagesNumbers) {
    EXPECT_EQ(maxSyncDelayMs, 1500);
    EXPECT_EQ(protocolVersion, 2);
}

}  // namespace
}  // namespace lirvano
