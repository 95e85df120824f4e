#pragma once
// Waiting in a test for something another thread or process does. The limit is for liveness
// only: a test never asserts how fast it happened.
#include <chrono>
#include <functional>
#include <thread>

namespace vellumo::testing {

// True once `condition` holds (checked every 5 ms); false when it still fails after `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds{30}) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vellumo::testing
