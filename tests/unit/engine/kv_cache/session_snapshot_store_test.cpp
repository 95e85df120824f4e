// The session snapshot store: commit checks, which metadata is accepted, finding the newest
// snapshot, the prune order by generation, age and the 8 GiB quota (sparse files, so no disk
// is filled), and the save against the test engine with the disk query replaced.
#include "engine/kv_cache/session_snapshot_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/kv_cache/session_snapshot_save.h"
#include "engine/kv_cache/slot_cache_save.h"
#include "support/file_text.h"
#include "unit/engine/engine_host_fixture.h"

namespace vellumo::engine {
namespace {

using testing::key_named;

namespace fs = std::filesystem;
using vellumo::testing::read_text;
using vellumo::testing::write_text;

// Tests the snapshot store with real files: a data file is staged, committed together with its
// metadata record, then looked up or pruned. config() is built anew on every call, so calls share
// state through the files on disk, and free space comes from a pretended disk instead of the
// machine. Two parameterised suites cover refused commits and unacceptable records. The last suite
// drives the whole save against the test engine, which has to be started before the save is
// requested.
constexpr std::uint64_t kGiB = 1ull << 30;

// The helpers get their paths from the store's own path functions, so a change in the naming
// scheme reaches them without an edit here.
class SessionSnapshotStoreTest : public testing::EngineHostFixture {
 protected:
  // The default of 100 GiB passes the headroom checks; a test passes a smaller figure to have the
  // preflight check refuse.
  SessionCacheConfig config(std::uint64_t free_bytes = 100 * kGiB) {
    return session_cache_config(vellumo::testing::pretended_disk(free_bytes)).value();
  }

  // A staged data file of `bytes` bytes (sparse) for `key` at `generation`.
  void stage(const SessionSnapshotKey& key, std::uint64_t generation, std::uint64_t bytes) {
    const fs::path staged = session_snapshot_staging_path(config(), key.key, generation);
    // resize_file needs an existing file, so an empty one is created first.
    write_text(staged, "");
    // Growing an empty file leaves a hole where the file system supports it, so the multi-GiB
    // cases take almost no room while file_size still reports the full length.
    fs::resize_file(staged, bytes);
  }

  // A committed snapshot of `bytes` bytes.
  void snapshot(const SessionSnapshotKey& key, std::uint64_t generation, std::uint64_t bytes) {
    stage(key, generation, bytes);
    // An ASSERT returns from this helper alone: a failed commit is recorded as a failure, but the
    // calling test runs on.
    ASSERT_TRUE(commit_session_snapshot(config(), key, generation, 10, 100 * kGiB));
  }

  // Both halves have to exist; a data file without its record counts as not present.
  bool present(const SessionSnapshotKey& key, std::uint64_t generation) {
    const fs::path data = session_snapshot_path(config(), key.key, generation);
    // concat appends to the file name without a separator and changes the path in place, hence the
    // copy; operator/ would name a child of the data file instead.
    return fs::exists(data) && fs::exists(fs::path(data).concat(".meta.json"));
  }

  // Moves back the write time of the record and leaves the data file's alone, so a test that
  // prunes afterwards shows that age is taken from the record.
  void age_metadata(const SessionSnapshotKey& key, std::uint64_t generation,
                    std::chrono::seconds age) {
    const fs::path meta =
        fs::path(session_snapshot_path(config(), key.key, generation)).concat(".meta.json");
    fs::last_write_time(meta, fs::file_time_type::clock::now() - age);
  }
};

TEST_F(SessionSnapshotStoreTest, ACommitWritesTheRecordAndFindingGivesTheNewest) {
  const auto a = key_named('a');
  snapshot(a, 100, 566);
  snapshot(a, 200, 1096);

  const fs::path data = session_snapshot_path(config(), a.key, 200);
  // The comparison is byte for byte, so member order and the absence of spaces belong to the
  // format. The token count is the 10 that snapshot() passes in, while bytes is the length of the
  // staged file.
  EXPECT_EQ(read_text(fs::path(data).concat(".meta.json")),
            R"({"schema":1,"key":")" + a.key +
                R"(","model_fingerprint":"m.bin:e.bin","context":8192,"kv_type":"q8_0",)"
                R"("file_name":"sess-)" +
                a.key +
                R"(-200.bin","generation":200,"tokens":10,)"
                R"("bytes":1096})");
  EXPECT_FALSE(fs::exists(session_snapshot_staging_path(config(), a.key, 200)));
  const auto found = find_session_snapshot(config(), a);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->generation, 200u);
  // The file name is built from key.key and the generation, which stay the same here, so only the
  // fingerprint inside the record can tell the two scopes apart.
  SessionSnapshotKey other_scope = a;
  other_scope.scope = "other.bin:e.bin";
  EXPECT_EQ(find_session_snapshot(config(), other_scope), std::nullopt);
}

