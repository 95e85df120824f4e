#pragma once
// RuntimeState: the one state object that every part of the application shares.
//
// Created once at start-up, held behind a std::shared_ptr for the whole run and never moved or
// replaced. Every part that changes has its own lock or is an atomic, so no operation needs
// more than the one lock of the field it touches:
//   - Guarded<T> (a mutex) and SharedGuarded<T> (a read-write lock) answer the callback's
//     result or the field's failure text when a holder crashed; the caller reports that text
//     (a command returns it, a handler answers it, a task prints it). A caller that documents
//     its own text for a field (e.g. "Backend lock failed") maps the error to it.
//   - Counters are atomics with sequentially consistent operations (the defaults).
//   - "Plain words" (times, the BrambleDex slot numbers, the byte flags other than load_busy)
//     are single atomic words that each writer stores whole; a reader sees the last value
//     written. They order nothing else, so relaxed loads and stores are enough for them.
// Lock rules: take one field's lock at a time, for one short read or write; never across an
// await, a child process or an HTTP call.
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async_semaphore.h"
#include "base/guarded.h"
#include "base/http_client/http_client.h"
#include "base/serial_writer.h"
#include "core/child_process_slot.h"
#include "core/engine_port_cell.h"
#include "core/event_sink.h"
#include "core/inference_log/answer_listener.h"
#include "core/inference_log/inference_log_ring.h"
#include "core/load_busy_claim.h"
#include "core/records/gpu_profile.h"
#include "core/records/language_policy.h"
#include "core/records/launch_request.h"
#include "core/records/maintenance_record.h"
#include "core/records/model_file_info.h"
#include "core/records/prefix_table.h"
#include "core/records/prior_plan.h"
#include "core/records/runtime_plan.h"
#include "core/records/runtime_release_source.h"
#include "core/records/session_checkpoint.h"
#include "core/records/smart_prefix_status.h"
#include "core/records/thermal_state.h"
#include "core/records/vgpu_config.h"
#include "core/records/vl_config.h"
#include "core/settings/backend_config.h"
#include "platform/machine.h"

namespace vellumo::api {
class RequestQueue;  // api/queue/request_queue.h
}
namespace vellumo::agents {
class ContinuityStore;  // agents/continuity/continuity_store.h
}

namespace vellumo::core {

// Bits of the main runtime's activity, added together by RuntimeState::main_activity().
struct MainActivity {
  static constexpr std::uint32_t model_loading = 0x1;      // load_busy is set
  static constexpr std::uint32_t model_loaded = 0x100;     // model_loaded is set
  static constexpr std::uint32_t requests_active = 0x10000;  // active_requests is above 0
};

// What start-up has read and built before it assembles the state.
struct RuntimeStateInit {
  std::uint16_t engine_port = 11436;
  BackendConfig backend_config;                   // the default with the engine port
  gpu::VgpuConfig vgpu_config;
  std::vector<gpu::BenchmarkSample> benchmarks;   // in file order
  chat::LanguagePolicy language_policy;
  chat::VlConfig vl_config;
  bool smart_prefix_enabled = true;
  std::uint64_t start_time_ms = 0;                // wall-clock Unix ms of start-up
  // The continuity ledger's store, built by start-up on its folder. A state without one keeps no
  // task ledger.
  std::shared_ptr<agents::ContinuityStore> continuity_store;
  std::shared_ptr<HttpClient> http;               // connect time-out 5 s, no overall time-out
  boost::asio::any_io_executor blocking;          // the blocking pool (AsyncRuntime)
  boost::asio::any_io_executor executor;          // the async run time (AsyncRuntime)
  catalog::RuntimeReleaseSource runtime_release_source;  // GitHub's API, https only
  // Told of every successful answer, in this order (the side records of the subsystems).
  std::vector<std::shared_ptr<const AnswerListener>> answer_listeners;
  // The gateway's request queue, built by start-up. A state without one serves no request and
  // answers no queue command.
  std::shared_ptr<api::RequestQueue> request_queue;
  // The free space of a path's volume, as the disk headroom rules ask it (session snapshots,
  // the disk-cache pilot); tests pretend a disk here.
  platform::DiskFreeQuery disk_free_bytes = platform::disk_free_bytes;
  // The physical memory as the chat road's router gate reads it; tests pretend a machine here.
  platform::PhysicalMemoryQuery physical_memory = platform::physical_memory;
};

class RuntimeState {
 public:
  explicit RuntimeState(RuntimeStateInit init);
  // Closes the side-record writers first: their queued writes run on the destroying thread,
  // while the fields they read still exist.
  ~RuntimeState();
  RuntimeState(const RuntimeState&) = delete;
  RuntimeState& operator=(const RuntimeState&) = delete;

