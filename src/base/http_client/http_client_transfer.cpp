#include "base/http_client/http_client_transfer.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/http_client/http_client_easy_options.h"
#include "base/http_client/http_client_multi.h"

namespace vellumo {

namespace asio = boost::asio;

namespace {

// Easy handles of ended transfers, kept for the next transfers with the options every request
// shares (set_shared_options): a new handle costs libcurl several large allocations (its state,
// its receive buffer), and a reset frees and rebuilds its settings. The next request sets every
// option of its own over the earlier one's (set_request_options). At most kPooledHandles are
// kept; a handle is here only while no multi handle has it.
constexpr std::size_t kPooledHandles = 64;

// Never destroyed: a transfer may end while the process exits, after static destructors ran;
// the kept handles stay reachable until the process is gone.
Guarded<std::vector<CURL*>>& handle_pool() {
  static auto* const pool = new Guarded<std::vector<CURL*>>("HTTP client handle pool lock failed");
  return *pool;
}

// A new handle with the shared options; null when libcurl cannot create or set it up.
CURL* new_easy_handle() {
  CURL* easy = curl_easy_init();
  if (easy != nullptr && !set_shared_options(easy)) {
    curl_easy_cleanup(std::exchange(easy, nullptr));
  }
  return easy;
}

// A pooled handle, or a new one; null when libcurl cannot create one. A poisoned pool lock
// only means a new handle.
CURL* take_easy_handle() {
  const auto pooled = handle_pool().with([](std::vector<CURL*>& pool) -> CURL* {
    if (pool.empty()) {
      return nullptr;
    }
    CURL* easy = pool.back();
    pool.pop_back();
    return easy;
  });
  return pooled && *pooled != nullptr ? *pooled : new_easy_handle();
}

// Keeps `easy` for a later transfer, or frees it when the pool is full or its lock poisoned.
void give_back_easy_handle(CURL* easy) {
  const auto kept = handle_pool().with([easy](std::vector<CURL*>& pool) {
    if (pool.size() >= kPooledHandles) {
      return false;
    }
    pool.push_back(easy);
    return true;
  });
  if (!kept || !*kept) {
    curl_easy_cleanup(easy);
  }
}

}  // namespace

Result<std::shared_ptr<HttpTransfer>> HttpTransfer::create(HttpRequest request,
                                                           const HttpClientOptions& options,
                                                           Serial serial,
                                                           std::weak_ptr<HttpMulti> multi) {
  std::shared_ptr<HttpTransfer> transfer(
      new HttpTransfer(std::move(request), std::move(serial), std::move(multi)));
  if (transfer->easy_ == nullptr) {
    return fail("HTTP client could not create a transfer");
  }
  if (auto configured = transfer->configure(options); !configured) {
    return fail(configured.error());
  }
  return transfer;
}

HttpTransfer::HttpTransfer(HttpRequest request, Serial serial, std::weak_ptr<HttpMulti> multi)
    : request_(std::move(request)),
      serial_(std::move(serial)),
      multi_(std::move(multi)),
      started_(std::chrono::steady_clock::now()),
      easy_(take_easy_handle()),
      head_parser_(request_.follow_redirects) {}

HttpTransfer::~HttpTransfer() {
  if (easy_ != nullptr && changes_shared_options(request_)) {
    curl_easy_cleanup(easy_);
  } else if (easy_ != nullptr) {
    give_back_easy_handle(easy_);
  }
  curl_slist_free_all(header_list_);
}

Result<void> HttpTransfer::configure(const HttpClientOptions& options) {
  parsed_url_ = parsed_url(request_.url);
  if (auto set = set_request_options(easy_, request_, parsed_url_.get(), options, header_list_);
      !set) {
    return set;
  }
  return EasyOptions(easy_)
      .set(CURLOPT_ERRORBUFFER, curl_error_)
      .set(CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header_line)
      .set(CURLOPT_HEADERDATA, static_cast<void*>(this))
      .set(CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body_bytes)
      .set(CURLOPT_WRITEDATA, static_cast<void*>(this))
      .result();
}

// ---- libcurl callbacks (on the serial executor, inside curl_multi_socket_action) ----

size_t HttpTransfer::on_header_line(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<HttpTransfer*>(self);
  if (transfer.head_parser_.feed(std::string_view(data, size * count))) {
    transfer.poke();
  }
  return size * count;
}

size_t HttpTransfer::on_body_bytes(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<HttpTransfer*>(self);
  transfer.head_parser_.finish();
  if (transfer.bounded_.load(std::memory_order_relaxed) &&
      transfer.unread_body_.size() >= kMaxUnreadBodyBytes) {
    // libcurl keeps these bytes and hands them in again once the transfer goes on.
    transfer.paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  const std::size_t bytes = size * count;
  if (transfer.request_.max_body_bytes &&
      bytes > *transfer.request_.max_body_bytes - transfer.body_bytes_) {
    transfer.body_too_large_ = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  transfer.body_bytes_ += bytes;
  transfer.unread_body_.append(data, size * count);
  transfer.poke();
  return size * count;
}

// ---- End of the transfer (on the serial executor) ----

void HttpTransfer::complete(CURLcode code) {
  finished_ = true;
  if (code == CURLE_OK) {
    head_parser_.finish();
  } else {
    failure_ = describe_failure(code);
  }
  poke();
}

void HttpTransfer::abort(std::string why) {
  if (finished_) {
    return;
  }
  finished_ = true;
  failure_ = std::move(why);
  unread_body_.clear();
  poke();
}

// The clock starts before libcurl's, so a spent request budget is always recognised as such;
// a connect time-out within the budget keeps libcurl's own text.
std::string HttpTransfer::describe_failure(CURLcode code) const {
  if (code == CURLE_WRITE_ERROR && body_too_large_) {
    return std::string(kResponseBodyTooLarge);
  }
  if (code == CURLE_OPERATION_TIMEDOUT && request_.timeout &&
      std::chrono::steady_clock::now() - started_ >= *request_.timeout) {
    return std::string(kRequestTimedOut);
  }
  return curl_error_[0] != '\0' ? std::string(curl_error_) : curl_easy_strerror(code);
}

void HttpTransfer::bound_unread_body() { bounded_.store(true, std::memory_order_relaxed); }

// Posted: the take runs inside a waiter, and unpausing may call the write callback at once.
void HttpTransfer::resume_later() {
  asio::post(serial_, [self = shared_from_this()] {
    if (self->paused_ && !self->finished_) {
      self->paused_ = false;
      curl_easy_pause(self->easy_, CURLPAUSE_CONT);
    }
  });
}

void HttpTransfer::abandon() { abort_on_serial("response stream dropped"); }

void HttpTransfer::cancel() { abort_on_serial("request cancelled"); }

void HttpTransfer::abort_on_serial(std::string why) {
  asio::post(serial_, [self = shared_from_this(), why = std::move(why)]() mutable {
    if (auto multi = self->multi_.lock()) {
      multi->abort(*self, std::move(why));
    }
  });
}

// ---- What each await takes (on the serial executor) ----

std::optional<Result<HttpResponseHead>> HttpTransfer::take_head() {
  if (head_parser_.complete()) {
    return head_parser_.head();
  }
  if (finished_) {
    return fail(*failure_);  // a transfer that ended well has completed its head
  }
  return std::nullopt;
}

std::optional<Result<std::optional<std::string>>> HttpTransfer::take_chunk() {
  using Chunk = Result<std::optional<std::string>>;
  if (!unread_body_.empty()) {
    if (paused_) {
      resume_later();
    }
    return Chunk(std::exchange(unread_body_, {}));
  }
  if (!finished_) {
    return std::nullopt;
  }
  if (failure_) {
    return Chunk(fail(*failure_));
  }
  return Chunk(std::nullopt);  // the end of the body
}

std::optional<Result<HttpResponse>> HttpTransfer::take_response() {
  if (!finished_) {
    return std::nullopt;
  }
  if (failure_) {
    return fail(*failure_);
  }
  HttpResponse response{head_parser_.head()};
  response.body = std::exchange(unread_body_, {});
  return response;
}

asio::awaitable<Result<HttpResponseHead>> HttpTransfer::head() {
  return wait(&HttpTransfer::take_head);
}

asio::awaitable<Result<std::optional<std::string>>> HttpTransfer::chunk() {
  return wait(&HttpTransfer::take_chunk);
}

asio::awaitable<Result<HttpResponse>> HttpTransfer::response() {
  return wait(&HttpTransfer::take_response);
}

// ---- Parking an await ----

template <class R>
asio::awaitable<R> HttpTransfer::wait(Take<R> take) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [self = shared_from_this(), take](auto handler) {
        self->park<R>(std::move(handler), take);
      },
      asio::use_awaitable);
}

// Called on the awaiting thread. The cancellation handler is installed before the await is handed
// to the serial executor: once handed over, the await may complete and its coroutine move on (and
// install its next handler) on another thread. A cancellation emitted in between reaches the serial
// executor first and is remembered in `cancelled_before_parked_`. The hand-over runs at once on
// this thread when the serial executor is free; the answer is always queued, never run inline.
template <class R, class Handler>
void HttpTransfer::park(Handler handler, Take<R> take) {
  const std::uint64_t id = ++last_wait_id_;
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), serial = serial_, id](asio::cancellation_type type) {
      if ((type & asio::cancellation_type::terminal) == asio::cancellation_type::none) {
        return;
      }
      asio::post(serial, [weak, id] {
        if (auto self = weak.lock()) {
          self->cancel_wait(id);
        }
      });
    });
  }
  // The awaiting side's executor keeps its context running while the await is parked.
  auto work = asio::prefer(asio::get_associated_executor(handler, serial_),
                           asio::execution::outstanding_work.tracked);
  asio::dispatch(serial_, [self = shared_from_this(), id, take, work = std::move(work),
                           handler = std::move(handler)]() mutable {
    self->waiter_id_ = id;
    // The waiter lives inside the transfer, so it may point at it.
    self->waiter_ = [transfer = self.get(), take, work = std::move(work),
                     handler = std::move(handler)]() mutable {
      std::optional<R> outcome = (transfer->*take)();
      if (!outcome) {
        return false;
      }
      // Never run the awaiting coroutine inside a libcurl callback. Deferred as a continuation
      // of the current work, it is picked up by this thread once that work is done instead of
      // waking another thread for it.
      asio::defer(work, [handler = std::move(handler), value = std::move(*outcome)]() mutable {
        std::move(handler)(std::move(value));
      });
      return true;
    };
    if (self->cancelled_before_parked_ == id) {
      self->cancel_wait(id);
    } else {
      self->poke();
    }
  });
}

void HttpTransfer::cancel_wait(std::uint64_t id) {
  if (!waiter_ || waiter_id_ != id) {
    if (id > waiter_id_) {
      cancelled_before_parked_ = id;
    }
    return;
  }
  if (auto multi = multi_.lock()) {
    multi->abort(*this, "request cancelled");
  } else {
    abort("request cancelled");
  }
}

void HttpTransfer::poke() {
  if (waiter_ && waiter_()) {
    waiter_ = nullptr;
  }
}

}  // namespace vellumo
