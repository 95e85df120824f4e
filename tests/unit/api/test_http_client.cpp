/*
 * Drives one connection with blocking calls built on asynchronous operations. Network operations
 * pass through run(), which sets the deadline, runs the io_context until the operation is done and
 * turns a failure into an exception. Whole replies and marker reads share one buffer, so bytes
 * received beyond one result are kept for the next read.
 */
#include "test_http_client.h"

#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace vellumo::api::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;

Request make_request(http::verb method, std::string_view target, std::uint16_t port,
                     std::string body) {
  // 11 is Beast's notation for HTTP/1.1.
  Request request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!body.empty()) {
    request.body() = std::move(body);
    request.prepare_payload();
  }
  return request;
}

// Starts one asynchronous operation with `use_future`, runs the client's io_context until it
// completes (at most the deadline, enforced by the stream's time-out) and answers its result.
template <class Start>
auto TestHttpClient::run(Start start) {
  // The time-out applies to operations started after it is set, so it has to come before start().
  stream_.expires_after(deadline_);
  auto result = start(asio::use_future);
  // An io_context that ran out of work counts as stopped; without restart() the next run() would
  // return at once and get() would block.
  io_.restart();
  io_.run();
  // A failed operation, including one that timed out, is thrown here as a system_error.
  return result.get();
}

TestHttpClient::TestHttpClient(const asio::ip::tcp::endpoint& server,
                               std::chrono::seconds deadline)
    : deadline_(deadline), stream_(io_) {
  run([&](auto token) { return stream_.async_connect(server, token); });
}

void TestHttpClient::send(const Request& request) {
  run([&](auto token) { return http::async_write(stream_, request, token); });
}

void TestHttpClient::send_raw(std::string_view bytes) {
  run([&](auto token) {
    return asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), token);
  });
}

Reply TestHttpClient::read_reply() {
  Reply reply;
  run([&](auto token) { return http::async_read(stream_, buffer_, reply, token); });
  return reply;
}

std::string TestHttpClient::read_until(std::string_view marker) {
  // By hand rather than asio::read_until, which would read into a copy of the flat_buffer.
  // Each round searches only what may hold a marker that was not there before.
  std::size_t searched = 0;
  for (;;) {
    const auto data = buffer_.data();
    const std::string_view held(static_cast<const char*>(data.data()), data.size());
    // A marker may straddle two reads, so the search steps back by its length less one. With 20
    // bytes searched and a 7-byte marker it resumes at 14, where the last 6 old bytes can still
    // begin a match.
    const std::size_t from = searched < marker.size() ? 0 : searched - marker.size() + 1;
    if (const std::size_t at = held.find(marker, from); at != std::string_view::npos) {
      // The text is copied before consume(), because `held` only views the buffer. What follows
      // the marker stays for the next read.
      std::string text(held.substr(0, at + marker.size()));
      buffer_.consume(text.size());
      return text;
    }
    searched = held.size();
    const std::size_t bytes = run(
        [&](auto token) { return stream_.async_read_some(buffer_.prepare(64 * 1024), token); });
    buffer_.commit(bytes);
  }
}

boost::system::error_code TestHttpClient::read_until_closed() {
  std::vector<char> scratch(64 * 1024);
  try {
    for (;;) {
      // The received bytes are thrown away; the loop has no other way out than the exception of a
      // failed read, so a time-out is answered as an error code too.
      run([&](auto token) { return stream_.async_read_some(asio::buffer(scratch), token); });
    }
  } catch (const boost::system::system_error& error) {
    return error.code();
  }
}

Reply TestHttpClient::exchange(const Request& request) {
  send(request);
  return read_reply();
}

std::uint16_t TestHttpClient::local_port() const {
  return stream_.socket().local_endpoint().port();
}

void TestHttpClient::close() { stream_.close(); }

}  // namespace vellumo::api::testing