  // MainActivity bits from load_busy, model_loaded and active_requests, read without a lock.
  std::uint32_t main_activity() const;

  // A new request id "req-<n>": n is request_counter after an atomic increment, so the first
  // id of a run is "req-1"; no zero padding. Thread-safe.
  std::string next_request_id();

  // A new inference log id: next_log_id after an atomic increment (the first is 1).
  // Thread-safe.
  std::uint64_t take_log_id();

  // Claims load_busy for one model load or unload; none while another one owns it.
  std::optional<LoadBusyClaim> try_claim_load_busy();

  // --- Constant after construction.
  const std::shared_ptr<agents::ContinuityStore> continuity_store;  // has its own lock
  AsyncSemaphore model_load_gate{1};           // one permit; held by the checkpoint before an
                                               // unload and the gateway's session restore
  const std::shared_ptr<api::RequestQueue> request_queue;      // has its own lock
  const std::shared_ptr<HttpClient> http;                      // shared pool, no lock
  // The blocking pool, where async work makes its file reads (executors are thread-safe).
  const boost::asio::any_io_executor blocking;
  // The async run time, where the monitor's rules spawn their background tasks; empty in a
  // state built without one, which then starts no such task.
  const boost::asio::any_io_executor executor;
  // Where the llama.cpp runtime step looks up releases and which addresses it fetches.
  const catalog::RuntimeReleaseSource runtime_release_source;
  // See AnswerListener; each is immutable and callable from any thread.
  const std::vector<std::shared_ptr<const AnswerListener>> answer_listeners;
  // The free-space query of the disk headroom rules; callable from any thread.
  const platform::DiskFreeQuery disk_free_bytes;
  // The physical memory query of the router gate; callable from any thread.
  const platform::PhysicalMemoryQuery physical_memory;
  // The one writer of each side-record file, on `blocking`; each has its own lock. The log of
  // an answer posts to them and never waits for the disk.
  SerialWriter token_usage_writer;    // appends to token-usage.jsonl
  SerialWriter vgpu_settings_writer;  // rewrites virtual-gpu.json from the current fields
  // The sliding planner's last plan per conversation scope, shared with its jobs; has its own
  // lock ("Prior plan cache lock failed").
  const std::shared_ptr<context::GuardedPriorPlans> prior_plans =
      std::make_shared<context::GuardedPriorPlans>("Prior plan cache lock failed");

