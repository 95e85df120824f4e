#include "chat/forwarding/upstream_reader.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <utility>

namespace vellumo::chat {

namespace asio = boost::asio;

using ChunkResult = Result<std::optional<std::string>>;

struct UpstreamReader::Shared {
  explicit Shared(const asio::any_io_executor& executor) : chunks(executor, 1) {}

  asio::experimental::channel<void(boost::system::error_code, ChunkResult)> chunks;
  asio::cancellation_signal stop;  // ends the reading task
  bool released = false;
};

namespace {

asio::awaitable<void> read_upstream(std::shared_ptr<UpstreamReader::Shared> shared,
                                    ChunkSource source) {
  for (;;) {
    ChunkResult chunk = co_await source();
    const bool last = !chunk || !*chunk;
    auto [error] = co_await shared->chunks.async_send(boost::system::error_code{},
                                                      std::move(chunk),
                                                      asio::as_tuple(asio::use_awaitable));
    if (error || last) {
      co_return;
    }
  }
}

}  // namespace

ChunkSource stream_chunks(HttpStream stream) {
  return [shared = std::make_shared<HttpStream>(std::move(stream))] { return shared->next_chunk(); };
}

UpstreamReader::UpstreamReader(asio::any_io_executor executor, HttpStream stream)
    : UpstreamReader(executor, stream_chunks(std::move(stream))) {}

UpstreamReader::UpstreamReader(asio::any_io_executor executor, ChunkSource source)
    : shared_(std::make_shared<Shared>(executor)) {
  asio::co_spawn(executor, read_upstream(shared_, std::move(source)),
                 asio::bind_cancellation_slot(shared_->stop.slot(), asio::detached));
}

UpstreamReader::~UpstreamReader() { release(); }

asio::awaitable<ChunkResult> UpstreamReader::next() {
  if (shared_->released) {
    co_return std::optional<std::string>{};
  }
  auto [error, chunk] = co_await shared_->chunks.async_receive(asio::as_tuple(asio::use_awaitable));
  if (error == asio::experimental::channel_errc::channel_closed) {
    co_return std::optional<std::string>{};
  }
  if (error) {
    throw boost::system::system_error(error);
  }
  co_return std::move(chunk);
}

asio::awaitable<std::optional<ChunkResult>> UpstreamReader::next_before(asio::steady_timer& timer) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, timer_error, failure, chunk] =
      co_await asio::experimental::make_parallel_group(
          timer.async_wait(asio::deferred), asio::co_spawn(executor, next(), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  if (!failure) {
    co_return std::move(chunk);
  }
  if (!timer_error) {
    co_return std::nullopt;  // the timer expired and cancelled the read, which lost nothing
  }
  std::rethrow_exception(failure);
}

std::optional<ChunkResult> UpstreamReader::try_next() {
  if (shared_->released) {
    return ChunkResult(std::optional<std::string>{});
  }
  std::optional<ChunkResult> ready;
  // A closed channel or no waiting value leaves `ready` empty; next() then answers as usual.
  shared_->chunks.try_receive([&ready](boost::system::error_code error, ChunkResult chunk) {
    if (!error) {
      ready.emplace(std::move(chunk));
    }
  });
  return ready;
}

void UpstreamReader::release() {
  if (shared_->released) {
    return;
  }
  shared_->released = true;
  shared_->stop.emit(asio::cancellation_type::terminal);
  shared_->chunks.close();
}

}  // namespace vellumo::chat
