#pragma once
// The status line and header fields of an answer, written straight into text. Beast's
// serializer writes the same bytes, but through buffer sequences for the whole message, which
// cost more than the head itself.
#include <boost/beast/http/message.hpp>

#include <string>

namespace vellumo::api {

// "HTTP/<major>.<minor> <code> <reason>\r\n", each field as "<name>: <value>\r\n" in the
// fields' order, then "\r\n": byte for byte what Beast's serializer writes for `header`. The
// reason is the header's own, else the standard one of its code ("<unknown-status>" for a code
// without one). REQUIRES: a version of 10 or 11 and a code of 100..999.
std::string response_head_bytes(const boost::beast::http::response_header<>& header);

}  // namespace vellumo::api
