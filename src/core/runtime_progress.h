#pragma once
// How far a long operation is (a model load, a runtime download, an idle unload, the start-up
// auto-restore, a BrambleDex start), as the window's "runtime-progress" event.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumo::core {

class RuntimeState;

// The event's payload. JSON keys in this order: "stage", "percent", "detail", "updatedAt".
struct RuntimeProgress {
  std::string stage;           // what is being done, e.g. the load step
  std::uint8_t percent = 0;    // how far it is
  std::string detail;          // human-readable detail
  std::uint64_t updated_at = 0;  // "updatedAt": wall-clock Unix ms when the event was made

  bool operator==(const RuntimeProgress&) const = default;
};

// The payload as JSON, keys in their declared order.
nlohmann::ordered_json runtime_progress_json(const RuntimeProgress& progress);

// Sends "runtime-progress" with {stage, percent, detail, updatedAt = now_epoch_ms()} through the
// application handle of `state`. Nothing is sent while no handle is stored (before the shell's
// setup hook ran) or when the handle's lock is poisoned; nothing is stored. Never fails towards
// the caller. Callable from any task or thread.
void emit_runtime_progress(const RuntimeState& state, std::string_view stage,
                           std::uint8_t percent, std::string_view detail);

}  // namespace vellumo::core
