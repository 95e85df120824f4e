// The test hook of AppendingFile, shared by every operating system.
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/files/appending_file.h"

namespace vellumo::platform {

namespace {
std::atomic<std::int64_t> append_delay_us{0};
}  // namespace

void testing::slow_appends_by(std::chrono::microseconds per_append) {
  append_delay_us.store(per_append.count());
}

void wait_as_a_slow_disk() {
  if (const std::int64_t delay = append_delay_us.load(); delay > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
  }
}

}  // namespace vellumo::platform
