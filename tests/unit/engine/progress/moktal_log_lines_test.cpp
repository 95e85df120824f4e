// Moktal candidate engine lines: the request binds at "started", throughput windows add up to
// prefill and decode totals, and the bound request's "done" line gives the final figures.
#include <fmt/format.h>

#include "unit/engine/progress/engine_log_lines.h"

namespace vellumo::engine {
namespace {

// Builds Moktal text lines and the records they must produce, run through the shared
// EngineLogLines test. Throughput lines name no request, so they are credited to whichever request
// is bound; the case order of started, windows and done therefore matters. Prefill totals grow
// from window to window, and the done line then overrides the rates and the decode count.
constexpr auto kMoktal = EngineLogMode::moktal_text_lines;

std::string started(int request) {
  return fmt::format("[12:00:01] moktal req#{} started | prompt 4,096 tokens", request);
}

// Counts are passed as text so that they can carry thousands separators, as in "2,048".
std::string throughput(const char* seconds, const char* prefill_rate, const char* prefill_count,
                       const char* decode_rate, const char* decode_count) {
  return fmt::format(
      "[12:00:03] moktal throughput | {}s | prefill {} tok/s ({} tok) | decode {} "
      "tok/s ({} tok)",
      seconds, prefill_rate, prefill_count, decode_rate, decode_count);
}

// The line has no prefill token count, so the final record keeps the sum of the windows, 2048 in
// the table, next to the rate 1010.5 given here.
std::string done(int request) {
  return fmt::format(
      "[12:00:09] moktal req#{} done | prefill 1010.5 tok/s | decode 30.5 tok/s | "
      "output 1,200 tokens",
      request);
}

// Figures while windows are still being added: the percentage stays 0 and is flagged as unknown,
// even though the started line mentions a prompt size.
PrefillProgress windows(std::uint64_t tokens, double rate, std::uint64_t ms) {
  return {.processed_tokens = tokens,
          .percent = 0,
          .tokens_per_second = rate,
          .elapsed_ms = ms,
          .percent_known = false};
}

// A first window of 255 tokens shows nothing but is remembered: with the next 300 the total is 555
// tokens in 2000 ms, at the newer rate of 300. A later window of 100 tokens raises the total to
// 2148 and the time to 2500 ms while the rate stays 1024. Decode counts add up, 60 + 62 = 122,
// with the latest rate, and windows without prefill still add their seconds. A second started line
// does not rebind, so done(8) leaves request 7 unfinished.
const LogLinesCase kMoktalCases[] = {
    {.name = "ALargePrefillWindowShowsItsRateWithoutAPercentage",
     .mode = kMoktal,
     .lines = {started(7), throughput("2.0", "1024.0", "2,048", "0.0", "0")},
     .expected = {.decode = DecodeProgress{.tokens = 0, .tokens_per_second = 0},
                  .prefill = windows(2048, 1024.0, 2000)},
     .changed = true,
     .task = 7},
    {.name = "ASmallFirstWindowChangesNothing",
     .mode = kMoktal,
     .lines = {started(7), throughput("1.0", "255.0", "255", "0.0", "0")},
     .task = 7},
    {.name = "ASmallFirstWindowStillCountsTowardsTheTotal",
     .mode = kMoktal,
     .lines = {started(7), throughput("1.0", "255.0", "255", "0.0", "0"),
               throughput("1.0", "300.0", "300", "0.0", "0")},
     .expected = {.decode = DecodeProgress{.tokens = 0, .tokens_per_second = 0},
                  .prefill = windows(555, 300.0, 2000)},
     .changed = true,
     .task = 7},
    {.name = "ASmallLaterWindowAdvancesOnlyTheTotals",
     .mode = kMoktal,
     .lines = {started(7), throughput("2.0", "1024.0", "2,048", "0.0", "0"),
               throughput("0.5", "200.0", "100", "30.0", "15")},
     .expected = {.decode = DecodeProgress{.tokens = 15, .tokens_per_second = 30.0},
                  .prefill = windows(2148, 1024.0, 2500)},
     .changed = true,
     .task = 7},
    {.name = "DecodeWindowsAddUp",
     .mode = kMoktal,
     .lines = {started(7), throughput("2.0", "1024.0", "2,048", "0.0", "0"),
               throughput("2.0", "0.0", "0", "30.0", "60"),
               throughput("2.0", "0.0", "0", "31.0", "62")},
     .expected = {.decode = DecodeProgress{.tokens = 122, .tokens_per_second = 31.0},
                  .prefill = windows(2048, 1024.0, 6000)},
     .changed = true,
     .task = 7},
    {.name = "TheBoundRequestsDoneLineGivesTheFinalFiguresAndFinishes",
     .mode = kMoktal,
     .lines = {started(7), throughput("2.0", "1024.0", "2,048", "0.0", "0"), done(7),
               throughput("2.0", "900.0", "4,096", "0.0", "0")},
     .expected = {.decode = DecodeProgress{.tokens = 1200, .tokens_per_second = 30.5},
                  .prefill = PrefillProgress{.processed_tokens = 2048,
                                             .percent = 100,
                                             .tokens_per_second = 1010.5,
                                             .elapsed_ms = 2000,
                                             .percent_known = true}},
     .changed = true,
     .task = 7,
     .finished = true},
    {.name = "DoneLinesOfOtherOrUnnumberedRequestsAreIgnored",
     .mode = kMoktal,
     .lines = {started(7), started(8), done(8),
               "[12:00:09] moktal done | prefill 1.0 tok/s | decode 1.0 tok/s | output 1 tokens"},
     .task = 7},
    {.name = "LinesBeforeAStartAreIgnored",
     .mode = kMoktal,
     .lines = {throughput("2.0", "1024.0", "2,048", "30.0", "60"), done(7)}},
};

// The mode travels inside each case, so the shared test needs no branch for this shape.
INSTANTIATE_TEST_SUITE_P(Moktal, EngineLogLines, ::testing::ValuesIn(kMoktalCases), log_case_name);

}  // namespace
}  // namespace vellumo::engine
