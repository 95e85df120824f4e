#pragma once
// AsyncRuntime: the application's two execution contexts.
//
//   - "The async run time": a few io threads, each running an io_context of its own. HTTP
//     connections, async commands, timers and background tasks run there as coroutines;
//     nothing may block one of its threads (no blocking curl, no sleep, no waiting on a
//     future). A context per thread keeps a connection's work and the engine exchanges it
//     makes on one thread, with no hand-off between threads on the way; each is a
//     OneThreadContext, so what is served on it needs no strand (serial_executor).
//   - "The blocking pool": a separate thread pool for work that blocks: child processes such
//     as nvidia-smi, file scans, hashing, the context planner.
//
// Owned by main() (and by tools that build the state the way the application does) and passed
// by reference to start-up, the setup hook and the commands. Whatever holds one of its
// executors (the shared HTTP client, RuntimeState, spawned tasks) must be dropped before it is
// destroyed.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/serial_executor.h"

namespace vellumo::core {

class AsyncRuntime {
 public:
  // Threads of each context: a fixed few for the async run time, the blocking pool's chosen
  // from the machine's hardware threads.
  static unsigned default_io_threads();
  static unsigned default_blocking_threads();

  // Creates both contexts. The blocking pool's threads start at once; the async run time's
  // threads only with start(), but work may be posted to it before. REQUIRES: both counts > 0.
  explicit AsyncRuntime(unsigned io_threads = default_io_threads(),
                        unsigned blocking_threads = default_blocking_threads());
  // stop().
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Starts the threads of the async run time; they run until stop(), also while no work is
  // queued. A handler that lets an exception escape is reported on standard error as
  // "Async task failed: <what>" and its thread goes on. Calls after the first do nothing.
  // Any thread.
  void start();

  // Stops both contexts: work not yet run is abandoned, running handlers finish, and every
  // thread is joined. Afterwards nothing runs any more; calls after the first do nothing.
  // REQUIRES: not called from one of the runtime's own threads.
  void stop();

  // The executor of the async run time's first io thread, where background tasks, timers and
  // commands run. Valid for the runtime's whole life.
  boost::asio::any_io_executor executor();

  // One executor per io thread, the first being executor(): what connections and the shared
  // HTTP client spread their work over. Valid for the runtime's whole life.
  std::vector<boost::asio::any_io_executor> io_executors();

  // The blocking pool's executor. Valid for the runtime's whole life.
  boost::asio::any_io_executor blocking_executor();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  void run_io_thread(boost::asio::io_context& io);

  // Constant after construction: one context per io thread.
  const std::vector<std::unique_ptr<OneThreadContext>> io_;
  boost::asio::thread_pool blocking_;

  std::mutex mu_;  // guards the members below: start() and stop() may race
  std::vector<WorkGuard> keep_running_;  // one per context
  std::vector<std::thread> io_threads_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace vellumo::core
