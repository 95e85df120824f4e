#pragma once
// Reading the headers of an arriving request, as the gateway's HttpRequest holds them.
#include <boost/beast/http/fields.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vellumo::agents {

// Every header as received: names compare without regard to letter case, repeats kept.
using RequestHeaders = boost::beast::http::fields;

// The first value of the header `name` when every byte of it is visible ASCII (0x20 to 0x7E) or
// a tab; none when the header is absent or that first value holds any other byte. An empty
// value is readable and gives the empty text. Later repeats are never looked at.
std::optional<std::string> readable_header(const RequestHeaders& headers, std::string_view name);

// Whether the request carries the header `name` at all, readable or not.
bool has_header(const RequestHeaders& headers, std::string_view name);

}  // namespace vellumo::agents
