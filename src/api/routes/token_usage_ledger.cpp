/*
 * Keeps token usage in an append-only file of JSON lines and turns that file back into a report.
 * On the write side the listener converts each answered log entry to a UsageRecord and posts it to
 * the state's writer, which appends it under one process-wide lock. On the read side the file goes
 * in chunks through LineScanner, which rebuilds the lines and passes each record, or a count of
 * unreadable ones, to UsageReportBuilder. Reading does not take the append lock.
 */
#include "api/routes/token_usage_ledger.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "base/guarded.h"
#include "base/log.h"
#include "base/utf8.h"
#include "core/runtime_state.h"
#include "core/settings/app_paths.h"
#include "platform/files/durable_file.h"

namespace vellumo::api {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBufferBytes = 8 * 1024;
// A record is a few hundred bytes; a longer line is damage, not held in memory whole.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Serialises every append of this process. Lock order: taken alone.
Guarded<std::monostate>& ledger_lock() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static Guarded<std::monostate> lock("Usage storage lock failed");
  return lock;
}

// append_line() opens and writes in one call; its error names which of the two failed.
std::string append_failure_text(const std::string& error) {
  // Depends on the wording of append_line(): text without this prefix is reported as a failed
  // append.
  const char* what = error.starts_with("Cannot open ") ? "Cannot open usage storage: "
                                                      : "Cannot append usage record: ";
  return what + error;
}

Result<void> append_with_lock_held(const UsageRecord& record) {
  auto path = token_usage_path();
  if (!path) {
    return fail("Cannot create usage folder: " + path.error());
  }
  std::error_code error;
  // An existing folder is no error here, so this can run before every append.
  fs::create_directories(path->parent_path(), error);
  if (error) {
    return fail("Cannot create usage folder: " + error.message());
  }
  if (auto appended = platform::append_line(*path, serialize_usage_record(record)); !appended) {
    return fail(append_failure_text(appended.error()));
  }
  return {};
}

// Splits the file into lines and hands each to the report.
class LineScanner {
 public:
  explicit LineScanner(UsageReportBuilder& report) : report_(report) {}

  // A chunk may end in the middle of a line; the rest waits in `line_` for the next call. Feeding
  // "ab\ncd" and then "e\n" yields the lines "ab" and "cde".
  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      take(bytes.substr(0, end));
      if (end == std::string_view::npos) {
        return;
      }
      finish_line();
      bytes.remove_prefix(end + 1);
    }
  }

  // The last line when the file does not end with a line feed.
  void finish_file() {
    // `overlong_` is tested too, because take() empties `line_` when it sets the flag.
    if (!line_.empty() || overlong_) {
      finish_line();
    }
  }

 private:
  void take(std::string_view piece) {
    if (overlong_) {
      return;
    }
    // Tested before appending, so `line_` never grows past the maximum. A line of exactly 65536
    // bytes still passes; one byte more drops it.
    if (line_.size() + piece.size() > kMaxLineBytes) {
      overlong_ = true;
      line_.clear();
      return;
    }
    line_.append(piece);
  }

  // Clears both fields for the next line; an overlong line counts once, whatever its length.
  void finish_line() {
    if (overlong_) {
      report_.count_unreadable();
    } else {
      add_line(line_);
    }
    line_.clear();
    overlong_ = false;
  }

  void add_line(std::string_view line) {
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!is_valid_utf8(line)) {
      report_.count_unreadable();
      return;
    }
    // Blank lines are left out of the unreadable count.
    if (trim_unicode_whitespace(line).empty()) {
      return;
    }
    auto row = parse_usage_record(line);
    if (!row) {
      report_.count_unreadable();
      return;
    }
    report_.add(*row);
  }

  UsageReportBuilder& report_;
  std::string line_;       // the line read so far, without its line feed
  bool overlong_ = false;  // the line passed kMaxLineBytes; the rest of it is skipped
};

// A prompt rate marked as estimated also rules out the prefill rate as its substitute.
UsageRecord usage_record_of(const core::InferenceLogEntry& entry) {
  const core::InferenceMetrics& m = entry.metrics;
  std::optional<double> prompt_rate;
  if (!m.prompt_rate_estimated) {
    prompt_rate = m.prompt_tokens_per_second ? m.prompt_tokens_per_second
                                             : m.prefill_tokens_per_second;
  }
  std::optional<double> completion_rate;
  if (!m.completion_rate_estimated) {
    completion_rate = m.completion_tokens_per_second;
  }
  return UsageRecord{
      .timestamp_ms = entry.timestamp_ms,
      .model = entry.model.value_or("Unknown"),
      .prompt_tokens = m.prompt_tokens,
      .cached_prompt_tokens = m.cached_prompt_tokens,
      .completion_tokens = m.completion_tokens,
      .prompt_tokens_per_second = prompt_rate,
      .completion_tokens_per_second = completion_rate,
      .elapsed_ms = entry.elapsed_ms,
  };
}

class TokenUsageListener final : public core::AnswerListener {
 public:
  void on_answer(core::RuntimeState& state, const core::InferenceLogEntry& entry) const override {
    // The record is built before posting and captured by value, so the task does not depend on
    // `entry` when it runs later.
    state.token_usage_writer.post([record = usage_record_of(entry)] {
      if (auto appended = append_usage_record(record); !appended) {
        log_error("Cannot persist token usage: {}", appended.error());
      }
    });
  }
};

void scan_ledger(std::istream& in, UsageReportBuilder& report) {
  LineScanner scanner(report);
  std::array<char, kReadBufferBytes> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    // The last read usually comes up short and fails the stream, yet gcount() still tells how many
    // bytes arrived, so they are fed before the loop tests the stream again. A file of 20000 bytes
    // arrives as 8192, 8192 and 3616.
    scanner.feed(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Rows already added stay in the report; the unfinished line is given up and counted as one
  // unreadable row.
  if (in.bad()) {
    report.count_unreadable();
    return;
  }
  scanner.finish_file();
}

}  // namespace

Result<fs::path> token_usage_path() {
  auto folder = core::app_data_dir_or_temp();
  if (!folder) {
    return fail(folder.error());
  }
  return *folder / "token-usage.jsonl";
}

Result<void> append_usage_record(const UsageRecord& record) {
  // The result is nested: the outer one fails when the lock does, the inner one carries the
  // outcome of the append.
  auto appended = ledger_lock().with([&](std::monostate&) { return append_with_lock_held(record); });
  if (!appended) {
    return fail(appended.error());
  }
  return *appended;
}

std::shared_ptr<const core::AnswerListener> token_usage_listener() {
  return std::make_shared<const TokenUsageListener>();
}

Result<TokenUsageReport> read_token_usage(std::uint32_t days, const Clock& clock) {
  UsageReportBuilder report(days, clock.wall_epoch_ms());
  auto path = token_usage_path();
  if (!path) {
    return fail("Cannot read token usage: " + path.error());
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in.is_open()) {
    // Saved at once, because the existence check below may overwrite errno.
    const int open_errno = errno;
    std::error_code exists_error;
    // Only a clear "does not exist" counts as an empty ledger; if the check itself fails, the open
    // error is reported.
    if (!fs::exists(*path, exists_error) && !exists_error) {
      return report.finish();
    }
    return fail("Cannot read token usage: " + std::generic_category().message(open_errno));
  }
  scan_ledger(in, report);
  return report.finish();
}

}  // namespace vellumo::api
