// The texts of an archive continuation: the policy, the discarded-attempt notice and the retry
// request without records.
#include "context/echo_guard/archive_echo_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/context/echo_guard/archive_echo_fixture.h"

namespace vellumo::context {
namespace {

using nlohmann::json;

// Runs three request transformers on small chat bodies and checks both what they change and when
// they decline. A system policy goes to the front, a notice goes to the end of the last user
// message, and the retry builder combines dropping echoed records with that same notice. Results
// are tested for presence before they are read, since a body that cannot take the text gives an
// empty result. The first two are also fed their own output, which must come back equal.
json message(const char* role, json content) {
  return {{"role", role}, {"content", std::move(content)}};
}

// Takes the message list as plain JSON, so a test can also pass an empty array.
json request(json messages) { return {{"model", "tiny"}, {"messages", std::move(messages)}}; }

TEST(ArchiveEchoTexts, TextsHaveTheirFixedLengths) {
  // The other tests compare against these constants themselves and would follow a changed wording;
  // only the lengths here notice an edit that adds or loses a byte.
  EXPECT_EQ(kContinuationPolicy.size(), 784u);
  EXPECT_EQ(kDiscardedAttemptNotice.size(), 262u);
}

TEST(ArchiveEchoTexts, ThePolicyGoesIntoTheLeadingSystemMessageOnce) {
  const json body = request({message("system", "Be brief."), message("user", "go")});
  const auto once = attach_continuation_policy(body);
  ASSERT_TRUE(once);
  EXPECT_EQ((*once)["messages"][0]["content"], joined({"Be brief.\n\n", kContinuationPolicy}));
  // A body that already carries the policy comes back as it is, so repeated calls cannot stack
  // copies.
  EXPECT_EQ(attach_continuation_policy(*once), once);
  EXPECT_EQ(body["messages"][0]["content"], "Be brief.");  // the argument is not changed
}

TEST(ArchiveEchoTexts, ThePolicyNeedsASafePlace) {
  const auto fronted = attach_continuation_policy(request({message("user", "go")}));
  ASSERT_TRUE(fronted);
  // With no system message at all, the policy becomes a new message 0 and the list grows from one
  // to two.
  EXPECT_EQ((*fronted)["messages"][0], message("system", std::string(kContinuationPolicy)));
  EXPECT_EQ((*fronted)["messages"].size(), 2u);
  // A system message in a later position is refused, not moved or edited. The two checks after it
  // cover a leading developer message whose content is an array, and a body whose messages are no
  // array.
  EXPECT_FALSE(
      attach_continuation_policy(request({message("user", "go"), message("system", "late")})));
  EXPECT_FALSE(attach_continuation_policy(
      request({message("developer", json::array({{{"type", "text"}, {"text", "x"}}}))})));
  EXPECT_FALSE(attach_continuation_policy(json{{"messages", "none"}}));
}

TEST(ArchiveEchoTexts, TheNoticeEndsTheLastUserMessageOnce) {
  const json body = request({message("user", "first"), message("assistant", "ok"),
                             message("user", "second"), message("assistant", "sure")});
  const auto once = append_discarded_attempt_notice(body);
  ASSERT_TRUE(once);
  // The last user message sits at index 2, although an assistant message follows it; the earlier
  // user message at index 0 keeps its text.
  EXPECT_EQ((*once)["messages"][2]["content"], joined({"second\n\n", kDiscardedAttemptNotice}));
  EXPECT_EQ((*once)["messages"][0]["content"], "first");
  EXPECT_EQ(append_discarded_attempt_notice(*once), once);
}

TEST(ArchiveEchoTexts, ArrayContentGainsOneTextPart) {
  const json body = request({message("user", json::array({{{"type", "text"}, {"text", "look"}}}))});
  const auto once = append_discarded_attempt_notice(body);
  ASSERT_TRUE(once);
  const json& parts = (*once)["messages"][0]["content"];
  ASSERT_EQ(parts.size(), 2u);
  // The parentheses around the JSON value are required: the preprocessor does not group by braces
  // and would split the macro arguments at the inner commas.
  EXPECT_EQ(parts[1], (json{{"type", "text"}, {"text", kDiscardedAttemptNotice}}));
  EXPECT_EQ(append_discarded_attempt_notice(*once), once);
}

TEST(ArchiveEchoTexts, TheNoticeNeedsAUserMessageThatTakesText) {
  EXPECT_FALSE(append_discarded_attempt_notice(request({message("assistant", "hi")})));
  EXPECT_FALSE(append_discarded_attempt_notice(request(json::array())));
  // Content that is neither a string nor an array has no place for the notice.
  EXPECT_FALSE(append_discarded_attempt_notice(request({message("user", 42)})));
}

TEST(ArchiveEchoTexts, TheRetryDropsRecordsAndNeedsOne) {
  const json record = message("assistant", echoed_record());
  const json body = request({message("user", "start"), record, message("user", "next")});
  const auto retry = build_archive_echo_retry(body);
  ASSERT_TRUE(retry);
  // Message 1, the echoed record, is gone, and the notice lands on "next", the last user message
  // of what remains.
  EXPECT_EQ((*retry)["messages"],
            (json::array({message("user", "start"),
                          message("user", joined({"next\n\n", kDiscardedAttemptNotice}))})));
  // Without a record to drop there is nothing to retry, even though a user message could take the
  // notice.
  EXPECT_FALSE(build_archive_echo_retry(request({message("user", "start")})));
  // A record in a user message or in array content is no record.
  EXPECT_FALSE(build_archive_echo_retry(request({message("user", echoed_record())})));
  EXPECT_FALSE(build_archive_echo_retry(
      request({message("assistant", json::array({{{"type", "text"}, {"text", echoed_record()}}})),
               message("user", "next")})));
}

}  // namespace
}  // namespace vellumo::context