  // --- The changing fields, in their documented order. A lock's comment gives its failure
  // text; "plain" marks a plain word or byte (see the top of this file).
  SharedGuarded<BackendConfig> backend_config;                         // "Config lock failed"
  SharedGuarded<std::optional<engine::ModelFileInfo>> selected_model;  // "Model state lock failed"
  SharedGuarded<std::uint32_t> context_window;  // tokens; "Context state lock failed"
  // The managed engine's process: "Runtime process lock failed". Lock order: this lock before
  // the locks of the loaded-model records (the stop clears them under it, the Moktal candidate
  // start writes them under it).
  Guarded<std::optional<ChildProcessSlot>> llama_child;
  // The route's model before the first Moktal candidate start took the route over (the
  // candidate's "model before candidate"); filled once by a start, put back and emptied by the
  // candidate unload: "Moktal candidate lock failed". Lock order: this mutex, then the read lock
  // of backend_config.
  Guarded<std::optional<std::string>> moktal_candidate;
  Guarded<std::optional<ChildProcessSlot>> fenn4_child;     // "Fenn4 process lock failed"
  // The BrambleDex runner's record. Lock order: runtime_child, then runtime_token, then the
  // write lock of backend_config; the start takes all three around the runner's launch and
  // the stores after it, the stop holds runtime_child throughout and the other two one at a
  // time. The desktop credential of the launch is backend_config's api_key.
  Guarded<std::optional<ChildProcessSlot>> runtime_child;  // "Runtime lock failed"
  // The maintenance credential of the current launch (64 lower-case hex digits): "Maintenance
  // lock failed".
  Guarded<std::optional<std::string>> runtime_token;
  // The open maintenance, if any: "Maintenance lock failed". Lock order: this lock before the
  // request queue's; never together with the three runner locks above.
  Guarded<std::optional<engines::MaintenanceRecord>> maintenance_lease;
  std::atomic<std::uint64_t> brambledex_batch_slots{1};     // plain
  std::atomic<std::uint64_t> brambledex_slot_limit{1};      // plain
  std::atomic<std::uint64_t> runtime_change_counter{0};     // +1 when the runtime stops or changes
  SharedGuarded<std::optional<engine::RuntimePlan>> runtime_plan;  // "Runtime plan lock failed"
  // "Loaded model lock failed".
  SharedGuarded<std::optional<engine::LoadedModelRequest>> loaded_model;
  SharedGuarded<gpu::VgpuConfig> vgpu_config;               // "Virtual GPU settings lock failed"
  SharedGuarded<std::optional<gpu::GpuProfile>> vgpu_active;  // "Virtual GPU active lock failed"
  SharedGuarded<gpu::ThermalState> thermal;                 // "Thermal state lock failed"
  std::atomic<std::uint64_t> last_thermal_action_ms{0};     // plain; Unix ms
  std::atomic<std::uint64_t> last_request_end_ms{0};        // plain; Unix ms, 0 = none ended yet
  // "Last model lock failed".
  SharedGuarded<std::optional<engine::LoadedModelRequest>> last_model;
  SharedGuarded<std::optional<std::string>> model_notice;   // "Model notice lock failed"
  Guarded<engine::SessionCheckpoint> session_snapshots;     // "Session snapshot lock failed"
  // "Virtual GPU benchmark lock failed"; oldest first.
  Guarded<std::vector<gpu::BenchmarkSample>> benchmarks;
  Guarded<engine::PrefixTable> prefix_table;                // "Prefix table lock failed"
  std::atomic<std::uint64_t> runtime_generation{0};         // +1 by each successful load
  std::atomic<std::uint64_t> chat_request_counter{0};       // +1 at the start of each chat request
  std::atomic<std::uint64_t> last_request_start_ms;         // plain; Unix ms
  // "Smart prefix status lock failed".
  SharedGuarded<engine::SmartPrefixStatus> smart_prefix_status;
  Guarded<InferenceLogRing> inference_log;                  // "Inference log lock failed"
  std::atomic<std::uint64_t> request_counter{0};            // see next_request_id()
  std::atomic<std::uint64_t> active_requests{0};            // requests in flight
  std::atomic<std::uint64_t> next_log_id{0};                // see take_log_id()
  std::atomic<std::uint64_t> last_event_ms{0};              // plain; written after the log's lock
  // The window bridge, null until the setup hook stores it: "App handle lock failed".
  SharedGuarded<std::shared_ptr<EventSink>> app_handle;
  SharedGuarded<chat::VlConfig> vl_config;                  // "VL config lock failed"
  SharedGuarded<chat::LanguagePolicy> language_policy;      // "Language settings lock failed"
  EnginePortCell engine_port;                               // its own texts for read and write
  std::atomic<std::uint8_t> load_busy{0};                   // see try_claim_load_busy()
  // +1 by every operation that replaces the chosen model or runtime or stops engines outside
  // a load; a load compares it with the value its caller read before starting.
  std::atomic<std::uint64_t> load_epoch{0};
  std::atomic<std::uint8_t> model_loaded{0};                // plain
  std::atomic<std::uint8_t> load_fallback{0};               // plain: 0 none, 2 "cpu-ram", 1 other
  std::atomic<std::uint8_t> slot_restore_allowed{1};        // plain
  std::atomic<std::uint8_t> smart_prefix_enabled;           // plain
};

}  // namespace vellumo::core
