// llama-server log lines: a request's task binds at its launch, prompt progress with the time
// left, decode timing, draft acceptance, and the release that ends the request.
#include <fmt/format.h>

#include "unit/engine/progress/engine_log_lines.h"

namespace vellumo::engine {
namespace {

// Builds llama-server text lines and lists, case by case, the record they must leave in a
// follower. The helpers format the lines with a chosen task number, so a case can mix the bound
// task with a foreign one. Nearly every case begins with a launch, because figures are applied
// only to a task bound earlier in the same lines. The cases run through the shared EngineLogLines
// test, which appends them in one go and parses once, so an expected record is the state after the
// last line and not after each step.
constexpr auto kLlama = EngineLogMode::llama_server_lines;

// Binds the follower to the task. A case made of this line alone would expect the task to be set
// but changed to stay false.
std::string launch(int task) {
  return fmt::format(
      "0.24.050.951 I slot launch_slot_: id  0 | task {} | processing task, "
      "is_child = 0",
      task);
}

// The common head of the timing lines; the tail decides whether the line carries prompt progress,
// decode figures or draft acceptance.
std::string timing(int task, std::string_view tail) {
  return fmt::format("0.24.499.577 I slot print_timing: id  0 | task {} | {}", task, tail);
}

// Progress, seconds and rate are passed as text, so a case controls the exact digits that the
// parser sees, such as "0.404" or the out-of-range "1.01". The seconds come back as milliseconds
// in the record: "1.6" is expected as 1600.
std::string prompt_progress(int task, int tokens, const char* progress, const char* seconds,
                            const char* rate) {
  return timing(task, fmt::format("prompt processing, n_tokens = {}, progress = {}, t = {} s / "
                                  "{} tokens per second",
                                  tokens, progress, seconds, rate));
}

// Ends the bound request. Being finished is separate from being changed: the captured session
// releases task 350 without any figures and expects finished to be true and changed false.
std::string release(int task) {
  return fmt::format(
      "0.24.184.902 I slot      release: id  0 | task {} | stop processing: "
      "n_tokens = 26, truncated = 0",
      task);
}

// Takes points out of 100, not the logged fraction, and milliseconds, not seconds. For a fraction
// like 0.404 keep the form 0.404 * 100, since a floating-point product need not equal the literal
// 40.4 in its last bit.
PrefillProgress prefill(std::uint64_t tokens, double percent, double rate, std::uint64_t ms) {
  return {.processed_tokens = tokens,
          .percent = percent,
          .tokens_per_second = rate,
          .elapsed_ms = ms,
          .percent_known = true};
}

// Lines as a real llama-server writes them around a request that a client left.
const std::vector<std::string> kCapturedSession = {
    "0.14.499.577 I slot print_timing: id  0 | task 81 |        eval time =      93.89 ms /     "
    "5 tokens (   23.47 ms per token,    42.60 tokens per second)",
    "0.14.499.579 I slot print_timing: id  0 | task 81 |       total time =     189.70 ms /    "
    "24 tokens",
    "0.14.499.580 I slot print_timing: id  0 | task 81 |    graphs reused =        341",
    "0.14.499.617 I slot      release: id  0 | task 81 | stop processing: n_tokens = 29, "
    "truncated = 0",
    "0.24.049.912 I slot get_availabl: id  0 | task -1 | selected slot by LCP similarity, "
    "f_sim_best = 0.286 (> 0.100 thold), f_keep = 0.207",
    "0.24.050.951 I slot launch_slot_: id  0 | task 350 | processing task, is_child = 0",
    "0.24.174.209 W srv          stop: cancel task, id_task = 350",
    "0.24.184.902 I slot      release: id  0 | task 350 | stop processing: n_tokens = 26, "
    "truncated = 0",
};

// An estimate needs more than 3 s and at least half a point between samples: 40 to 50 percent in 4
// s is 2.5 points a second, so the other 50 take 20 s. Exactly 3 s, or 0.4 points, gives none, and
// 98 points at 200 s each make 19,600 s, above the four-hour limit of 14,400. Decoding removes the
// estimate and lifts the percentage to 100 but keeps the 5000 tokens. A draft rate must match its
// counts, 10 / 20 = 0.5. kCapturedSession must stay defined above, as its lines are copied in here
// during initialization.
const LogLinesCase kLlamaCases[] = {
    {.name = "CapturedSessionFollowsOnlyTheTaskLaunchedAfterTheStart",
     .mode = kLlama,
     .lines = kCapturedSession,
     .task = 350,
     .finished = true},
    {.name = "CapturedEvalTimeGivesTheDecodeFiguresButPromptEvalTimeDoesNot",
     .mode = kLlama,
     .lines = {launch(81),
               "0.14.499.577 I slot print_timing: id  0 | task 81 |        eval time =      "
               "93.89 ms /     5 tokens (   23.47 ms per token,    42.60 tokens per second)",
               "0.14.499.576 I slot print_timing: id  0 | task 81 | prompt eval time =      "
               "95.81 ms /    19 tokens (    5.04 ms per token,   198.31 tokens per second)",
               "0.14.499.579 I slot print_timing: id  0 | task 81 |       total time =     "
               "189.70 ms /    24 tokens"},
     .expected = {.decode = DecodeProgress{.tokens = 5, .tokens_per_second = 42.60}},
     .changed = true,
     .task = 81},
    {.name = "PromptProgressIsRecordedWithoutAnEstimateAtFirst",
     .mode = kLlama,
     .lines = {launch(350), prompt_progress(350, 2048, "0.50", "1.6", "1280.0")},
     .expected = {.prefill = prefill(2048, 50, 1280.0, 1600)},
     .changed = true,
     .task = 350},
    {.name = "CarriageReturnsAndInvalidBytesDoNotHideTheFigures",
     .mode = kLlama,
     .lines = {launch(350) + "\xff\r", prompt_progress(350, 2048, "0.50", "1.6", "1280.0") + "\r"},
     .expected = {.prefill = prefill(2048, 50, 1280.0, 1600)},
     .changed = true,
     .task = 350},
    {.name = "ProgressOfAnotherTaskChangesNothing",
     .mode = kLlama,
     .lines = {launch(350), prompt_progress(351, 2048, "0.50", "1.6", "1280.0")},
     .task = 350},
    {.name = "ProgressAboveOneChangesNothing",
     .mode = kLlama,
     .lines = {launch(350), prompt_progress(350, 2048, "1.01", "1.6", "1280.0")},
     .task = 350},
    {.name = "LinesBeforeTheLaunchAreIgnored",
     .mode = kLlama,
     .lines = {prompt_progress(350, 2048, "0.50", "1.6", "1280.0"), launch(350)},
     .task = 350},
    {.name = "TwoSamplesMoreThanThreeSecondsApartGiveAnEstimate",
     .mode = kLlama,
     .lines = {launch(350), prompt_progress(350, 4000, "0.40", "10.0", "400.0"),
               prompt_progress(350, 5000, "0.50", "14.0", "357.1")},
     .expected = {.eta_seconds = 20, .prefill = prefill(5000, 50, 357.1, 14000)},
     .changed = true,
     .task = 350},
    {.name = "SamplesThreeSecondsApartGiveNoEstimate",
     .mode = kLlama,
     .lines = {launch(350), prompt_progress(350, 4000, "0.40", "10.0", "400.0"),
               prompt_progress(350, 5000, "0.50", "13.0", "384.6")},
     .expected = {.prefill = prefill(5000, 50, 384.6, 13000)},
     .changed = true,
     .task = 350},
    {.name = "AStepBelowHalfAPointGivesNoEstimate",
     .mode = kLlama,
     .lines = {launch(350), prompt_progress(350, 4000, "0.40", "10.0", "400.0"),
               prompt_progress(350, 4040, "0.404", "14.0", "288.6")},
     .expected = {.prefill = prefill(4040, 0.404 * 100, 288.6, 14000)},
     .changed = true,
     .task = 350},
    {.name = "AnEstimateAboveFourHoursIsNotGiven",
     .mode = kLlama,
     .lines = {launch(350), prompt_progress(350, 100, "0.01", "0.0", "0.0"),
               prompt_progress(350, 200, "0.02", "200.0", "1.0")},
     .expected = {.prefill = prefill(200, 0.02 * 100, 1.0, 200000)},
     .changed = true,
     .task = 350},
    {.name = "DecodeCompletesThePrefillAndLaterProgressIsIgnored",
     .mode = kLlama,
     .lines = {launch(350), prompt_progress(350, 4000, "0.40", "10.0", "400.0"),
               prompt_progress(350, 5000, "0.50", "14.0", "357.1"),
               timing(350, "n_gen = 12, tg = 31.5 tokens per second"),
               prompt_progress(350, 6000, "0.60", "20.0", "300.0")},
     .expected = {.decode = DecodeProgress{.tokens = 12, .tokens_per_second = 31.5},
                  .prefill = prefill(5000, 100, 357.1, 14000)},
     .changed = true,
     .task = 350},
    {.name = "DecodeWithZeroTokensChangesNothing",
     .mode = kLlama,
     .lines = {launch(350), timing(350, "n_gen = 0, tg = 0.0")},
     .task = 350},
    {.name = "ConsistentDraftAcceptanceIsStored",
     .mode = kLlama,
     .lines = {launch(350), timing(350,
                                   "draft acceptance = 0.50000 (   10 accepted /    20 "
                                   "generated), mean len = 1.50")},
     .expected = {.draft = DraftAcceptance{.accepted = 10, .generated = 20, .mean_length = 1.5}},
     .changed = true,
     .task = 350},
    {.name = "DraftRateThatDisagreesWithTheCountsIsIgnored",
     .mode = kLlama,
     .lines = {launch(350), timing(350,
                                   "draft acceptance = 0.60000 (   10 accepted /    20 "
                                   "generated), mean len = 1.50")},
     .task = 350},
    {.name = "DraftMeanLengthBelowOneIsIgnored",
     .mode = kLlama,
     .lines = {launch(350), timing(350,
                                   "draft acceptance = 0.50000 (   10 accepted /    20 "
                                   "generated), mean len = 0.90")},
     .task = 350},
    {.name = "ReleaseFinishesAndTheLinesAfterItAreNotApplied",
     .mode = kLlama,
     .lines = {launch(350), prompt_progress(350, 2048, "0.50", "1.6", "1280.0"), release(350),
               timing(350, "n_gen = 12, tg = 31.5")},
     .expected = {.prefill = prefill(2048, 50, 1280.0, 1600)},
     .changed = true,
     .task = 350,
     .finished = true},
};

// The test body lives with the EngineLogLines suite, so both sources must be linked into one test
// program. The prefix keeps these names apart from the other shapes' cases; within this table a
// name must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(LlamaServer, EngineLogLines, ::testing::ValuesIn(kLlamaCases),
                         log_case_name);

}  // namespace
}  // namespace vellumo::engine
