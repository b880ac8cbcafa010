// A fake injector for tests: every call becomes one line of text ("Key 65 tap"), handed to
// a sink (or kept in `calls`), and the calls named in `failing` give an error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "input/input.hpp"

namespace lirvano {

class recordingInput final : public Input {
public:
    using sink = std::function<void(const std::string& call)>;

    recordingInput() = default;
    explicit recordingInput(sink onCall) : onCall(std::move(onCall)) {}

    std::vector<std::string> calls;    // every call, when no sink was given
    std::vector<std::string> failing;  // calls that give the error "gagal: <call>"

    Error Button(mouseButton button, keyAct action) override {
        return record("Button " + std::to_string(static_cast<int>(button)) + " " + act(action));
    }
    Error Key(std::uint16_t code, keyAct action) override {
        return record("Key " + std::to_string(code) + " " + act(action));
    }
    Error Move(std::int64_t dx, std::int64_t dy) override {
        return record("Move " + std::to_string(dx) + " " + std::to_string(dy));
    }
    Error Text(std::string_view text) override { return record("Text " + std::string(text)); }
    Error Wheel(std::int64_t x, std::int64_t y) override {
        return record("Wheel " + std::to_string(x) + " " + std::to_string(y));
    }
    Error Lock() override { return record("Lock"); }

private:
    static std::string act(keyAct action) {
        switch (action) {
            case keyAct::tap: return "tap";
            case keyAct::down: return "down";
            case keyAct::up: return "up";
        }
        return "?";
    }
    Error record(const std::string& call) {
        if (onCall) {
            onCall(call);
        } else {
            calls.push_back(call);
        }
        for (const auto& f : failing) {
            if (f == call) return Error("gagal: " + call);
        }
        return {};
    }

    sink onCall;
};

}  // namespace lirvano
