#pragma once
// The gateway as the benches run it: the API on a free loopback port, in front of an engine on
// `engine_port`, on an async run time of its own.
#include <cstdint>
#include <memory>
#include <string>

#include "core/async_runtime.h"
#include "core/runtime_state.h"

namespace vellumo::bench {

struct BenchGateway {
  core::AsyncRuntime runtime;
  std::shared_ptr<core::RuntimeState> state;
  std::uint16_t port = 0;  // the API's
};

// Starts the gateway with the backend `mode` and base URL "http://127.0.0.1:<engine_port>/v1",
// its run time already running. None when the API cannot listen. The caller stops the run time.
std::unique_ptr<BenchGateway> start_bench_gateway(std::string mode, std::uint16_t engine_port);

}  // namespace vellumo::bench
