// The continuity records as files and bodies give them: the reading rules and their messages,
// the file form byte for byte, the reply form's key order, and the supervisor's switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/continuity/continuity_bodies.h"
#include "agents/continuity/continuity_error.h"
#include "agents/continuity/supervisor_settings.h"
#include "agents/continuity/task.h"
#include "base/json_write.h"
#include "support/file_text.h"

namespace vellumo::agents {
namespace {

// Runs the JSON record readers, the task file reader and writer, the field check and the error
// printer on literal input, with no store or clock involved. Body cases go through failure_of,
// which turns the outcome of a read into a comparable error, so one table can mix record types.
// The task file tests start from one checked-in file, edit its text where a case needs that, and
// compare what the writer gives back. Error texts are compared down to the column, so a change in
// where a reader stops shows up as a failure.
struct BodyCase {
  std::string name;
  // A plain function pointer lets failure_of for Owner, Claim and the others sit in one table,
  // since the record type does not appear in their signature.
  JsonTextError (*read)(std::string_view);
  std::string body;
  // Path to the value at fault, such as effects[0].status; it is empty when the object as a whole
  // is wrong, as with a missing or repeated field.
  std::string place;
  std::string message;
};

template <class Body>
JsonTextError failure_of(std::string_view body) {
  const auto read = read_json_record<Body>(body);
  // An accepted body gives the message "read", which matches no expected message, so the case
  // fails by comparison instead of asking a successful result for its error.
  return read ? JsonTextError{.message = "read"} : read.error();
}

TEST(ContinuityBodies, RefuseWithThePlaceAndMessageClientsSee) {
  // Columns count from 1. The first body is 17 characters long, so its missing fence is reported
  // at the closing brace, column 17. The repeated worker_id is refused at column 28, the end of
  // the second key, before its value is looked at. 4294967296 is one more than a u32 can hold.
  const std::vector<BodyCase> cases = {
      {"missing fence", failure_of<Owner>, R"({"worker_id":"w"})", "",
       "missing field `fence` at line 1 column 17"},
      {"negative fence", failure_of<Owner>, R"({"worker_id":"w","fence":-1})", "fence",
       "invalid value: integer `-1`, expected u64 at line 1 column 27"},
      {"fence as text", failure_of<Owner>, R"({"worker_id":"w","fence":"3"})", "fence",
       "invalid type: string \"3\", expected u64 at line 1 column 28"},
      {"fractional fence", failure_of<Owner>, R"({"worker_id":"w","fence":1.5})", "fence",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 28"},
      {"prompt beyond u32", failure_of<BudgetRequest>, R"({"prompt_tokens":4294967296})",
       "prompt_tokens", "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {"repeated key, same value", failure_of<Claim>, R"({"worker_id":"w","worker_id":"w"})", "",
       "duplicate field `worker_id` at line 1 column 28"},
      {"bad receipt status", failure_of<Checkpoint>,
       R"({"worker_id":"w","fence":1,"next_action":"n","summary":"","effects":[{"key":"e","status":2}]})",
       "effects[0].status", "invalid type: integer `2`, expected a string at line 1 column 90"},
      {"short array", failure_of<Owner>, R"(["w"])", "",
       "invalid length 1, expected struct Owner with 2 elements at line 1 column 5"},
      {"not an object", failure_of<Complete>, "true", "",
       "invalid type: boolean `true`, expected struct Complete at line 1 column 4"},
  };
  for (const BodyCase& c : cases) {
    const JsonTextError error = c.read(c.body);
    EXPECT_EQ(error.place, c.place) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
  }
}

TEST(ContinuityBodies, IgnoreUnknownKeysAndFillWhatMayBeAbsent) {
  // The unknown key holds a nested array, so the reader has to skip a whole value, not just a
  // scalar, and still find the fields after it.
  const auto complete = read_json_record<Complete>(
      R"({"status":{"any":[1,"x"]},"worker_id":"w","fence":3,"verification_evidence":"ok"})");
  ASSERT_TRUE(complete) << complete.error().message;
  EXPECT_EQ(complete->fence, 3u);

  // Here next_action is null and session_id is left out; both must end as nullopt.
  const auto create = read_json_record<CreateTask>(
      R"({"profile":"p","workspace":"/w","objective":"o","next_action":null})");
  ASSERT_TRUE(create) << create.error().message;
  EXPECT_TRUE(create->constraints.empty());
  EXPECT_EQ(create->session_id, std::nullopt);
  EXPECT_EQ(create->next_action, std::nullopt);
  EXPECT_FALSE(create->auto_resume);

  const auto checkpoint = read_json_record<Checkpoint>(
      R"({"worker_id":"w","fence":1,"next_action":"n","summary":"s"})");
  ASSERT_TRUE(checkpoint) << checkpoint.error().message;
  EXPECT_TRUE(checkpoint->effects.empty());
  EXPECT_TRUE(checkpoint->evidence_refs.empty());
}

TEST(SupervisorSettings, IsEnabledOnlyByAnExactRecordSayingSo) {
  // The switch falls back to off: an extra member, a repeated key, text in place of the boolean or
  // unparsable input all disable it, while white space makes no difference.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"enabled":true,"mode":1})", false},
      {"{}", false},
      {R"({"enabled":true})", true},
      {R"({"enabled": true })", true},
      {R"({"enabled":"true"})", false},
      {R"({"enabled":true,"enabled":true})", false},
      {"[true]", false},
      {"not json", false},
      {"", false}};
  for (const auto& [text, enabled] : cases) {
    EXPECT_EQ(supervisor_enabled_in(text), enabled) << text;
  }
}

std::string golden_task() {
  return vellumo::testing::read_text(std::string(VELLUMO_CONTINUITY_GOLDEN) + "/task.json")
      .value_or("");
}

TEST(TaskFile, ReadsAndWritesTheCheckedInFileByteForByte) {
  const std::string golden = golden_task();
  ASSERT_FALSE(golden.empty());
  const auto task = task_from_file_bytes(golden);
  ASSERT_TRUE(task) << task.error().message;
  EXPECT_EQ(task->status, TaskStatus::running);
  // This is the largest unsigned 64-bit value, which would not survive a trip through a double.
  EXPECT_EQ(task->lease_until_ms, 18446744073709551615u);
  EXPECT_EQ(task->effects, (std::vector<EffectReceipt>{{.key = "e1", .status = "planned"}}));
  EXPECT_EQ(task_file_bytes(*task), golden);
}

TEST(TaskFile, RefusesAnUnknownStatusWithTheNamesInOrder) {
  std::string file = golden_task();
  // The 9 is the length of the word running with its two quotes.
  file.replace(file.find("\"running\""), 9, "\"done\"");
  const auto task = task_from_file_bytes(file);
  ASSERT_FALSE(task);
  EXPECT_EQ(task.error().place, "status");
  // Only the start is compared, because the column depends on where the status stands in the
  // checked-in file.
  EXPECT_TRUE(task.error().message.starts_with(
      "unknown variant `done`, expected one of `queued`, `running`, `ready`, `blocked`, "
      "`completed`, `cancelled` at line 1 column "))
      << task.error().message;
}

TEST(TaskFile, LoadsWithoutTheDefaultedKeysAndWritesThemAgain) {
  const std::string golden = golden_task();
  // Cuts the text before auto_resume and closes the object again, which relies on the defaulted
  // keys being the last ones in the file.
  const std::string older = golden.substr(0, golden.find(",\"auto_resume\"")) + "}";
  const auto task = task_from_file_bytes(older);
  ASSERT_TRUE(task) << task.error().message;
  EXPECT_FALSE(task->auto_resume);
  EXPECT_EQ(task->resume_attempts, 0u);
  EXPECT_EQ(task->last_resumed_generation, std::nullopt);
  EXPECT_EQ(task->last_resume_ms, 0u);
  // The bytes match only while the checked-in file holds the default values for the keys that were
  // cut.
  EXPECT_EQ(task_file_bytes(*task), golden);
}

TEST(TaskReply, CarriesTheSameValuesWithSortedKeys) {
  const auto task = task_from_file_bytes(golden_task());
  ASSERT_TRUE(task);
  const std::string reply = to_compact(task_reply_value(*task));
  EXPECT_TRUE(
      reply.starts_with(R"({"acceptance_criteria":[],"auto_resume":false,"blocked_reason":null,)"))
      << reply;
  EXPECT_NE(reply.find(R"("effects":[{"evidence_ref":null,"key":"e1","status":"planned"}])"),
            std::string::npos);
  EXPECT_NE(reply.find(R"("last_resume_ms":0,"last_resumed_generation":null,)"), std::string::npos);
  // Parsed objects compare without regard to key order, so this checks the values while the text
  // checks above pin the order.
  EXPECT_EQ(task_reply_value(*task), nlohmann::json::parse(golden_task()));
}

TEST(ContinuityTextField, CountsBytesAndRefusesBlankValues) {
  // The limit is 4 bytes. Two accented letters take 4 and pass; the value with one accented letter
  // among three plain ones takes 5 and fails, though it has four characters. The ideographic space
  // fits with 3 bytes, so only the blank rule can refuse it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"abcd", true},
      {"abcde", false},
      {"   ", false},
      {"  ab", true},
      {"\xc3\xa9\xc3\xa9", true},
      {"ab\xc3\xa9x", false},
      {"\xe3\x80\x80", false},  // an ideographic space is white space too
      {"", false}};
  for (const auto& [value, passes] : cases) {
    EXPECT_EQ(check_text_field("workspace", value, 4).has_value(), passes) << value;
  }
  EXPECT_EQ(check_text_field("workspace", "", 512).error(),
            ContinuityError::Invalid("workspace must have 1-512 characters"));
}

TEST(ContinuityErrorText, QuotesTheTextForTheSupervisorsLog) {
  EXPECT_EQ(ContinuityError::Invalid("Invalid task ID").diagnostic(),
            R"(Invalid("Invalid task ID"))");
  // Quotes and line breaks come out escaped, which keeps one error on one log line.
  EXPECT_EQ(ContinuityError::Io("a \"b\"\n").diagnostic(), R"(Io("a \"b\"\n"))");
  EXPECT_EQ(ContinuityError::Missing().diagnostic(), "Missing");
}

}  // namespace
}  // namespace vellumo::agents
