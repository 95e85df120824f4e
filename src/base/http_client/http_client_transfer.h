#pragma once
// HttpTransfer: one request in flight. It owns the libcurl easy handle and what has arrived of
// the answer, and it is where an await parks until the answer has what the await asks for.
//
// Thread model: libcurl's callbacks, `complete` and `abort` run on the handle's serial executor
// (called by HttpMulti); the awaits and `abandon` may be called from any thread and hop onto it.
#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http_client/http_client.h"
#include "base/http_client/http_client_head_parser.h"
#include "base/http_client/http_client_parsed_url.h"

namespace vellumo {

class HttpMulti;

class HttpTransfer : public std::enable_shared_from_this<HttpTransfer> {
 public:
  using Serial = boost::asio::any_io_executor;  // see serial_executor

  // Builds the easy handle for `request`. REQUIRES: `check_http_request(request)` succeeded.
  // Errors: libcurl could not create the handle or refused an option.
  static Result<std::shared_ptr<HttpTransfer>> create(HttpRequest request,
                                                      const HttpClientOptions& options,
                                                      Serial serial,
                                                      std::weak_ptr<HttpMulti> multi);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  CURL* easy() const { return easy_; }

  // Awaits (any thread, one pending at a time). Cancelling one aborts the transfer; the await
  // then answers "request cancelled".
  // The final head, as soon as it has arrived.
  boost::asio::awaitable<Result<HttpResponseHead>> head();
  // The body bytes not yet taken, as soon as there are any; std::nullopt at the normal end.
  boost::asio::awaitable<Result<std::optional<std::string>>> chunk();
  // The whole answer, once the transfer has ended.
  boost::asio::awaitable<Result<HttpResponse>> response();

  // From now on the transfer pauses while more than kMaxUnreadBodyBytes of its body are unread,
  // and goes on once they are taken: a stream's reader slower than the network (a disk behind
  // it) holds the transfer's memory at that bound instead of at the body's size. A transfer
  // whose whole response is awaited is never bounded. Any thread.
  void bound_unread_body();

  // Aborts the transfer if it still runs ("response stream dropped"). Any thread.
  void abandon();
  // Aborts the transfer if it still runs ("request cancelled"). Any thread.
  void cancel();

  // On the serial executor, by HttpMulti: libcurl ended the transfer with `code`.
  void complete(CURLcode code);
  // On the serial executor, by HttpMulti: the transfer was taken out of libcurl before it ended, or
  // never got in; `why` becomes its error. Does nothing once the transfer has ended.
  void abort(std::string why);

 private:
  // A step that looks at what has arrived: the await's answer, or std::nullopt to keep waiting.
  template <class R>
  using Take = std::optional<R> (HttpTransfer::*)();

  HttpTransfer(HttpRequest request, Serial serial, std::weak_ptr<HttpMulti> multi);
  Result<void> configure(const HttpClientOptions& options);

  template <class R>
  boost::asio::awaitable<R> wait(Take<R> take);
  template <class R, class Handler>
  void park(Handler handler, Take<R> take);
  void cancel_wait(std::uint64_t id);
  // Hands the abort with `why` to the serial executor.
  void abort_on_serial(std::string why);
  void poke();
  // Lets a paused transfer go on (on the serial executor, never inside a libcurl callback).
  void resume_later();

  std::optional<Result<HttpResponseHead>> take_head();
  std::optional<Result<std::optional<std::string>>> take_chunk();
  std::optional<Result<HttpResponse>> take_response();
  std::string describe_failure(CURLcode code) const;

  static size_t on_header_line(char* data, size_t size, size_t count, void* self);
  static size_t on_body_bytes(char* data, size_t size, size_t count, void* self);

  // Constant after construction (libcurl keeps pointers into the request's body):
  const HttpRequest request_;
  const Serial serial_;
  const std::weak_ptr<HttpMulti> multi_;
  const std::chrono::steady_clock::time_point started_;
  CURL* easy_ = nullptr;
  std::shared_ptr<const ParsedUrl> parsed_url_;  // request_.url; null: libcurl parses it
  curl_slist* header_list_ = nullptr;

  // Any thread:
  std::atomic<std::uint64_t> last_wait_id_{0};
  std::atomic<bool> bounded_{false};  // see bound_unread_body()

  // Only on the serial executor:
  char curl_error_[CURL_ERROR_SIZE] = {};  // written by libcurl
  HttpHeadParser head_parser_;
  std::string unread_body_;
  std::size_t body_bytes_ = 0;   // every body byte taken in so far
  bool body_too_large_ = false;  // the write callback refused a piece past max_body_bytes
  bool paused_ = false;  // the write callback paused the transfer; resume_later() undoes it
  bool finished_ = false;
  std::optional<std::string> failure_;
  // The parked await: answers it and returns true once its take step has an answer.
  std::move_only_function<bool()> waiter_;
  std::uint64_t waiter_id_ = 0;
  // A cancellation that overtook its own await on the way to the serial executor.
  std::uint64_t cancelled_before_parked_ = 0;
};

}  // namespace vellumo
