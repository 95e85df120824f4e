// The scoped archive: documents as stored on disk, content-derived ids, delta documents
// against a scope's last full archive, the folder quota and failed writes.
#include "context/archive/scoped_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/hashing.h"
#include "base/json_write.h"
#include "context/archive/archive_quota.h"
#include "context/archive/scoped_archive_id.h"
#include "platform/files/durable_file.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::context {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

json message(const char* role, const std::string& content) {
  return {{"role", role}, {"content", content}};
}

// A request of `turns` answered turns after a system message, and a last user message.
json conversation(int turns, const std::string& tag = "t") {
  // The system message takes index 0, so turn i has its question at 1 + 2i and its answer at 2 +
  // 2i. `conversation(12)` therefore has 1 + 24 + 1 = 26 messages.
  json messages = json::array({message("system", "You are a coding agent.")});
  for (int i = 0; i < turns; ++i) {
    messages.push_back(
        message("user", tag + " question " + std::to_string(i) + " about the build files"));
    messages.push_back(
        message("assistant", tag + " answer " + std::to_string(i) + " with the changed lines"));
  }
  messages.push_back(message("user", "next"));
  return {{"model", "m"}, {"stream", false}, {"messages", messages}};
}

// A plan that archived the first turn of `request`.
ArchivedPlan first_turn_plan(const json& request) {
  ArchivedPlan plan;
  // The indices count from the start of `messages`, system message included, so the request needs
  // at least three messages.
  plan.archived = {{1, request["messages"][1]}, {2, request["messages"][2]}};
  // The three numbers differ so that a mix-up shows: they are stored as `before_tokens`,
  // `after_tokens` and `output_budget`.
  plan.input_tokens_before = 9000;
  plan.input_tokens_after = 4000;
  plan.output_tokens = 2048;
  return plan;
}

class ScopedArchive : public vellumo::testing::TempAppDataTest {
 protected:
  fs::path folder() const { return local_app_data() / "Vellumo" / "sliding-archive"; }

  // An empty `dir` selects the usual folder. Passing `std::nullopt` as the scope asks for an
  // unscoped archive, whose id is random instead of derived from the content.
  Result<std::string> write(const json& request, std::optional<std::string_view> scope = "scope-a",
                            const fs::path& dir = {}) {
    return write_scoped_archive(dir.empty() ? folder() : dir, to_compact(request),
                                first_turn_plan(request), {}, scope);
  }

  json stored(const std::string& id, const fs::path& dir = {}) const {
    return json::parse(*read_text((dir.empty() ? folder() : dir) / (id + ".json")));
  }

  // The free space is set through a free function, not held by the fixture, so without this reset
  // a value set by one test would carry over into the next.
  void TearDown() override {
    testing::set_archive_free_space(std::nullopt);
    TempAppDataTest::TearDown();
  }
};

TEST(ScopedArchiveId, IsTheFirstHalfOfTheDomainSeparatedDigest) {
  std::string scope;
  for (int i = 0; i < 32; ++i) {
    scope += "ab";
  }
  // The literal fixes the derivation: any change to it would give the same content another file
  // name, and a repeated archive would no longer find its file.
  EXPECT_EQ(scoped_archive_id(scope, R"({"schema":1})"), "6747912a33a30bba240d070c4c48995a");
}

