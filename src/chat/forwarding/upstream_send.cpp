#include "chat/forwarding/upstream_send.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <optional>
#include <utility>
#include <variant>

#include "api/queue/unless_ticket_cancelled.h"

namespace vellumo::chat {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

bool is_cancelled(const std::shared_ptr<api::QueueTicket>& ticket) {
  return ticket && ticket->cancelled();
}

// Runs the ticker's tick every interval until cancelled; only then does it complete. Its
// cancelled wait ends with an error code, not an exception: the ticker is cancelled on every
// answer whose head comes first.
boost::asio::awaitable<void> tick_until_cancelled(const ProgressTicker& ticker) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(ticker.interval);
    const auto [error] =
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) {
      co_return;
    }
    ticker.tick();
  }
}

// The answer's head, with the ticker running meanwhile when there is one.
boost::asio::awaitable<Result<HttpResponseHead>> await_head(
    HttpStream& stream, const std::optional<ProgressTicker>& ticker) {
  if (!ticker) {
    auto head = co_await stream.headers();
    co_return head;
  }
  auto first = co_await (stream.headers() || tick_until_cancelled(*ticker));
  if (first.index() == 1) {
    // The ticker ended first: the wait itself was cancelled.
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  co_return std::get<0>(std::move(first));
}

// Aborts `stream`'s transfer once `ticket` is cancelled, for as long as the returned
// registration lives; a cancellation before the registration is the caller's to look at. The
// head's await then ends with an error and the caller finds the ticket cancelled. A wake-up
// callback rather than a wait raced with `||`: the race hands the head on only after the losing
// wait has been cancelled and has unwound, which costs the answer further turns of the io
// threads.
std::optional<api::QueueNotifier::Wakeup> abort_when_cancelled(
    const std::shared_ptr<api::QueueTicket>& ticket, const HttpStream& stream,
    const boost::asio::any_io_executor& executor) {
  if (!ticket) {
    return std::nullopt;
  }
  auto wakeup = ticket->cancel_notify.register_wakeup();
  wakeup.async_wait(boost::asio::bind_executor(
      executor, [cancel = stream.canceller()](boost::system::error_code error) {
        if (!error) {
          cancel();
        }
      }));
  return wakeup;
}

}  // namespace

boost::asio::awaitable<UpstreamOutcome> send_upstream(std::shared_ptr<api::QueueTicket> ticket,
                                                      HttpClient& http,
                                                      vellumo::HttpRequest request,
                                                      std::optional<ProgressTicker> ticker) {
  if (is_cancelled(ticket)) {
    co_return UpstreamCancelled{};
  }
  auto started = co_await http.stream(std::move(request));
  if (!started) {
    co_return UpstreamFailed{std::move(started.error())};
  }
  HttpStream stream = std::move(*started);
  auto watch =
      abort_when_cancelled(ticket, stream, co_await boost::asio::this_coro::executor);
  if (is_cancelled(ticket)) {
    co_return UpstreamCancelled{};
  }
  auto head = co_await await_head(stream, ticker);
  watch.reset();  // the look below sees a cancellation that came after the head
  if (is_cancelled(ticket)) {
    co_return UpstreamCancelled{};
  }
  if (!head) {
    co_return UpstreamFailed{std::move(head.error())};
  }
  co_return UpstreamAnswer{std::move(*head), std::move(stream)};
}

boost::asio::awaitable<UpstreamBody> read_upstream_body(std::shared_ptr<api::QueueTicket> ticket,
                                                        HttpStream& body) {
  if (is_cancelled(ticket)) {
    co_return UpstreamCancelled{};
  }
  std::string too_large =
      "upstream body larger than " + std::to_string(kUpstreamBodyLimit) + " bytes";
  auto raced = co_await api::unless_ticket_cancelled(
      ticket, body.read_all(kUpstreamBodyLimit, std::move(too_large)));
  if (!raced) {
    co_return UpstreamCancelled{};
  }
  auto read = std::move(*raced);
  if (!read) {
    co_return UpstreamFailed{std::move(read.error())};
  }
  co_return std::move(*read);
}

}  // namespace vellumo::chat
