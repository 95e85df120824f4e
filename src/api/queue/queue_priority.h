#pragma once
// The service class of a request in the request queue: a lower number is served first.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumo::api {

enum class QueuePriority : std::uint8_t {
  interactive = 0,  // loopback and internal callers; the memory service's "reflect" work
  memory = 1,       // the memory service's "retain" work
  background = 2,   // everyone else, and every request that declares itself "background"
};

// The JSON name: "interactive", "memory" or "background".
std::string_view queue_priority_name(QueuePriority priority);

// The priority of a new request, first match wins:
//   1. `workload` is exactly "background": background;
//   2. `source` begins with "internal:": interactive;
//   3. `source` is the text of a loopback IP address (IPv4 127.x.y.z, or IPv6 ::1 exactly;
//      a text that is not an address is not loopback): interactive;
//   4. `source` equals `memory_source` byte for byte and `workload` is "retain": memory, or
//      "reflect": interactive;
//   5. otherwise background.
// `workload` is the request's self-declared kind, when it declared one.
QueuePriority queue_priority_for(std::string_view source, std::optional<std::string_view> workload,
                                 std::string_view memory_source);

}  // namespace vellumo::api
