#pragma once
// Every timing constant of the application in one place, with its production value as the
// default. Components take a `const Timing&` (or a copy) so tests can shorten what they need;
// members are milliseconds so a test can go below a second. Modules add their constants here
// as they are built.
#include <chrono>

namespace vellumo {

struct Timing {
  // Longest a request waits for its turn in the request queue before it is refused.
  std::chrono::milliseconds queue_wait{std::chrono::seconds{600}};
  // Longest an admitted BrambleDex request waits inside the queue while the runner reports
  // RAM pressure or GPU cooling, counted from the moment its turn was granted.
  std::chrono::milliseconds in_queue_resource_wait{std::chrono::seconds{120}};
  // A young "background" ticket does not start within this time after the last interactive
  // activity of the queue.
  std::chrono::milliseconds background_grace{std::chrono::seconds{20}};
  // Time-out of one whole health probe of a local engine (GET <root>/health).
  std::chrono::milliseconds health_probe{std::chrono::seconds{2}};
  // Connect time-out of the shared HTTP client; it has no overall time-out.
  std::chrono::milliseconds http_connect_timeout{std::chrono::seconds{5}};
};

}  // namespace vellumo
