#pragma once
// HttpClient: the one shared asynchronous HTTP client of the application (libcurl's multi
// interface driven by Asio; no io thread ever blocks on the network).
//
// Thread model: every public operation may be called from any thread and from many coroutines
// at once. A client drives libcurl multi handles, each on a serial executor (serial_executor) of
// one of the executors given at construction. A transfer goes to a handle on the awaiting
// coroutine's own io_context when there is one, so that its socket work and the coroutine's
// resumption run on the same thread; among those (or among all, when none is), to the one with
// the fewest transfers running (the first on a tie). All its libcurl calls run on that handle's
// serial executor.
// Results are delivered on the awaiting coroutine's own executor.
//
// Connections: each handle keeps its connections alive for reuse by later requests to the same
// server (up to 128 open at a time, idle ones included); requests made one after another from
// one thread all go to the same handle, so they share its connections. One that a server
// closes is replaced on the next request.
//
// Proxies: the environment's (http_proxy, https_proxy, all_proxy, no_proxy) are used, except
// for a URL whose host is a loopback name (url_names_loopback_host), which is always reached
// directly.
//
// Cancellation: each awaitable honours Asio per-operation cancellation (terminal): when the
// awaiting coroutine is cancelled (`||` with a timer, a bound cancellation_signal), the transfer
// is removed from libcurl at once, its connection is closed, and the await answers the error
// "request cancelled".
//
// Error texts are plain, libcurl's own where the network failed, and never contain a bearer
// token or a header value.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vellumo {

// The error text of a transfer that ran past its request's `timeout`; callers that treat a
// time-out apart from other failures compare with it.
inline constexpr std::string_view kRequestTimedOut = "request timed out";

// The error text of a transfer whose body grew past its request's `max_body_bytes`.
inline constexpr std::string_view kResponseBodyTooLarge = "response body too large";

// One header field; names keep the spelling they were given or received with.
struct HttpHeader {
  std::string name;
  std::string value;
};

using HttpHeaders = std::vector<HttpHeader>;

// What to send. Header values and the bearer token must not contain bytes below 0x20 or 0x7F
// (no header injection); such a request is refused before any connection is made.
struct HttpRequest {
  std::string method = "GET";  // an HTTP token: "GET", "POST", "DELETE", ...
  std::string url;             // "http://" or "https://" only
  // Sent in this order, after the ones libcurl adds (Host, Content-Length, Accept). An
  // "Authorization" field is refused: give the credential as `bearer_token`. libcurl's own
  // defaults "Expect: 100-continue" and a form Content-Type are never added; give
  // "Content-Type" here when there is a body.
  HttpHeaders headers;
  std::string body;            // sent as given; a POST always sends one (possibly empty)
  // Bound on the whole exchange, body included; when it passes, the result is
  // "request timed out". Absent: only the client's connect time-out applies. REQUIRES: > 0.
  std::optional<std::chrono::milliseconds> timeout;
  bool follow_redirects = false;  // at most 10 hops, http and https only
  // Only https, for the request and every redirect it follows: another scheme fails the
  // transfer with libcurl's text. (Certificates and host names are always verified.)
  bool https_only = false;
  // A file of PEM certificates trusted for this request besides the system's.
  std::optional<std::string> ca_file;
  // Sent as "Authorization: Bearer <token>", never to another host after a redirect.
  std::optional<std::string> bearer_token;
  // The most body bytes the answer may have: the piece that would pass it fails the transfer
  // with kResponseBodyTooLarge inside libcurl's write callback, so no byte beyond it is held.
  std::optional<std::size_t> max_body_bytes;
};

// The status line and header fields of the final answer (after any redirects followed).
struct HttpResponseHead {
  int status = 0;
  std::string reason;   // the status line's reason phrase, empty when the server sent none
  HttpHeaders headers;  // in the order received, names as received

  // The value of the first field named `name` (compared without regard to ASCII case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// Whether `status` is a success (2xx).
constexpr bool is_success_status(int status) { return status >= 200 && status <= 299; }

// A complete answer: its head and its whole body.
struct HttpResponse : HttpResponseHead {
  std::string body;
};

struct HttpClientOptions {
  // Bound on establishing each connection (TCP, and TLS for https).
  std::chrono::milliseconds connect_timeout{5000};
};

class HttpMulti;
class HttpTransfer;

// The most body bytes a stream's transfer holds unread before it pauses.
inline constexpr std::size_t kMaxUnreadBodyBytes = 4 * 1024 * 1024;

// A response whose body is read piece by piece as it arrives. Move-only. Destroying the stream
// (from any thread) aborts a transfer that is still running and closes its connection.
// REQUIRES: at most one `headers()` or `next_chunk()` await pending at a time; a moved-from
// stream is not used again.
class HttpStream {
 public:
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;
  ~HttpStream();

