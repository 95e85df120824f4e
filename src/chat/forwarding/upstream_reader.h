#pragma once
// UpstreamReader: reads an upstream body stream on a task of its own, so that the relay can
// race "the next chunk" against timers and cancellation without aborting the upstream (an
// HttpStream aborts its transfer when a pending read is cancelled).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/http_client/http_client.h"

namespace vellumo::chat {

// A body read piece by piece that answers as HttpStream::next_chunk does; destroying it stops
// the body (the guarded stream of an archive echo check is one).
using ChunkSource =
    std::function<boost::asio::awaitable<Result<std::optional<std::string>>>()>;

// The body of `stream` as a ChunkSource (the source owns the stream).
ChunkSource stream_chunks(HttpStream stream);

// Thread model: created, awaited, released and destroyed on one strand, the one given as
// `executor` (the relay's); the reading task runs there too.
class UpstreamReader {
 public:
  // Starts reading `stream` at once; at most one chunk is read ahead of the caller.
  UpstreamReader(boost::asio::any_io_executor executor, HttpStream stream);
  // The same over any body source; the source is dropped when reading stops.
  UpstreamReader(boost::asio::any_io_executor executor, ChunkSource source);
  // release().
  ~UpstreamReader();
  UpstreamReader(const UpstreamReader&) = delete;
  UpstreamReader& operator=(const UpstreamReader&) = delete;

  // The next piece of the body as HttpStream::next_chunk gives it: bytes, std::nullopt at the
  // normal end (and after release()), or the transfer's error. Cancelling the await loses
  // nothing: the chunk stays for the next call. A cancelled await throws operation_aborted.
  boost::asio::awaitable<Result<std::optional<std::string>>> next();

  // next() until `timer` expires: none when it expires first. A piece that arrives as the timer
  // expires is answered, never dropped (a plain race of the two would drop the loser's piece).
  // The awaiting coroutine's own cancellation propagates as next()'s does.
  boost::asio::awaitable<std::optional<Result<std::optional<std::string>>>> next_before(
      boost::asio::steady_timer& timer);

  // The piece next() would give at once, when one has been read already; none when next()
  // would have to wait. Lets a caller skip its wait for a chunk that is there.
  std::optional<Result<std::optional<std::string>>> try_next();

  // Stops reading and drops the stream, which closes the upstream connection. Idempotent.
  void release();

  struct Shared;  // what the reading task shares with the reader; defined with the implementation

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vellumo::chat
