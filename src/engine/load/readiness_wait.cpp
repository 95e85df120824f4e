/*
 * Holds a model load until the started llama-server has reported its context size, or ends it with
 * a failure text. Each pass looks at the load epoch, then the child process, then the two HTTP
 * endpoints, then the time limit and the RAM guards, and pauses before the next. A cancelled load
 * or dead child is therefore noticed before a request is sent, and an engine that becomes ready in
 * the last pass still succeeds. When the wait itself gives up on a running engine it stops the
 * child first; when the epoch changed, or the child is gone or cannot be inspected, it leaves the
 * slot as it is.
 */
#include "engine/load/readiness_wait.h"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_input.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_progress.h"
#include "core/runtime_state.h"
#include "core/settings/path_text.h"
#include "engine/process/available_physical_ram.h"
#include "engine/process/engine_failure_line.h"
#include "engine/process/engine_log_tail.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::uint64_t kGiBBytes = 1ULL << 30;
constexpr std::uint32_t kMostPropsFailures = 120;
constexpr std::uint32_t kPropsWarningEvery = 40;

// What one look at the engine child found.
struct ChildLook {
  // With `empty` false and `exited` unset, the child is still running.
  bool empty = false;
  std::optional<platform::ExitStatus> exited;
};

// A log that cannot be read becomes empty text, so the exit message is still built.
std::string log_text(const std::filesystem::path& path) {
  return read_engine_log_tail(path, 120).value_or(std::string());
}

// Compares the model with the RAM found at hardware detection, not with what is free now: 20 GiB
// against 16 GiB adds the note. The text starts with a space because exit_text joins it directly
// to the full stop after the cause.
std::string ram_note(const ReadinessWaitInputs& in) {
  return in.detected_free_ram > 0 && in.detected_free_ram < in.model_bytes
             ? " The GGUF exceeds available RAM; reduce concurrent model processes, use a "
               "quantized GGUF, or increase system RAM/pagefile."
             : "";
}

std::string exit_text(const ReadinessWaitInputs& in, const platform::ExitStatus& status) {
  const auto cause = classify_engine_failure_line(log_text(in.log_path))
                         .value_or("See engine log for the failure details");
  return fmt::format("llama-server exited with {}. Cause: {}.{} Engine log: {}",
                     platform::describe_exit(status), cause, ram_note(in),
                     core::path_to_utf8_lossy(in.log_path));
}

// The process is polled under the child lock, so the slot cannot be emptied between the test and
// try_wait. Two results are nested: the outer one fails when the lock cannot be taken, the inner
// one when the process cannot be inspected.
Result<ChildLook> look_at_child(core::RuntimeState& state) {
  auto looked =
      state.llama_child.with([](std::optional<core::ChildProcessSlot>& slot) -> Result<ChildLook> {
        if (!slot || !slot->process) {
          return ChildLook{.empty = true};
        }
        auto exited = slot->process->try_wait();
        if (!exited) {
          return fail("Cannot inspect llama-server: " + exited.error());
        }
        return ChildLook{.exited = *exited};
      });
  if (!looked) {
    return fail(looked.error());
  }
  return std::move(*looked);
}

// The context size, or the failure text of this /props read.
boost::asio::awaitable<Result<std::uint32_t>> read_props(core::RuntimeState& state,
                                                         std::uint16_t port) {
  const auto url = fmt::format("http://127.0.0.1:{}/props", port);
  HttpRequest props{.url = url, .timeout = std::chrono::seconds{3}};
  auto answer = co_await state.http->request(std::move(props));
  if (!answer) {
    co_return fail(
        fmt::format("Cannot read llama-server context from {}: {}", url, answer.error()));
  }
  if (answer->status < 200 || answer->status > 299) {
    co_return fail(fmt::format("llama-server props returned HTTP {}", answer->status));
  }
  co_return props_context_size(answer->body);
}

// A refused connection, a timeout and a non-2xx status all mean just "not yet", as llama-server
// answers 503 while it loads. Only the time limit, the RAM guards or a dead child turn that into a
// failure.
boost::asio::awaitable<bool> health_ok(core::RuntimeState& state, std::uint16_t port) {
  HttpRequest health{.url = fmt::format("http://127.0.0.1:{}/health", port),
                     .timeout = std::chrono::seconds{2}};
  auto answer = co_await state.http->request(std::move(health));
  co_return answer && answer->status >= 200 && answer->status <= 299;
}

// The bounds are exclusive: a model of exactly 8 GiB already gets the medium limit, with the
// defaults 900 s instead of 300 s.
std::chrono::milliseconds ready_limit(std::uint64_t model_bytes, const LoadTiming& timing) {
  if (model_bytes < 8 * kGiBBytes) return timing.ready_small;
  if (model_bytes < 24 * kGiBBytes) return timing.ready_medium;
  return timing.ready_large;
}

