#include <gtest/gtest.h>

#include "app/flags.hpp"

namespace lirvano {
namespace {

parsedOptions parse(std::vector<std::string> args) { return parseOptions(args); }

TEST(Flags, DefaultsWithNoArguments) {
    auto p = parse({});
    ASSERT_EQ(p.outcome, parseOutcome::ok);
    EXPECT_EQ(p.values.port, 8765);
    EXPECT_EQ(p.values.pin, "");
    EXPECT_FALSE(p.values.tone || p.values.noBrowser || p.values.noInput || p.values.logInput);
}

TEST(Flags, AcceptedSyntax) {
    const struct {
        std::vector<std::string> args;
        long long port;
        std::string pin;
        bool tone;
        bool noBrowser;
    } table[] = {
        {{"-port", "9000"}, 9000, "", false, false},
        {{"-port=9000"}, 9000, "", false, false},
        {{"--port", "9000"}, 9000, "", false, false},
        {{"--port=9000"}, 9000, "", false, false},
        {{"-port=-1"}, -1, "", false, false},
        {{"-port", "70000"}, 70000, "", false, false},
        {{"-pin", "12 34"}, 8765, "12 34", false, false},
        {{"-pin="}, 8765, "", false, false},
        {{"-pin", "-tone"}, 8765, "-tone", false, false},  // a value, not an option
        {{"-tone"}, 8765, "", true, false},
        {{"--tone=true", "-no-browser=false"}, 8765, "", true, false},
        {{"-tone", "extra", "-no-browser"}, 8765, "", true, false},  // parsing stops at "extra"
        {{"-tone", "--", "-no-browser"}, 8765, "", true, false},
        {{"-tone", "-", "-no-browser"}, 8765, "", true, false},
        {{"-tone", "true"}, 8765, "", true, false},  // a bare boolean takes no next argument
    };
    for (const auto& row : table) {
        auto p = parse(row.args);
        ASSERT_EQ(p.outcome, parseOutcome::ok) << row.args[0] << " " << p.error;
        EXPECT_EQ(p.values.port, row.port) << row.args[0];
        EXPECT_EQ(p.values.pin, row.pin) << row.args[0];
        EXPECT_EQ(p.values.tone, row.tone) << row.args[0];
        EXPECT_EQ(p.values.noBrowser, row.noBrowser) << row.args[0];
    }
}

TEST(Flags, AllBooleans) {
    auto p = parse({"-tone", "-no-browser", "-no-input", "-log-input"});
    ASSERT_EQ(p.outcome, parseOutcome::ok);
    EXPECT_TRUE(p.values.tone && p.values.noBrowser && p.values.noInput && p.values.logInput);
}

TEST(Flags, RejectedCommandLines) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{"-nope"}, "flag provided but not defined: -nope"},
        {{"-port", "abc"}, "invalid value \"abc\" for flag -port: not an integer"},
        {{"-port", "9000x"}, "invalid value \"9000x\" for flag -port: not an integer"},
        {{"-port="}, "invalid value \"\" for flag -port: not an integer"},
        {{"-port", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -port: not an integer"},
        {{"-port"}, "flag needs an argument: -port"},
        {{"-pin"}, "flag needs an argument: -pin"},
        {{"-tone=yes"}, "invalid boolean value \"yes\" for -tone: only true or false"},
        {{"-tone=1"}, "invalid boolean value \"1\" for -tone: only true or false"},
        {{"---tone"}, "bad flag syntax: ---tone"},
        {{"-=x"}, "bad flag syntax: -=x"},
    };
    for (const auto& row : table) {
        auto p = parse(row.args);
        EXPECT_EQ(p.outcome, parseOutcome::error) << row.args[0];
        EXPECT_EQ(p.error, row.message);
    }
}

TEST(Flags, HelpRequests) {
    for (const char* arg : {"-h", "-help", "--help", "--h"}) {
        EXPECT_EQ(parse({arg}).outcome, parseOutcome::help) << arg;
    }
}

TEST(Flags, UsageListsEveryOptionWithHelpAndDefault) {
    const std::string usage = usageText();
    for (const char* text : {"-port int", "port HTTP/WebSocket di jaringan lokal (default 8765)", "-pin string",
                             "PIN tetap 6 digit (kosong = acak tiap kali jalan)", "-tone",
                             "kirim nada uji, bukan audio sistem", "-no-browser",
                             "jangan buka halaman QR di browser PC", "-no-input",
                             "matikan kontrol keyboard/mouse dari HP (hanya audio)", "-log-input",
                             "untuk pengembangan: catat input dari HP ke log, jangan disuntikkan"}) {
        EXPECT_NE(usage.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace lirvano
