#include "base/serial_writer.h"

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vellumo {

struct SerialWriter::Shared {
  explicit Shared(boost::asio::any_io_executor executor) : blocking(std::move(executor)) {}

  // Runs queued writes until the queue is empty. Only one drain is posted at a time.
  void drain() {
    for (;;) {
      std::lock_guard run(run_mu);
      std::function<void()> next;
      {
        std::lock_guard lock(mu);
        if (closed || writes.empty()) {
          draining = false;
          idle.notify_all();
          return;
        }
        next = std::move(writes.front());
        writes.pop_front();
      }
      next();
    }
  }

  // Constant after construction.
  const boost::asio::any_io_executor blocking;

  // Held across one write, so that writes never overlap. Lock order: run_mu, then mu. A write
  // is taken from the queue with run_mu held, so no later write can run before it.
  std::mutex run_mu;

  std::mutex mu;  // guards the members below; held only to change them, never across a write
  std::condition_variable idle;               // notified when a drain ends
  std::deque<std::function<void()>> writes;   // posted, not yet started
  bool draining = false;                      // a drain is posted or running
  bool closed = false;
};

SerialWriter::SerialWriter(boost::asio::any_io_executor blocking)
    : shared_(std::make_shared<Shared>(std::move(blocking))) {}

SerialWriter::~SerialWriter() { close(); }

void SerialWriter::post(std::function<void()> write) {
  if (!shared_->blocking) {
    run_now(write);
    return;
  }
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) {
      return;
    }
    shared_->writes.push_back(std::move(write));
    if (shared_->draining) {
      return;
    }
    shared_->draining = true;
  }
  boost::asio::post(shared_->blocking, [shared = shared_] { shared->drain(); });
}

void SerialWriter::run_now(const std::function<void()>& write) {
  std::lock_guard run(shared_->run_mu);
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) {
      return;
    }
  }
  write();
}

void SerialWriter::flush() {
  std::unique_lock lock(shared_->mu);
  shared_->idle.wait(lock, [&] { return !shared_->draining; });
}

void SerialWriter::close() {
  std::lock_guard run(shared_->run_mu);
  std::deque<std::function<void()>> pending;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) {
      return;
    }
    shared_->closed = true;
    pending.swap(shared_->writes);
  }
  for (auto& write : pending) {
    write();
  }
}

}  // namespace vellumo
