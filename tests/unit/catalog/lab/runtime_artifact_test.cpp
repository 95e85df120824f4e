// Runtime artifact manifests: the strict reader and the field rules, in one table.
#include "catalog/lab/runtime_artifact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumo::catalog {
namespace {

// 64 hex digits, the full length of a SHA-256 in text; the "short digest" row swaps in three
// characters.
const std::string kDigest(64, 'a');

// A manifest object with `fields` in place of the valid ones (and after them).
std::string manifest(const std::string& fields) {
  // `fields` lands just before the closing brace, so it must bring its own leading comma: `, "sm":
  // 60` yields a second "sm" key. The valid values also carry edge cases: blanks around the build
  // version, and an underscore and a hyphen in the id.
  return R"({"schema": 1, "id": "lab_a-1", "build_version": " v1 ", "sha256": ")" + kDigest +
         R"(", "backend": "CUDA", "sm": 60)" + fields + "}";
}

// Swaps the first match. A `from` that is absent makes replace throw, so a row cannot silently
// test the unchanged manifest.
std::string with(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

struct ManifestCase {
  const char* name;
  std::string text;
  std::string error;  // empty: valid; else the error, or a part of it after "~"
};

// Two layers refuse a manifest. The reader rejects wrong types, extra, repeated or missing keys
// and trailing text, and its message names the cause. Values that read well but break a field rule
// share one fixed text. So schema 2 gives "invalid artifact manifest", while 1.0 and -1 already
// fail in the reader with "schema" in the message. A plain array in field order is accepted too.
TEST(ParseArtifactManifest, Table) {
  const std::string valid = manifest("");
  const std::vector<ManifestCase> cases = {
      {"valid", valid, ""},
      {"upper-case digest", with(valid, kDigest, std::string(64, 'F')), ""},
      {"array form", R"([1, "x", "v", ")" + kDigest + R"(", "CUDA", 61])", ""},
      {"cuda in lower case", with(valid, "\"CUDA\"", "\"cuda\""), "invalid artifact manifest"},
      {"schema 2", with(valid, "\"schema\": 1", "\"schema\": 2"), "invalid artifact manifest"},
      {"sm 0", with(valid, "\"sm\": 60", "\"sm\": 0"), "invalid artifact manifest"},
      {"blank build version", with(valid, "\" v1 \"", "\"  \""), "invalid artifact manifest"},
      {"empty id", with(valid, "\"lab_a-1\"", "\"\""), "invalid artifact manifest"},
      {"id with a dot", with(valid, "\"lab_a-1\"", "\".lab\""), "invalid artifact manifest"},
      {"id with a slash", with(valid, "\"lab_a-1\"", "\"a/b\""), "invalid artifact manifest"},
      {"id with a space", with(valid, "\"lab_a-1\"", "\"a b\""), "invalid artifact manifest"},
      {"short digest", with(valid, kDigest, "abc"), "invalid artifact manifest"},
      {"schema 1.0", with(valid, "\"schema\": 1", "\"schema\": 1.0"), "~\"schema\""},
      {"schema -1", with(valid, "\"schema\": 1", "\"schema\": -1"), "~\"schema\""},
      {"an extra key", manifest(R"(, "channel": "beta")"), "~unknown field \"channel\""},
      {"a repeated key", manifest(R"(, "sm": 60)"), "~repeated key \"sm\""},
      {"a missing key", with(valid, R"(, "sm": 60)", ""), "~\"sm\""},
      {"text after the value", valid + " x", "~parse error"},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_artifact_manifest(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << parsed.error();
    } else if (c.error.starts_with("~")) {
      ASSERT_FALSE(parsed);
      // substr(1) drops the "~" mark, and the rest may stand anywhere in the message.
      EXPECT_NE(parsed.error().find(c.error.substr(1)), std::string::npos) << parsed.error();
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

// The writer's output has to pass the strict reader, so a field added to one side must be added to
// the other.
TEST(ArtifactManifestText, ReadsBackTheSameManifest) {
  const ArtifactManifest pinned{.schema = 1,
                                .id = "lab",
                                .build_version = "v1.1.0",
                                .sha256 = kDigest,
                                .backend = "CUDA",
                                .sm = 60};
  EXPECT_EQ(parse_artifact_manifest(artifact_manifest_text(pinned)), pinned);
}

}  // namespace
}  // namespace vellumo::catalog