// The RAM guards and progress reports of one pass; an error text stops the load.
class RamWatch {
 public:
  RamWatch(core::RuntimeState& state, const ReadinessWaitInputs& in, std::uint64_t limit_s)
      : state_(state), in_(in), limit_s_(limit_s) {}

  // Called on every pass but acts at most once in 5 s, the first time at 5 s; calls in between
  // answer success without measuring.
  Result<void> check(std::chrono::nanoseconds elapsed) {
    const auto seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    if (seconds < last_check_ + 5) {
      return {};
    }
    last_check_ = seconds;
    const auto ram = available_physical_ram();
    // Stricter than the watchdog below: a single reading under 8 GiB is enough, and a failed
    // reading counts as too little.
    if (in_.measured_profile && (!ram.ok || ram.bytes < 8 * kGiBBytes)) {
      return fail(
          "Adaptive prefill admission lost during launch: available RAM below 8 GiB or "
          "unavailable.");
    }
    // The watchdog wants three low readings in a row, counted from the check at 15 s or later, so
    // a short dip does not stop a load. Here a failed reading resets the streak, just as one of 1
    // GiB or more does.
    if (seconds > 14) {
      low_streak_ = ram.ok && ram.bytes < kGiBBytes ? low_streak_ + 1 : 0;
      if (low_streak_ >= 3) {
        return fail(watchdog_text());
      }
    }
    report(seconds, elapsed, ram);
    return {};
  }

  // Public because wait_for_engine_ready compares the error with this text to tell which guard
  // fired. It must come out the same on every call, so it may use only inputs that stay fixed
  // during the wait; a current RAM figure in it would break the match.
  std::string watchdog_text() const {
    return fmt::format(
        "Aborted model load to protect Windows: less than 1 GiB of free RAM for at least 15 "
        "seconds. GGUF {:.1f} GiB, context {} tokens. Close competing models or use a quantized "
        "Q4/Q5 model; engine log: {}",
        static_cast<double>(in_.model_bytes) / kGiB, in_.context,
        core::path_to_utf8_lossy(in_.log_path));
  }

 private:
  void report(std::uint64_t seconds, std::chrono::nanoseconds elapsed,
              const AvailablePhysicalRam& ram) {
    // The log entry is written at most every 10 s, while the progress report further down goes out
    // on every check.
    if (seconds >= last_progress_ + 10) {
      last_progress_ = seconds;
      core::InferenceLogEntry entry(
          in_.request_id, core::LogLevel::running, "model_loading",
          fmt::format("Model initialization still in progress • {}s elapsed • timeout {}s", seconds,
                      limit_s_));
      entry.model = in_.model_name;
      entry.context_window = in_.context;
      entry.elapsed_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
      core::push_inference_event(state_, std::move(entry));
    }
    const auto free_now =
        ram.ok ? fmt::format(" | {:.2f} GiB RAM currently free", ram.bytes / kGiB) : "";
    // Uses the RAM detected before the wait, whereas `free_now` is this check's reading, so the
    // two figures can differ in one message.
    const auto pressure =
        in_.detected_free_ram > 0 && in_.detected_free_ram < in_.model_bytes
            ? fmt::format(
                  " | memory pressure: model {:.1f} GiB vs {:.1f} GiB free RAM; disk "
                  "paging may be extremely slow",
                  in_.model_bytes / kGiB, in_.detected_free_ram / kGiB)
            : "";
    // At 125 s with a 900 s limit the detail reads "2m 5s / 15m max".
    core::emit_runtime_progress(
        state_, "Loading model (not yet ready)", 95,
        fmt::format("llama-server initializing ({}m {}s / {}m max){}{}", seconds / 60, seconds % 60,
                    limit_s_ / 60, free_now, pressure));
  }

  core::RuntimeState& state_;
  // A reference, so the inputs must outlive the watch; in wait_for_engine_ready both live in the
  // same coroutine frame.
  const ReadinessWaitInputs& in_;
  std::uint64_t limit_s_;
  std::uint64_t last_check_ = 0;
  std::uint64_t last_progress_ = 0;
  std::uint32_t low_streak_ = 0;
};

}  // namespace

