#pragma once
// Following one request through an engine's log file.
//
// An EngineLogFollower reads only what the engine writes after the request began, binds itself
// to the engine task (or request number) that serves the request, and keeps that task's live
// figures in `metrics`. The gateway calls parse_engine_live_metrics() repeatedly while the
// request runs and turns reported changes into progress entries.
//
// Thread model: a follower belongs to one request's stream state and is used by one task at a
// time; it holds no lock. The log file is opened anew for every call (the engine keeps writing
// it), and no handle is held between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "engine/progress/engine_live_metrics.h"

namespace vellumo::engine {

// The shape of the followed log.
enum class EngineLogMode {
  llama_server_lines,  // the managed llama-server's log
  moktal_text_lines,   // "moktal-candidate.log" of the Moktal candidate engine
  native_json_lines,   // JSON progress records in "brambledex-managed.log"
};

struct EngineLogFollower {
  std::optional<std::uint64_t> task;  // the engine task followed; none until its start is seen
  EngineLiveMetrics metrics;
  std::filesystem::path log_path;
  std::string pending;       // bytes after the last complete line, kept for the next call
  std::uint64_t offset = 0;  // file position of the next byte to read
  // Running totals of the Moktal throughput lines (saturating).
  std::uint64_t moktal_prefill_tokens = 0;
  std::uint64_t moktal_decode_tokens = 0;
  std::uint64_t moktal_prefill_ms = 0;
  bool finished = false;  // the request's end was seen or the log was replaced: reads nothing more
  EngineLogMode mode = EngineLogMode::llama_server_lines;
};

// A new follower of `log_path` that reads from byte `offset` on: no task, an empty record.
EngineLogFollower follow_engine_log_from(std::filesystem::path log_path, EngineLogMode mode,
                                         std::uint64_t offset);

// A new follower that starts at the log's current length, so only what is written from now on
// is read. Error when the length cannot be read (a missing file included):
// "Cannot read the length of <path>: <why>".
Result<EngineLogFollower> follow_engine_log_from_end(std::filesystem::path log_path,
                                                     EngineLogMode mode);

// Reads the new part of the log (at most 65,536 bytes per call) and applies every complete
// line (ending at a line feed) by the follower's mode. Answers whether any line changed
// `follower.metrics`. A finished follower answers false without touching the file; a log that
// has become shorter than `offset` (truncated or recreated) finishes the follower and answers
// false. An unfinished line stays in `pending` for the next call, unless it grows beyond
// 66,000 bytes, when it is dropped.
// Errors (opening, measuring, seeking or reading the file): "Cannot <step> engine log <path>:
// <why>"; the follower is left as it was, so the next call tries again.
Result<bool> parse_engine_live_metrics(EngineLogFollower& follower);

}  // namespace vellumo::engine
