/*
 * Checks HTTP requests, starts each accepted one as a transfer on one of the client's multi
 * handles, and hands its result to coroutines. request() and stream() both go through start(),
 * which picks the least loaded handle and queues the transfer on that handle's strand. request()
 * then awaits the whole response, while stream() wraps the transfer in an HttpStream that aborts
 * it when dropped.
 */
#include "base/http_client.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

#include "base/http_client_field_name.h"
#include "base/http_client_multi.h"
#include "base/http_client_request_check.h"
#include "base/http_client_transfer.h"

namespace vellumo {

namespace asio = boost::asio;

namespace {

// The multi handles of a client: one per io thread of the async run time, which runs two.
constexpr std::size_t kMultiHandles = 2;

}  // namespace

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  // The first match wins when a field is repeated. No match gives nullopt, which differs from a
  // field that is present but empty.
  for (const HttpHeader& field : headers) {
    if (same_field_name(field.name, name)) {
      return field.value;
    }
  }
  return std::nullopt;
}

// ---- HttpStream ----

HttpStream::HttpStream(std::shared_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}

HttpStream::HttpStream(HttpStream&&) noexcept = default;

HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
  if (this != &other) {
    // The old transfer must be abandoned before its pointer is overwritten, as a defaulted
    // assignment would only drop the reference. The self-assignment test keeps a stream from
    // abandoning its own transfer.
    if (transfer_) {
      transfer_->abandon();
    }
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

HttpStream::~HttpStream() {
  if (transfer_) {
    transfer_->abandon();
  }
}

asio::awaitable<Result<HttpResponseHead>> HttpStream::headers() { return transfer_->head(); }

asio::awaitable<Result<std::optional<std::string>>> HttpStream::next_chunk() {
  return transfer_->chunk();
}

asio::awaitable<Result<std::string>> HttpStream::read_all(std::size_t limit,
                                                          std::string too_large) {
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) {
      co_return fail(chunk.error());
    }
    if (!*chunk) {
      co_return body;
    }
    // `body` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 10 and 8 bytes
    // held, a chunk of 2 still fits and a chunk of 3 fails.
    if ((*chunk)->size() > limit - body.size()) {
      co_return fail(std::move(too_large));
    }
    body += **chunk;
  }
}

std::function<void()> HttpStream::canceller() const {
  // The weak pointer keeps the callable from prolonging the transfer's life; once the transfer is
  // gone, lock() gives null and the call does nothing.
  return [transfer = std::weak_ptr<HttpTransfer>(transfer_)] {
    if (auto running = transfer.lock()) {
      running->cancel();
    }
  };
}

// ---- HttpClient ----

Result<std::shared_ptr<HttpClient>> HttpClient::create(asio::any_io_executor executor,
                                                       HttpClientOptions options) {
  std::vector<std::shared_ptr<HttpMulti>> multis;
  for (std::size_t i = 0; i < kMultiHandles; ++i) {
    auto multi = HttpMulti::create(executor);
    if (!multi) {
      return fail(multi.error());
    }
    multis.push_back(std::move(*multi));
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(multis), options));
}

HttpClient::HttpClient(std::vector<std::shared_ptr<HttpMulti>> multis, HttpClientOptions options)
    : multis_(std::move(multis)), options_(options) {}

HttpClient::~HttpClient() {
  for (const std::shared_ptr<HttpMulti>& multi : multis_) {
    // Posted rather than dispatched, so shutdown() never runs inside this destructor. The captured
    // shared pointer keeps the handle alive until then.
    asio::post(multi->strand(), [multi] { multi->shutdown(); });
  }
}

const std::shared_ptr<HttpMulti>& HttpClient::least_busy() const {
  // On equal loads min_element picks the first. The dereference needs a non-empty list, which
  // create() ensures by building kMultiHandles handles.
  return *std::min_element(multis_.begin(), multis_.end(), [](const auto& a, const auto& b) {
    return a->load() < b->load();
  });
}

Result<std::shared_ptr<HttpTransfer>> HttpClient::start(HttpRequest request) {
  if (auto checked = check_http_request(request); !checked) {
    return fail(checked.error());
  }
  const std::shared_ptr<HttpMulti>& multi = least_busy();
  auto transfer = HttpTransfer::create(std::move(request), options_, multi->strand(), multi);
  if (transfer) {
    // Counted on the calling thread, before the hand-over, so the count does not wait for the
    // strand to reach add().
    multi->count_in();
    // Started on the caller's thread when it is an io thread and the strand is free: the
    // request leaves without waiting for another thread to pick it up.
    asio::dispatch(multi->strand(), [multi, started = *transfer] { multi->add(started); });
  }
  return transfer;
}

asio::awaitable<Result<HttpResponse>> HttpClient::request(HttpRequest request) {
  auto transfer = start(std::move(request));
  if (!transfer) {
    co_return fail(transfer.error());
  }
  co_return co_await (*transfer)->response();
}

asio::awaitable<Result<HttpStream>> HttpClient::stream(HttpRequest request) {
  auto transfer = start(std::move(request));
  if (!transfer) {
    co_return fail(transfer.error());
  }
  co_return HttpStream(std::move(*transfer));
}

}  // namespace vellumo
