#pragma once
// A minimal blocking HTTP/1.1 client for the test engine's suite: one exchange per call over a
// fresh connection to 127.0.0.1, or raw bytes in and out for checks of the exact framing.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vellumo::testing {

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;                                          // chunked framing removed

  // The value of the first header with this name (case-insensitive); empty when absent.
  std::string header(const std::string& name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string target = "/health";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Sends the call with "Connection: close" and reads the whole answer. Throws on a connection
// failure (the test fails).
HttpAnswer http_exchange(std::uint16_t port, const HttpCall& call);

// Sends several calls in turn over one kept-alive connection.
std::vector<HttpAnswer> http_exchanges_on_one_connection(std::uint16_t port,
                                                         const std::vector<HttpCall>& calls);

// Writes `request` as it is and reads every byte until the server closes.
std::string raw_exchange(std::uint16_t port, const std::string& request);

// A connection kept open by the test, for streams it reads only partly.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(const std::string& bytes);
  // Reads until `marker` has been received (or the server closed); answers all bytes so far.
  std::string read_until(const std::string& marker);
  // Closes the connection from the test's side.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The chunks of a chunked body, framing checked: each "<hex size>\r\n<data>\r\n", then
// "0\r\n\r\n". Throws when the framing is broken or the terminating chunk is missing.
std::vector<std::string> decode_chunks(const std::string& chunked_body);

}  // namespace vellumo::testing
