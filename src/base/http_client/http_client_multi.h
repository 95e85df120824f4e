#pragma once
// HttpMulti: libcurl's multi interface driven by Asio. libcurl says which sockets to watch and
// when to wake it (CURLMOPT_SOCKETFUNCTION / CURLMOPT_TIMERFUNCTION); this class maps those
// onto socket waits and one steady_timer, and calls curl_multi_socket_action when they fire.
// Connection sockets are opened and closed here (CURLOPT_OPENSOCKETFUNCTION /
// CURLOPT_CLOSESOCKETFUNCTION) so that Asio owns them; a socket libcurl opens on its own (the
// name resolver's wake-up pipe) is watched while libcurl reports it and then released.
//
// Thread model: everything below runs on `serial()` only, except `create` and `serial()`.
// libcurl is never called from anywhere else.
#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/error.h"

namespace vellumo {

class HttpTransfer;

class HttpMulti : public std::enable_shared_from_this<HttpMulti> {
 public:
  using Serial = boost::asio::any_io_executor;  // see serial_executor

  // A multi handle whose work runs on serial_executor(`executor`). Errors: libcurl could not be
  // initialised. Any thread.
  static Result<std::shared_ptr<HttpMulti>> create(boost::asio::any_io_executor executor);
  // Releases libcurl without answering the transfers' awaits; `shutdown` is the orderly end.
  ~HttpMulti();
  HttpMulti(const HttpMulti&) = delete;
  HttpMulti& operator=(const HttpMulti&) = delete;

  // Any thread.
  const Serial& serial() const { return serial_; }

  // Any thread. The transfers counted in and not yet ended: how busy this handle is, for a
  // client that spreads its transfers over several handles.
  std::size_t load() const { return load_.load(std::memory_order_relaxed); }
  // Any thread. Counts in a transfer that is on its way to `add`.
  void count_in() { load_.fetch_add(1, std::memory_order_relaxed); }

  // Starts `transfer`, which count_in() counted; after `shutdown`, aborts it with "HTTP client
  // shut down".
  void add(std::shared_ptr<HttpTransfer> transfer);
  // Takes `transfer` out of libcurl if it still runs (closing its connection) and aborts it
  // with `why`.
  void abort(HttpTransfer& transfer, std::string why);
  // Aborts every transfer with "HTTP client shut down", closes every connection and refuses
  // later transfers.
  void shutdown();

 private:
  enum class Direction { read = 0, write = 1 };
  struct WatchedSocket;

  HttpMulti(Serial serial, CURLM* multi);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* self, void* socket_data);
  static int on_timer_change(CURLM* multi, long timeout_ms, void* self);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close_socket(void* self, curl_socket_t fd);

  void watch(curl_socket_t fd, int what);
  void forget(curl_socket_t fd);
  void arm(const std::shared_ptr<WatchedSocket>& watched, Direction direction);
  void on_ready(const std::shared_ptr<WatchedSocket>& watched, Direction direction,
                const boost::system::error_code& error);
  void schedule(long timeout_ms);
  void wait_for_timer();
  void on_timer();
  curl_socket_t open_socket(curlsocktype purpose, const curl_sockaddr& address);
  int close_socket(curl_socket_t fd);
  void act(curl_socket_t fd, int events);
  // Runs `call`, one call into libcurl, noting a time-out of 0 it asks for meanwhile.
  template <class Call>
  CURLMcode call_libcurl(Call call);
  // Acts on the time-out of 0 noted by `call_libcurl`, if there is one.
  void run_due_timeout();
  void collect_finished();
  // A counted transfer ended, or never got into libcurl.
  void count_out(std::size_t transfers = 1);

  const Serial serial_;  // constant after construction
  std::atomic<std::size_t> load_{0};  // any thread; see load()

  // Only on the serial executor:
  CURLM* multi_;  // null after shutdown
  boost::asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // libcurl's time-out, if any
  bool timer_waiting_ = false;    // a wait of `timer_` is pending
  std::uint64_t timer_wait_ = 0;  // the newest wait of `timer_`; earlier ones were cancelled
  bool calling_libcurl_ = false;  // inside `call_libcurl`
  bool timeout_due_ = false;      // libcurl asked for a time-out of 0 inside `call_libcurl`
  std::unordered_map<curl_socket_t, std::shared_ptr<WatchedSocket>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> transfers_;  // the running ones
};

}  // namespace vellumo
