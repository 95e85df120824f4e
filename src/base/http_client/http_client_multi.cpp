#include "base/http_client/http_client_multi.h"

#include <boost/asio/bind_executor.hpp>

#include <chrono>
#include <utility>

#include "base/http_client/http_client_transfer.h"
#include "base/serial_executor.h"

namespace vellumo {

namespace asio = boost::asio;

struct HttpMulti::WatchedSocket {
  WatchedSocket(curl_socket_t native, asio::ip::tcp::socket opened, bool ours)
      : fd(native), socket(std::move(opened)), owned(ours) {}
  // libcurl closes the sockets it opened itself: a borrowed one is only let go of.
  ~WatchedSocket() {
    if (!owned && socket.is_open()) {
      boost::system::error_code ignored;
      socket.release(ignored);
    }
  }
  WatchedSocket(const WatchedSocket&) = delete;
  WatchedSocket& operator=(const WatchedSocket&) = delete;

  const curl_socket_t fd;
  asio::ip::tcp::socket socket;
  const bool owned;  // opened through CURLOPT_OPENSOCKETFUNCTION, else libcurl's own
  int wanted = CURL_POLL_NONE;       // what libcurl last asked to watch
  bool waiting[2] = {false, false};  // a wait of that direction is pending, by Direction
  bool gone = false;                 // closed or released: pending waits are stale
};

namespace {

// Connections libcurl keeps open for reuse, in use or idle. Without a bound of its own, libcurl
// keeps four per transfer running at the moment one ends, so the connections of a burst are
// closed as it winds down and the next burst connects afresh (each closed connection lingering
// a minute in TIME_WAIT). Above the number of exchanges the gateway runs at once with an engine.
constexpr long kConnectionPoolSize = 128;

// curl_global_init is process-wide and must precede every other libcurl call.
CURLcode initialise_libcurl_once() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

}  // namespace

template <class Call>
CURLMcode HttpMulti::call_libcurl(Call call) {
  calling_libcurl_ = true;
  const CURLMcode code = call();
  calling_libcurl_ = false;
  return code;
}

Result<std::shared_ptr<HttpMulti>> HttpMulti::create(asio::any_io_executor executor) {
  if (const CURLcode code = initialise_libcurl_once(); code != CURLE_OK) {
    return fail(std::string("libcurl could not be initialised: ") + curl_easy_strerror(code));
  }
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    return fail("libcurl could not create a multi handle");
  }
  std::shared_ptr<HttpMulti> self(new HttpMulti(serial_executor(executor), multi));
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpMulti::on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, static_cast<void*>(self.get()));
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpMulti::on_timer_change);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, static_cast<void*>(self.get()));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kConnectionPoolSize);
  return self;
}

HttpMulti::HttpMulti(Serial serial, CURLM* multi)
    : serial_(std::move(serial)), multi_(multi), timer_(serial_) {}

// Reached without `shutdown` only when the serial executor never ran it (its context stopped
// first). libcurl's callbacks are detached first: they would re-arm waits on an object that is
// going.
HttpMulti::~HttpMulti() {
  if (multi_ == nullptr) {
    return;
  }
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
  for (const auto& [easy, transfer] : transfers_) {
    curl_multi_remove_handle(multi_, easy);
  }
  curl_multi_cleanup(multi_);
}

void HttpMulti::count_out(std::size_t transfers) {
  load_.fetch_sub(transfers, std::memory_order_relaxed);
}

void HttpMulti::add(std::shared_ptr<HttpTransfer> transfer) {
  if (multi_ == nullptr) {
    count_out();
    transfer->abort("HTTP client shut down");
    return;
  }
  CURL* easy = transfer->easy();
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &HttpMulti::on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &HttpMulti::on_close_socket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  const CURLMcode code = call_libcurl([&] { return curl_multi_add_handle(multi_, easy); });
  if (code != CURLM_OK) {
    count_out();
    transfer->abort(curl_multi_strerror(code));
    return;
  }
  transfers_.emplace(easy, std::move(transfer));
  // libcurl asks to be called at once for a new transfer: the request goes out now, not on a
  // later turn of the timer.
  run_due_timeout();
  collect_finished();
}

