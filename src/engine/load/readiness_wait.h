#pragma once
// Waiting for a started llama-server to answer /health and report its context in /props.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// The waits of a model load, with their production values as defaults; tests shorten them.
// (Kept beside the load rather than in Timing: GCC 12 misreports a coroutine whose frame holds
// a larger Timing as a mismatched new/delete.)
struct LoadTiming {
  // How long a started llama-server may take to report its context: `ready_small` for a
  // model below 8 GiB, `ready_medium` below 24 GiB, else `ready_large`; asked every `poll`.
  std::chrono::milliseconds ready_small{std::chrono::seconds{300}};
  std::chrono::milliseconds ready_medium{std::chrono::seconds{900}};
  std::chrono::milliseconds ready_large{std::chrono::seconds{1800}};
  std::chrono::milliseconds poll{500};
  // The pause after the previous engine or orphans were stopped, so their memory is freed.
  std::chrono::milliseconds memory_release{std::chrono::seconds{2}};
};

// The engine the launch started and what the wait needs to know of the load.
struct ReadinessWaitInputs {
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  std::filesystem::path log_path;
  std::string model_name;
  std::uint64_t model_bytes = 0;
  std::uint32_t context = 0;            // requested per slot
  std::uint64_t detected_free_ram = 0;  // of the hardware detection; 0 switches its checks off
  bool measured_profile = false;        // an adaptive-prefill profile was admitted
  std::uint64_t load_epoch = 0;
  std::string request_id;
};

// The n_ctx at "/default_generation_settings/n_ctx" of a /props body when it is a
// non-negative integer below 2^32 (65536.0, -1 and 2^32 are none). The body is read with the
// bounded reader (base/json_input.h), so a NUL byte or nesting past its limit is unreadable.
// Errors: "Invalid llama-server props response: <the reader's error>", "llama-server did not
// report n_ctx in /props". Pure.
Result<std::uint32_t> props_context_size(std::string_view body);

// Polls the engine until /health answers 2xx and /props reports the context size, which it
// answers. Every pass first checks the load epoch ("Model load cancelled by Unload.") and the
// engine child slot (empty slot, "Cannot inspect llama-server: <error>", or the exit text
// "llama-server exited with exit code: N. Cause: <cause>.<ram note> Engine log: <path>" with
// the cause the failure classifier finds in the log's last 120 lines). The time limit, 120
// unreadable /props answers and the RAM guards stop the engine (killed, reaped, slot emptied)
// and answer their texts. Runs on the async run time; no lock is held across an await.
boost::asio::awaitable<Result<std::uint32_t>> wait_for_engine_ready(
    std::shared_ptr<core::RuntimeState> state, ReadinessWaitInputs inputs, LoadTiming timing);

// Under the engine child lock: kills, reaps and drops the recorded child (the wait's own stop:
// no other record is touched). Nothing happens when the lock is poisoned. Blocks briefly.
void stop_engine_child(core::RuntimeState& state);

}  // namespace vellumo::engine
