// The page files (web_assets.hpp) over HTTP, behind the no-cache wrapper: everything
// answered here carries Cache-Control "no-store" except the error answers.
#pragma once

#include "http/http_reply.hpp"
#include "http/request_target.hpp"

namespace lirvano {

// The whole answer to a request that the router hands to the page files, with the target
// as the router read it; its path is in clean form (cleanPath, request_target.hpp), as the router
// redirects every other path. "/" gives
// index.html, "/name" a file, ".../index.html" and misplaced trailing slashes are
// redirected (301, relative Location, query kept), byte ranges give 206 (several as
// multipart/byteranges) or 416, If-None-Match / If-Match / If-Range are honoured for a
// tree without entity tags, a missing name gives 404 "404 page not found". Every method
// is answered like GET, and HEAD like GET without a body.
//
// The answer is complete as returned: its Content-Length is final and, for HEAD, tells
// the length GET would send while the body is left empty. The caller writes it as it is
// and must not call prepare_payload() on it.
httpResponse serveStatic(const httpRequest& req, const requestTarget& target);

}  // namespace lirvano
