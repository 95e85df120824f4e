#pragma once
// SerialWriter: the one writer of one file. Writes run one at a time, in the order they were
// posted, on the blocking pool (a strand of their own), so the thread that posts one never
// waits for the disk and two writes of the file never overlap or swap places.
//
// A rewrite of a whole file should read the state it saves when it runs, not when it is
// posted: then the last write to run saves the newest state, whichever thread changed it last.
//
// Thread model: post, flush and close may be called from any thread; the writes run on the
// blocking pool (on the caller's thread without one, see below) and never two at once.
#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace vellumo {

class SerialWriter {
 public:
  // Writes run on `blocking`. With an empty executor (a state built without the blocking pool)
  // each write runs at once on the thread that posts it, still one at a time.
  explicit SerialWriter(boost::asio::any_io_executor blocking);
  // close().
  ~SerialWriter();
  SerialWriter(const SerialWriter&) = delete;
  SerialWriter& operator=(const SerialWriter&) = delete;

  // Queues `write` behind the writes posted before it and returns without waiting for any.
  // After close() it is dropped. REQUIRES: `write` does not throw (it reports its own failures)
  // and whatever it refers to lives until close() has returned.
  void post(std::function<void()> write);

  // Runs `write` on the calling thread once the running write has finished, with no other write
  // of this writer running meanwhile; for a caller that must answer the write's result. Writes
  // still queued run after it. REQUIRES: as for post(); not called from inside a write.
  void run_now(const std::function<void()>& write);

  // Waits until every write posted before has run. Blocking: never call it on an io thread or
  // from inside a write. REQUIRES: the blocking pool still runs.
  void flush();

  // Runs the writes still queued on the calling thread, waits for the running one, and drops
  // every later post. Calls after the first do nothing. Blocking, like flush().
  void close();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // also held by the drain posted to the blocking pool
};

}  // namespace vellumo