struct CommitCase {
  const char* name;
  std::uint64_t tokens;
  std::uint64_t free_bytes;
  // None and zero are separate cases: without a file the error carries the system's reason, while
  // an empty file is found but refused as invalid.
  std::optional<std::uint64_t> staged_bytes;  // none: nothing staged
  const char* error;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the struct; without it a failure would print raw bytes.
void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

// Each row breaks one condition and satisfies the others, so the message identifies the check.
// LowHeadroom has 10 - 0.1 = 9.9 GiB free, and AboveQuota is a single byte over 8 GiB.
const CommitCase kCommitCases[] = {
    {"NoTokens", 0, 100 * kGiB, 10, "No KV tokens saved"},
    {"LowHeadroom", 10, 10 * kGiB - kGiB / 10, 10, "Insufficient disk headroom"},
    {"NothingStaged", 10, 100 * kGiB, std::nullopt, "Staged KV absent: No such file or directory"},
    {"EmptyStaged", 10, 100 * kGiB, 0, "Staged KV invalid or exceeds cache quota"},
    {"AboveQuota", 10, 100 * kGiB, 8 * kGiB + 1, "Staged KV invalid or exceeds cache quota"},
};

class SessionCommitTest : public SessionSnapshotStoreTest,
                          public ::testing::WithParamInterface<CommitCase> {};

TEST_P(SessionCommitTest, RefusesWithTheFirstFailingCheck) {
  const auto a = key_named('a');
  if (GetParam().staged_bytes) {
    stage(a, 100, *GetParam().staged_bytes);
  }
  const auto committed =
      commit_session_snapshot(config(), a, 100, GetParam().tokens, GetParam().free_bytes);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), GetParam().error);
  EXPECT_FALSE(fs::exists(session_snapshot_path(config(), a.key, 100)));
}

// The row name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Checks, SessionCommitTest, ::testing::ValuesIn(kCommitCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(SessionSnapshotStoreTest, AnExistingGenerationIsNotOverwritten) {
  const auto a = key_named('a');
  snapshot(a, 100, 566);
  // The second file has another size, 1096 instead of 566 bytes, so the size check at the end
  // tells which of the two holds the final name.
  stage(a, 100, 1096);
  EXPECT_EQ(commit_session_snapshot(config(), a, 100, 10, 100 * kGiB),
            Result<void>(fail("Snapshot generation already exists")));
  EXPECT_EQ(fs::file_size(session_snapshot_path(config(), a.key, 100)), 566u);
}

struct MetadataCase {
  const char* name;
  // The text depends on the key, which is known only when the test runs, so a row holds a
  // function. Lambdas convert to this pointer type as long as they capture nothing.
  std::string (*metadata)(const std::string& key);
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

// With the right file name and size this gives the record that a commit writes for generation 100.
// The extra text lands just before the closing brace, so an added member has to bring its own
// leading comma.
std::string metadata_with(const std::string& key, const std::string& file_name, std::uint64_t bytes,
                          const std::string& extra = "") {
  return R"({"schema":1,"key":")" + key +
         R"(","model_fingerprint":"m.bin:e.bin","context":8192,"kv_type":"q8_0","file_name":")" +
         file_name + R"(","generation":100,"tokens":10,"bytes":)" + std::to_string(bytes) + extra +
         "}";
}

// The test writes a data file of 566 bytes at generation 100, so a row that passes 566 and the
// -100 name is correct apart from the defect it is named after.
const MetadataCase kMetadataCases[] = {
    {"BytesDifferFromTheDataFile",
     [](const std::string& key) { return metadata_with(key, "sess-" + key + "-100.bin", 567); }},
    {"FileNameOfAnotherGeneration",
     [](const std::string& key) { return metadata_with(key, "sess-" + key + "-101.bin", 566); }},
    {"RepeatedMember",
     [](const std::string& key) {
       // The repeated value equals the first one, so the repetition itself is refused, not a
       // contradiction.
       return metadata_with(key, "sess-" + key + "-100.bin", 566, R"(,"tokens":10)");
     }},
    {"TooLarge",
     [](const std::string& key) {
       // The record stays well-formed JSON and is merely more than 5000 bytes long.
       return metadata_with(key, "sess-" + key + "-100.bin", 566,
                            R"(,"padding":")" + std::string(5000, 'p') + "\"");
     }},
    {"TrailingText",
     [](const std::string& key) {
       // A complete, correct object comes first, so a reader that stopped at its closing brace
       // would accept this record.
       return metadata_with(key, "sess-" + key + "-100.bin", 566) + "x";
     }},
};

