#pragma once
// Every timing constant of the application in one place, with its production value as the
// default. Components take a `const Timing&` so tests can shorten what they need; coroutines
// take a copy, since a lazy coroutine keeps its reference parameters and a caller's temporary
// is gone by the time it first runs. Members are milliseconds so a test can go below a second. Modules add their constants here
// as they are built.
#include <chrono>

namespace vellumo {

struct Timing {
  // Longest a request waits for its turn in the request queue before it is refused.
  std::chrono::milliseconds queue_wait{std::chrono::seconds{600}};
  // Longest an admitted BrambleDex request waits inside the queue while the runner reports
  // RAM pressure or GPU cooling, counted from the moment its turn was granted.
  std::chrono::milliseconds in_queue_resource_wait{std::chrono::seconds{120}};
  // The shorter limit of that wait while the runner reports GPU cooling.
  std::chrono::milliseconds in_queue_cooling_wait{std::chrono::seconds{60}};
  // The pause between two runner probes of that wait.
  std::chrono::milliseconds resource_probe_interval{std::chrono::seconds{2}};
  // A young "background" ticket does not start within this time after the last interactive
  // activity of the queue.
  std::chrono::milliseconds background_grace{std::chrono::seconds{20}};
  // A "memory" or "background" ticket that has waited this long in the request queue starts
  // before every other waiting ticket.
  std::chrono::milliseconds queue_aging_threshold{std::chrono::seconds{120}};
  // Time-out of one whole health probe of a local engine (GET <root>/health).
  std::chrono::milliseconds health_probe{std::chrono::seconds{2}};
  // A chat request sends that probe as it enters, so that the engine answers while the body is
  // taken in; the health stage uses that answer only when the probe left at most this long
  // before, and probes again otherwise.
  std::chrono::milliseconds early_health_probe_reuse{100};
  // Time-out of the BrambleDex status probe's model-list request to the runner, the whole
  // exchange included.
  std::chrono::milliseconds brambledex_status_probe{std::chrono::seconds{2}};
  // A BrambleDex start probes the runner it launched every brambledex_ready_poll until the
  // runner is ready, and stops it when brambledex_ready_deadline has passed since the launch.
  std::chrono::milliseconds brambledex_ready_poll{std::chrono::seconds{2}};
  std::chrono::milliseconds brambledex_ready_deadline{std::chrono::seconds{480}};
  // The runner stop closes the runner's input, asks every brambledex_stop_poll whether it has
  // ended and kills its process group once brambledex_stop_grace has passed.
  std::chrono::milliseconds brambledex_stop_poll{100};
  std::chrono::milliseconds brambledex_stop_grace{std::chrono::seconds{15}};
  // The BrambleDex unload's maintenance protocol ends after brambledex_maintenance_limit; its
  // drain passes must prove the runner idle within brambledex_drain_window of the fence, and
  // the two observations of one pass lie brambledex_drain_pause apart.
  std::chrono::milliseconds brambledex_maintenance_limit{std::chrono::seconds{30}};
  std::chrono::milliseconds brambledex_drain_window{std::chrono::seconds{10}};
  std::chrono::milliseconds brambledex_drain_pause{250};
  // Interval of the progress update while a non-streaming request waits for the backend's
  // answer (the first update one interval after the send).
  std::chrono::milliseconds upstream_progress_tick{std::chrono::seconds{2}};
  // Connect time-out of the shared HTTP client; it has no overall time-out.
  // Longest the --help run of a pinned Lab build may take; its process tree is killed then.
  std::chrono::milliseconds lab_help_run{std::chrono::seconds{30}};
  // Longest the Lab's read-only activation preflight script may run; killed then.
  std::chrono::milliseconds lab_preflight_run{std::chrono::seconds{30}};
  std::chrono::milliseconds http_connect_timeout{std::chrono::seconds{5}};
  // A chat request that finds another model load under way checks every this long whether the
  // model is loaded (at most 240 checks) instead of loading it itself.
  std::chrono::milliseconds reload_wait_step{500};
  // The pause of a chat request while the GPU is in its soft thermal tier.
  std::chrono::milliseconds soft_tier_pause{std::chrono::seconds{3}};
  // The native drain polls the engine's /slots every native_drain_fast_poll during the first
  // native_drain_fast_period after a client left, then every native_drain_slow_poll; each
  // poll may take native_drain_slots_timeout. After native_drain_warning_after without an
  // idle slot it warns once and keeps the admission (it never gives up on its own).
  std::chrono::milliseconds native_drain_fast_poll{250};
  std::chrono::milliseconds native_drain_fast_period{std::chrono::seconds{10}};
  std::chrono::milliseconds native_drain_slow_poll{std::chrono::seconds{1}};
  std::chrono::milliseconds native_drain_slots_timeout{std::chrono::seconds{3}};
  std::chrono::milliseconds native_drain_warning_after{std::chrono::seconds{30}};
  // Time-out of one single-image call of POST /v1/vellumo/vision/complete to the Vision
  // endpoint, the whole exchange included.
  std::chrono::milliseconds vision_complete{std::chrono::seconds{60}};
  // Time-out of a chat request with images handed whole to the Vision endpoint, the streamed
  // answer included.
  std::chrono::milliseconds external_vision_chat{std::chrono::seconds{180}};
  // Time-out of one image-description call of the vision context step to the Vision endpoint,
  // the whole exchange included.
  std::chrono::milliseconds vision_description{std::chrono::seconds{90}};
  // Time-out of one model-list request to the Vision endpoint (list_vl_models).
  std::chrono::milliseconds vl_model_discovery{std::chrono::seconds{15}};
  // Time-out of one request of POST /v1/vellumo/context/checkpoint to the BrambleDex runner,
  // the whole exchange included.
  std::chrono::milliseconds context_checkpoint{std::chrono::seconds{8}};
  // Time-out of each request of a one-shot exact input-token count (count_input_tokens_exact:
  // the chat count and its Responses fallback), the whole exchange included.
  std::chrono::milliseconds exact_input_count{std::chrono::seconds{45}};
  // The Fenn4 progress watcher asks the engine's /metrics every fenn4_progress_poll (the first
  // time one interval after its start), each request bounded by fenn4_metrics_timeout, and
  // repeats unchanged figures at most every fenn4_progress_repeat.
  std::chrono::milliseconds fenn4_progress_poll{std::chrono::seconds{2}};
  std::chrono::milliseconds fenn4_metrics_timeout{1500};
  std::chrono::milliseconds fenn4_progress_repeat{std::chrono::seconds{30}};
  // The Moktal candidate start pauses moktal_stop_settle after stopping the previous engine;
  // then it probes the started engine's model list, each probe bounded by moktal_ready_probe and
  // followed by moktal_ready_pause when it failed, until moktal_ready_deadline has passed since
  // its probe client was built.
  std::chrono::milliseconds moktal_stop_settle{800};
  std::chrono::milliseconds moktal_ready_probe{std::chrono::seconds{5}};
  std::chrono::milliseconds moktal_ready_pause{std::chrono::seconds{2}};
  std::chrono::milliseconds moktal_ready_deadline{std::chrono::seconds{240}};
  // Time-out of the llama.cpp release list request to GitHub, the whole exchange included.
  std::chrono::milliseconds runtime_release_lookup{std::chrono::seconds{30}};
  // Time-out of one llama.cpp package download, its redirects and whole body included.
  std::chrono::milliseconds runtime_package_download{std::chrono::seconds{900}};
  // Longest one nvidia-smi query may run before its process is killed (sensors, memory, the
  // availability probe).
  std::chrono::milliseconds gpu_query_deadline{std::chrono::seconds{3}};
  // The thermal monitor's sleep after each of its cycles.
  std::chrono::milliseconds gpu_monitor_period{std::chrono::seconds{5}};
  // Smart prefix prefill wakes every smart_prefix_cycle (also before its first pass), waits
  // until no request started for smart_prefix_idle, and checks a running warm-up every
  // smart_prefix_cancel_check for a reason to drop it.
  std::chrono::milliseconds smart_prefix_cycle{std::chrono::seconds{3}};
  std::chrono::milliseconds smart_prefix_idle{std::chrono::seconds{10}};
  std::chrono::milliseconds smart_prefix_cancel_check{100};
  // The start-up restore waits this long after its progress event before its stand-down
  // checks, so an Unload pressed meanwhile cancels it.
  std::chrono::milliseconds autostart_delay{std::chrono::seconds{6}};
  // After an Unload stopped an engine or orphans, the pause before the available RAM is read,
  // so the freed memory shows in the figure.
  std::chrono::milliseconds unload_memory_settle{800};
  // Time-out of the backend test's model-list request, the whole exchange included.
  std::chrono::milliseconds backend_test{std::chrono::seconds{8}};
  // The window layout's writer touches the disk for an ordinary (unforced) record at most once
  // per this interval, counted from its last successful write.
  std::chrono::milliseconds window_layout_write_interval{500};
  // Once the quit has stopped the engines, the rest of the application's end (the token-usage
  // lines still queued, the async run time's stop) gets this long; then the process ends at
  // once with exit code 0, so a stuck task cannot hold it.
  std::chrono::milliseconds quit_exit_bound{std::chrono::seconds{10}};
  // The first background update check runs this long after start-up; later ones follow at
  // the interval VELLUMO_UPDATE_CHECK_INTERVAL_SECS gives, update_check_interval when it gives
  // none.
  std::chrono::milliseconds update_first_check{std::chrono::seconds{15}};
  std::chrono::milliseconds update_check_interval{std::chrono::hours{6}};
  // Time-out of the update manifest request, the whole exchange included.
  std::chrono::milliseconds update_manifest_request{std::chrono::seconds{30}};
  // Time-out of one update installer download, its redirects and whole body included.
  std::chrono::milliseconds update_download{std::chrono::minutes{30}};
  // A download's progress status whose whole percentage did not change is published at most
  // this often.
  std::chrono::milliseconds update_progress_repeat{200};
  // The managed decision provider: the longest a started provider may take to answer "ready",
  // the pause after a failed start (or a provider that ended with a non-zero code) before the
  // next start, and how long a provider told to exit may run on before its tree is ended.
  std::chrono::milliseconds decision_start_timeout{std::chrono::seconds{180}};
  std::chrono::milliseconds decision_retry_cooldown{std::chrono::seconds{15}};
  std::chrono::milliseconds decision_drain_grace{std::chrono::seconds{30}};
  // The decision client's connect time-out, and its bound on each whole exchange with the
  // provider (connecting, sending and reading the whole reply).
  std::chrono::milliseconds decision_connect_timeout{std::chrono::seconds{2}};
  std::chrono::milliseconds decision_request_timeout{std::chrono::seconds{30}};
  // The continuity supervisor checks for a task to resume every continuity_supervisor_tick (the
  // first check one tick after its start, each later one a tick after the previous check or
  // resume ended). A Hermes run that outlives hermes_run_watchdog (twice the run budget it is
  // given) has its process tree stopped, and counts as failed; hermes_exit_poll is how often
  // the waiting resume looks whether the run has ended.
  std::chrono::milliseconds continuity_supervisor_tick{std::chrono::seconds{10}};
  std::chrono::milliseconds hermes_run_watchdog{std::chrono::seconds{1800}};
  std::chrono::milliseconds hermes_exit_poll{200};
  // The longest a chat turn waits for the cognitive router's consultation of the provider.
  std::chrono::milliseconds router_advice_budget{2500};
};

}  // namespace vellumo
