// BrambleDex runner progress records: the task binds at its "start" record, prefill and decode
// records replace the figures together, and records that break a bound or go backwards change
// nothing.
#include <fmt/format.h>

#include "unit/engine/progress/engine_log_lines.h"

namespace vellumo::engine {
namespace {

// Builds JSON progress records and the full records expected from them, run through the shared
// EngineLogLines test. Unlike sums over several lines, a valid record here stands for the complete
// state, so the expected values are those of the last accepted record. A refused record leaves the
// earlier figures untouched, which is why several cases expect the same constants after an extra
// line. The helpers fix most numbers, so changing one of them means recalculating the expected
// figures that belong to it.
constexpr auto kNative = EngineLogMode::native_json_lines;

// Doubled braces are literal braces to the formatter. The members are pasted in unchecked, so they
// must be valid JSON text with separating commas but none at the end.
std::string record(int task, std::string_view members) {
  return fmt::format(R"({{"event":"brambledex_progress","task":{},{}}})", task, members);
}

// Binds the task without giving figures; the record stays empty and changed stays false until a
// later record is accepted.
std::string start(int task) { return record(task, R"("phase":"start")"); }

// With 400 processed and 100 reused of 1000 prompt tokens, 400 - 100 = 300 are new and 40 percent
// is done. The 600 left at 200 a second take 3 s, and the elapsed 1500.7 ms is cut to 1500.
std::string prefill_record(int task, int processed, int reused) {
  return record(task, fmt::format(R"("phase":"prefill","prompt":1000,"processed":{},)"
                                  R"("reused":{},"elapsed_ms":1500.7,"rate":200)",
                                  processed, reused));
}

// Task 3 is built in, so a case using this must start task 3. Prefill is complete at 1000 of 1000,
// and the phase text selects between a running and a finished request.
std::string decode_record(const char* phase, int generated) {
  return record(3, fmt::format(R"("phase":"{}","prompt":1000,"processed":1000,"reused":100,)"
                               R"("elapsed_ms":4000,"rate":225.5,"generated":{},)"
                               R"("decode_rate":30.5)",
                               phase, generated));
}

// The figures of prefill_record(3, 400, 100).
const EngineLiveMetrics kPrefillAt400 = {.eta_seconds = 3,
                                         .native = NativeProgressDetail{.prefill_rate_valid = true,
                                                                        .prefill_rate = 200,
                                                                        .prompt_tokens = 1000,
                                                                        .reused_tokens = 100,
                                                                        .new_tokens = 300},
                                         .prefill = PrefillProgress{.processed_tokens = 400,
                                                                    .percent = 40,
                                                                    .tokens_per_second = 200,
                                                                    .elapsed_ms = 1500,
                                                                    .percent_known = true}};

// The figures of decode_record(phase, generated).
EngineLiveMetrics decoded(bool done, std::uint64_t generated) {
  // New tokens are 1000 - 100 = 900. No estimate is set, so one left by an earlier prefill record
  // has to be gone. Exactly one of decoding and done is true, which lets the same figures serve
  // both phases.
  return {.decode = DecodeProgress{.tokens = generated, .tokens_per_second = 30.5},
          .native = NativeProgressDetail{.prefill_rate_valid = true,
                                         .prefill_rate = 225.5,
                                         .decode_rate_valid = true,
                                         .decode_rate = 30.5,
                                         .prompt_tokens = 1000,
                                         .reused_tokens = 100,
                                         .new_tokens = 900,
                                         .decoding = !done,
                                         .done = done},
          .prefill = PrefillProgress{.processed_tokens = 1000,
                                     .percent = 100,
                                     .tokens_per_second = 225.5,
                                     .elapsed_ms = 4000,
                                     .percent_known = true}};
}

// Prompt sizes of 0 and 65537 are refused, and so is a generated count of 65537, which discards
// the whole record including its valid prefill figures. After 400 processed tokens a record with
// 300 is ignored, as is one that changes the reused count from 100 to 50. Once decoding has begun,
// a prefill record is ignored even when it reports the full 1000. A record without a rate still
// gives 40 percent and 300 new tokens, but no estimate. A cut-off object, an array and plain text
// are skipped without making the call fail.
const LogLinesCase kNativeCases[] = {
    {.name = "APrefillRecordGivesTheFiguresAndTheTimeLeft",
     .mode = kNative,
     .lines = {start(3), prefill_record(3, 400, 100)},
     .expected = kPrefillAt400,
     .changed = true,
     .task = 3},
    {.name = "WithoutARateThereIsNoEstimate",
     .mode = kNative,
     .lines = {start(3), record(3, R"("phase":"prefill","prompt":1000,"processed":400,)"
                                   R"("reused":100,"elapsed_ms":1500)")},
     .expected = {.native =
                      NativeProgressDetail{
                          .prompt_tokens = 1000, .reused_tokens = 100, .new_tokens = 300},
                  .prefill = PrefillProgress{.processed_tokens = 400,
                                             .percent = 40,
                                             .elapsed_ms = 1500,
                                             .percent_known = true}},
     .changed = true,
     .task = 3},
    {.name = "DecodeRecordsReplaceThePrefillFigures",
     .mode = kNative,
     .lines = {start(3), prefill_record(3, 400, 100), decode_record("decode", 12)},
     .expected = decoded(false, 12),
     .changed = true,
     .task = 3},
    {.name = "TheDoneRecordFinishesAndNothingAfterItIsApplied",
     .mode = kNative,
     .lines = {start(3), decode_record("decode", 12), decode_record("done", 20),
               decode_record("decode", 30)},
     .expected = decoded(true, 20),
     .changed = true,
     .task = 3,
     .finished = true},
    {.name = "PromptCountsOutsideTheirBoundsChangeNothing",
     .mode = kNative,
     .lines = {start(3),
               record(3, R"("phase":"prefill","prompt":0,"processed":0,"reused":0,)"
                         R"("elapsed_ms":1)"),
               record(3, R"("phase":"prefill","prompt":65537,"processed":1,"reused":0,)"
                         R"("elapsed_ms":1)")},
     .task = 3},
    {.name = "GeneratedAboveItsBoundChangesNothing",
     .mode = kNative,
     .lines = {start(3), decode_record("decode", 65537)},
     .task = 3},
    {.name = "ProcessedGoingBackwardsChangesNothing",
     .mode = kNative,
     .lines = {start(3), prefill_record(3, 400, 100), prefill_record(3, 300, 100)},
     .expected = kPrefillAt400,
     .changed = true,
     .task = 3},
    {.name = "APrefillRecordAfterDecodingChangesNothing",
     .mode = kNative,
     .lines = {start(3), decode_record("decode", 12), prefill_record(3, 1000, 100)},
     .expected = decoded(false, 12),
     .changed = true,
     .task = 3},
    {.name = "ARecordWithAnotherReusedCountChangesNothing",
     .mode = kNative,
     .lines = {start(3), prefill_record(3, 400, 100), prefill_record(3, 500, 50)},
     .expected = kPrefillAt400,
     .changed = true,
     .task = 3},
    {.name = "OtherTasksEventsAndTextLinesAreIgnored",
     .mode = kNative,
     .lines = {"loading model weights...", start(3), prefill_record(4, 400, 100),
               R"({"event":"other","task":3,"phase":"prefill","prompt":1000,"processed":400,)"
               R"("reused":100,"elapsed_ms":1500})",
               R"({"event":"brambledex_progress","task":3,)", "[1, 2, 3]"},
     .task = 3},
    {.name = "RecordsBeforeTheStartAreIgnored",
     .mode = kNative,
     .lines = {prefill_record(3, 400, 100), start(3)},
     .task = 3},
};

// Case names repeat the expectation, so a renamed or changed case should keep both in step; the
// names become part of the test names through log_case_name.
INSTANTIATE_TEST_SUITE_P(Native, EngineLogLines, ::testing::ValuesIn(kNativeCases), log_case_name);

}  // namespace
}  // namespace vellumo::engine