TEST_F(ScopedArchive, FullDocumentIsCompactKeySortedSchemaOne) {
  // The members are deliberately out of order, `stream` before `model` and `role` before
  // `content`, so the sorted output cannot come from copying the request text.
  const json request = json::parse(
      R"({"stream":false,"model":"m","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"},)"
      R"({"role":"assistant","content":"a"},{"role":"tool","content":"out","tool_call_id":"c"},{"role":"user","content":"n"}]})");
  ArchivedPlan plan = first_turn_plan(request);
  // One list feeds two members, split by role: the assistant message goes to the reasoning and the
  // tool message to the tool results. The user message at index 4 lands in neither.
  const std::vector<IndexedMessage> offloaded = {
      {2, request["messages"][2]}, {3, request["messages"][3]}, {4, request["messages"][4]}};
  const auto id =
      write_scoped_archive(folder(), to_compact(request), plan, offloaded, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  // Compares exact bytes, because the id and the digests are computed from the stored text.
  // Message 2 appears both as evicted and as offloaded, each time as a pair of index and message.
  EXPECT_EQ(
      read_text(folder() / (*id + ".json")),
      R"({"after_tokens":4000,"batch_recovery":false,"before_tokens":9000,)"
      R"("evicted":[[1,{"content":"u","role":"user"}],[2,{"content":"a","role":"assistant"}]],)"
      R"("offloaded_historical_reasoning":[[2,{"content":"a","role":"assistant"}]],)"
      R"("offloaded_tool_results":[[3,{"content":"out","role":"tool","tool_call_id":"c"}]],)"
      R"("original":{"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"},)"
      R"({"content":"a","role":"assistant"},{"content":"out","role":"tool","tool_call_id":"c"},)"
      R"({"content":"n","role":"user"}],"model":"m","stream":false},"output_budget":2048,"schema":1})");
}

TEST_F(ScopedArchive, RequestWithAnImageIsStoredAsSchemaTwoWithIndices) {
  json request = conversation(1);
  // Index 3 is the last user message, which the plan does not archive, so an image anywhere in the
  // request is enough to change the schema.
  request["messages"][3]["content"] =
      json::array({{{"type", "text"}, {"text", "see"}},
                   {{"type", "image_url"}, {"image_url", {{"url", "data:x"}}}}});
  const auto id = write(request, std::nullopt);
  ASSERT_TRUE(id) << id.error();
  const json document = stored(*id);
  EXPECT_EQ(document["schema"], 2);
  // Schema two points into `original` instead of repeating the evicted messages, so image data is
  // not stored twice.
  EXPECT_EQ(document["evicted_indices"], json::array({1, 2}));
  EXPECT_EQ(document["original"], request);
  EXPECT_FALSE(document.contains("evicted"));
}

TEST_F(ScopedArchive, UnscopedArchivesGetNewRandomIds) {
  // Both requests are identical; with a scope the second write would return the first id.
  const auto first = write(conversation(2), std::nullopt);
  const auto second = write(conversation(2), std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first->size(), 32u);
}

TEST_F(ScopedArchive, SamePayloadAgainWritesNothingAndSkipsTheQuota) {
  const auto first = write(conversation(3));
  ASSERT_TRUE(first) << first.error();
  // Recomputing the id from the file shows that it covers the exact bytes on disk.
  EXPECT_EQ(*first, scoped_archive_id("scope-a", *read_text(folder() / (*first + ".json"))));
  // A folder far over its quota refuses any write, so success means nothing was measured or
  // written.
  testing::set_archive_free_space(0);
  write_text(folder() / "filler", "");
  // With no free space the quota is 512 MiB, so the 600 MiB file alone exceeds it.
  fs::resize_file(folder() / "filler", 600 * kMiB);  // sparse
  const auto again = write(conversation(3));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  // The counterpart: a new payload is refused in the same folder, which proves that the quota was
  // in force during the repeat above.
  EXPECT_FALSE(write(conversation(4)));
}

TEST_F(ScopedArchive, FollowUpThatOnlyAppendsIsADeltaAgainstTheFirstArchive) {
  // Twelve turns make the base large next to the two short messages appended below; when the
  // appended share is too large, a full document is written instead.
  const json request = conversation(12);
  const auto base = write(request);
  ASSERT_TRUE(base) << base.error();
  json follow_up = request;
  follow_up["messages"].push_back(message("assistant", "done"));
  follow_up["messages"].push_back(message("user", "more"));
  const auto delta = write(follow_up);
  ASSERT_TRUE(delta) << delta.error();
  const json document = stored(*delta);
  EXPECT_EQ(document["schema"], 3);
  EXPECT_EQ(document["base_archive_id"], *base);
  // The two digests cover different things: this one the bytes of the base file, `original_sha256`
  // the compact text of the whole follow-up request.
  EXPECT_EQ(document["base_sha256"], sha256_hex(*read_text(folder() / (*base + ".json"))));
  // The number of leading messages taken from the base, here all 26.
  EXPECT_EQ(document["prefix_messages"], request["messages"].size());
  EXPECT_EQ(document["original_sha256"], sha256_hex(to_compact(follow_up)));
  EXPECT_EQ(document["evicted_indices"], json::array({1, 2}));
  // Rebuilds the request as a reader would: the envelope holds everything but the messages, the
  // base supplies the first 26 and the delta the last two. All of `messages` can be taken because
  // the prefix covers the whole base.
  json rebuilt = document["original_envelope"];
  rebuilt["messages"] = stored(*base)["original"]["messages"];
  for (const auto& appended : document["appended_messages"]) {
    rebuilt["messages"].push_back(appended);
  }
  EXPECT_EQ(rebuilt, follow_up);
}

TEST_F(ScopedArchive, ChangedOldMessageGivesAFullDocumentThatBecomesTheBase) {
  const json request = conversation(12);
  ASSERT_TRUE(write(request));
  json changed = request;
  // Index 3 is the question of the second turn. It lies inside the base, so the new request no
  // longer begins with the base's messages.
  changed["messages"][3]["content"] = "edited";
  changed["messages"].push_back(message("assistant", "done"));
  const auto full = write(changed);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(stored(*full)["schema"], 1);
  changed["messages"].push_back(message("user", "more"));
  const auto delta = write(changed);
  ASSERT_TRUE(delta) << delta.error();
  // The newer full document has replaced the first archive as the base; against the first one, the
  // edited message would rule out a delta.
  EXPECT_EQ(stored(*delta)["base_archive_id"], *full);
}

TEST_F(ScopedArchive, FollowUpAppendingMoreThanAQuarterIsAFullDocument) {
  const json request = conversation(12);
  ASSERT_TRUE(write(request));
  json follow_up = request;
  // Ten messages on top of 26 are too much for a delta, although the request still only appends.
  for (int i = 0; i < 10; ++i) {
    follow_up["messages"].push_back(
        message("assistant", "a long appended answer that keeps going " + std::to_string(i)));
  }
  const auto id = write(follow_up);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(stored(*id)["schema"], 1);
}

// What happens to the base file between the first archive and its follow-up.
enum class BaseChange { edited, removed, grown };

// Each change leaves the scope with a base that can no longer be relied on to restore the
// messages, so a delta against it would be unreadable.
class ScopedArchiveBadBase : public ScopedArchive,
                             public ::testing::WithParamInterface<BaseChange> {};

TEST_P(ScopedArchiveBadBase, GivesAFullDocument) {
  const json request = conversation(12);
  const auto base = write(request);
  ASSERT_TRUE(base);
  const fs::path base_path = folder() / (*base + ".json");
  switch (GetParam()) {
    case BaseChange::edited:
      // One trailing space leaves the JSON valid and its content equal, so only a comparison of
      // the bytes or their digest notices the edit.
      write_text(base_path, *read_text(base_path) + " ");
      break;
    case BaseChange::removed:
      fs::remove(base_path);
      break;
    case BaseChange::grown:
      // Pads the file with zero bytes to one byte more than 33 MiB.
      fs::resize_file(base_path, 33 * kMiB + 1);
      break;
  }
  // The follow-up has another payload and so another id than the damaged file; with the same
  // payload it would run into the collision error instead.
  json follow_up = request;
  follow_up["messages"].push_back(message("assistant", "done"));
  const auto id = write(follow_up);
  // An unusable base is not an error for the caller: the archive succeeds and just takes more
  // space.
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(stored(*id)["schema"], 1);
}

INSTANTIATE_TEST_SUITE_P(ScopedArchive, ScopedArchiveBadBase,
                         ::testing::Values(BaseChange::edited, BaseChange::removed,
                                           BaseChange::grown));

// The schema of a follow-up of the first scope after `scopes` scopes archived in turn.
class ScopedArchiveBaseLimit : public ScopedArchive,
                               public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(ScopedArchiveBaseLimit, KeepsTheSixteenLatestScopes) {
  const json request = conversation(12);
  for (int scope = 0; scope < GetParam().first; ++scope) {
    // The payload is the same each time, but the scope is part of the id, so every scope gets a
    // file and a base of its own.
    ASSERT_TRUE(write(request, "scope-" + std::to_string(scope)));
  }
  json follow_up = request;
  follow_up["messages"].push_back(message("assistant", "done"));
  const auto id = write(follow_up, "scope-0");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(stored(*id)["schema"], GetParam().second);
}

// With 16 scopes, scope-0 is the oldest one still kept and its follow-up is a delta, schema 3. The
// seventeenth scope pushes it out, so the follow-up is a full document, schema 1.
INSTANTIATE_TEST_SUITE_P(ScopedArchive, ScopedArchiveBaseLimit,
                         ::testing::Values(std::pair{16, 3}, std::pair{17, 1}));

// Each tier includes its lower bound: exactly 16 GiB free gives 4 GiB, one byte less gives 2 GiB.
// When the free space cannot be read, the smallest quota applies.
TEST(ArchiveQuota, FollowsTheFreeSpaceTiers) {
  EXPECT_EQ(archive_quota_bytes(16 * kGiB), 4 * kGiB);
  EXPECT_EQ(archive_quota_bytes(16 * kGiB - 1), 2 * kGiB);
  EXPECT_EQ(archive_quota_bytes(8 * kGiB), 2 * kGiB);
  EXPECT_EQ(archive_quota_bytes(8 * kGiB - 1), 512 * kMiB);
  EXPECT_EQ(archive_quota_bytes(std::unexpected(std::string("no volume"))), 512 * kMiB);
}

TEST_F(ScopedArchive, QuotaReachedExactlyIsAcceptedAndOneByteMoreRefused) {
  testing::set_archive_free_space(0);
  const json request = conversation(3);
  // Writes the same archive to another folder to learn its size. The id depends on scope and
  // content, not on the folder, so the name is known as well.
  const auto probe = write(request, "scope-a", root() / "probe");
  ASSERT_TRUE(probe);
  const std::uint64_t payload = fs::file_size(root() / "probe" / (*probe + ".json"));
  for (const std::uint64_t extra : {0, 1}) {
    const fs::path dir = root() / ("quota-" + std::to_string(extra));
    write_text(dir / "other-files", "");
    // The filler plus the payload come to 512 MiB, or to one byte more in the second round, so the
    // check has to count the file about to be written.
    fs::resize_file(dir / "other-files", 512 * kMiB - payload + extra);  // sparse
    const auto id = write(request, "scope-a", dir);
    if (extra == 0) {
      EXPECT_TRUE(id) << id.error();
    } else {
      // The message gives the use before the write: 512 MiB minus the payload plus one byte, which
      // rounds down to 511 MiB.
      EXPECT_EQ(id, std::unexpected(std::string(
                        "Vellumo sliding archive quota reached: 511 MiB / 512 MiB; free disk "
                        "space or export old archives locally")));
      EXPECT_FALSE(fs::exists(dir / (*probe + ".json")));
    }
  }
}

TEST_F(ScopedArchive, ExistingFileOfTheSameNameWithOtherBytesIsACollision) {
  const auto id = write(conversation(3));
  ASSERT_TRUE(id);
  const fs::path path = folder() / (*id + ".json");
  std::string bytes = *read_text(path);
  // Overwrites the closing brace and keeps the length, so comparing sizes alone would not find the
  // difference.
  bytes.back() = ' ';
  write_text(path, bytes);
  EXPECT_EQ(write(conversation(3)),
            std::unexpected(
                std::string("Scoped archive identity collision or invalid existing archive")));
  // The existing file is left as it was; a collision must not overwrite an archive that may still
  // be needed.
  EXPECT_EQ(read_text(path), bytes);
}

class ScopedArchiveWriteFault
    : public ScopedArchive,
      public ::testing::WithParamInterface<platform::testing::DurableWriteStep> {};

TEST_P(ScopedArchiveWriteFault, LeavesNoFileAndRefusesTheArchive) {
  // Arms a single failure, which the next durable write uses up.
  platform::testing::fail_next_durable_write_at(GetParam());
  EXPECT_EQ(write(conversation(3)),
            std::unexpected(std::string("Archive write failed; no messages were removed")));
  // The folder must be empty, not just free of .json files, so a temporary file left behind fails
  // this too. `is_empty` throws on a missing folder, so the folder must exist by now.
  EXPECT_TRUE(fs::is_empty(folder()));
  // The same archive succeeds afterwards, so the failed attempt left nothing that blocks a retry.
  EXPECT_TRUE(write(conversation(3)));
}

using platform::testing::DurableWriteStep;
INSTANTIATE_TEST_SUITE_P(ScopedArchive, ScopedArchiveWriteFault,
                         ::testing::Values(DurableWriteStep::create_temp, DurableWriteStep::write,
                                           DurableWriteStep::flush, DurableWriteStep::rename));

TEST_F(ScopedArchive, RefusesBadInput) {
  EXPECT_EQ(write_scoped_archive(folder(), "{", {}, {}, "s"),
            std::unexpected(std::string("Invalid archive JSON")));
  // The text alone fills 8 MiB; the JSON around it pushes the request past that size.
  const std::string long_text(8 * kMiB, 'x');
  EXPECT_EQ(write_scoped_archive(
                folder(), to_compact(json{{"messages", json::array({message("user", long_text)})}}),
                {}, {}, "s"),
            std::unexpected(std::string("Sliding archive exceeds bounded input limit")));
}

}  // namespace
}  // namespace vellumo::context
