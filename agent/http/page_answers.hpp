// The page files' everyday answer kept as bytes. A plain GET or HEAD of a page file (the
// request below: no ranges, no conditions, no body) is answered with the header that the
// full path (server.cpp, routes.cpp, static_files.cpp) made for the same request before,
// with only its Date written anew, and the file's bytes, in one gather write. Whatever
// else a request holds, and the first request for each file, goes the full way, which
// therefore decides every byte of these answers too.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_reply.hpp"

namespace lirvano {

// A request whose answer, from the page files, depends on nothing but its method and
// target (once its Host is allowed).
struct plainRequest {
    std::string_view method;  // "GET" or "HEAD"
    std::string_view target;  // "/" or "/" and a name of letters, digits, '.', '-', '_', '~'
    std::string_view host;    // its one Host value
    std::size_t size = 0;     // its bytes, the empty line included
};

// The request at the start of `bytes` when it is plain and complete: an HTTP/1.1 request
// line of GET or HEAD and the target above; well-formed fields of visible ASCII, exactly
// one Host, a Connection only of "keep-alive", and none of Content-Length,
// Transfer-Encoding, Expect, Range, If-Match, If-None-Match, If-Range; at most 4 KiB.
// nullopt for anything else, and while the empty line has not come yet.
std::optional<plainRequest> readPlainRequest(std::string_view bytes);

// The network thread's alone (serveHttp's).
class pageAnswers {
public:
    struct answer {
        std::string headerToDate;  // the header up to and including "Date: "
        std::string_view body;     // the page file's bytes (static); empty for HEAD
    };

    // What a plain request is known by: its method and target.
    static std::string keyOf(const plainRequest& req);

    // The answer kept for req; it stays valid and unchanged for the table's lifetime.
    const answer* find(const plainRequest& req) const;

    // Keeps what the full path answered to the plain request known by `key` when it is the
    // whole file (200 on a connection kept open) and its header, as written (`header`),
    // ends with its Date. An answer once kept is never replaced.
    void learn(const std::string& key, const httpResponse& res, std::string_view header);

private:
    std::map<std::string, answer, std::less<>> answers;
};

}  // namespace lirvano
