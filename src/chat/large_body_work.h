#pragma once
// Where the whole-body work of a chat request runs: parsing the body, reading all its texts and
// writing its text for the engine (to forward it, or to have it counted) take up to a second per
// 100 MB each, far too long for an io thread, so a large body is worked on in the blocking pool.
// A small body, most of them, stays inline: its work takes a few milliseconds at most.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/blocking_call.h"
#include "chat/chat_request.h"

namespace vellumo::chat {

// Bodies of more bytes than this are worked on in the blocking pool.
inline constexpr std::uint64_t kLargeBodyBytes = 1024 * 1024;

// Where the whole-body work of `request` runs: none (inline) when request.body_bytes is at most
// kLargeBodyBytes, otherwise request.blocking. For work handed to another subsystem's
// operation. REQUIRES: request.blocking is set when the body is larger than kLargeBodyBytes.
inline std::optional<boost::asio::any_io_executor> body_work_executor(const ChatRequest& request) {
  if (request.body_bytes <= kLargeBodyBytes) {
    return std::nullopt;
  }
  return request.blocking;
}

// Runs `work()` where body_work_executor places it, while the calling coroutine waits
// (run_blocking_or_inline), and answers its result. Either way the stages after it run after
// it, on the request's strand. REQUIRES: as body_work_executor.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_body_work(const ChatRequest& request,
                                                                  Work work) {
  co_return co_await run_blocking_or_inline(body_work_executor(request), std::move(work));
}

}  // namespace vellumo::chat
