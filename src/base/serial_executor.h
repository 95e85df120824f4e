#pragma once
// Executors whose handlers run one at a time. A context that exactly one thread runs is a
// OneThreadContext; its executor is already serial, so objects served on it need no strand (a
// strand there would only add a hand-off to every completion). On any other context a serial
// executor is a strand.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace vellumo {

// An io_context for exactly one thread to run (the concurrency hint 1). REQUIRES: no second
// thread ever runs it.
class OneThreadContext : public boost::asio::io_context {
 public:
  OneThreadContext();
};

// `executor` itself when its context is a OneThreadContext, else a new strand on it.
boost::asio::any_io_executor serial_executor(const boost::asio::any_io_executor& executor);

}  // namespace vellumo
