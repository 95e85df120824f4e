// Session snapshot keys: the enable rule, the canonical prefix and its HMAC against a vector
// computed elsewhere, which request changes make a new key, and the installation's secret.
#include "engine/kv_cache/session_snapshot_key.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/kv_cache/session_snapshot_cache.h"
#include "engine/kv_cache/session_snapshot_secret.h"
#include "support/file_text.h"
#include "support/temp_app_data.h"

namespace vellumo::engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumo::testing::read_text;
using vellumo::testing::ScopedEnv;
using vellumo::testing::write_text;

// Checks how a session snapshot key is made and when it is withheld. The key tests vary one
// request body, with the model scope, context, KV type and secret held fixed by key_of, and
// compare the result with the key of conversation(). The enable rule is driven through environment
// variables, and the secret through files in a temporary folder. The secret built here holds the
// bytes 0 to 31; it is filled byte by byte because its first byte is zero, which would end a C
// string.
std::string test_secret() {
  std::string secret;
  for (int i = 0; i < 32; ++i) {
    secret.push_back(static_cast<char>(i));
  }
  return secret;
}

std::optional<SessionSnapshotKey> key_of(const json& body) {
  return canonical_prefix_hmac(body, "m.bin:e.bin", 8192, "q8_0", test_secret());
}

// Written to differ from the canonical text: object keys are out of order and é is escaped. The
// raw string passes the escapes on to the JSON parser. The assistant turn and the temperature are
// present but must not reach the key.
json conversation() {
  return json::parse(R"({"messages":[{"role":"system","content":"Be brief/ok \u00e9\u0001"},
      {"role":"user","content":"hi\n"},{"role":"assistant","content":"later"}],
      "tools":[{"b":1,"a":2.5}],"user":null,"temperature":0.2})");
}

TEST(CanonicalPrefixHmacTest, MatchesTheVectorOfTheCanonicalText) {
  // HMAC-SHA-256 under bytes 0..31 of
  // {"branch":[{"content":"Be brief/ok é\u0001","role":"system"},{"content":"hi\n","role":
  // "user"}],"context":8192,"kv_type":"q8_0","model":"m.bin:e.bin","tools":[{"a":2.5,"b":1}],
  // "user":null,"version":1}
  EXPECT_EQ(
      key_of(conversation()),
      (SessionSnapshotKey{.key = "cb3f0a1c8d7a6ffee106f24a0afb983eac18ceefb9f354678133b4a80a70c45f",
                          .scope = "m.bin:e.bin",
                          .kv_type = "q8_0",
                          .context = 8192}));
}

TEST(CanonicalPrefixHmacTest, LaterTurnsAndUnlistedSettingsKeepTheKey) {
  json later = conversation();
  // The canonical branch ends with the first user message, so a fourth message changes nothing,
  // just as the assistant's answer does not.
  later["messages"].push_back({{"role", "user"}, {"content", "and more"}});
  later["temperature"] = 0.9;
  later["stream"] = true;
  EXPECT_EQ(key_of(later), key_of(conversation()));
}

struct ChangeCase {
  const char* name;
  json (*change)(json);
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

const ChangeCase kChanges[] = {
    {"Tools",
     [](json body) {
       body["tools"][0]["b"] = 2;
       return body;
     }},
    {"ReasoningEffort",
     [](json body) {
       // The base conversation has no such field, so adding a listed setting is as much a change
       // as editing one.
       body["reasoning_effort"] = "high";
       return body;
     }},
    {"UserNullRemoved",
     [](json body) {
       // A null user is written into the canonical text as null, so leaving the field out gives a
       // different text and a different key.
       body.erase("user");
       return body;
     }},
    {"FirstUserMessage",
     [](json body) {
       // Index 1 is the first user message, the last one the key covers.
       body["messages"][1]["content"] = "hello";
       return body;
     }},
};

class SessionKeyChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SessionKeyChangeTest, MakesANewKey) {
  const auto changed = key_of(GetParam().change(conversation()));
  // Has to stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(changed);
  // Compares the HMAC text alone; scope, KV type and context are the same on both sides.
  EXPECT_NE(changed->key, key_of(conversation())->key);
}

INSTANTIATE_TEST_SUITE_P(Changes, SessionKeyChangeTest, ::testing::ValuesIn(kChanges),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

struct NoKeyCase {
  const char* name;
  const char* body;
};

void PrintTo(const NoKeyCase& c, std::ostream* os) { *os << c.name; }

// None of these bodies has a prefix that can be keyed: the turns up to the first user message must
// exist, have text roles and hold text only. Each must give an empty result and not throw, even
// where a field has the wrong type or is absent.
const NoKeyCase kNoKeys[] = {
    {"AssistantFirst",
     R"({"messages":[{"role":"assistant","content":"x"},{"role":"user","content":"y"}]})"},
    {"ImagePart",
     R"({"messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"x"}}]}]})"},
    {"EmptyPartList", R"({"messages":[{"role":"user","content":[]}]})"},
    {"NoUserMessage", R"({"messages":[{"role":"system","content":"x"}]})"},
    {"RoleNotText", R"({"messages":[{"role":1,"content":"x"}]})"},
    {"NoMessages", R"({"prompt":"x"})"},
};

