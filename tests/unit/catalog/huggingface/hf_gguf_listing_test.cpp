// The repository listing against the fake Hub: the revision it pins, the tree it reads over
// every page, and the variants it answers.
#include "catalog/huggingface/hf_gguf_listing.h"

#include <gtest/gtest.h>

#include "catalog/huggingface/hf_tree_pages.h"
#include "hub_client_fixture.h"

namespace vellumo::catalog {
namespace {

using nlohmann::json;
using testing::hub_file_entry;
using testing::HubAnswer;

// The digits mix both cases so that a change of case on the way from the model reply to the tree
// request or the listing would show.
const std::string kSha = "0123456789abcdef0123456789ABCDEF01234567";
const std::string kRepo = "org/Model-GGUF";

class HfGgufListingTest : public HubClientTest {
 protected:
  Result<core::HfRepoListing> list(std::string_view repo = kRepo,
                                   std::optional<std::string> token = std::nullopt) {
    return run(fetch_hf_gguf_listing(http(), hub(), repo, token));
  }
};

TEST_F(HfGgufListingTest, PinsTheRevisionAndReadsItsTreeByteExactly) {
  // The directory is named like a quantization and the README is a real file, yet neither may
  // become a variant. The digest is given in capitals to show that it is normalized.
  fake().set_repo(kRepo, kSha,
                  {hub_file_entry("m-Q4_K_M.gguf", 100, std::string(64, 'A')),
                   {{"type", "directory"}, {"oid", "x"}, {"size", 0}, {"path", "Q8_0"}},
                   hub_file_entry("README.md", 5)});
  const auto listing = list(kRepo, "tok");
  ASSERT_TRUE(listing) << listing.error();
  const auto requests = fake().requests();
  ASSERT_EQ(requests.size(), 2u);
  // The order matters: the first reply supplies the revision, and the tree is then read at that
  // hash, so a push to the repository in between cannot mix two states.
  EXPECT_EQ(requests[0].target, "/api/models/org/Model-GGUF");
  EXPECT_EQ(requests[1].target,
            "/api/models/org/Model-GGUF/tree/" + kSha + "?recursive=true&expand=true");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer tok");
  // Comparing the dumped text also fixes the order of the keys. The digest does not appear in this
  // JSON, so it is checked on the struct afterwards.
  EXPECT_EQ(core::hf_repo_listing_json(*listing).dump(),
            R"({"repo":"org/Model-GGUF","revision":")" + kSha +
                R"(","variants":[{"path":"m-Q4_K_M.gguf","quant":"Q4_K_M","sizeBytes":100,)"
                R"("files":[{"path":"m-Q4_K_M.gguf","sizeBytes":100}]}]})");
  EXPECT_EQ(listing->variants[0].files[0].sha256, std::string(64, 'a'));
}

TEST_F(HfGgufListingTest, GroupsAShardSetSplitAcrossThreePages) {
  std::vector<json> tree = {
      hub_file_entry("a.gguf", 1), hub_file_entry("big-00001-of-00003.gguf", 10),
      hub_file_entry("big-00002-of-00003.gguf", 10), hub_file_entry("big-00003-of-00003.gguf", 10),
      hub_file_entry("z.gguf", 2)};
  // Two entries a page give (a, big-1), (big-2, big-3) and (z). The shard set crosses a page
  // border, so grouping has to work on the entries of all pages together.
  fake().set_repo(kRepo, kSha, tree, 2);
  const auto listing = list();
  ASSERT_TRUE(listing) << listing.error();
  // One request for the revision and three for the tree pages.
  EXPECT_EQ(fake().requests().size(), 4u);
  EXPECT_EQ(fake().requests()[3].target,
            "/api/models/org/Model-GGUF/tree/" + kSha + "?recursive=true&expand=true&cursor=2");
  ASSERT_EQ(listing->variants.size(), 3u);
  // The set is one variant under the path of its first shard, with the size 10 + 10 + 10 = 30. It
  // comes last here although z.gguf follows it in the tree.
  EXPECT_EQ(listing->variants[2].path, "big-00001-of-00003.gguf");
  EXPECT_EQ(listing->variants[2].files.size(), 3u);
  EXPECT_EQ(listing->variants[2].size_bytes, 30u);
}

TEST_F(HfGgufListingTest, RefusesATreeThatNeverEndsOrLeavesTheHub) {
  std::vector<json> tree;
  // The <= makes one entry more than the page limit, and at one entry a page that is one page too
  // many.
  for (std::size_t i = 0; i <= kMaxHfTreePages; ++i) tree.push_back(hub_file_entry("m.gguf", 1));
  fake().set_repo(kRepo, kSha, tree, 1);
  EXPECT_EQ(list().error(), "Invalid Hugging Face file list");
  // One request for the revision plus the permitted pages: the page beyond the limit is never
  // requested, and the pages already read are not returned as a partial listing.
  EXPECT_EQ(fake().requests().size(), 1 + kMaxHfTreePages);

  // The empty array is a valid page by itself, so the refusal comes from the next link, which
  // names another origin than the fake Hub.
  fake().set_answer(
      "/api/models/org/Model-GGUF/tree/" + kSha,
      {.body = "[]", .headers = {{"Link", "<http://localhost:1/api/next>; rel=\"next\""}}});
  EXPECT_EQ(list().error(), "Invalid Hugging Face file list");
}

// A body for the model request, sent with the fake's default status, and the whole error text it
// must lead to.
struct RevisionCase {
  std::string reply;
  std::string error;
};

TEST_F(HfGgufListingTest, RefusesARepositoryWithoutAUsableRevision) {
  // A missing hash, a hash that is no string and a reply that is no object share one text. A
  // string that is not 40 hexadecimal digits gets the other: 39 times "a" plus "g" has the right
  // length and fails on its last character alone.
  const RevisionCase cases[] = {
      {R"({"id":"org/Model-GGUF"})", "Repository has no revision hash"},
      {R"({"sha":42})", "Repository has no revision hash"},
      {R"(["sha"])", "Repository has no revision hash"},
      {R"({"sha":")" + std::string(39, 'a') + R"("})", "Invalid Hugging Face revision"},
      {R"({"sha":")" + std::string(41, 'a') + R"("})", "Invalid Hugging Face revision"},
      {R"({"sha":")" + std::string(39, 'a') + R"(g"})", "Invalid Hugging Face revision"},
  };
  for (const RevisionCase& c : cases) {
    fake().set_answer("/api/models/org/Model-GGUF", {.body = c.reply});
    EXPECT_EQ(list().error(), c.error) << c.reply;
  }
  // With a usable revision the listing gets as far as the tree, where an object in place of an
  // array is refused.
  fake().set_answer("/api/models/org/Model-GGUF", {.body = R"({"sha":")" + kSha + R"("})"});
  fake().set_answer("/api/models/org/Model-GGUF/tree/" + kSha, {.body = "{}"});
  EXPECT_EQ(list().error(), "Invalid Hugging Face file list");
  fake().set_answer("/api/models/org/Model-GGUF", {.status = 401, .body = "{}"});
  EXPECT_TRUE(list().error().starts_with("Hugging Face HTTP 401 Unauthorized. If this repo"));
}

TEST_F(HfGgufListingTest, ChecksTheRepositoryIdBeforeSending) {
  EXPECT_EQ(list("noslash").error(), "Repo must look like owner/model-name");
  // The leading blank is refused, not trimmed, unlike the blanks around a search query or a token.
  EXPECT_EQ(list(" org/Model-GGUF").error(), "Invalid Hugging Face repository ID");
  EXPECT_TRUE(fake().requests().empty());
}

}  // namespace
}  // namespace vellumo::catalog
