#include "api/queue/queue_priority.h"

#include <boost/asio/ip/address.hpp>

#include <string>

namespace vellumo::api {

namespace {

constexpr std::string_view kInternalPrefix = "internal:";

// Only the loopback forms the queue trusts: any IPv4 address of 127/8 and the one IPv6
// address ::1. An IPv4-mapped IPv6 address or a text with a zone ("::1%lo") is not one.
bool is_loopback_address_text(std::string_view source) {
  if (source.find('%') != std::string_view::npos) {
    return false;
  }
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(std::string(source), error);
  if (error) {
    return false;
  }
  if (address.is_v4()) {
    return address.to_v4().to_bytes()[0] == 127;
  }
  return address.to_v6() == boost::asio::ip::address_v6::loopback();
}

}  // namespace

std::string_view queue_priority_name(QueuePriority priority) {
  switch (priority) {
    case QueuePriority::interactive:
      return "interactive";
    case QueuePriority::memory:
      return "memory";
    case QueuePriority::background:
      break;
  }
  return "background";
}

QueuePriority queue_priority_for(std::string_view source, std::optional<std::string_view> workload,
                                 std::string_view memory_source) {
  if (workload == "background") {
    return QueuePriority::background;
  }
  if (source.starts_with(kInternalPrefix)) {
    return QueuePriority::interactive;
  }
  if (is_loopback_address_text(source)) {
    return QueuePriority::interactive;
  }
  if (source == memory_source && workload == "retain") {
    return QueuePriority::memory;
  }
  if (source == memory_source && workload == "reflect") {
    return QueuePriority::interactive;
  }
  return QueuePriority::background;
}

}  // namespace vellumo::api