class SessionMetadataTest : public SessionSnapshotStoreTest,
                            public ::testing::WithParamInterface<MetadataCase> {};

TEST_P(SessionMetadataTest, IsIgnoredByFindingAndPruning) {
  const auto a = key_named('a');
  const fs::path data = session_snapshot_path(config(), a.key, 100);
  // Both files are written directly, because a commit would produce a correct record.
  write_text(data, std::string(566, 'k'));
  write_text(fs::path(data).concat(".meta.json"), GetParam().metadata(a.key));

  EXPECT_EQ(find_session_snapshot(config(), a), std::nullopt);
  // Finding and collecting have to agree on what counts as a snapshot, so both are asked about the
  // same pair of files.
  EXPECT_TRUE(collect_snapshot_files(config()).empty());
}

INSTANTIATE_TEST_SUITE_P(Records, SessionMetadataTest, ::testing::ValuesIn(kMetadataCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST_F(SessionSnapshotStoreTest, AboveTheQuotaOlderGenerationsGoFirst) {
  const auto a = key_named('a');
  // Each file is within the quota by itself, so both commits pass; only pruning looks at the sum.
  // 5 + 5 = 10 GiB is above 8, and dropping generation 100 leaves 5.
  snapshot(a, 100, 5 * kGiB);
  snapshot(a, 200, 5 * kGiB);

  ASSERT_TRUE(prune_session_snapshots(config(), std::nullopt));

  EXPECT_FALSE(present(a, 100));
  EXPECT_TRUE(present(a, 200));
}

TEST_F(SessionSnapshotStoreTest, ThenTheNewestOfEachConversationLeastRecentlySavedFirst) {
  const auto a = key_named('a');
  const auto b = key_named('b');
  const auto c = key_named('c');
  // The sum is 1 + 4 + 4 + 1 = 10 GiB. Generation 100 of a is superseded by 400 and goes first,
  // leaving 9. Of the newest ones b was saved least recently, and without its 4 GiB the remaining
  // 5 fit, so c and a stay.
  snapshot(a, 100, 1 * kGiB);
  snapshot(b, 200, 4 * kGiB);
  snapshot(c, 300, 4 * kGiB);
  snapshot(a, 400, 1 * kGiB);

  ASSERT_TRUE(prune_session_snapshots(config(), std::nullopt));

  EXPECT_FALSE(present(a, 100)) << "superseded";
  EXPECT_FALSE(present(b, 200)) << "9 GiB are left after the superseded one";
  EXPECT_TRUE(present(c, 300));
  EXPECT_TRUE(present(a, 400));
}

TEST_F(SessionSnapshotStoreTest, TheKeptConversationsNewestStaysEvenAboveTheQuota) {
  const auto a = key_named('a');
  // Exactly 8 GiB can still be committed; the AboveQuota case shows that one byte more cannot.
  snapshot(a, 100, 8 * kGiB);
  snapshot(a, 200, 8 * kGiB);

  // The second argument names the conversation whose newest snapshot must survive; nullopt in the
  // other tests protects none.
  ASSERT_TRUE(prune_session_snapshots(config(), a.key));

  EXPECT_FALSE(present(a, 100));
  EXPECT_TRUE(present(a, 200));
}

TEST_F(SessionSnapshotStoreTest, SnapshotsOlderThanFourteenDaysGoBelowTheQuotaToo) {
  const auto a = key_named('a');
  const auto b = key_named('b');
  // Two files of 1000 bytes are far below the quota, so a removal here can only come from age.
  snapshot(a, 100, 1000);
  snapshot(b, 200, 1000);
  // 24 * 14 + 1 = 337 hours, one hour past the limit.
  age_metadata(a, 100, std::chrono::hours(24 * 14 + 1));
  age_metadata(b, 200, std::chrono::hours(24 * 14 + 1));

  // Both snapshots are equally old, so b survives through its protection alone.
  ASSERT_TRUE(prune_session_snapshots(config(), b.key));

  EXPECT_FALSE(present(a, 100));
  EXPECT_TRUE(present(b, 200)) << "protected";
}

TEST_F(SessionSnapshotStoreTest, StrayFilesGoAfterADay) {
  const auto a = key_named('a');
  stage(a, 100, 10);
  // A data file under its final name but without a record is no snapshot, so the quota and
  // generation rules do not reach it.
  const fs::path orphan = session_snapshot_path(config(), a.key, 200);
  write_text(orphan, "x");
  stage(a, 300, 10);
  // 25 hours is one past the limit. The staged file of generation 300 keeps its fresh time and
  // shows that age, not the staging name, decides.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
  fs::last_write_time(session_snapshot_staging_path(config(), a.key, 100), old);
  fs::last_write_time(orphan, old);

  ASSERT_TRUE(prune_session_snapshots(config(), std::nullopt));

  EXPECT_FALSE(fs::exists(session_snapshot_staging_path(config(), a.key, 100)));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(session_snapshot_staging_path(config(), a.key, 300))) << "young";
}

TEST(SessionSnapshotNameTest, FollowsTheNameRule) {
  // The cases amount to this rule: sess-, 64 hex digits in either letter case, a dash, one or more
  // decimal digits, and .bin at the very end. A staging name therefore never passes for a
  // snapshot.
  const std::string hex(64, 'A');
  EXPECT_TRUE(is_session_snapshot_name("sess-" + hex + "-1.bin"));
  EXPECT_TRUE(is_session_snapshot_name("sess-" + std::string(64, 'f') + "-1234567890.bin"));
  EXPECT_FALSE(is_session_snapshot_name("sess-" + hex + "-.bin"));
  EXPECT_FALSE(is_session_snapshot_name("sess-" + hex.substr(1) + "-1.bin"));
  EXPECT_FALSE(is_session_snapshot_name("sess-" + std::string(64, 'g') + "-1.bin"));
  EXPECT_FALSE(is_session_snapshot_name("sess-" + hex + "-1.bin-staging"));
  EXPECT_FALSE(is_session_snapshot_name("sess-" + hex + "-1x.bin"));
}

class SessionSnapshotSaveTest : public SessionSnapshotStoreTest {};

TEST_F(SessionSnapshotSaveTest, SavesAndCommitsTheSlot) {
  start_engine();
  fill_slot(1200);
  const auto a = key_named('a');

  EXPECT_EQ(run(save_session_snapshot(*state_, a, engine_->port(), config())),
            Result<std::uint64_t>(1200));

  // The save takes no generation from its caller, so the result is looked up by key.
  const auto found = find_session_snapshot(config(), a);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->tokens, 1200u);
  // 36 + 530 * 1200 = 636,036 bytes, the size of the test engine's file for 1200 tokens.
  EXPECT_EQ(found->bytes, 36u + 530u * 1200u);
}

