/*
 * A small blocking HTTP client for tests against servers on 127.0.0.1. The http_ functions build
 * and parse messages with Beast, while raw_exchange() and RawConnection pass bytes through
 * untouched, so malformed requests and exact framing can be tested. No call sets a time limit, so
 * a server that never answers blocks the caller.
 */
#include "loopback_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>

namespace vellumo::testing {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

bool same_name(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// The socket refers to `io`, so callers declare the context first and it outlives the socket.
tcp::socket connect_to(net::io_context& io, std::uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
  return socket;
}

http::request<http::string_body> request_for(const HttpCall& call, bool keep_alive) {
  http::request<http::string_body> request{http::string_to_verb(call.method), call.target, 11};
  request.set(http::field::host, "127.0.0.1");
  // insert() adds a field without replacing one, so a name given twice is sent twice.
  for (const auto& [name, value] : call.headers) request.insert(name, value);
  if (!call.body.empty()) {
    if (request.find(http::field::content_type) == request.end()) {
      request.set(http::field::content_type, "application/json");
    }
    request.body() = call.body;
  }
  // Takes Content-Length from the body, so it must come after the body is set.
  request.prepare_payload();
  request.keep_alive(keep_alive);
  return request;
}

// The buffer belongs to the caller because a read may take in bytes past this answer; on a kept
// connection the next call needs them.
HttpAnswer read_answer(tcp::socket& socket, beast::flat_buffer& buffer) {
  http::response_parser<http::string_body> parser;
  // Lifts Beast's default limit on body size, which would make large answers fail.
  parser.body_limit(boost::none);
  http::read(socket, buffer, parser);
  const auto& response = parser.get();
  HttpAnswer answer{.status = response.result_int(), .body = response.body()};
  for (const auto& field : response) {
    answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return answer;
}

std::string read_to_end(tcp::socket& socket) {
  std::string received;
  beast::error_code error;
  char chunk[4096];
  for (;;) {
    const std::size_t read = socket.read_some(net::buffer(chunk), error);
    received.append(chunk, read);
    // The server's close arrives as an error too, so any error ends the loop and the bytes so far
    // are returned.
    if (error) break;
  }
  return received;
}

std::size_t parse_hex(const std::string& text) {
  std::size_t used = 0;
  const std::size_t value = std::stoul(text, &used, 16);
  // "1a" gives 26, while "1a;x" is refused because the number stops before the end of the text.
  if (used != text.size()) throw std::runtime_error("bad chunk size line: " + text);
  return value;
}

}  // namespace

std::string HttpAnswer::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins, whatever its case; an absent field and an empty value both give an
    // empty string.
    if (same_name(key, name)) return value;
  }
  return {};
}

HttpAnswer http_exchange(std::uint16_t port, const HttpCall& call) {
  net::io_context io;
  tcp::socket socket = connect_to(io, port);
  http::write(socket, request_for(call, false));
  beast::flat_buffer buffer;
  return read_answer(socket, buffer);
}

std::vector<HttpAnswer> http_exchanges_on_one_connection(std::uint16_t port,
                                                         const std::vector<HttpCall>& calls) {
  net::io_context io;
  tcp::socket socket = connect_to(io, port);
  beast::flat_buffer buffer;
  std::vector<HttpAnswer> answers;
  // Each answer is read whole before the next request goes out. If the server closes in between,
  // the next exchange throws.
  for (const auto& call : calls) {
    http::write(socket, request_for(call, true));
    answers.push_back(read_answer(socket, buffer));
  }
  return answers;
}

// Returns once the server closes, so the request should lead it to do so, for example with
// "Connection: close".
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  net::io_context io;
  tcp::socket socket = connect_to(io, port);
  net::write(socket, net::buffer(request));
  return read_to_end(socket);
}

struct RawConnection::State {
  net::io_context io;
  tcp::socket socket{io};
  std::string received;
};

RawConnection::RawConnection(std::uint16_t port) : state_(std::make_unique<State>()) {
  state_->socket = connect_to(state_->io, port);
}

RawConnection::~RawConnection() = default;

void RawConnection::send(const std::string& bytes) {
  net::write(state_->socket, net::buffer(bytes));
}

// Returns everything received since the connection opened, not just the part up to the marker. A
// marker that has already arrived returns at once without reading, and if the connection ends
// first the result lacks it, so the caller must check.
std::string RawConnection::read_until(const std::string& marker) {
  char chunk[4096];
  beast::error_code error;
  while (state_->received.find(marker) == std::string::npos && !error) {
    const std::size_t read = state_->socket.read_some(net::buffer(chunk), error);
    state_->received.append(chunk, read);
  }
  return state_->received;
}

void RawConnection::close() {
  beast::error_code ignored;
  state_->socket.close(ignored);
}

// Keeps the chunk boundaries as sent. For "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1,
// the data starts at 3 and the next chunk at 10; there size 0 has its data at 13, and 13 + 2 is
// the full length 15, so the result is {"hello"}.
std::vector<std::string> decode_chunks(const std::string& chunked_body) {
  std::vector<std::string> chunks;
  std::size_t at = 0;
  for (;;) {
    const std::size_t line_end = chunked_body.find("\r\n", at);
    if (line_end == std::string::npos) throw std::runtime_error("chunk size line missing");
    const std::size_t size = parse_hex(chunked_body.substr(at, line_end - at));
    const std::size_t data = line_end + 2;
    if (chunked_body.compare(data + size, 2, "\r\n") != 0) {
      throw std::runtime_error("chunk data not followed by CRLF");
    }
    if (size == 0) {
      // The closing chunk must end the text, so trailer fields or a second response make it throw.
      if (data + 2 != chunked_body.size()) throw std::runtime_error("bytes after the last chunk");
      return chunks;
    }
    chunks.push_back(chunked_body.substr(data, size));
    at = data + size + 2;
  }
}

}  // namespace vellumo::testing
