#pragma once
// The Asio and Beast names the test engine's socket code uses.
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <exception>

namespace vellumo::fake_engine {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// Completion token that gives errors back as values: `auto [error, n] = co_await op(as_value);`.
inline constexpr auto as_value = net::as_tuple(net::use_awaitable);

// Completion handler of a spawned task: reports on stderr an exception that escaped it.
inline void report_task_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake_llama_server: task failed: %s\n", error.what());
  }
}

}  // namespace vellumo::fake_engine
