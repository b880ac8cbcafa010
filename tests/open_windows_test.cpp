// Opening the pairing page: through Explorer's shell, so that an elevated agent never opens
// an elevated browser.
#include "system/open_windows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lirvano {
namespace {

// Answers in place of the system and records each question and attempt in order, so a test sees
// what was left out as well as what was done. No browser is opened.
class recordingOpening final : public urlOpeningApi {
public:
    bool shellWorks = true;
    bool elevated = false;
    std::vector<std::string> calls;

    bool agentIsElevated() override {
        calls.push_back("elevated?");
        return elevated;
    }
    bool openThroughDesktopShell(const std::wstring& url) override {
        // A changed URL leaves a different entry, so the comparison of `calls` catches that too.
        calls.push_back(url == L"http://localhost:8765/pair" ? "shell" : "shell with another URL");
        return shellWorks;
    }
    bool openDirectly(const std::wstring& url) override {
        calls.push_back(url == L"http://localhost:8765/pair" ? "direct" : "direct with another URL");
        return true;
    }
};

TEST(OpenUrl, TheDesktopShellFirstAndTheAgentItselfOnlyWhenNotElevated) {
    // The expected lists are compared whole: asking about elevation after the shell has succeeded,
    // or opening directly after the answer was yes, fails the row.
    const struct {
        const char* name;
        bool shellWorks, elevated;
        std::vector<std::string> calls;
    } table[] = {
        {"shell takes it", true, false, {"shell"}},
        {"shell takes it, elevated agent", true, true, {"shell"}},
        {"no shell, agent not elevated", false, false, {"shell", "elevated?", "direct"}},
        {"no shell, elevated agent: an elevated browser is worse than none", false, true, {"shell", "elevated?"}},
    };
    for (const auto& row : table) {
        // A new recorder for each row, since `calls` only grows.
        recordingOpening api;
        api.shellWorks = row.shellWorks;
        api.elevated = row.elevated;
        openUrl(api, L"http://localhost:8765/pair");
        EXPECT_EQ(api.calls, row.calls) << row.name;
    }
}

}  // namespace
}  // namespace lirvano
