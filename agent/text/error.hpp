// Errors are values: an operation that can fail returns an Error (empty on
// success) or a Result<T>. A caller that passes an error up wraps it with the
// name of its own step, so the final text reads "step: cause".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lirvano {

class Error {
public:
    Error() = default;  // no error
    explicit Error(std::string message, std::int64_t code = 0)
        : state_(std::make_shared<State>(State{std::move(message), code, nullptr})) {}

    // "context: cause", keeping the cause attached for callers that inspect it.
    static Error wrap(std::string_view context, const Error& cause) {
        Error e;
        e.state_ = std::make_shared<const State>(
            State{std::string(context) + ": " + cause.message(), cause.code(), cause.state_});
        return e;
    }

    explicit operator bool() const { return state_ != nullptr; }
    const std::string& message() const {
        static const std::string none;
        return state_ ? state_->message : none;
    }
    // A platform or protocol code (HRESULT, errno, ...); 0 when there is none.
    std::int64_t code() const { return state_ ? state_->code : 0; }
    Error cause() const {
        Error c;
        if (state_) c.state_ = state_->cause;
        return c;
    }

private:
    struct State {
        std::string message;
        std::int64_t code;
        std::shared_ptr<const State> cause;
    };
    std::shared_ptr<const State> state_;
};

// Either a value or an error.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    Error error() const { return ok() ? Error() : std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

}  // namespace lirvano
