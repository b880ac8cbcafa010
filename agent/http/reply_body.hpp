// The body of the agent's HTTP answers: text of its own, or a view of bytes that outlive
// the answer (the page files built into the agent), so that sending a page file does not
// copy it for every request.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/optional/optional.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>

namespace lirvano {

// Either owns its text or borrows it; every change makes it own its text again.
class replyText {
public:
    replyText() = default;

    // The text is taken from bytes that must stay valid and unchanged while this (or a
    // copy of it) is in use.
    void borrow(std::string_view bytes) {
        owned_.clear();
        borrowed_ = bytes;
        borrowing_ = true;
    }

    // The text to change; a borrowed text is given up (not copied).
    std::string& own() {
        if (borrowing_) {
            borrowing_ = false;
            borrowed_ = {};
        }
        return owned_;
    }

    replyText& operator=(std::string text) {
        own() = std::move(text);
        return *this;
    }
    replyText& operator+=(char c) {
        own() += c;
        return *this;
    }
    void assign(const char* data, std::size_t size) { own().assign(data, size); }
    void clear() { own().clear(); }

    std::string_view view() const { return borrowing_ ? borrowed_ : std::string_view(owned_); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    std::size_t find(std::string_view what, std::size_t from = 0) const { return view().find(what, from); }
    bool borrowing() const { return borrowing_; }

    friend bool operator==(const replyText& text, std::string_view other) { return text.view() == other; }
    friend bool operator==(const replyText& a, const replyText& b) { return a.view() == b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const replyText& text) { return out << text.view(); }

private:
    std::string owned_;
    std::string_view borrowed_;
    bool borrowing_ = false;
};

// A Beast body over replyText. Reading (as the tests' clients do) appends to owned text.
struct replyBody {
    using value_type = replyText;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
            std::string& text = body_.own();
            text.clear();
            if (length) text.reserve(static_cast<std::size_t>(*length));
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
            std::string& text = body_.own();
            std::size_t taken = 0;
            for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
                text.append(static_cast<const char*>(buffer.data()), buffer.size());
                taken += buffer.size();
            }
            ec = {};
            return taken;
        }

        void finish(boost::system::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(boost::system::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
            ec = {};
            const std::string_view text = body_.view();
            return std::pair<const_buffers_type, bool>{boost::asio::buffer(text.data(), text.size()), false};
        }

    private:
        const value_type& body_;
    };
};

}  // namespace lirvano
