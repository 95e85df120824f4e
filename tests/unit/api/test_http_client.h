#pragma once
// A blocking HTTP/1.1 client for the server's tests, one connection per object. Every operation
// runs on the client's own io_context with a deadline (20 seconds unless the test sets its own),
// so a server that stops answering fails the test instead of hanging it.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace vellumo::api::testing {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using Reply = http::response<http::string_body>;

// A request with Host "127.0.0.1:<port>" and a Content-Length for `body` when it has one.
Request make_request(http::verb method, std::string_view target, std::uint16_t port,
                     std::string body = {});

class TestHttpClient {
 public:
  static constexpr std::chrono::seconds kDefaultDeadline{20};
  // For an exchange whose server works on a body of tens or hundreds of MiB, which takes tens
  // of seconds under the sanitizers.
  static constexpr std::chrono::seconds kHugeBodyDeadline{120};

  explicit TestHttpClient(const boost::asio::ip::tcp::endpoint& server,
                          std::chrono::seconds deadline = kDefaultDeadline);

  void send(const Request& request);
  void send_raw(std::string_view bytes);
  Reply read_reply();
  // Reads until `marker` has arrived; answers everything read so far (consumed).
  std::string read_until(std::string_view marker);
  // Reads until the server ends the connection; answers the error that ended it (eof, reset).
  boost::system::error_code read_until_closed();
  // Sends and reads one exchange.
  Reply exchange(const Request& request);
  // The client's own port (the server sees it as the peer's).
  std::uint16_t local_port() const;
  void close();

 private:
  template <class Start>
  auto run(Start start);

  const std::chrono::seconds deadline_;  // of each operation
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace vellumo::api::testing
