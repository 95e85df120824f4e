#include "core/async_runtime.h"

#include <algorithm>
#include <exception>

#include "base/error.h"
#include "base/log.h"

namespace vellumo::core {

namespace {

// Two io threads: they never block, so they only need to keep up with the sockets, and each
// further thread waiting on the context makes hand-offs between handlers wake it (an engine
// round trip through the HTTP client took 130-160 µs with one or two threads, about 190 µs
// with four).
constexpr unsigned kIoThreads = 2;
// Blocking work waits on child processes and disks, not on the processor, so the pool is
// wider than the machine is.
constexpr unsigned kMinBlockingThreads = 8;
constexpr unsigned kMaxBlockingThreads = 16;

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

unsigned AsyncRuntime::default_io_threads() { return kIoThreads; }

unsigned AsyncRuntime::default_blocking_threads() {
  return std::clamp(hardware_threads(), kMinBlockingThreads, kMaxBlockingThreads);
}

AsyncRuntime::AsyncRuntime(unsigned io_threads, unsigned blocking_threads)
    : io_thread_count_(io_threads),
      io_(static_cast<int>(io_threads)),
      blocking_(blocking_threads),
      keep_running_(io_.get_executor()) {}

AsyncRuntime::~AsyncRuntime() { stop(); }

void AsyncRuntime::start() {
  std::lock_guard lock(mu_);
  if (started_ || stopped_) {
    return;
  }
  started_ = true;
  io_threads_.reserve(io_thread_count_);
  for (unsigned i = 0; i < io_thread_count_; ++i) {
    io_threads_.emplace_back([this] { run_io_thread(); });
  }
}

void AsyncRuntime::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      return;
    }
    stopped_ = true;
    keep_running_.reset();
    io_.stop();
    threads.swap(io_threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  blocking_.stop();
  blocking_.join();
}

boost::asio::any_io_executor AsyncRuntime::executor() { return io_.get_executor(); }

boost::asio::any_io_executor AsyncRuntime::blocking_executor() { return blocking_.get_executor(); }

void AsyncRuntime::run_io_thread() {
  // run() returns normally only once the context is stopped; an escaped exception unwinds it
  // out of run(), after which this thread carries on with the next handler.
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      log_error("Async task failed: {}", exception_text(std::current_exception()));
    }
  }
}

}  // namespace vellumo::core
