#pragma once
// The token-usage ledger: token-usage.jsonl, one UsageRecord per successful answer, appended
// through the inference log's listener and read whole for every report. The file is never truncated, rotated
// or pruned.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "api/routes/token_usage_report.h"
#include "api/routes/usage_record.h"
#include "base/clock.h"
#include "base/error.h"
#include "core/inference_log/answer_listener.h"

namespace vellumo::api {

// %LOCALAPPDATA%\Vellumo\token-usage.jsonl, or the same name in "Vellumo" inside the user's
// private temporary folder without a data folder. Fails only when that private folder cannot
// be made safe (its text).
Result<std::filesystem::path> token_usage_path();

// Appends `record` as one line with its line feed, in one write, under the process-wide
// ledger lock, so lines from concurrent requests never interleave. Creates the folder and the
// file when missing. Errors: "Usage storage lock failed", "Cannot create usage folder: <why>",
// "Cannot open usage storage: <why>", "Cannot append usage record: <why>"; the record is then
// lost. Blocking (file I/O); callable from any thread.
Result<void> append_usage_record(const UsageRecord& record);

// The ledger's listener on the inference log: posts the append of each answer's UsageRecord
// (its rates only when not estimated; the prefill rate stands in for a missing prompt rate;
// model "Unknown" when none is named) to RuntimeState::token_usage_writer. A failed append
// prints "Cannot persist token usage: <error>" on standard error.
std::shared_ptr<const core::AnswerListener> token_usage_listener();

// The report of the last `days` days (clamp_usage_days()) up to one hour after now. Scans the
// whole file with an 8 KiB buffer and takes no lock, so a line being appended meanwhile may
// count once as unreadable. A missing file gives an empty report. Lines that are not valid
// UTF-8, do not read as a record (parse_usage_record()) or are longer than 64 KiB count in
// unreadableRows; blank lines are skipped; a read error ends the scan and counts the line it
// hit. Error: "Cannot read token usage: <why>" when the file exists but cannot be opened.
// Blocking (file I/O): async callers run it on the blocking pool.
Result<TokenUsageReport> read_token_usage(std::uint32_t days, const Clock& clock = system_clock());

}  // namespace vellumo::api