  // The head of the answer, available before any of its body. Errors: the transfer failed
  // before the head arrived (libcurl's text, "request timed out", "request cancelled", "HTTP
  // client shut down"). May be awaited again; answers the same head.
  boost::asio::awaitable<Result<HttpResponseHead>> headers();

  // The body bytes that arrived since the last call, as soon as there are any: one network
  // chunk when the reader keeps up, several joined when it falls behind (they are buffered,
  // never dropped; while a few MiB lie unread the transfer pauses, and it goes on once they are
  // taken, so a slow reader bounds the memory). std::nullopt once the body ended normally; an error
  // when the transfer failed (after the bytes that did arrive). Cancelling this await aborts the
  // whole stream.
  boost::asio::awaitable<Result<std::optional<std::string>>> next_chunk();

  // The rest of the body, read with next_chunk() until it ends. Errors: next_chunk()'s, or
  // `too_large` as soon as more than `limit` bytes arrived (the stream is then left unread).
  boost::asio::awaitable<Result<std::string>> read_all(std::size_t limit, std::string too_large);

  // A callable that aborts the transfer as cancelling an await does (the pending and later
  // awaits answer "request cancelled"), for a cancellation that comes from elsewhere than the
  // awaiting coroutine. It may be called from any thread, more than once, and after the stream
  // is gone (it then does nothing).
  std::function<void()> canceller() const;

 private:
  friend class HttpClient;
  explicit HttpStream(std::shared_ptr<HttpTransfer> transfer);

  std::shared_ptr<HttpTransfer> transfer_;
};

// A whole response fetched in the background: started at once, awaited later. Move-only.
// Dropping it (from any thread) lets the transfer run to its end or its time-out and discards
// the answer, so that its connection goes back to the pool instead of being closed.
class PendingResponse {
 public:
  PendingResponse(PendingResponse&&) noexcept = default;
  PendingResponse& operator=(PendingResponse&&) noexcept = default;
  ~PendingResponse() = default;

  // The whole response, as `HttpClient::request` answers it. REQUIRES: awaited at most once.
  boost::asio::awaitable<Result<HttpResponse>> response();

 private:
  friend class HttpClient;
  explicit PendingResponse(std::shared_ptr<HttpTransfer> transfer);

  std::shared_ptr<HttpTransfer> transfer_;
};

class HttpClient {
 public:
  // Builds a client with one multi handle per executor of `executors` (each its thread's, for
  // the async run time). Errors: libcurl could not be initialised. REQUIRES: `executors` is
  // not empty; their contexts outlive the client.
  static Result<std::shared_ptr<HttpClient>> create(
      std::vector<boost::asio::any_io_executor> executors, HttpClientOptions options = {});
  // A client with two multi handles on serial executors of `executor` (on a context of several
  // threads, two strands, so that two of its threads can run transfers at once).
  static Result<std::shared_ptr<HttpClient>> create(boost::asio::any_io_executor executor,
                                                    HttpClientOptions options = {});

  // Aborts every transfer still running: their awaits answer "HTTP client shut down".
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and answers the whole response, whatever its status. Errors: the request
  // was refused (a header injection attempt, an unusable method or header name), or the
  // transfer failed (connect failure with libcurl's text, "request timed out", "request
  // cancelled").
  boost::asio::awaitable<Result<HttpResponse>> request(HttpRequest request);

  // Starts `request` and answers a stream over its response at once (before any byte of the
  // answer). Errors: the request was refused as in `request`; transfer failures come from the
  // stream's own awaits.
  boost::asio::awaitable<Result<HttpStream>> stream(HttpRequest request);

  // Starts `request` and answers at once; its response is awaited later, or never. Errors: the
  // request was refused as in `request`, or it has no time-out (a transfer nobody awaits must
  // end on its own).
  boost::asio::awaitable<Result<PendingResponse>> start_request(HttpRequest request);

 private:
  HttpClient(std::vector<std::shared_ptr<HttpMulti>> multis, HttpClientOptions options);
  // Starts `request` on the handle chosen for a coroutine running on `caller`.
  Result<std::shared_ptr<HttpTransfer>> start(HttpRequest request,
                                              const boost::asio::any_io_executor& caller);
  const std::shared_ptr<HttpMulti>& handle_for(const boost::asio::any_io_executor& caller) const;

  const std::vector<std::shared_ptr<HttpMulti>> multis_;  // constant after construction
  const HttpClientOptions options_;                        // constant after construction
};

}  // namespace vellumo