TEST_F(SessionSnapshotSaveTest, BelowEighteenGibFreeTheEngineIsNotAsked) {
  start_engine();
  // Taken after the start, so requests made while starting do not count against the save.
  const auto before = engine_->requests().size();

  // 18 - 0.1 = 17.9 GiB is refused by the preflight check, before the engine has written anything.
  EXPECT_EQ(run(save_session_snapshot(*state_, key_named('a'), engine_->port(),
                                      config(18 * kGiB - kGiB / 10))),
            Result<std::uint64_t>(
                fail("Session KV snapshot skipped: insufficient preflight disk headroom")));

  EXPECT_EQ(engine_->requests().size(), before);
}

TEST_F(SessionSnapshotSaveTest, TooLittleRoomAtCommitDeletesTheStagedFile) {
  start_engine();
  fill_slot(1200);
  SessionCacheConfig shrinking = config();
  // Captured by reference, so it has to outlive the save; run() gives the result back before the
  // test ends.
  int queries = 0;
  shrinking.free_bytes = [&queries](const fs::path&) -> Result<std::uint64_t> {
    // The first query is the preflight and sees 20 GiB, enough to go on. The next is made for the
    // commit and sees 9.9 GiB, which is refused once the file is already staged.
    return ++queries == 1 ? 20 * kGiB : 10 * kGiB - kGiB / 10;
  };
  const auto a = key_named('a');

  EXPECT_EQ(run(save_session_snapshot(*state_, a, engine_->port(), shrinking)),
            Result<std::uint64_t>(fail("Insufficient disk headroom")));

  // Counting every entry in the folder also catches a leftover data file or record, not just the
  // staged file.
  EXPECT_EQ(std::distance(fs::directory_iterator(slots_), fs::directory_iterator()), 1)
      << "only the seed file is left";
}

}  // namespace
}  // namespace vellumo::engine