class SessionNoKeyTest : public ::testing::TestWithParam<NoKeyCase> {};

TEST_P(SessionNoKeyTest, GivesNoKey) {
  EXPECT_EQ(key_of(json::parse(GetParam().body)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Bodies, SessionNoKeyTest, ::testing::ValuesIn(kNoKeys),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST(CanonicalPrefixHmacTest, TextPartsQualifyAndEveryIdentityPartIsRequired) {
  // A developer message may lead the prefix like a system one, and a list of text parts is
  // accepted as content. The body is good, so each refusal below is due to the one argument that
  // was spoiled.
  const json parts = json::parse(
      R"({"messages":[{"role":"developer","content":"d"},{"role":"user","content":[{"type":"text","text":"a"}]}]})");
  EXPECT_TRUE(key_of(parts));
  EXPECT_FALSE(canonical_prefix_hmac(parts, "", 8192, "q8_0", test_secret()));
  EXPECT_FALSE(canonical_prefix_hmac(parts, "s", 0, "q8_0", test_secret()));
  EXPECT_FALSE(canonical_prefix_hmac(parts, "s", 8192, "", test_secret()));
  // Dropping the first byte leaves 31, one short of the 32 that a secret must have.
  EXPECT_FALSE(canonical_prefix_hmac(parts, "s", 8192, "q8_0", test_secret().substr(1)));
}

struct EnableCase {
  const char* name;
  const char* no_slot_cache;  // nullptr: unset
  const char* session;
  bool data_folder;
  bool enabled;
};

void PrintTo(const EnableCase& c, std::ostream* os) { *os << c.name; }

// The session switch has to be exactly "1"; a leading space already turns it off. NoSlotCacheWins
// sets both switches to "1" and expects the cache to be off.
const EnableCase kEnableCases[] = {
    {"On", nullptr, "1", true, true},
    {"NoSlotCacheWins", "1", "1", true, false},
    {"EmptyNoSlotCacheWins", "", "1", true, false},
    {"SpacesAroundOne", nullptr, " 1", true, false},
    {"Unset", nullptr, nullptr, true, false},
    {"NoDataFolder", nullptr, "1", false, false},
};

class SessionEnableTest : public vellumo::testing::TempAppDataTest,
                          public ::testing::WithParamInterface<EnableCase> {};

TEST_P(SessionEnableTest, FollowsTheSwitches) {
  // The overrides need names: an unnamed ScopedEnv would be destroyed at the end of its own
  // statement, before the check.
  ScopedEnv no_slot("VELLUMO_NO_SLOT_CACHE", GetParam().no_slot_cache);
  ScopedEnv session("VELLUMO_SESSION_SLOT_CACHE", GetParam().session);
  // Declared outside the if block so that the override lasts until the check; inside it, the
  // variable would be restored at the closing brace.
  std::optional<ScopedEnv> no_data;
  if (!GetParam().data_folder) {
    no_data.emplace("LOCALAPPDATA", "");
  }
  EXPECT_EQ(session_snapshot_cache_enabled(), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Switches, SessionEnableTest, ::testing::ValuesIn(kEnableCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

class SessionSecretTest : public vellumo::testing::TempAppDataTest {};

TEST_F(SessionSecretTest, IsMadeOnceAs32BytesAndThenReadBack) {
  const fs::path folder = root() / "slots";
  const auto first = load_or_create_session_secret(folder);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);
  // The file holds the raw 32 bytes with no header or newline, so its text equals the returned
  // secret.
  EXPECT_EQ(read_text(folder / ".session-cache-secret"), *first);
  // The second call must return the stored bytes: a fresh secret would change every key, and
  // earlier snapshots would no longer be found.
  EXPECT_EQ(load_or_create_session_secret(folder), first);
}

TEST_F(SessionSecretTest, AWrongSizedSecretKeepsKeysOffAndIsNotReplaced) {
  const fs::path folder = root() / "slots";
  fs::create_directories(folder);
  // One byte short of the required 32. The file is left as it is, and the caller gets no secret to
  // make keys with.
  const std::string short_secret(31, 'k');
  write_text(folder / ".session-cache-secret", short_secret);
  EXPECT_EQ(load_or_create_session_secret(folder), std::nullopt);
  EXPECT_EQ(read_text(folder / ".session-cache-secret"), short_secret);
}

TEST_F(SessionSecretTest, AFolderIsNoSecret) {
  // The path exists but is a directory, which must read as no secret and not raise an error.
  fs::create_directories(root() / "dir");
  EXPECT_EQ(read_session_secret(root() / "dir"), std::nullopt);
}

}  // namespace
}  // namespace vellumo::engine
