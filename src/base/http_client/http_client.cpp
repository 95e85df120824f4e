/*
 * Starts checked HTTP requests on one of several multi handles and gives coroutines three ways to
 * take the answer. request() awaits it whole, stream() reads it in pieces, and start_request()
 * returns at once and leaves the answer for later. All three pass their coroutine's executor to
 * start(), which uses it to prefer a handle on the same execution context. The wrappers differ
 * when dropped: HttpStream abandons its transfer, PendingResponse merely lets go of its pointer.
 */
#include "base/http_client/http_client.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <utility>

#include "base/http_client/http_client_field_name.h"
#include "base/http_client/http_client_multi.h"
#include "base/http_client/http_client_request_check.h"
#include "base/http_client/http_client_transfer.h"

namespace vellumo {

namespace asio = boost::asio;

namespace {

// The multi handles of a client built on one executor: two, so that two of its threads can run
// transfers at once.
constexpr std::size_t kHandlesOnOneExecutor = 2;

// The execution context whose threads run `executor`'s work.
const asio::execution_context* context_of(const asio::any_io_executor& executor) {
  // Contexts are compared by address, so two different executors, such as two strands, match when
  // they belong to the same context.
  return &asio::query(executor, asio::execution::context);
}

}  // namespace

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const HttpHeader& field : headers) {
    if (same_field_name(field.name, name)) {
      // The result is a view into this head's `headers`, valid only while the head lives and its
      // fields stay unchanged.
      return field.value;
    }
  }
  return std::nullopt;
}

// ---- HttpStream ----

HttpStream::HttpStream(std::shared_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {
  // Only a transfer read as a stream gets this bound, since its reader can fall behind. A
  // PendingResponse may have no reader at all, and so nobody to take the bytes that a paused
  // transfer waits for.
  transfer_->bound_unread_body();
}

HttpStream::HttpStream(HttpStream&&) noexcept = default;

HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
  if (this != &other) {
    // A moved-from stream holds null and has nothing to abandon; the destructor makes the same
    // test.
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
    // Comparing with the room left avoids the overflow that adding the two sizes could cause.
    // `body` never exceeds `limit`, so the subtraction cannot wrap either.
    if ((*chunk)->size() > limit - body.size()) {
      co_return fail(std::move(too_large));
    }
    body += **chunk;
  }
}

std::function<void()> HttpStream::canceller() const {
  return [transfer = std::weak_ptr<HttpTransfer>(transfer_)] {
    if (auto running = transfer.lock()) {
      running->cancel();
    }
  };
}

// ---- PendingResponse ----

PendingResponse::PendingResponse(std::shared_ptr<HttpTransfer> transfer)
    : transfer_(std::move(transfer)) {}

asio::awaitable<Result<HttpResponse>> PendingResponse::response() {
  return transfer_->response();
}

// ---- HttpClient ----

Result<std::shared_ptr<HttpClient>> HttpClient::create(
    std::vector<asio::any_io_executor> executors, HttpClientOptions options) {
  std::vector<std::shared_ptr<HttpMulti>> multis;
  for (asio::any_io_executor& executor : executors) {
    auto multi = HttpMulti::create(std::move(executor));
    if (!multi) {
      // One failed handle fails the whole client; the handles already made are released with the
      // vector.
      return fail(multi.error());
    }
    multis.push_back(std::move(*multi));
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(multis), options));
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(asio::any_io_executor executor,
                                                       HttpClientOptions options) {
  // Both handles share one context, so handle_for() finds either both or neither on the caller's
  // context and chooses between them by load alone.
  return create(std::vector<asio::any_io_executor>(kHandlesOnOneExecutor, executor), options);
}

HttpClient::HttpClient(std::vector<std::shared_ptr<HttpMulti>> multis, HttpClientOptions options)
    : multis_(std::move(multis)), options_(options) {}

HttpClient::~HttpClient() {
  for (const std::shared_ptr<HttpMulti>& multi : multis_) {
    // Each posted handler owns a reference to its handle, which therefore outlives the client
    // until shutdown() has run.
    asio::post(multi->serial(), [multi] { multi->shutdown(); });
  }
}

const std::shared_ptr<HttpMulti>& HttpClient::handle_for(
    const asio::any_io_executor& caller) const {
  // One pass tracks the least loaded handle overall and the least loaded on the caller's context;
  // the latter wins if there is one. Say handle A on context X has 3 transfers and B on Y has 1: a
  // caller on X gets A despite its load, and a caller on a third context gets B. The strict
  // comparison keeps the first handle on a tie. `least_busy` stays null only for an empty list,
  // which create()'s precondition excludes.
  const asio::execution_context* own = context_of(caller);
  const std::shared_ptr<HttpMulti>* least_busy = nullptr;
  const std::shared_ptr<HttpMulti>* least_busy_own = nullptr;
  // Whether `multi` has fewer transfers running than `chosen` (none chosen yet: true).
  const auto less_busy = [](const std::shared_ptr<HttpMulti>& multi,
                            const std::shared_ptr<HttpMulti>* chosen) {
    return chosen == nullptr || multi->load() < (*chosen)->load();
  };
  for (const std::shared_ptr<HttpMulti>& multi : multis_) {
    if (less_busy(multi, least_busy)) {
      least_busy = &multi;
    }
    if (context_of(multi->serial()) == own && less_busy(multi, least_busy_own)) {
      least_busy_own = &multi;
    }
  }
  return least_busy_own != nullptr ? *least_busy_own : *least_busy;
}

Result<std::shared_ptr<HttpTransfer>> HttpClient::start(HttpRequest request,
                                                        const asio::any_io_executor& caller) {
  // Checked before a handle is chosen, so a refused request is neither counted nor queued.
  if (auto checked = check_http_request(request); !checked) {
    return fail(checked.error());
  }
  const std::shared_ptr<HttpMulti>& multi = handle_for(caller);
  auto transfer = HttpTransfer::create(std::move(request), options_, multi->serial(), multi);
  if (transfer) {
    multi->count_in();
    // Started on the caller's thread when it is the handle's (or the handle's strand is free): the
    // request leaves without waiting for another thread to pick it up.
    asio::dispatch(multi->serial(), [multi, started = *transfer] { multi->add(started); });
  }
  return transfer;
}

asio::awaitable<Result<HttpResponse>> HttpClient::request(HttpRequest request) {
  // Yields the executor of the coroutine awaiting this call, which decides the handle.
  auto transfer = start(std::move(request), co_await asio::this_coro::executor);
  if (!transfer) {
    co_return fail(transfer.error());
  }
  co_return co_await (*transfer)->response();
}

asio::awaitable<Result<HttpStream>> HttpClient::stream(HttpRequest request) {
  auto transfer = start(std::move(request), co_await asio::this_coro::executor);
  if (!transfer) {
    co_return fail(transfer.error());
  }
  co_return HttpStream(std::move(*transfer));
}

asio::awaitable<Result<PendingResponse>> HttpClient::start_request(HttpRequest request) {
  // Tested before start(), so a refused request sends nothing. Dropping a PendingResponse does not
  // cancel its transfer, and the time-out is what bounds an exchange nobody awaits.
  if (!request.timeout) {
    co_return fail("a request whose answer may go unread needs a time-out");
  }
  auto transfer = start(std::move(request), co_await asio::this_coro::executor);
  if (!transfer) {
    co_return fail(transfer.error());
  }
  co_return PendingResponse(std::move(*transfer));
}

}  // namespace vellumo
