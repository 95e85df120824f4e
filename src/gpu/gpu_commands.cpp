/*
 * Turns window commands into work for the blocking pool and shapes the result as JSON or an error.
 * The handlers share one helper coroutine, which awaits the work and turns an exception into an
 * error answer; errors returned as values pass through it without the prefix. Three handlers just
 * hand back that helper's awaitable, while set_vgpu_config is a coroutine itself because its
 * parsed argument must stay alive during the work.
 */
#include "gpu/gpu_commands.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "base/blocking_call.h"
#include "gpu/gpu_telemetry_json.h"
#include "core/hardware_info.h"
#include "gpu/vgpu_config_record.h"
#include "gpu/gpu_telemetry_query.h"
#include "gpu/hardware_inventory.h"
#include "gpu/vgpu_settings_state.h"
#include "gpu/vgpu_status.h"

namespace vellumo::gpu {

namespace {

// Runs `work` (answering a CommandAnswer) on the blocking pool; a task that throws answers
// `failure_prefix` and its message.
template <class Work>
boost::asio::awaitable<core::CommandAnswer> answer_on_blocking_pool(
    const core::RuntimeState& state, std::string failure_prefix, Work work) {
  // Keeps a copy of the message, since the exception that what() points into may be gone once the
  // handler ends.
  std::string failure;
  try {
    co_return co_await run_blocking(state.blocking, std::move(work));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return fail(failure_prefix + failure);
}

core::CommandAnswer telemetry_answer(const Result<std::vector<GpuTelemetry>>& rows) {
  if (!rows) {
    return fail(rows.error());
  }
  // Starting from an explicit array makes an empty list answer [] rather than null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : *rows) {
    list.push_back(gpu_telemetry_json(row));
  }
  return list;
}

}  // namespace

boost::asio::awaitable<core::CommandAnswer> get_hardware_info(core::RuntimeState& state,
                                                              nlohmann::json) {
  return answer_on_blocking_pool(state, "Hardware detection failed: ", [] {
    return core::CommandAnswer(core::hardware_info_json(query_gpu_inventory()));
  });
}

boost::asio::awaitable<core::CommandAnswer> get_gpu_thermals(core::RuntimeState& state,
                                                             nlohmann::json) {
  return answer_on_blocking_pool(state, "GPU thermal query failed: ",
                                 [] { return telemetry_answer(query_gpu_telemetry()); });
}

boost::asio::awaitable<core::CommandAnswer> get_vgpu_status(core::RuntimeState& state,
                                                            nlohmann::json) {
  // The closure refers to the RuntimeState itself, not to this function's parameter, so it stays
  // valid after the awaitable is returned.
  return answer_on_blocking_pool(state, "GPU status task failed: ", [&state] {
    return core::CommandAnswer(virtual_gpu_status_json(vgpu_status(state)));
  });
}

boost::asio::awaitable<core::CommandAnswer> set_vgpu_config(core::RuntimeState& state,
                                                            nlohmann::json args) {
  auto config = core::command_argument(args, "set_vgpu_config", "config", read_vgpu_config);
  // A refused argument ends here, before work is queued.
  if (!config) {
    co_return fail(config.error());
  }
  // The work captures by reference only: this coroutine's frame outlives it (see run_blocking
  // on GCC 12 and closures whose captures own memory).
  const VgpuConfig& wanted = *config;
  co_return co_await answer_on_blocking_pool(
      state, "GPU status task failed: ", [&state, &wanted]() -> core::CommandAnswer {
        if (auto applied = apply_vgpu_config(state, wanted); !applied) {
          return fail(applied.error());
        }
        // Read after the apply succeeded, so the answer describes the settings now in force.
        return virtual_gpu_status_json(vgpu_status(state));
      });
}

}  // namespace vellumo::gpu
