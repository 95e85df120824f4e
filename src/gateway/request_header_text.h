#pragma once
// Reading one header of an arriving chat request as text.
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace vellumo::gateway {

// The first value of the header `name` (compared without regard to case) when every byte of
// it is visible ASCII or a tab; none when the header is absent or holds any other byte. An
// empty value gives the empty text. Pure; any thread.
std::optional<std::string> request_header_text(const boost::beast::http::fields& headers,
                                               std::string_view name);

}  // namespace vellumo::gateway
