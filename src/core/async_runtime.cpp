#include "core/async_runtime.h"

#include <algorithm>
#include <exception>

#include "base/error.h"
#include "base/log.h"

namespace vellumo::core {

namespace {

// Two io threads: they never block, so they only need to keep up with the sockets. Two threads
// sharing one context answered no more local /health requests than one alone (each hand-off
// between handlers woke the other thread), so each thread runs a context of its own.
constexpr unsigned kIoThreads = 2;
// Blocking work waits on child processes and disks, not on the processor, so the pool is
// wider than the machine is.
constexpr unsigned kMinBlockingThreads = 8;
constexpr unsigned kMaxBlockingThreads = 16;

unsigned hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Each context is run by one thread; other threads only post to it.
std::vector<std::unique_ptr<OneThreadContext>> make_io_contexts(unsigned count) {
  std::vector<std::unique_ptr<OneThreadContext>> contexts;
  for (unsigned i = 0; i < count; ++i) {
    contexts.push_back(std::make_unique<OneThreadContext>());
  }
  return contexts;
}

}  // namespace

unsigned AsyncRuntime::default_io_threads() { return kIoThreads; }

unsigned AsyncRuntime::default_blocking_threads() {
  return std::clamp(hardware_threads(), kMinBlockingThreads, kMaxBlockingThreads);
}

AsyncRuntime::AsyncRuntime(unsigned io_threads, unsigned blocking_threads)
    : io_(make_io_contexts(io_threads)), blocking_(blocking_threads) {
  for (const auto& io : io_) {
    keep_running_.emplace_back(io->get_executor());
  }
}

AsyncRuntime::~AsyncRuntime() { stop(); }

void AsyncRuntime::start() {
  std::lock_guard lock(mu_);
  if (started_ || stopped_) {
    return;
  }
  started_ = true;
  io_threads_.reserve(io_.size());
  for (const auto& io : io_) {
    io_threads_.emplace_back([this, &context = *io] { run_io_thread(context); });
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
    keep_running_.clear();
    for (const auto& io : io_) {
      io->stop();
    }
    threads.swap(io_threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  blocking_.stop();
  blocking_.join();
}

boost::asio::any_io_executor AsyncRuntime::executor() { return io_.front()->get_executor(); }

std::vector<boost::asio::any_io_executor> AsyncRuntime::io_executors() {
  std::vector<boost::asio::any_io_executor> executors;
  for (const auto& io : io_) {
    executors.push_back(io->get_executor());
  }
  return executors;
}

boost::asio::any_io_executor AsyncRuntime::blocking_executor() { return blocking_.get_executor(); }

void AsyncRuntime::run_io_thread(boost::asio::io_context& io) {
  // run() returns normally only once the context is stopped; an escaped exception unwinds it
  // out of run(), after which this thread carries on with the next handler.
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      log_error("Async task failed: {}", exception_text(std::current_exception()));
    }
  }
}

}  // namespace vellumo::core