Result<std::uint32_t> props_context_size(std::string_view body) {
  auto parsed = parse_json_input(body);
  if (!parsed) {
    return fail("Invalid llama-server props response: " + parsed.error());
  }
  const auto& props = *parsed;
  const auto pointer = nlohmann::json::json_pointer("/default_generation_settings/n_ctx");
  // Asking with the pointer first covers a missing outer object as well as a missing n_ctx; `at`
  // would throw for either.
  if (!props.contains(pointer)) {
    return fail("llama-server did not report n_ctx in /props");
  }
  const auto& n_ctx = props.at(pointer);
  // The parser stores an integer as unsigned only when it has no minus sign, so the type test
  // alone turns away negative numbers and fractions. The range test has to come before the cast,
  // which would turn 2^32 into 0.
  if (!n_ctx.is_number_unsigned() ||
      n_ctx.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("llama-server did not report n_ctx in /props");
  }
  return static_cast<std::uint32_t>(n_ctx.get<std::uint64_t>());
}

void stop_engine_child(core::RuntimeState& state) {
  (void)state.llama_child.with([](std::optional<core::ChildProcessSlot>& slot) {
    // The wait after the kill reaps the process before its handle is dropped. Both results are
    // ignored, so a child that has already exited still leaves an empty slot.
    if (slot && slot->process) {
      (void)slot->process->kill();
      (void)slot->process->wait();
    }
    slot.reset();
  });
}

// The shared pointer and the inputs are taken by value so that they live in the coroutine frame
// across every await.
boost::asio::awaitable<Result<std::uint32_t>> wait_for_engine_ready(
    std::shared_ptr<core::RuntimeState> state_ptr, ReadinessWaitInputs in, LoadTiming timing) {
  core::RuntimeState& state = *state_ptr;
  const auto limit = ready_limit(in.model_bytes, timing);
  const auto limit_s =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  const auto log = core::path_to_utf8_lossy(in.log_path);
  RamWatch ram(state, in, limit_s);
  // Counts all unreadable answers of this wait, not consecutive ones; a failed /health in between
  // does not reset it.
  std::uint32_t props_failures = 0;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  const auto started = Clock::now();
  for (;;) {
    // Any difference cancels, not just a higher number. The child is not stopped here, since
    // stop_engine_child would kill whatever process the slot holds by then.
    if (state.load_epoch.load() != in.load_epoch) {
      co_return fail("Model load cancelled by Unload.");
    }
    auto look = look_at_child(state);
    if (!look) {
      co_return fail(look.error());
    }
    if (look->empty) {
      co_return fail(
          "The llama-server process handle disappeared while the model was starting (the "
          "engine was stopped by Unload, an idle unload or a thermal failover). Load the model "
          "again.");
    }
    if (look->exited) {
      co_return fail(exit_text(in, *look->exited));
    }
    if (co_await health_ok(state, in.port)) {
      auto context = co_await read_props(state, in.port);
      if (context) {
        co_return *context;
      }
      ++props_failures;
      // Warns at failures 1, 40, 80 and 120, so a slow start does not flood the log; the last
      // warning comes just before the stop below.
      if (props_failures == 1 || props_failures % kPropsWarningEvery == 0) {
        core::push_inference_event(
            state, core::InferenceLogEntry::warning(
                       in.request_id, "engine_props",
                       fmt::format("llama-server answers /health but /props is not readable "
                                   "yet ({}); retry {}.",
                                   context.error(), props_failures)));
      }
      if (props_failures >= kMostPropsFailures) {
        stop_engine_child(state);
        co_return fail(fmt::format(
            "llama-server answered /health but /props stayed unreadable for about {} s ({}). "
            "The engine was stopped; verify the runtime build and the engine log: {}",
            props_failures / 2, context.error(), log));
      }
    }
    const auto elapsed = Clock::now() - started;
    // Tested after the HTTP requests, which may take up to 2 s and 3 s, so a pass can end somewhat
    // past the limit.
    if (elapsed >= limit) {
      stop_engine_child(state);
      co_return fail(fmt::format(
          "Model did not become ready after {} minutes. The {} GiB GGUF may exceed free RAM or "
          "be blocked during initialization. The loading process was stopped. Prefer a "
          "quantized Q4 GGUF if BF16 exceeds RAM; stop duplicate llama-server processes. See "
          "engine log: {}",
          limit_s / 60, static_cast<std::uint64_t>(std::llround(in.model_bytes / kGiB)), log));
    }
    if (auto guarded = ram.check(elapsed); !guarded) {
      stop_engine_child(state);
      // Only the low memory watchdog gets its own log entry; the lost prefill admission is just
      // returned to the caller.
      if (guarded.error() == ram.watchdog_text()) {
        core::push_inference_event(
            state, core::InferenceLogEntry(in.request_id, core::LogLevel::error, "memory_watchdog",
                                           guarded.error()));
      }
      co_return fail(guarded.error());
    }
    // The pause starts after the pass has done its work, so passes lie further apart than `poll`
    // by the time the requests took.
    pause.expires_after(timing.poll);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