void HttpMulti::abort(HttpTransfer& transfer, std::string why) {
  if (auto found = transfers_.find(transfer.easy()); found != transfers_.end()) {
    const std::shared_ptr<HttpTransfer> running = std::move(found->second);
    transfers_.erase(found);
    count_out();
    curl_multi_remove_handle(multi_, running->easy());
  }
  transfer.abort(std::move(why));
}

void HttpMulti::shutdown() {
  if (multi_ == nullptr) {
    return;
  }
  auto running = std::exchange(transfers_, {});
  count_out(running.size());
  for (const auto& [easy, transfer] : running) {
    curl_multi_remove_handle(multi_, easy);
  }
  curl_multi_cleanup(std::exchange(multi_, nullptr));  // closes the pooled connections
  deadline_.reset();
  timer_.cancel();
  for (const auto& [easy, transfer] : running) {
    transfer->abort("HTTP client shut down");
  }
}

// ---- Driving libcurl ----

void HttpMulti::act(curl_socket_t fd, int events) {
  if (multi_ == nullptr) {
    return;
  }
  int running = 0;
  call_libcurl([&] { return curl_multi_socket_action(multi_, fd, events, &running); });
  run_due_timeout();
  collect_finished();
}

// One pass only: a time-out of 0 asked for again during it goes through the timer, so libcurl
// asking over and over cannot hold the serial executor.
void HttpMulti::run_due_timeout() {
  if (!std::exchange(timeout_due_, false) || multi_ == nullptr) {
    return;
  }
  int running = 0;
  curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
}

void HttpMulti::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) {
      continue;
    }
    CURL* easy = message->easy_handle;  // `message` is invalid once the handle is removed
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi_, easy);
    if (auto found = transfers_.find(easy); found != transfers_.end()) {
      const std::shared_ptr<HttpTransfer> finished = std::move(found->second);
      transfers_.erase(found);
      count_out();
      finished->complete(code);
    }
  }
}

// ---- Timer: libcurl's single time-out ----

int HttpMulti::on_timer_change(CURLM*, long timeout_ms, void* self) {
  static_cast<HttpMulti*>(self)->schedule(timeout_ms);
  return 0;
}

// libcurl must not be re-entered from its own callback. A time-out of 0 asked for inside
// `call_libcurl` is run as soon as that call returns (`run_due_timeout`); any other goes
// through the timer. The timer's wait is only cancelled for an earlier time-out: a wait that
// comes too early for the current time-out waits again for the rest, one for a removed
// time-out ends without calling libcurl. So the usual sequence of a transfer (0 at the start,
// its whole time-out, removed at the end) costs no cancelled wait.
void HttpMulti::schedule(long timeout_ms) {
  if (timeout_ms < 0) {
    deadline_.reset();
    return;
  }
  if (timeout_ms == 0 && calling_libcurl_) {
    deadline_.reset();
    timeout_due_ = true;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  deadline_ = deadline;
  if (timer_waiting_ && timer_.expiry() <= deadline) {
    return;
  }
  timer_.expires_at(deadline);  // cancels a later wait
  wait_for_timer();
}

void HttpMulti::wait_for_timer() {
  timer_waiting_ = true;
  const std::uint64_t wait = ++timer_wait_;
  timer_.async_wait(asio::bind_executor(
      serial_, [self = shared_from_this(), wait](const boost::system::error_code& error) {
        if (wait != self->timer_wait_) {
          return;  // a wait cancelled for an earlier time-out
        }
        self->timer_waiting_ = false;
        if (!error) {
          self->on_timer();
        }
      }));
}

void HttpMulti::on_timer() {
  if (!deadline_) {
    return;
  }
  if (std::chrono::steady_clock::now() < *deadline_) {
    timer_.expires_at(*deadline_);
    wait_for_timer();
    return;
  }
  deadline_.reset();
  act(CURL_SOCKET_TIMEOUT, 0);
}

// ---- Sockets ----

curl_socket_t HttpMulti::on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  return static_cast<HttpMulti*>(self)->open_socket(purpose, *address);
}

int HttpMulti::on_close_socket(void* self, curl_socket_t fd) {
  return static_cast<HttpMulti*>(self)->close_socket(fd);
}

