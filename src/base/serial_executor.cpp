#include "base/serial_executor.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

namespace vellumo {

namespace {

// The mark a OneThreadContext carries among its services, so that an executor tells it apart
// from any other context (execution_context has no virtual functions to cast by).
class OneThreadMark : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit OneThreadMark(boost::asio::execution_context& context) : service(context) {}

 private:
  void shutdown() override {}
};

}  // namespace

OneThreadContext::OneThreadContext() : boost::asio::io_context(1) {
  boost::asio::make_service<OneThreadMark>(*this);
}

boost::asio::any_io_executor serial_executor(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  if (boost::asio::has_service<OneThreadMark>(context)) {
    return executor;
  }
  return boost::asio::make_strand(executor);
}

}  // namespace vellumo
