/*
 * Copies what the handlers use from a parsed request head (method, the target as split by
 * split_target, the authorization, content type, If-None-Match and X-Forwarded-For headers, the
 * declared length and the peer address) into an HttpRequest; a missing header becomes an empty
 * string.
 */
#pragma once

#include "api.h"

#include <boost/beast/http.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace qs {

// What the handlers need from a request's head; the body is read afterwards.
template <class Fields>
HttpRequest request_from_head(const boost::beast::http::request_header<Fields>& head,
                              boost::optional<std::uint64_t> content_length, std::string remote) {
    namespace http = boost::beast::http;
    HttpRequest r;
    r.method = std::string(head.method_string());
    split_target(head.target(), r);
    r.authorization = std::string(head[http::field::authorization]);
    r.content_type = std::string(head[http::field::content_type]);
    // With no Content-Length in the head, the HttpRequest keeps its default length.
    if (content_length)
        r.content_length = static_cast<std::int64_t>(*content_length);
    r.remote_address = std::move(remote);
    r.forwarded_for = std::string(head["X-Forwarded-For"]);
    r.if_none_match = std::string(head[http::field::if_none_match]);
    return r;
}

} // namespace qs
