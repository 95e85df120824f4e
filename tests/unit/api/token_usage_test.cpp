// The token-usage ledger: its lines, the report over them, the route's query and the command.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/routes/token_usage_commands.h"
#include "api/routes/token_usage_ledger.h"
#include "api/routes/token_usage_route.h"
#include "base/clock.h"
#include "base/json_write.h"
#include "platform/files/known_folders.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::api {
namespace {

using nlohmann::json;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kDay = 86'400'000;
// Half past the hour that starts at kThisHour.
constexpr std::uint64_t kThisHour = 477'224 * kHour;
// The half hour matters: a window of whole days back from here starts in the middle of an hour, so
// the tests can tell the window's start from the start of a bucket.
constexpr std::uint64_t kNow = kThisHour + kHour / 2;

// Gives each test a temporary app-data folder and a clock that stands at kNow, so window limits
// can be checked to the millisecond.
class TokenUsageTest : public vellumo::testing::TempAppDataTest {
 protected:
  // Spelled out here instead of asking token_usage_path(), so that the tests check the location
  // too.
  std::filesystem::path ledger() const { return local_app_data() / "Vellumo" / "token-usage.jsonl"; }
  ManualClock clock_{kNow};
};

TEST_F(TokenUsageTest, AppendWritesOneCompactLineInDeclaredOrder) {
  ASSERT_EQ(token_usage_path(), ledger());
  ASSERT_TRUE(append_usage_record({.timestamp_ms = 1'700'000'000'000,
                                   .model = "qwen",
                                   .prompt_tokens = 120,
                                   .cached_prompt_tokens = 100,
                                   .completion_tokens = 30,
                                   .prompt_tokens_per_second = 12.0,
                                   .completion_tokens_per_second = 7.25,
                                   .elapsed_ms = 900}));
  // A missing value keeps its key and is written as null. NaN ends up the same way, since JSON has
  // no number for it.
  ASSERT_TRUE(append_usage_record({.timestamp_ms = 5,
                                   .model = "m",
                                   .prompt_tokens = std::nullopt,
                                   .cached_prompt_tokens = std::nullopt,
                                   .completion_tokens = std::nullopt,
                                   .prompt_tokens_per_second = std::nan(""),
                                   .completion_tokens_per_second = std::nullopt,
                                   .elapsed_ms = std::nullopt}));
  // Comparing the whole file also shows that the second record was added after the first and did
  // not replace it.
  EXPECT_EQ(read_text(ledger()),
            R"({"timestampMs":1700000000000,"model":"qwen","promptTokens":120,)"
            R"("cachedPromptTokens":100,"completionTokens":30,"promptTokensPerSecond":12.0,)"
            R"("completionTokensPerSecond":7.25,"elapsedMs":900})"
            "\n"
            R"({"timestampMs":5,"model":"m","promptTokens":null,"cachedPromptTokens":null,)"
            R"("completionTokens":null,"promptTokensPerSecond":null,)"
            R"("completionTokensPerSecond":null,"elapsedMs":null})"
            "\n");
}

TEST_F(TokenUsageTest, WithoutLocalAppDataTheLedgerLivesInThePrivateTempFolder) {
  vellumo::testing::set_env("LOCALAPPDATA", "");
  const auto expected = platform::private_temp_dir().value() / "Vellumo" / "token-usage.jsonl";
  ASSERT_EQ(token_usage_path(), expected);
  ASSERT_TRUE(append_usage_record({.timestamp_ms = kNow, .model = "m"}));
  EXPECT_TRUE(read_text(expected).has_value());
  // Reading the record back shows that the reader falls back to the same folder as the writer.
  const auto report = read_token_usage(1, clock_).value();
  ASSERT_EQ(report.buckets.size(), 1u);
  EXPECT_EQ(report.buckets[0].requests, 1u);
}

TEST_F(TokenUsageTest, AFolderThatCannotBeMadeIsReported) {
  // A plain file takes the folder's name, so creating the folder must fail.
  write_text(local_app_data() / "Vellumo", "a file, not a folder");
  const auto appended = append_usage_record({.timestamp_ms = kNow, .model = "m"});
  ASSERT_FALSE(appended);
  // Only the prefix is compared, because the rest of the message depends on the system.
  EXPECT_TRUE(appended.error().starts_with("Cannot create usage folder: ")) << appended.error();
}

// Sets just the key of a bucket, hour and model; the counters keep their defaults, so an
// expectation lists only what its rows add.
UsageBucket bucket(std::uint64_t hour, std::string model) {
  UsageBucket b;
  b.hour_start_ms = hour;
  b.model = std::move(model);
  return b;
}

TEST_F(TokenUsageTest, ReportSumsRowsPerHourAndModelAndCountsUnreadableLines) {
  const std::uint64_t since = kNow - kDay;
  // `rest` goes in before the closing brace and so must begin with a comma.
  const auto row = [](std::uint64_t at, const std::string& model, const std::string& rest = "") {
    return R"({"timestampMs":)" + std::to_string(at) + R"(,"model":")" + model + "\"" + rest + "}\n";
  };
  // The line ends in a line feed at size() - 1, so inserting there puts the carriage return just
  // before it.
  const auto with_crlf = [](std::string line) { return line.insert(line.size() - 1, "\r"); };
  std::string file;
  // Lies exactly on the start of the window, which is inclusive; the row one millisecond earlier
  // is left out.
  file += row(since, "Alpha",
              R"(,"promptTokens":10,"completionTokens":5,"promptTokensPerSecond":100.5,)"
              R"("completionTokensPerSecond":20.0,"elapsedMs":1000)");
  file += row(since - 1, "Alpha");             // before the window: skipped, not counted
  file += row(kThisHour - 1, "Beta");          // 10:59:59.999 ...
  file += with_crlf(row(kThisHour, "Beta"));  // ... and 11:00:00.000
  // The negative generation rate is not taken as a sample, so the expected bucket has no
  // generation figures, while the row's other values still count.
  file += row(kThisHour + 1, "Alpha",
              R"(,"promptTokens":100,"cachedPromptTokens":40,"completionTokens":50,)"
              R"("promptTokensPerSecond":200,"completionTokensPerSecond":-1.5,"elapsedMs":500)");
  // A rate of 0.0 is a sample, which makes two prefill samples with a sum of 200. The null elapsed
  // time is none, and the unknown key does no harm. Without promptTokens the row counts as a
  // request but not as a metered one.
  file += row(kThisHour + 2, "Alpha",
              R"(,"completionTokens":7,"promptTokensPerSecond":0.0,"elapsedMs":null,"extra":[1])");
  // Model names are case-sensitive, so this row gets a bucket apart from "Alpha".
  file += row(kThisHour + 3, "alpha");
  // A model name of blanks alone is reported as "Unknown".
  file += row(kThisHour + 4, "   ");
  file += row(kNow + kHour, "Alpha");          // exactly one hour ahead: kept
  file += row(kNow + kHour + 1, "Alpha");      // further ahead: skipped, not counted
  file += "\n   \n\t\n";                       // blank lines: skipped, not counted
  // From here on come the ten unreadable lines. Several carry the timestamp 1, far before the
  // window, and are counted all the same: a line is judged readable before its time is compared
  // with the window.
  file += "{\n";
  file += R"({"timestampMs":1})" "\n";
  file += R"({"timestampMs":1,"model":null})" "\n";
  file += R"({"timestampMs":1,"model":"m","model":"m"})" "\n";
  file += R"([1,"m"])" "\n";
  file += R"({"timestampMs":1,"model":"m","promptTokens":-1})" "\n";
  file += R"({"timestampMs":1,"model":"m","completionTokens":1.5})" "\n";
  file += R"({"timestampMs":1,"model":"m"} x)" "\n";
  file += "\xff\xfe\n";
  // The tenth unreadable line: it breaks off inside the object.
  file += R"({"timestampMs":)" + std::to_string(kNow);  // being appended: no line feed yet
  write_text(ledger(), file);