int HttpMulti::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  static_cast<HttpMulti*>(self)->watch(fd, what);
  return 0;
}

curl_socket_t HttpMulti::open_socket(curlsocktype purpose, const curl_sockaddr& address) {
  if (purpose != CURLSOCKTYPE_IPCXN || (address.family != AF_INET && address.family != AF_INET6)) {
    return CURL_SOCKET_BAD;
  }
  asio::ip::tcp::socket socket(serial_);
  boost::system::error_code error;
  socket.open(address.family == AF_INET ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), error);
  if (error) {
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t fd = socket.native_handle();
  sockets_.emplace(fd, std::make_shared<WatchedSocket>(fd, std::move(socket), true));
  return fd;
}

// The socket is closed now (libcurl may reuse its number at once); waits still queued on it
// complete as cancelled and find it gone.
int HttpMulti::close_socket(curl_socket_t fd) {
  const auto found = sockets_.find(fd);
  if (found == sockets_.end()) {
    return 1;
  }
  found->second->gone = true;
  boost::system::error_code ignored;
  found->second->socket.close(ignored);
  sockets_.erase(found);
  return 0;
}

// libcurl reports CURL_POLL_REMOVE before it closes a socket it asked us to watch, so a
// borrowed socket is released while its number is still its own.
void HttpMulti::watch(curl_socket_t fd, int what) {
  if (what == CURL_POLL_REMOVE) {
    forget(fd);
    return;
  }
  auto found = sockets_.find(fd);
  if (found == sockets_.end()) {
    asio::ip::tcp::socket borrowed(serial_);
    boost::system::error_code error;
    borrowed.assign(asio::ip::tcp::v4(), fd, error);
    if (error) {
      return;
    }
    found = sockets_.emplace(fd, std::make_shared<WatchedSocket>(fd, std::move(borrowed), false))
                .first;
  }
  const std::shared_ptr<WatchedSocket> watched = found->second;
  watched->wanted = what;
  if ((what & CURL_POLL_IN) != 0) {
    arm(watched, Direction::read);
  }
  if ((what & CURL_POLL_OUT) != 0) {
    arm(watched, Direction::write);
  }
}

// An idle connection of ours stays open in libcurl's pool without waits (they would keep the
// io_context busy); a borrowed socket is given back.
void HttpMulti::forget(curl_socket_t fd) {
  const auto found = sockets_.find(fd);
  if (found == sockets_.end()) {
    return;
  }
  WatchedSocket& watched = *found->second;
  watched.wanted = CURL_POLL_NONE;
  boost::system::error_code ignored;
  if (watched.owned) {
    watched.socket.cancel(ignored);
    return;
  }
  watched.gone = true;
  watched.socket.release(ignored);
  sockets_.erase(found);
}

void HttpMulti::arm(const std::shared_ptr<WatchedSocket>& watched, Direction direction) {
  bool& waiting = watched->waiting[static_cast<int>(direction)];
  if (waiting) {
    return;
  }
  waiting = true;
  const auto wait = direction == Direction::read ? asio::socket_base::wait_read
                                                 : asio::socket_base::wait_write;
  watched->socket.async_wait(
      wait, asio::bind_executor(serial_, [self = shared_from_this(), watched,
                                          direction](const boost::system::error_code& error) {
        self->on_ready(watched, direction, error);
      }));
}

// A cancelled wait (the socket went idle) is re-armed when libcurl wants it again meanwhile:
// `arm` skipped it while this wait was still pending.
void HttpMulti::on_ready(const std::shared_ptr<WatchedSocket>& watched, Direction direction,
                         const boost::system::error_code& error) {
  watched->waiting[static_cast<int>(direction)] = false;
  if (watched->gone) {
    return;
  }
  const int wanted_bit = direction == Direction::read ? CURL_POLL_IN : CURL_POLL_OUT;
  if (error != asio::error::operation_aborted && (watched->wanted & wanted_bit) != 0) {
    const int event_bit = direction == Direction::read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    act(watched->fd, event_bit | (error ? CURL_CSELECT_ERR : 0));
  }
  if (!watched->gone && (watched->wanted & wanted_bit) != 0) {
    arm(watched, direction);
  }
}

}  // namespace vellumo
