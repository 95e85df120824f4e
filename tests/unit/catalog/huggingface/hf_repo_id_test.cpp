// Repository ids and revisions: what may become part of a Hub URL or a local path.
#include "catalog/huggingface/hf_repo_id.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumo::catalog {
namespace {

struct RepoIdCase {
  std::string id;
  std::string error;  // empty: valid
};

TEST(HfRepoId, AcceptsOnlyTwoPartsOfSafeCharacters) {
  // The limit holds for each part by itself: 119 + 1 + 119 = 239 characters pass, while 120 in one
  // part fails even when the other is short.
  const std::string longest(119, 'a');
  const std::string too_long(120, 'a');
  // An id without a slash, the empty one included, has its own text; other faults share the
  // second. Dots are allowed inside a part, but "." and ".." would be path steps, and a part
  // ending in a dot is refused too. The last case is a UTF-8 letter outside ASCII.
  const RepoIdCase cases[] = {
      {"Qwen/Qwen2.5-7B-Instruct-GGUF", ""},
      {"bartowski/Meta_Llama.3-8B", ""},
      {longest + "/" + longest, ""},
      {"no-slash", "Repo must look like owner/model-name"},
      {"", "Repo must look like owner/model-name"},
      {"/name", "Invalid Hugging Face repository ID"},
      {"owner/", "Invalid Hugging Face repository ID"},
      {"./name", "Invalid Hugging Face repository ID"},
      {"owner/..", "Invalid Hugging Face repository ID"},
      {"owner./name", "Invalid Hugging Face repository ID"},
      {"owner/name ", "Invalid Hugging Face repository ID"},
      {"own er/name", "Invalid Hugging Face repository ID"},
      {"owner/na+me", "Invalid Hugging Face repository ID"},
      {"a/b/c", "Invalid Hugging Face repository ID"},
      {too_long + "/name", "Invalid Hugging Face repository ID"},
      {"owner/" + too_long, "Invalid Hugging Face repository ID"},
      {"owner/n\xC3\xA4me", "Invalid Hugging Face repository ID"},
  };
  for (const RepoIdCase& c : cases) {
    const auto id = validate_hf_repo_id(c.id);
    if (c.error.empty()) {
      ASSERT_TRUE(id) << c.id << ": " << id.error();
      // Joining the parts again must give the input back, which shows that nothing was trimmed or
      // rewritten.
      EXPECT_EQ(std::string(id->owner) + "/" + std::string(id->name), c.id);
    } else {
      ASSERT_FALSE(id) << c.id;
      EXPECT_EQ(id.error(), c.error) << c.id;
    }
  }
}

TEST(HfRepoId, PartsAreTheInputBytesUnchanged) {
  const auto id = validate_hf_repo_id("Org-1/Model.Name_v2");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->owner, "Org-1");
  EXPECT_EQ(id->name, "Model.Name_v2");
}

TEST(HfRevision, IsFortyHexadecimalDigitsOfEitherCase) {
  const std::string hash(40, 'a');
  EXPECT_TRUE(is_hf_revision(hash));
  EXPECT_TRUE(is_hf_revision("0123456789ABCDEFabcdef0123456789ABCDEF01"));
  // The bad values cover one digit too few, one too many, a letter beyond "f", a branch name and
  // the empty string.
  for (const std::string& bad : {std::string(39, 'a'), std::string(41, 'a'),
                                 std::string("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaag"),
                                 std::string("main"), std::string()}) {
    EXPECT_FALSE(is_hf_revision(bad)) << bad;
    // The predicate and the check that returns an error text must agree, so each bad value goes
    // through both.
    EXPECT_EQ(check_hf_revision(bad).error(), "Invalid Hugging Face revision");
  }
}

}  // namespace
}  // namespace vellumo::catalog