  const auto report = read_token_usage(1, clock_).value();

  EXPECT_EQ(report.days, 1u);
  EXPECT_EQ(report.captured_since_ms, since);
  EXPECT_EQ(report.unreadable_rows, 10u);
  // The window starts half past an hour, so `since % kHour` is 1,800,000 and the bucket starts
  // half an hour before the window does.
  UsageBucket first = bucket(since - since % kHour, "Alpha");
  first.requests = 1;
  first.metered_requests = 1;
  first.prompt_tokens = 10;
  first.completion_tokens = 5;
  first.prefill_tps_sum = 100.5;
  first.prefill_tps_samples = 1;
  first.generation_tps_sum = 20.0;
  first.generation_tps_samples = 1;
  first.elapsed_ms_sum = 1000;
  first.elapsed_samples = 1;
  // The row at kThisHour - 1 still belongs to the hour before, while the one at kThisHour opens
  // the next bucket.
  UsageBucket before_hour = bucket(kThisHour - kHour, "Beta");
  before_hour.requests = 1;
  UsageBucket alpha = bucket(kThisHour, "Alpha");
  alpha.requests = 2;
  alpha.metered_requests = 1;
  alpha.prompt_tokens = 100;
  alpha.cached_prompt_tokens = 40;
  // 50 from the metered row and 7 from the one without prompt tokens: tokens are summed whether or
  // not a row is metered.
  alpha.completion_tokens = 57;
  alpha.prefill_tps_sum = 200.0;
  alpha.prefill_tps_samples = 2;
  alpha.elapsed_ms_sum = 500;
  alpha.elapsed_samples = 1;
  UsageBucket beta = bucket(kThisHour, "Beta");
  beta.requests = 1;
  UsageBucket unknown = bucket(kThisHour, "Unknown");
  unknown.requests = 1;
  UsageBucket lower_alpha = bucket(kThisHour, "alpha");
  lower_alpha.requests = 1;
  UsageBucket ahead = bucket(kThisHour + kHour, "Alpha");
  ahead.requests = 1;
  // Buckets are ordered by hour, then by the bytes of the model name, where capitals precede small
  // letters: "alpha" follows "Unknown". The order of the file does not matter, as this hour's
  // first row there is Beta's.
  EXPECT_EQ(report.buckets, (std::vector<UsageBucket>{first, before_hour, alpha, beta, unknown,
                                                      lower_alpha, ahead}));
}

