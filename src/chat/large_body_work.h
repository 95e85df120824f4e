#pragma once
// Where the whole-body work of a chat request runs: parsing the body and writing the forwarded
// text take up to a second per 100 MB each, far too long for an io thread, so a large body is
// worked on in the blocking pool. A small body, most of them, stays inline: its work takes a few
// milliseconds at most.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/blocking_call.h"
#include "chat/chat_request.h"

namespace vellumo::gateway {

// Bodies of more bytes than this are worked on in the blocking pool.
inline constexpr std::uint64_t kLargeBodyBytes = 1024 * 1024;

// Runs `work()` inline when request.body_bytes is at most kLargeBodyBytes, otherwise on
// request.blocking while the calling coroutine waits (run_blocking), and answers its result.
// Either way the stages after it run after it, on the request's strand. REQUIRES:
// request.blocking is set when the body is larger than kLargeBodyBytes.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> run_body_work(const ChatRequest& request,
                                                                  Work work) {
  if (request.body_bytes <= kLargeBodyBytes) {
    co_return work();
  }
  co_return co_await run_blocking(request.blocking, std::move(work));
}

}  // namespace vellumo::gateway
