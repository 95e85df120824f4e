#pragma once
// The shared state as tests build it: with the request queue that start-up gives the
// application's state, and a pretended disk where a test needs room on one.
#include <cstdint>
#include <memory>
#include <utility>

#include "api/queue/request_queue.h"
#include "core/runtime_state.h"
#include "platform/machine.h"

namespace vellumo::testing {

// `init` with a fresh request queue where it holds none.
inline core::RuntimeStateInit with_request_queue(core::RuntimeStateInit init = {}) {
  if (!init.request_queue) {
    init.request_queue = std::make_shared<api::RequestQueue>();
  }
  return init;
}

// A disk query that answers `bytes` free on every path (100 GiB unless told), so that the disk
// headroom rules hold whatever the test machine's disk holds.
inline platform::DiskFreeQuery pretended_disk(std::uint64_t bytes = std::uint64_t{100} << 30) {
  return [bytes](const std::filesystem::path&) -> std::expected<std::uint64_t, std::string> {
    return bytes;
  };
}

// A memory query that answers `available_bytes` available (16 GiB unless told), so that the
// rules that need free memory hold whatever the test machine has free.
inline platform::PhysicalMemoryQuery pretended_memory(
    std::uint64_t available_bytes = std::uint64_t{16} << 30) {
  return [available_bytes]() -> std::expected<platform::PhysicalMemory, std::string> {
    return platform::PhysicalMemory{.available_bytes = available_bytes,
                                    .total_bytes = available_bytes};
  };
}

}  // namespace vellumo::testing