TEST_F(TokenUsageTest, TokenSumsSaturateInsteadOfWrapping) {
  const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  // The largest 64-bit value plus 2 would wrap around to 1; the sum has to stay at the maximum.
  write_text(ledger(), R"({"timestampMs":)" + std::to_string(kNow) + R"(,"model":"m","promptTokens":)" +
                           max + "}\n" + R"({"timestampMs":)" + std::to_string(kNow) +
                           R"(,"model":"m","promptTokens":2})" + "\n");
  const auto report = read_token_usage(1, clock_).value();
  ASSERT_EQ(report.buckets.size(), 1u);
  EXPECT_EQ(report.buckets[0].prompt_tokens, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(TokenUsageTest, RouteAnswerHasItsKeysInByteOrderAndRateSumsWithAFraction) {
  // The row has both token counts but no rates, so it is metered while its rate sums stay at zero.
  // They must still be written as 0.0, not 0.
  write_text(ledger(), R"({"timestampMs":)" + std::to_string(kThisHour) +
                           R"(,"model":"m","promptTokens":3,"completionTokens":4})" + "\n");
  const auto body = token_usage_route_report({.days = 1}, clock_).value();
  EXPECT_EQ(to_compact(body),
            R"({"buckets":[{"cachedPromptTokens":0,"completionTokens":4,"elapsedMsSum":0,)"
            R"("elapsedSamples":0,"generationTpsSamples":0,"generationTpsSum":0.0,)"
            R"("hourStartMs":)" + std::to_string(kThisHour) +
                R"(,"meteredRequests":1,"model":"m","prefillTpsSamples":0,)"
                R"("prefillTpsSum":0.0,"promptTokens":3,"requests":1}],)"
                R"("capturedSinceMs":)" + std::to_string(kNow - kDay) +
                R"(,"days":1,"unreadableRows":0})");
}

// One query and its outcome: `days` and `refusal` exclude each other, and the test takes a case
// without `days` as a refusal.
struct QueryCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<std::uint32_t> days;  // the report's window; none when refused
  const char* refusal;                // the 400 text when refused
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

// Parsing and clamping are separate limits. 0 is raised to 1, and 366 and 4,000,000,000 are
// lowered to 365, because they fit an unsigned 32-bit integer. 4,294,967,296 is one more than such
// an integer holds, so it is refused instead of clamped.
const QueryCase kQueryCases[] = {
    {"Absent", {}, 90, nullptr},
    {"OtherKeysIgnored", {{"limit", "x"}}, 90, nullptr},
    {"Zero", {{"days", "0"}}, 1, nullptr},
    {"Seven", {{"days", "7"}}, 7, nullptr},
    {"Max", {{"days", "365"}}, 365, nullptr},
    {"OverMax", {{"days", "366"}}, 365, nullptr},
    {"FourBillion", {{"days", "4000000000"}}, 365, nullptr},
    {"Negative", {{"days", "-1"}}, std::nullopt,
     "Failed to deserialize query string: invalid digit found in string"},
    {"Letters", {{"days", "abc"}}, std::nullopt,
     "Failed to deserialize query string: invalid digit found in string"},
    {"Empty", {{"days", ""}}, std::nullopt,
     "Failed to deserialize query string: cannot parse integer from empty string"},
    {"OverU32", {{"days", "4294967296"}}, std::nullopt,
     "Failed to deserialize query string: number too large to fit in target type"},
    {"Twice", {{"days", "1"}, {"days", "2"}}, std::nullopt,
     "Failed to deserialize query string: duplicate field `days`"},
};

class TokenUsageQueryTest : public TokenUsageTest,
                            public ::testing::WithParamInterface<QueryCase> {};

TEST_P(TokenUsageQueryTest, WithoutALedgerAnswersAnEmptyReportOfTheClampedWindow) {
  const QueryCase& c = GetParam();
  const auto query = parse_token_usage_query(c.query);
  if (!c.days) {
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error(), c.refusal);
    return;
  }
  ASSERT_TRUE(query) << query.error();
  const json body = token_usage_route_report(*query, clock_).value();
  EXPECT_EQ(body["days"], *c.days);
  // kDay is 64 bits wide, so the product is computed in 64 bits; 365 days are 31,536,000,000 ms,
  // more than 32 bits can hold.
  EXPECT_EQ(body["capturedSinceMs"], kNow - *c.days * kDay);
  EXPECT_EQ(body["buckets"], json::array());
  EXPECT_EQ(body["unreadableRows"], 0);
  // Asking for a report must not create the ledger.
  EXPECT_FALSE(std::filesystem::exists(ledger()));
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenUsageQueryTest, ::testing::ValuesIn(kQueryCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TokenUsageTest, WindowStartIsFlooredAtTheEpoch) {
  // One second after the epoch, a window of one day would start before zero, and an unsigned
  // subtraction would wrap to a huge time.
  const ManualClock early(1000);
  EXPECT_EQ(read_token_usage(1, early).value().captured_since_ms, 0u);
}

TEST_F(TokenUsageTest, CommandDefaultsTo90DaysAndAnswersKeysInDeclaredOrder) {
  // A missing `days` and a null one both mean the default.
  for (const json& args : {json::object(), json{{"days", nullptr}}}) {
    const auto answered = get_token_usage(args);
    ASSERT_TRUE(answered) << answered.error();
    const auto& answer = *answered;
    EXPECT_EQ(answer["days"], 90) << args;
    // The keys are collected in iteration order. "days" comes before "buckets", so the answer
    // keeps the order of insertion, whereas the route's answer sorts its keys.
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) {
      keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"days", "capturedSinceMs", "buckets",
                                              "unreadableRows"}));
  }
  // As the page sends it: parsed text, where 0 is an unsigned JSON integer.
  const auto zero = get_token_usage(json::parse(R"({"days":0})"));
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ((*zero)["days"], 1);
}

TEST_F(TokenUsageTest, CommandRefusesADaysValueThatIsNotAnUnsigned32BitInteger) {
  // A negative number, a string, a fraction, one more than the 32-bit maximum, and a boolean. The
  // command refuses the text "7", though the route's query takes its number from text.
  for (const char* days : {"-1", "\"7\"", "1.5", "4294967296", "true"}) {
    const auto answer = get_token_usage(json::parse(std::string(R"({"days":)") + days + "}"));
    ASSERT_FALSE(answer) << days;
    EXPECT_TRUE(answer.error().starts_with("invalid args `days` for command `get_token_usage`: "))
        << answer.error();
  }
}

}  // namespace
}  // namespace vellumo::api
